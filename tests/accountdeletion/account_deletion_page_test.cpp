// The account deletion page as a person uses it, against the stand-in platform.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/account_deletion/account_deletion_page.h"
#include "app/features/account_deletion/account_deletion_service.h"
#include "app/platform/navigator.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/preferences.h"
#include "tests/support/demo_session.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/account_deletion_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::StandInAccountDeletionData;
namespace drive = test::drive;

// Answers every method on the channel with true, whatever its arguments. They are taken by value
// because a coroutine may outlive the expressions passed to it.
QCoro::Task<QVariant> hostAgrees(QString, QVariant) { co_return QVariant(true); }
using test::StandInJson;

// Joins a signed-in demo session, the real deletion service and the page in a shown window. A test
// usually edits data(), calls signIn() and then open(), and afterwards works the page through the
// helpers, which look widgets up by object name. Edits made after open() reach the page only with
// its next load, by F5 or a button.
class AccountDeletionPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the account id below is taken from the started session; a failure here
    // ends the setup.
    ASSERT_TRUE(session.start());
    accountId = session.accountId;
    test::seedDemoAccountDeletion(platform.state(), accountId);
    // The host agrees to receive the sign-in callback, so a provider sign-in can start.
    channels.setHandler("drevik/desktop_apps", hostAgrees);
    SupabaseAuthService::Platform facilities;
    // The session gets plain pointers to these members, so they must outlive it; their place
    // before session in the class sees to that.
    facilities.channels = &channels;
    facilities.urlLauncher = &browser;
    session.connect(facilities);
    // Holds on to the session's API client by reference, so it is released in TearDown, before the
    // session goes.
    service = std::make_unique<AccountDeletionService>(*session.api);
    theme.install(qApp);
  }

  void TearDown() override {
    AppToast::hide();
    // The window goes before the service because the page inside it was built on *service. After
    // this the page pointer must not be used.
    window.reset();
    theme.uninstall();
    service.reset();
  }

  // Waits for both the sign-in and the profile. A second call starts a new session, which the
  // single sign-on tests use to confirm a challenge or to switch accounts.
  void signIn(const char* email = test::kDemoEmail, const char* password = test::kDemoPassword) {
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(email), QString::fromLatin1(password)));
    test::await(auth->loadProfile());
  }

  // Builds a fresh window, replacing an earlier one, and returns once the page's first load has
  // ended, whether it succeeded or not. Sign in beforehand and set up data() first, since that
  // load reads it.
  AccountDeletionPage* open(QSize size = QSize(900, 1200), const AppStrings& table = englishStrings) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    // Theme and texts are attached to the window before the page is created and placed in it.
    theme.provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator;
    // The layout makes the navigator a child of the window, so the window deletes it.
    layout->addWidget(navigator);
    AccountDeletionPageOptions options;
    // A different recorder from the session's browser, so a test can tell links opened by the page
    // from sign-in pages.
    options.urlLauncher = &launcher;
    page = new AccountDeletionPage(*service, *auth, session.config->apiBaseUrl().resolved(QUrl("/privacy")), options);
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    // Not an ASSERT: those return without a value, and this function has to return the page.
    EXPECT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    return page;
  }

  // The shown widget of that name: a rebuild leaves the old one hidden until it is deleted.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    const QList<T*> all = page->findChildren<T*>(name);
    for (T* w : all) {
      if (w->isVisible()) return w;
    }
    // With no visible match the first hidden one is returned, so a non-null result does not prove
    // that the widget can be seen. Null means that none exists.
    return all.isEmpty() ? nullptr : all.first();
  }
  // Brings the box to the wanted state and confirms it. A failed ASSERT ends only this helper; the
  // test itself runs on.
  void check(const char* name, bool on = true) {
    auto* box = find<QCheckBox>(QString::fromLatin1(name));
    ASSERT_NE(box, nullptr) << name;
    // A click would toggle a box that is already right.
    if (box->isChecked() == on) return;
    reveal(box);
    // On the box itself: the row is wider than its label.
    drive::click(box, QPoint(8, box->height() / 2));
    // A tick rebuilds the form: read the box shown now.
    auto* now = find<QCheckBox>(QString::fromLatin1(name));
    ASSERT_TRUE(now && now->isChecked() == on) << name;
  }
  // The four acknowledgements that are there for every account. The fifth, for business
  // organisations, is left out because its box exists only when the account has some.
  void checkFour() {
    for (const char* name : {"account-deletion-ack-irreversible", "account-deletion-ack-billing",
                             "account-deletion-ack-retention", "account-deletion-ack-workspaces"}) {
      check(name);
    }
  }
  bool submitEnabled() const {
    auto* submit = find<QPushButton>(QStringLiteral("account-deletion-submit"));
    // A missing button counts as disabled, so a false result covers both cases.
    return submit && submit->isEnabled();
  }
  QString subtitleOf(const char* card) const {
    QWidget* box = find(QString::fromLatin1(card));
    auto* label = box ? box->findChild<QLabel*>("subtitle") : nullptr;
    // The marker keeps a missing card or label apart from one whose text is empty.
    return label ? label->text() : QStringLiteral("<none>");
  }
  QString labelText(const char* name) const {
    auto* label = find<QLabel>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
  }
  // Scrolls the widget into view with the wheel, as a person does before using it.
  void reveal(QWidget* widget) {
    // Lets pending layout work finish first; otherwise the scroll would aim at positions that are
    // about to change.
    QCoreApplication::processEvents();
    drive::scrollIntoView(widget);
  }
  void click(QWidget* widget) {
    // Lets callers pass the result of find() straight in: a missing widget fails the test here
    // instead of crashing it.
    ASSERT_NE(widget, nullptr);
    reveal(widget);
    drive::click(widget);
  }
  // A radio button takes a click on its indicator or label only.
  void choose(QRadioButton* radio) {
    // Callers pass the result of findChild(), which is null when the organisation's card lacks
    // that choice.
    ASSERT_NE(radio, nullptr);
    reveal(radio);
    drive::click(radio, QPoint(8, radio->height() / 2));
  }
  void typeEmail(const QString& text) {
    auto* field = find<QLineEdit>(QStringLiteral("account-deletion-email"));
    ASSERT_NE(field, nullptr);
    reveal(field);
    // Replaces the whole text, so it does not matter what the field held before.
    drive::replaceText(field, text);
  }
  QString toastText() const {
    QWidget* toast = AppToast::current();
    // The message is read from the accessible name; an empty text means that no toast is up.
    return toast ? toast->accessibleName() : QString();
  }
  StandInAccountDeletionData::Account& data() {
    // Hands out a reference to the server's own record for this account, so an assignment changes
    // what the next request is answered with.
    return platform.state().feature<StandInAccountDeletionData>().accounts[accountId];
  }

  // The order matters, as members are destroyed from the last to the first: the channels and
  // launchers outlive the session that points to them, and the two references further down can
  // bind only after session exists.
  MethodChannelRegistry channels;
  test::RecordingUrlLauncher browser;
  test::RecordingUrlLauncher launcher;
  test::DemoSession session;
  test::StandInPlatform& platform = session.platform;
  std::unique_ptr<AuthSessionController>& auth = session.auth;
  QString accountId;
  std::unique_ptr<AccountDeletionService> service;
  ThemeController theme{Brightness::light, 0};
  std::unique_ptr<QWidget> window;
  // Not owned: the window deletes it, and open() sets it anew.
  AccountDeletionPage* page = nullptr;
};

