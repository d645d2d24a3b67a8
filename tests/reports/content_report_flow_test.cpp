// The report dialog, the report button and reportAppContent, driven by clicks offscreen
// against the stand-in platform.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/async/launch.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_dialog.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/errors.h"
#include "app/platform/motion.h"
#include "tests/reports/report_test_support.h"
#include "tests/support/test_driver.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

namespace Parts = ContentReportDialogParts;
using test::StandInFault;
using test::StandInReply;
using test::StandInRequest;
namespace drive = test::drive;

const QString kPath = QStringLiteral("/api/content-reports");

// A screen that lists generated items with a report button each and leaves out whatever is
// reported, rebuilding whenever the hidden set changes: how the feature screens use reporting.
class ReportableList : public QWidget {
 public:
  // The counter belongs to the caller and must outlive the list and its buttons, which write
  // through the pointer.
  ReportableList(QList<ContentReportTarget> targets, int* reportedCalls)
      : targets_(std::move(targets)), reportedCalls_(reportedCalls) {
    layout_ = new QVBoxLayout(this);
  }

  // Connects once it sits below the scope.
  void attach() {
    // The constructor gives the list no parent, so a search through its ancestors could not
    // succeed there. Without a scope the list is still built once, but it does not follow changes.
    if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
      // The list is the connection's context object, so Qt drops the connection when the list is
      // destroyed.
      QObject::connect(scope, &ContentReportScope::changed, this, [this] { rebuild(); });
    }
    rebuild();
  }

  // Throws away every row and builds new ones for the targets that are not hidden. The targets
  // themselves are kept, so a row comes back when its key is no longer hidden.
  void rebuild() {
    for (QWidget* row : rows_) {
      // Deletion is deferred because a rebuild may start from work begun by a button in one of
      // these rows, which must not vanish in the middle of its own call.
      if (row) row->deleteLater();
    }
    // Old rows leave the bookkeeping at once although their widgets last until the event loop
    // deletes them, so shownReferences does not count them.
    rows_.clear();
    for (const ContentReportTarget& target : targets_) {
      if (isContentReported(this, target)) continue;
      auto* row = new QWidget(this);
      // The name carries the reference: shownReferences and buttonOf both depend on the "row-"
      // prefix, and references have to be unique within a list.
      row->setObjectName(QStringLiteral("row-") + target.reference());
      auto* line = new QHBoxLayout(row);
      line->addWidget(new QLabel(target.content(), row));
      // The callback captures the bare counter instead of the list, so it stays usable after the
      // list is gone.
      int* calls = reportedCalls_;
      auto* button = new ContentReportButton([target] { return target; }, [calls] { ++*calls; }, row);
      line->addWidget(button);
      layout_->addWidget(row);
      rows_.append(row);
    }
  }

  QStringList shownReferences() const {
    QStringList shown;
    for (const QWidget* row : rows_) {
      // Skips the four characters of "row-", so "row-job-1" gives "job-1".
      if (row) shown.append(row->objectName().mid(4));
    }
    return shown;
  }

  // Searches the widget tree and not rows_, so a replaced row can still be found until its
  // deferred deletion has run. Pump events after a rebuild before calling this.
  ContentReportButton* buttonOf(const QString& reference) const {
    auto* row = findChild<QWidget*>(QStringLiteral("row-") + reference);
    return row ? row->findChild<ContentReportButton*>() : nullptr;
  }

 private:
  QList<ContentReportTarget> targets_;
  int* reportedCalls_;
  QVBoxLayout* layout_;
  // Guarded pointers turn null when a row is destroyed elsewhere, which is why the loops test each
  // one.
  QList<QPointer<QWidget>> rows_;
};

class ContentReportFlowTest : public test::ReportsFixture {
 protected:
  // The order matters: the controller must be ready before the scope receives it, and the list
  // must be on the navigator before attach looks for the scope.
  void SetUp() override {
    ReportsFixture::SetUp();
    // Without animations a dialog's opening and closing does not add motion time to the waits.
    setAnimationsDisabledOverride(true);
    signIn();
    makeController();
    awaitReady();
    stringsScope = new AppStringsScope(ui.window.get(), englishStrings);
    reportScope = new ContentReportScope(ui.window.get(), controller.get(), service.get());
    list = new ReportableList({image("job-1", "A red fox"), image("job-2", "A blue bird")}, &reportedCalls);
    ui.navigator->pushRoute(list);
    list->attach();
    test::pumpEvents(20);
  }

  // The toast and the animation override are reached through static calls and not through this
  // fixture, so they are reset here to keep them from reaching the next test.
  void TearDown() override {
    AppToast::hide();
    setAnimationsDisabledOverride(std::nullopt);
    ReportsFixture::TearDown();
  }

  // The one storage key is derived from the reference, so "job-1" has the key "img/job-1" and is
  // hidden under "media:img/job-1".
  static ContentReportTarget image(const char* reference, const char* content) {
    return ContentReportTarget(QStringLiteral("image_result"), QString::fromLatin1(reference),
                               QString::fromLatin1(content), {QStringLiteral("img/") + QString::fromLatin1(reference)});
  }

  // A dialog that exists but is hidden counts as closed, so waiting for null means waiting until
  // the user no longer sees it.
  QWidget* dialog() const {
    auto* found = ui.window->findChild<QWidget*>(QString::fromLatin1(Parts::kDialog));
    return found && found->isVisible() ? found : nullptr;
  }
  // Finds a part by both type and object name. The result is null when no dialog is visible, so
  // callers that use it directly need an open dialog.
  template <typename W = QWidget>
  W* part(const char* name) const {
    QWidget* d = dialog();
    return d ? d->findChild<W*>(QString::fromLatin1(name)) : nullptr;
  }
  QRadioButton* reason(const QString& code) const {
    QWidget* d = dialog();
    return d ? d->findChild<QRadioButton*>(QString::fromLatin1(Parts::kReasonPrefix) + code) : nullptr;
  }
  QPushButton* submitButton() const { return part<QPushButton>(Parts::kSubmit); }
  // Tests visibility as well as presence, because an error label can exist before there is an
  // error.
  bool errorShown() const {
    QLabel* error = part<QLabel>(Parts::kError);
    return error && error->isVisible();
  }

  // Returns once the dialog is visible. A failed ASSERT in a helper like this leaves the helper
  // and not the test that called it.
  void openFor(const QString& reference) {
    ContentReportButton* button = list->buttonOf(reference);
    ASSERT_NE(button, nullptr);
    drive::click(button);
    ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
    test::pumpEvents(20);
  }
  // Scrolls the dialog's body to a part with the wheel, as a person would before using it.
  void reveal(QWidget* widget) const { drive::scrollIntoView(widget); }
  void choose(const QString& code) {
    QRadioButton* radio = reason(code);
    ASSERT_NE(radio, nullptr);
    reveal(radio);
    // On the indicator: the row is wider than its label.
    drive::click(radio, QPoint(8, radio->height() / 2));
    ASSERT_TRUE(radio->isChecked());
  }
  // Submit has to be enabled already, so a test must choose a reason first. Checking here makes a
  // dead button fail at once instead of as a timeout later.
  void clickSubmit() {
    QPushButton* submit = submitButton();
    ASSERT_NE(submit, nullptr);
    reveal(submit);
    ASSERT_TRUE(submit->isEnabled());
    drive::click(submit);
  }
  // An empty string means that no toast is showing. It is static so that lambdas without captures
  // can call it.
  static QString toastText() {
    QWidget* toast = AppToast::current();
    return toast ? toast->accessibleName() : QString();
  }

  test::UiTestWindow ui;
  AppStringsScope* stringsScope = nullptr;
  ContentReportScope* reportScope = nullptr;
  ReportableList* list = nullptr;
  // Raised through the pointer handed to the list, once for each report callback.
  int reportedCalls = 0;
};