// Whatever the cards hold lies wholly in its card, wrapped texts get the height of all their
// lines, and controls get at least the size they need: nothing is squashed or drawn over.
void expectFits(QWidget* column, const std::string& way) {
  // Cards are known by their frame type and name prefix. QLabel is a QFrame as well, so a label
  // with such a name would be checked in the same way.
  for (auto* card : column->findChildren<QFrame*>()) {
    if (!card->isVisible() || !card->objectName().startsWith("account-deletion-")) continue;
    const QRect inside = card->rect();
    for (QWidget* w : card->findChildren<QWidget*>()) {
      // Hidden widgets and those without width have no place in the layout to judge.
      if (!w->isVisible() || w->width() == 0) continue;
      const QString name = card->objectName() + "/" + (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName());
      // Children may be nested several levels deep, so their position is mapped into the card's
      // own coordinates before the comparison.
      const QRect at(w->mapTo(card, QPoint(0, 0)), w->size());
      EXPECT_TRUE(inside.contains(at)) << way << " " << name.toStdString() << " lies outside its card";
      if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap() && !label->text().isEmpty()) {
        // One pixel of slack: a text that needs 40 pixels at this width passes at 39 and fails at
        // 38.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()) - 1)
            << way << " " << name.toStdString() << " is cut: " << label->text().toStdString();
      }
      if (qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w)) {
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << way << " " << name.toStdString() << " is squashed";
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << way << " " << name.toStdString() << " is squashed";
      }
    }
    // Title and subtitle of a heading lie one under the other.
    for (QWidget* heading : card->findChildren<QWidget*>()) {
      // Direct children only, so both labels share one parent and their positions can be compared;
      // an outer container does not pick up a title from deeper down.
      auto* title = heading->findChild<QLabel*>("title", Qt::FindDirectChildrenOnly);
      auto* subtitle = heading->findChild<QLabel*>("subtitle", Qt::FindDirectChildrenOnly);
      if (title && subtitle && subtitle->isVisible()) {
        // bottom() is the last row inside the title: at y 0 and 20 high it is 19, so a subtitle at
        // 19 or lower passes.
        EXPECT_GE(subtitle->y(), title->geometry().bottom()) << way << " " << card->objectName().toStdString();
      }
    }
  }
}

TEST_F(AccountDeletionPageTest, TheFormAndTheStatusCardFitAtEverySizeAndLanguage) {
  struct Way {
    QSize size;
    const AppStrings* table;
  } ways[] = {{{1280, 720}, &englishStrings}, {{1440, 900}, &englishStrings},
              {{1280, 720}, &chineseStrings}, {{1440, 900}, &chineseStrings}};
  signIn();
  for (const Way& w : ways) {
    // Names the size and language in each message, for instance "1280x720 zh", since all four ways
    // run through the same checks.
    const std::string way = std::to_string(w.size.width()) + "x" + std::to_string(w.size.height()) +
                            (w.table->isChinese() ? " zh" : " en");
    // Restores the demo data before each opening, so that no request from the way before is left
    // over when the page loads.
    test::seedDemoAccountDeletion(platform.state(), accountId);
    open(w.size, *w.table);
    auto* scroll = find<QScrollArea>("account-deletion-scroll");
    ASSERT_NE(scroll, nullptr);
    // Wheeled to the end, as a person reads down to the form.
    drive::wheel(scroll->viewport(), -60);
    // Scrolling may take several events, so the bar is polled until it reaches its end.
    drive::waitUntil([&] { return scroll->verticalScrollBar()->value() == scroll->verticalScrollBar()->maximum(); },
                     "scrolled to the end");
    QWidget* column = find("account-deletion-column");
    ASSERT_NE(column, nullptr);
    // The column stays at 720 pixels or less however wide the window is.
    EXPECT_LE(column->width(), 720) << way;
    auto* email = find<QLineEdit>("account-deletion-email");
    ASSERT_NE(email, nullptr);
    // Room for a full line of text and 4 pixels more, so letters are not clipped.
    EXPECT_GE(email->height(), email->fontMetrics().height() + 4) << way;
    expectFits(column, way);

    // Sent: the status card fits too, and its buttons take a click.
    checkFour();
    check("account-deletion-ack-business");
    // The demo data holds a business organisation, so the form also wants the fifth tick and a
    // choice before it can be sent.
    choose(find("account-deletion-org-org-demo-team")->findChild<QRadioButton*>("close"));
    typeEmail(QStringLiteral("demo@vorlix.local"));
    click(find("account-deletion-submit"));
    ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy() && find("account-deletion-status"); })) << way;
    // The new card has to be laid out before it is measured.
    QCoreApplication::processEvents();
    expectFits(find("account-deletion-column"), way + " sent");
    // Counted before the click: isLoading() is false both before a refresh starts and after it
    // ends, so only a higher count proves that a load took place.
    const int loads = platform.server().countOf("GET", QStringLiteral("/api/account/deletion/eligibility"));
    click(find("account-deletion-refresh"));
    ASSERT_TRUE(test::waitUntil([&] {
      return platform.server().countOf("GET", QStringLiteral("/api/account/deletion/eligibility")) > loads && !page->isLoading();
    })) << way;
    // Cancelled, so the next way starts with the form again.
    click(find("account-deletion-cancel-request"));
    ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy() && find("account-deletion-form"); })) << way;
    window.reset();
  }
}