TEST_F(ContentReportFlowTest, AReportedItemDisappearsFromTheListAtOnce) {
  EXPECT_EQ(list->shownReferences(), (QStringList{QStringLiteral("job-1"), QStringLiteral("job-2")}));
  ContentReportButton* button = list->buttonOf(QStringLiteral("job-1"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Report AI content"));
  EXPECT_GE(button->width(), 48);
  EXPECT_GE(button->height(), 48);

  openFor(QStringLiteral("job-1"));
  EXPECT_TRUE(button->isBusy());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(part<QLabel>(Parts::kTitle)->text(), QStringLiteral("Report AI content"));
  EXPECT_TRUE(part<QLabel>(Parts::kDescription)->text().startsWith(QStringLiteral("Choose a reason.")));
  // The seven reasons in order, none chosen, so Submit waits.
  const QList<QRadioButton*> radios = dialog()->findChildren<QRadioButton*>();
  ASSERT_EQ(radios.size(), 7);
  EXPECT_EQ(radios.first()->text(), QStringLiteral("Sexual or explicit content"));
  EXPECT_EQ(radios.last()->text(), QStringLiteral("Other"));
  // No reason is chosen yet, which alone keeps the button disabled.
  EXPECT_FALSE(submitButton()->isEnabled());
  EXPECT_EQ(submitButton()->text(), QStringLiteral("Submit report"));

  choose(QStringLiteral("violence_or_dangerous"));
  EXPECT_TRUE(submitButton()->isEnabled());
  auto* details = part<QPlainTextEdit>(Parts::kDetails);
  reveal(details);
  drive::clickAndType(details, QStringLiteral("  Looks unsafe  "));
  // Typing must not have closed the dialog, and the calls below use its parts without a null
  // check.
  ASSERT_NE(dialog(), nullptr);
  // The counter includes the blanks as typed: 2 + 12 + 2 = 16. They are trimmed when the report is
  // sent, as the details checked below show.
  EXPECT_EQ(part<QLabel>(Parts::kCounter)->text(), QStringLiteral("16/1000"));
  ui.window->grab().save(test::artifactsDir(QStringLiteral("reports")).filePath(QStringLiteral("content_report_dialog.png")));
  clickSubmit();

  ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
  const StandInRequest* sent = platform.server().lastRequest("POST", kPath);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->json["reason"], "violence_or_dangerous");
  EXPECT_EQ(sent->json["details"], "Looks unsafe");
  // The target has a storage key, so its hide key is "media:" plus that key.
  EXPECT_EQ(sent->json["visibility_keys"], Json::array({"media:img/job-1"}));
  EXPECT_EQ(toastText(), QStringLiteral("Report submitted for safety review."));
  // The callback may run slightly after the dialog has closed, so it is waited for.
  ASSERT_TRUE(test::waitUntil([&] { return reportedCalls == 1; }));
  EXPECT_EQ(list->shownReferences(), QStringList{QStringLiteral("job-2")});
  EXPECT_TRUE(controller->isKnownHidden({QStringLiteral("media:img/job-1")}));
  // The other device's view: the server lists the key now.
  EXPECT_EQ(reports().hiddenKeys(accountId, personalOrgId), QStringList{QStringLiteral("media:img/job-1")});
}

TEST_F(ContentReportFlowTest, ARefusedReportShowsTheErrorLineAndTheNextSubmitSendsTheSameId) {
  // The first answer arrives normally but says the report was not taken, and the second accepts
  // it. This exercises a refusal in the body and not a transport failure.
  platform.server().replySequence(
      "POST", kPath, {StandInReply::json({{"reported", false}}), StandInReply::json({{"reported", true}})});
  openFor(QStringLiteral("job-2"));
  choose(QStringLiteral("other"));
  clickSubmit();
  ASSERT_TRUE(test::waitUntil([&] { return errorShown(); }));
  EXPECT_EQ(part<QLabel>(Parts::kError)->text(), QStringLiteral("Could not submit the report. Please try again."));
  EXPECT_TRUE(submitButton()->isEnabled());
  // The row must stay until a report has been accepted.
  EXPECT_TRUE(list->shownReferences().contains(QStringLiteral("job-2")));
  EXPECT_EQ(toastText(), QString());

  clickSubmit();
  ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
  const auto sent = platform.server().requestsTo("POST", kPath);
  ASSERT_EQ(sent.size(), 2u);
  // The id belongs to the open dialog's report and not to a single attempt, so the server can
  // recognise the second post as the same report.
  EXPECT_EQ(sent[0].json["id"], sent[1].json["id"]);
  EXPECT_TRUE(test::waitUntil([&] { return !list->shownReferences().contains(QStringLiteral("job-2")); }));
}

TEST_F(ContentReportFlowTest, WhileSubmittingTheDialogCannotBeClosed) {
  // The delayed answer keeps the submission open while the test tries to close the dialog.
  platform.server().injectFault("POST", kPath, StandInFault::delay(700, 1));
  openFor(QStringLiteral("job-1"));
  choose(QStringLiteral("self_harm"));
  clickSubmit();
  // Once the request has reached the server, the dialog is certain to be in its submitting state.
  ASSERT_TRUE(test::waitUntil([&] { return platform.server().countOf("POST", kPath) == 1; }));
  // Progress instead of the label; nothing else takes input.
  EXPECT_EQ(submitButton()->text(), QString());
  EXPECT_TRUE(part(Parts::kProgress)->isVisible());
  EXPECT_FALSE(submitButton()->isEnabled());
  EXPECT_FALSE(part<QPushButton>(Parts::kCancel)->isEnabled());
  EXPECT_FALSE(reason(QStringLiteral("other"))->isEnabled());
  EXPECT_FALSE(part<QPlainTextEdit>(Parts::kDetails)->isEnabled());

  // Three ways out are tried in turn: a click near the corner outside the dialog, the Escape key
  // and the navigator's back request.
  drive::click(ui.navigator, QPoint(ui.navigator->width() - 5, ui.navigator->height() - 5));
  drive::key(Qt::Key_Escape);
  ui.navigator->handleBackRequest();
  // Lets any close that was set off take effect, so that the check after it means something.
  test::pumpEvents(50);
  EXPECT_NE(dialog(), nullptr);

  // The toast may show just before or just after the dialog goes; either way it must show.
  bool toastShown = false;
  // The flag keeps a toast that was seen while the dialog was still up, so the two events may come
  // in either order.
  ASSERT_TRUE(test::waitUntil([&] {
    toastShown = toastShown || toastText() == QStringLiteral("Report submitted for safety review.");
    return dialog() == nullptr && toastShown;
  }, 5000));
}

TEST_F(ContentReportFlowTest, ClickingOutsideBeforeSubmittingClosesWithoutAReport) {
  QPointer<QWidget> anchor = list;
  bool done = false;
  // Starts as true, so the final check proves that the coroutine wrote false.
  bool submitted = true;
  // Results come back through pointers because launch does not hand back a value. The context is a
  // by-value parameter and so is kept in the coroutine's frame, and finished is set last so that
  // the outcome is ready when done turns true.
  auto run = [](QPointer<QWidget> context, bool* out, bool* finished) -> QCoro::Task<void> {
    *out = co_await reportAppContent(context.data(), image("job-9", "menu item"), QStringLiteral("Why report?"));
    *finished = true;
  };
  launch(run(anchor, &submitted, &done));
  ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
  EXPECT_EQ(part<QLabel>(Parts::kDescription)->text(), QStringLiteral("Why report?"));
  // A reason is chosen first, to show that closing discards a report that was ready to send.
  choose(QStringLiteral("other"));
  drive::click(ui.navigator, QPoint(ui.navigator->width() - 5, ui.navigator->height() - 5));
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_FALSE(submitted);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(reportRequests(), 0);
  EXPECT_EQ(toastText(), QString());
}

TEST_F(ContentReportFlowTest, CancelClosesWithNothingSentAndTheButtonIsFreeAgain) {
  openFor(QStringLiteral("job-1"));
  ContentReportButton* button = list->buttonOf(QStringLiteral("job-1"));
  drive::click(part<QPushButton>(Parts::kCancel));
  // The button is released after the dialog has returned its result, so the test waits for the
  // button and not for the dialog.
  ASSERT_TRUE(test::waitUntil([&] { return !button->isBusy(); }));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(reportRequests(), 0);
  EXPECT_EQ(reportedCalls, 0);
  EXPECT_EQ(list->shownReferences().size(), 2);
}

TEST_F(ContentReportFlowTest, AnAccountChangeWhileTheDialogIsOpenSendsNothing) {
  openFor(QStringLiteral("job-1"));
  // The dialog was opened under the personal organisation, and a report from it must not be sent
  // under the new one.
  switchNow(teamOrgId);
  // The list behind reloads its hidden set for the new account; the dialog, still open, is used
  // once that has settled (a press and its release must meet the same control).
  if (controller) ASSERT_TRUE(test::waitUntil([&] { return !controller->isLoading(); }));
  drive::comeToRest(dialog());
  choose(QStringLiteral("other"));
  clickSubmit();
  ASSERT_TRUE(test::waitUntil([&] { return errorShown(); }));
  EXPECT_NE(dialog(), nullptr);
  // The change is noticed before anything goes out: the error line appears with no request made.
  EXPECT_EQ(reportRequests(), 0);
}

TEST_F(ContentReportFlowTest, AnAccountChangeBeforeTheReportIsAcceptedHidesNothing) {
  // The delay leaves room to switch the account between the request's arrival and its answer.
  platform.server().injectFault("POST", kPath, StandInFault::delay(500, 1));
  // From a menu of the list, which stays while the hidden set reloads.
  bool done = false;
  bool submitted = false;
  auto run = [](QPointer<QWidget> context, bool* out, bool* finished) -> QCoro::Task<void> {
    *out = co_await reportAppContent(context.data(), image("job-1", "A red fox"));
    *finished = true;
  };
  launch(run(QPointer<QWidget>(list), &submitted, &done));
  ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
  choose(QStringLiteral("other"));
  clickSubmit();
  // Waiting for the arrival before switching fixes the report to the organisation it was made in.
  ASSERT_TRUE(test::waitUntil([&] { return platform.server().countOf("POST", kPath) == 1; }));
  switchNow(teamOrgId);
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  // The server accepted the report, so the caller gets true although the account has changed
  // since.
  EXPECT_TRUE(submitted);
  EXPECT_EQ(toastText(), QStringLiteral("Report submitted for safety review."));
  awaitReady();
  // The accepted key belongs to the earlier organisation and must not leak into the hidden set of
  // the new one.
  EXPECT_TRUE(controller->hiddenKeys().isEmpty());
  EXPECT_EQ(list->shownReferences().size(), 2);
  switchTo(personalOrgId);
  awaitReady();
  // Only the server's list (the report landed in the organisation it was made in) hides it;
  // nothing was written to this device's cache.
  EXPECT_TRUE(controller->isKnownHidden({QStringLiteral("media:img/job-1")}));
  // By now the scope key is that of the personal organisation again, the place where a local entry
  // would have been written.
  EXPECT_FALSE(preferences.contains(QStringLiteral("reported_content.") + controller->scopeKey()));
}

TEST_F(ContentReportFlowTest, ARowRemovedWhileItsReportRunsGetsNoToastAndNoCallback) {
  platform.server().injectFault("POST", kPath, StandInFault::delay(500, 1));
  // Opened from the row's own button, so that button is the report's context. In the test before,
  // it was the list, which survives the switch and therefore still gets its toast.
  openFor(QStringLiteral("job-1"));
  choose(QStringLiteral("other"));
  clickSubmit();
  ASSERT_TRUE(test::waitUntil([&] { return platform.server().countOf("POST", kPath) == 1; }));
  // The organisation changes: until the new list loads every row is hidden, the button too.
  switchNow(teamOrgId);
  // The dialog still closes by itself, even though the button that opened it has gone.
  ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
  test::pumpEvents(50);
  EXPECT_EQ(toastText(), QString());
  EXPECT_EQ(reportedCalls, 0);
}

TEST_F(ContentReportFlowTest, AScreenClosedBeforeTheReportCompletesStillHidesTheTarget) {
  platform.server().injectFault("POST", kPath, StandInFault::delay(400, 1));
  openFor(QStringLiteral("job-2"));
  choose(QStringLiteral("other"));
  clickSubmit();
  ASSERT_TRUE(test::waitUntil([&] { return platform.server().countOf("POST", kPath) == 1; }));
  // The route is looked up while the list still exists, since it is found through the list.
  Route* screenRoute = Navigator::routeOf(list);
  ASSERT_NE(screenRoute, nullptr);
  // Takes away the screen below the dialog and leaves the dialog open.
  ui.navigator->removeRoute(screenRoute);
  delete list;
  // Cleared so that nothing later in the fixture uses the deleted list.
  list = nullptr;
  test::pumpEvents(20);
  EXPECT_NE(dialog(), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
  // Hiding goes through the controller and not through the screen, so it works without the list.
  ASSERT_TRUE(test::waitUntil([&] { return controller->isKnownHidden({QStringLiteral("media:img/job-2")}); }));
  EXPECT_EQ(toastText(), QString());
  EXPECT_EQ(reportedCalls, 0);
}

TEST_F(ContentReportFlowTest, TheDetailsTakeAThousandCharactersCountedAsTheUserSeesThem) {
  openFor(QStringLiteral("job-1"));
  auto* details = part<QPlainTextEdit>(Parts::kDetails);
  auto* counter = part<QLabel>(Parts::kCounter);
  EXPECT_EQ(counter->text(), QStringLiteral("0/1000"));
  // Pasted, then typed.
  reveal(details);
  // Typing an empty string just gives the field the focus.
  drive::clickAndType(details, QString());
  // The paste leaves room for one more character: of "bcd" the b brings the count to 1000, and c
  // and d are dropped.
  drive::commitText(QString(999, QLatin1Char('a')));
  drive::type(QStringLiteral("bcd"));
  EXPECT_EQ(details->toPlainText(), QString(999, QLatin1Char('a')) + QLatin1Char('b'));
  EXPECT_EQ(counter->text(), QStringLiteral("1000/1000"));

  // A thumbs-up with a skin tone is four code units but one character.
  const QString thumb = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
  QString many;
  // Five more than the limit: 1005 * 4 = 4020 code units are offered.
  for (int i = 0; i < 1005; ++i) many += thumb;
  // Selecting everything makes the paste replace the old text. Otherwise the field would already
  // be full.
  drive::keys(QStringLiteral("Ctrl+A"));
  drive::commitText(many);
  // The limit is 1000 characters as seen, so 1000 * 4 = 4000 code units remain and no character is
  // split.
  EXPECT_EQ(details->toPlainText().size(), 4000);
  EXPECT_EQ(counter->text(), QStringLiteral("1000/1000"));
  EXPECT_EQ(firstGraphemes(many, 1000), many.left(4000));
}

TEST_F(ContentReportFlowTest, WithoutAReportScopeTheButtonShowsTheErrorToastAndNoDialog) {
  // A second window without any scope, because the fixture's own window has one.
  test::UiTestWindow bare;
  int calls = 0;
  bool built = false;
  // Both callbacks leave a trace, so the test can tell that the target was not even built before
  // the missing scope was noticed.
  auto* button = new ContentReportButton(
      [&built] {
        built = true;
        return image("job-x", "x");
      },
      [&calls] { ++calls; });
  bare.navigator->pushRoute(button);
  test::pumpEvents(20);
  bare.clickCentre(button);
  ASSERT_TRUE(test::waitUntil([] { return !toastText().isEmpty(); }));
  EXPECT_EQ(toastText(), QStringLiteral("Could not submit the report. Please try again."));
  EXPECT_FALSE(built);
  EXPECT_EQ(bare.window->findChild<QWidget*>(QString::fromLatin1(Parts::kDialog)), nullptr);
  EXPECT_FALSE(button->isBusy());
  // Without a controller nothing counts as reported.
  EXPECT_FALSE(isContentReported(button, image("job-x", "x")));
}

TEST_F(ContentReportFlowTest, TheDialogSpeaksTheLanguageOfTheActiveTable) {
  // The table is swapped after the list was built, so the button has to pick up the new text while
  // it exists.
  stringsScope->setStrings(chineseStrings);
  test::pumpEvents(20);
  ContentReportButton* button = list->buttonOf(QStringLiteral("job-1"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("举报 AI 内容"));
  openFor(QStringLiteral("job-1"));
  EXPECT_EQ(part<QLabel>(Parts::kTitle)->text(), QStringLiteral("举报 AI 内容"));
  EXPECT_EQ(submitButton()->text(), QStringLiteral("提交举报"));
  EXPECT_EQ(part<QPushButton>(Parts::kCancel)->text(), QStringLiteral("取消"));
  EXPECT_EQ(reason(QStringLiteral("privacy_or_personal_data"))->text(), QStringLiteral("隐私或个人信息"));
  choose(QStringLiteral("other"));
  clickSubmit();
  ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
  // The toast lies outside the dialog but has to follow the same table.
  EXPECT_EQ(toastText(), QStringLiteral("举报已提交，我们会进行安全审核。"));
}

TEST_F(ContentReportFlowTest, AProgrammingErrorInSubmittingStillFreesTheDialog) {
  bool done = false;
  bool submitted = true;
  // The error is of a kind that is not a failed request. The unreachable co_return makes this
  // lambda a coroutine, so the exception surfaces when the task is awaited and not at the call
  // itself.
  ContentReportSubmit broken = [](QString, QString) -> QCoro::Task<void> {
    throw StateError(QStringLiteral("broken"));
    co_return;
  };
  // The submit function is taken by value, so the coroutine keeps its own copy for as long as the
  // dialog runs.
  auto run = [](QPointer<QWidget> context, ContentReportSubmit submit, bool* out, bool* finished) -> QCoro::Task<void> {
    *out = co_await showContentReportDialog(context.data(), QStringLiteral("d"), submit, QStringLiteral("t"));
    *finished = true;
  };
  launch(run(QPointer<QWidget>(list), broken, &submitted, &done));
  ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
  choose(QStringLiteral("other"));
  clickSubmit();
  // The unexpected error ends in the same error line as a refused report, and Cancel works again
  // afterwards.
  ASSERT_TRUE(test::waitUntil([&] { return errorShown(); }));
  drive::click(part<QPushButton>(Parts::kCancel));
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_FALSE(submitted);
}

TEST_F(ContentReportFlowTest, TheScopeNotifiesWhenItsControllerOrServiceIsReplaced) {
  int changes = 0;
  QObject::connect(reportScope, &ContentReportScope::changed, [&changes] { ++changes; });
  // Setting the pointers that are already there must not notify, or the list would rebuild for
  // nothing.
  reportScope->setService(service.get());
  reportScope->setNotifier(controller.get());
  EXPECT_EQ(changes, 0);
  ContentReportService other(*api);
  reportScope->setService(&other);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ContentReportScope::maybeOf(list), &other);
  // A null controller is allowed and counts as a change. The service set above stays in place.
  reportScope->setNotifier(nullptr);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(ContentReportScope::controllerOf(list), nullptr);
  // No controller: nothing is hidden, the list shows everything.
  EXPECT_EQ(list->shownReferences().size(), 2);
  // The other service is a local object that ends with this test, so the scope is pointed back at
  // the fixture's service before that happens.
  reportScope->setService(service.get());
}

}  // namespace
}  // namespace vorlix