TEST_F(AccountDeletionPageTest, F5WhileTypingTheEmailKeepsItWholeAndFocused) {
  // Without business organisations the four ticks and the e-mail are enough, which makes the final
  // submit check depend on the typed text.
  data().eligibility["businessOrganizations"] = StandInJson::array();
  signIn();
  open(QSize(1280, 720));
  checkFour();
  auto* field = find<QLineEdit>("account-deletion-email");
  ASSERT_NE(field, nullptr);
  reveal(field);
  // The first half is typed before F5 and the rest right after it, with no wait between, so the
  // keys arrive while the refresh may still be running.
  drive::clickAndType(field, QStringLiteral("demo@"));
  drive::key(Qt::Key_F5);
  drive::type(QStringLiteral("vorlix.local"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && !page->isLoading(); }));
  auto* now = find<QLineEdit>("account-deletion-email");
  // The same pointer means that the field was kept. A rebuilt one could lose the focus, and with
  // it the second half of the address.
  EXPECT_EQ(now, field);
  EXPECT_EQ(now->text(), "demo@vorlix.local");
  EXPECT_EQ(drive::focused(), now);
  EXPECT_TRUE(submitEnabled());
  // The ticks stayed the same widgets, still ticked.
  EXPECT_TRUE(find<QCheckBox>("account-deletion-ack-retention")->isChecked());
}

TEST_F(AccountDeletionPageTest, TheServiceReadsEveryReplyShape) {
  signIn();
  // A bare text where a list belongs makes the whole overview fail, whereas a wrong entry inside a
  // list is merely dropped, as the 7 is below.
  data().oauthProviders = "google";
  EXPECT_THROW(test::await(service->loadOverview()), std::exception);
  data().oauthProviders = StandInJson::parse(R"(["google", 7, "github"])");
  EXPECT_EQ(test::await(service->loadOverview()).oauthProviders, QStringList({"google", "github"}));
  // The number 1 is not the boolean true, so this reply must count as a message that was not sent.
  platform.server().reply("POST", QStringLiteral("/api/account/deletion-requests/{id}/{action}"),
                          test::StandInReply::json({{"email_sent", 1}, {"request", {{"id", "r"}}}}));
  try {
    // The slash in the id is deliberate: unescaped, it would split the path into one more segment.
    test::await(service->resendVerificationEmail(QStringLiteral("a/b")));
    // Reached only if nothing was thrown, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Verification email was not sent");
  }
  // The id is one path segment.
  EXPECT_EQ(platform.server().lastRequest("POST")->rawPath, "/api/account/deletion-requests/a%2Fb/resend");

  QList<AccountDeletionOrganizationDisposition> dispositions{
      {QStringLiteral("o1"), AccountDeletionOrganizationAction::transferAdmin, QStringLiteral("u2")},
      {QStringLiteral("o2"), AccountDeletionOrganizationAction::closeOrganization, std::nullopt}};
  // The confirmation is trimmed but keeps its capitals, and the locale "fr" goes out as "en", as
  // the body below shows.
  test::await(service->requestDeletion({true, true, true, true, true}, QStringLiteral(" Demo@Vorlix.Local "), dispositions,
                                       QStringLiteral("fr"), QStringLiteral("2026-01")));
  // Looked up by path, so the earlier resend request cannot be taken for this one.
  const StandInJson body = platform.server().lastRequest("POST", QStringLiteral("/api/account/deletion-requests"))->json;
  // The whole body is compared as text, which fixes the key spelling too: underscores at the top
  // level, but capitals inside the dispositions and acknowledgements.
  EXPECT_EQ(body.dump(),
            R"({"confirmation":"Demo@Vorlix.Local","locale":"en","policy_version":"2026-01","organization_dispositions":)"
            R"([{"organizationId":"o1","action":"transfer_admin","targetUserId":"u2"},)"
            R"({"organizationId":"o2","action":"close_organization"}],"acknowledgements":{"irreversibleAfterProcessing":true,)"
            R"("billingReviewed":true,"retentionReviewed":true,"personalWorkspaceReviewed":true,"businessOrganizationsReviewed":true}})");
}

TEST_F(AccountDeletionPageTest, AFailedOverviewShowsTheLoadFailureWithRetry) {
  signIn();
  // Makes the overview unreadable, the same way as in the service test; open() still returns
  // because it waits only for loading to end.
  data().oauthProviders = "google";
  open();
  ASSERT_NE(find("account-deletion-load-failure"), nullptr);
  EXPECT_EQ(labelText("account-deletion-load-failure-message"), "Could not check whether this account is ready for deletion.");
  // Null loads as an account without providers, so the retry reaches the form.
  data().oauthProviders = nullptr;
  click(find<QPushButton>("account-deletion-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && find("account-deletion-form"); }));
}

TEST_F(AccountDeletionPageTest, TheFormNeedsTheEmailTheAcknowledgementsAndAChoicePerOrganisation) {
  // Without business organisations: the e-mail in any case and four acknowledgements.
  data().eligibility["businessOrganizations"] = StandInJson::array();
  signIn();
  open();
  EXPECT_EQ(subtitleOf("account-deletion-billing"), "1 active subscription(s), 0 past-due subscription(s), USD 12.5000 balance.");
  // Not merely hidden: find() would return a hidden box, so null means that none was made.
  EXPECT_EQ(find("account-deletion-ack-business"), nullptr);
  checkFour();
  // The ticks alone are not enough while the e-mail is empty.
  EXPECT_FALSE(submitEnabled());
  // Blanks around the address and a different case are accepted.
  typeEmail(QStringLiteral(" Demo@Vorlix.Local "));
  EXPECT_TRUE(submitEnabled());

  // With Demo Team: also the fifth acknowledgement and a choice.
  test::seedDemoAccountDeletion(platform.state(), accountId);
  // The newly seeded organisation becomes known to the page only through this refresh.
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && !page->isLoading(); }));
  // The refresh keeps what was typed, down to the blanks.
  EXPECT_EQ(find<QLineEdit>("account-deletion-email")->text(), " Demo@Vorlix.Local ");
  EXPECT_FALSE(submitEnabled());
  check("account-deletion-ack-business");
  // The fifth tick is there, but the organisation still has no choice.
  EXPECT_FALSE(submitEnabled());
  QWidget* org = find("account-deletion-org-org-demo-team");
  ASSERT_NE(org, nullptr);
  choose(org->findChild<QRadioButton*>("transfer"));
  auto* target = find<ModalSelectField>("account-deletion-transfer-org-demo-team");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->modalKey(), "account-deletion-transfer-modal-org-demo-team");
  // Choosing to transfer does not count until a member has been picked.
  EXPECT_FALSE(submitEnabled());
  click(target->anchor());
  // The menu opens with a delay at most, so its two candidates are waited for.
  ASSERT_TRUE(test::waitUntil([&] { return target->menuItems().size() == 2; }));
  EXPECT_EQ(target->menuItems()[0]->text(), "Iris Chen (iris@vorlix.local)");
  // Picks the second candidate, index 1, which is the very one erased from the data further down.
  click(target->menuItems()[1]);
  ASSERT_TRUE(test::waitUntil([&] { return submitEnabled(); }));

  // The chosen member leaves the candidates: the choice no longer counts.
  data().eligibility["businessOrganizations"][0]["transferCandidates"].erase(1);
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && !page->isLoading(); }));
  // The choice is checked against the reloaded candidates, so a member who is gone no longer
  // satisfies it, although all the ticks are still set.
  EXPECT_FALSE(submitEnabled());
  choose(find("account-deletion-org-org-demo-team")->findChild<QRadioButton*>("close"));
  // Closing needs no target, so this single click completes the form again.
  EXPECT_TRUE(submitEnabled());
  QWidget* transfer = find("account-deletion-transfer-org-demo-team");
  // The field may be gone or only hidden; either will do.
  EXPECT_FALSE(transfer && transfer->isVisible());

  // Any blocker keeps it disabled.
  data().eligibility["blockers"] = StandInJson::parse(R"([{"code": "sole_organization_admin", "scopeName": "Acme"}])");
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && !page->isLoading(); }));
  // Everything else on the form is complete at this point, so the blocker alone keeps the button
  // disabled.
  EXPECT_FALSE(submitEnabled());
  QLabel* blocker = find("account-deletion-blocker")->findChild<QLabel*>("text");
  EXPECT_EQ(blocker->text(), "Assign another administrator for Acme.");
}

TEST_F(AccountDeletionPageTest, SubmitResendRefreshAndCancel) {
  data().eligibility["businessOrganizations"] = StandInJson::array();
  signIn();
  open();
  checkFour();
  typeEmail(QStringLiteral("demo@vorlix.local"));
  click(find("account-deletion-submit"));
  // The status card takes the place of the form once the request has been accepted.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy() && find("account-deletion-status"); }));
  QWidget* status = find("account-deletion-status");
  EXPECT_EQ(status->findChild<QLabel*>("title")->text(), "Waiting for email verification");
  EXPECT_EQ(status->findChild<QLabel*>("subtitle")->text(),
            "A single-use verification link was sent to demo@vorlix.local and expires in 30 minutes.");
  // Only the start is compared, because the date that follows depends on when the test runs.
  EXPECT_TRUE(labelText("account-deletion-deadline").startsWith("The recorded response deadline is "));

  // A quick second e-mail is refused by the server.
  click(find("account-deletion-resend"));
  // Waits for the error as well, since the page is not busy before the click has taken effect
  // either.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy() && page->error(); }));
  EXPECT_EQ(*page->error(), "A confirmation email was sent recently. Wait a minute and try again.");

  // The server moves the request on: only "Refresh status" is offered while processing.
  data().activeRequest["status"] = "processing";
  click(find("account-deletion-refresh"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && find("account-deletion-status"); }));
  EXPECT_EQ(find("account-deletion-status")->findChild<QLabel*>("title")->text(), "Deletion in progress");
  // The buttons must not exist at all in this state; find() would still return hidden ones.
  EXPECT_EQ(find("account-deletion-resend"), nullptr);
  EXPECT_EQ(find("account-deletion-cancel-request"), nullptr);
  EXPECT_NE(find("account-deletion-refresh"), nullptr);

  data().activeRequest["status"] = "approved";
  click(find("account-deletion-refresh"));
  // Waits for the cancel button, which was absent while processing, so its return shows that the
  // new status has arrived.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && find("account-deletion-cancel-request"); }));
  click(find("account-deletion-cancel-request"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy() && find("account-deletion-form"); }));
  EXPECT_EQ(toastText(), "The deletion request was canceled.");
  // After a cancellation the form starts afresh: neither the address nor the ticks of the sent
  // request come back.
  EXPECT_TRUE(find<QLineEdit>("account-deletion-email")->text().isEmpty());
  EXPECT_FALSE(find<QCheckBox>("account-deletion-ack-irreversible")->isChecked());
}

TEST_F(AccountDeletionPageTest, SingleSignOnNeedsAChallengeAndANewSession) {
  data().eligibility["businessOrganizations"] = StandInJson::array();
  data().oauthProviders = StandInJson::parse(R"(["github"])");
  signIn();
  open();
  // With a linked provider the form asks for a fresh sign-in there instead of a typed address.
  EXPECT_EQ(find("account-deletion-email"), nullptr);
  auto* github = find<QPushButton>("account-deletion-reauth-github");
  ASSERT_NE(github, nullptr);
  EXPECT_EQ(github->text(), "Sign in again · github");
  // Only the linked provider gets a button.
  EXPECT_EQ(find("account-deletion-reauth-google"), nullptr);
  checkFour();
  // The ticks rebuilt the form: press the button shown now.
  click(find<QPushButton>("account-deletion-reauth-github"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy() && find("account-deletion-challenge"); }));
  // The sign-in page goes through the session's launcher, not the one given to the page.
  EXPECT_EQ(browser.opened.size(), 1);
  EXPECT_EQ(labelText("account-deletion-challenge"),
            "Return here after signing in and confirm submission. Verification expires in ten minutes.");
  // Still the session that asked for the challenge.
  EXPECT_FALSE(submitEnabled());

  // Signing in to another account: the page says so and stays disabled.
  platform.state().addAccount(QStringLiteral("eve@vorlix.local"), QStringLiteral("eve-password-1"), QStringLiteral("Eve"));
  // Replaces the session with another account's while the page stays open and its challenge is
  // pending.
  signIn("eve@vorlix.local", "eve-password-1");
  // No refresh is pressed: the page has to notice the change of account by itself.
  ASSERT_TRUE(test::waitUntil([&] {
    return labelText("account-deletion-challenge") == "You signed in to a different account. Sign in again to the original account.";
  }));
  EXPECT_FALSE(submitEnabled());

  // Back as the original account in a new session: the challenge confirms the request.
  signIn();
  // All three conditions now meet: the ticks, the pending challenge and a newer session of the
  // original account.
  ASSERT_TRUE(test::waitUntil([&] { return submitEnabled(); }));
  EXPECT_EQ(find<QPushButton>("account-deletion-submit")->text(), "Confirm deletion request");
  click(find("account-deletion-submit"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy() && find("account-deletion-status"); }));
  const StandInJson sent = platform.server().lastRequest("POST", QStringLiteral("/api/account/deletion-requests"))->json;
  // The confirmation field carries the challenge in place of an e-mail address. Only its fixed
  // start is compared.
  EXPECT_TRUE(QString::fromStdString(sent["confirmation"].get<std::string>()).startsWith("sso:chl-"));
}

// A token renewed after a 401 is no new sign-in: only a completed sign-in unlocks the request.
TEST_F(AccountDeletionPageTest, ARenewedTokenIsNoSignIn) {
  test::seedDemoAccountDeletion(platform.state(), accountId, true);
  // Clears the organisations and blockers, so that the missing sign-in is the only thing left to
  // hold the button back.
  data().eligibility["businessOrganizations"] = StandInJson::array();
  data().eligibility["blockers"] = StandInJson::array();
  signIn();
  open(QSize(1280, 720));
  checkFour();
  auto* google = find<QPushButton>("account-deletion-reauth-google");
  ASSERT_NE(google, nullptr);
  EXPECT_EQ(google->text(), "Sign in again · google");
  click(google);
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy() && find("account-deletion-challenge")->isVisible(); }));
  // Kept to prove below that the token really changed.
  const std::optional<QString> token = auth->accessToken();
  // The next overview request is answered with a 401, which makes the client renew its token and
  // try again.
  platform.server().injectFault("GET", QStringLiteral("/api/account/deletion/eligibility"),
                                test::StandInFault::httpError(401, {{"error", "expired"}}, 1));
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && !page->isLoading(); }));
  // Without this the check below would prove nothing: the button would be disabled simply because
  // no renewal had happened.
  ASSERT_NE(auth->accessToken(), token);
  EXPECT_FALSE(submitEnabled());

  // A completed sign-in to the same account does what the renewal did not.
  signIn();
  ASSERT_TRUE(test::waitUntil([&] { return submitEnabled(); }));
  EXPECT_EQ(find<QPushButton>("account-deletion-submit")->text(), "Confirm deletion request");
}

TEST_F(AccountDeletionPageTest, ThePrivacyPolicyOpensInTheBrowser) {
  signIn();
  open();
  click(find("account-deletion-privacy"));
  // Asserted, because the next line reads the first entry.
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_EQ(launcher.opened[0], platform.baseUrl().resolved(QUrl("/privacy")));
  // From here on the launcher reports failure, which the page must turn into a message for the
  // user.
  launcher.answer = false;
  click(find("account-deletion-privacy"));
  EXPECT_EQ(toastText(), "Could not open the link.");
  // Keeps a picture of the page among the test's artifacts; a picture that cannot be saved fails
  // the test.
  const QString path = test::artifactsDir("accountdeletion").filePath("account-deletion.png");
  EXPECT_TRUE(window->grab().toImage().save(path)) << path.toStdString();
}

}  // namespace
}  // namespace vorlix
