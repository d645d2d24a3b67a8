// The usage page as a person uses it, against the stand-in platform.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/usage/usage_page.h"
#include "app/features/usage/usage_service.h"
#include "app/platform/navigator.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/preferences.h"
#include "tests/support/demo_session.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/usage_routes.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;
using test::StandInUsageData;

constexpr char kSummary[] = "/api/usage/summary";
constexpr char kTransactions[] = "/api/usage/recent-transactions";

// Holds everything one page needs. The helpers that look into the page rely on the raw page
// pointer, which is set by open(), so they are for use after it and while its window lives.
class UsagePageTest : public ::testing::Test {
 protected:
  // The organisation id is read once the session has started, and the usage is seeded around the
  // test clock so that it falls into the ranges the page asks for. The service is built from
  // session.api after connect().
  void SetUp() override {
    ASSERT_TRUE(session.start());
    orgId = session.personalOrgId;
    test::seedDemoUsage(platform.state(), orgId, clock.now());
    session.connect();
    service = std::make_unique<UsageService>(*session.api);
    theme.install(qApp);
  }

  // The window goes before the service, because the page inside it was given references to the
  // service and the session controller.
  void TearDown() override {
    AppToast::hide();
    window.reset();
    theme.uninstall();
    service.reset();
  }

  void signIn() { session.signIn(); }

  // Shows a new page without waiting for its data, which suits the signed-out and failing cases
  // where no column appears. The layout has no margins, so the page gets the full width of the
  // window. The theme and string table are attached to the window before the page is created.
  UsagePage* open(QSize size = QSize(1000, 900), const AppStrings& table = englishStrings) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme.provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator;
    layout->addWidget(navigator);
    UsagePageOptions options;
    options.clock = &clock;
    options.fileDialogs = &dialogs;
    page = new UsagePage(*auth, *service, [this] { ++logins; }, options);
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return page;
  }

  // Settled means only that neither load is running, whether it succeeded or failed. Tests
  // therefore also look for "usage-column" or "usage-error" to learn the outcome.
  bool settled() const { return page && !page->isLoadingSummary() && !page->isLoadingTransactions(); }
  // A failed ASSERT leaves only this helper, not the test that called it, so the lines after the
  // call still run.
  void openSettled(QSize size = QSize(1000, 900), const AppStrings& table = englishStrings) {
    open(size, table);
    ASSERT_TRUE(test::waitUntil([&] { return settled() && find("usage-column"); }));
  }

  // Gives null when the name is absent and also when the widget has another type than T, so a null
  // check covers both.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    return page ? page->findChild<T*>(name) : nullptr;
  }
  QString labelText(const QString& name) const {
    auto* label = find<QLabel>(name);
    return label ? label->text() : QStringLiteral("<none>");
  }
  QString metric(const char* key, const char* part = "value") const {
    QWidget* card = find(QStringLiteral("usage-summary-") + QLatin1String(key));
    auto* label = card ? card->findChild<QLabel*>(QString::fromLatin1(part)) : nullptr;
    return label ? (label->toolTip().isEmpty() ? label->text() : label->toolTip()) : QStringLiteral("<none>");
  }
  // The object name carries the integer value of the preset.
  QPushButton* chip(UsageRangePreset preset) const {
    return find<QPushButton>(QStringLiteral("usage-preset-") + QString::number(int(preset)));
  }
  // The result follows the order of usageRangePresets(), so expected lists must name the presets
  // in that order. Several chips can be checked at once when their ranges coincide.
  QList<UsageRangePreset> selectedChips() const {
    QList<UsageRangePreset> selected;
    for (UsageRangePreset preset : usageRangePresets()) {
      if (QPushButton* c = chip(preset); c && c->isChecked()) selected.append(preset);
    }
    return selected;
  }
  QList<QWidget*> tiles() const { return page->findChildren<QWidget*>(QStringLiteral("usage-transaction")); }
  QStringList tileTexts(QWidget* tile) const {
    QStringList texts;
    for (QLabel* label : tile->findChildren<QLabel*>()) texts.append(label->text());
    return texts;
  }
  // Pending events run first so that outstanding layout work is done before the widget is scrolled
  // into view and its position is used for the click.
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QCoreApplication::processEvents();
    test::drive::scrollIntoView(widget);
    test::drive::click(widget);
  }
  // F5 as a person presses it; the refresh must have started (it may have ended already: the
  // stand-in answers within the turns of the event loop the key takes).
  void pressF5() {
    // The spy must exist before the key is sent, or a refresh that starts and ends within the key
    // press would go unseen.
    QSignalSpy changes(page->refreshShortcut(), &RefreshShortcut::refreshingChanged);
    test::drive::key(Qt::Key_F5);
    ASSERT_FALSE(changes.isEmpty()) << "F5 reached no page";
    // The first change must be the start. A second one, for the end, may already be recorded.
    EXPECT_TRUE(changes.first().first().toBool());
  }
  // An empty result means that no toast is showing, which the cancelled export relies on.
  QString toastText() const {
    QWidget* toast = AppToast::current();
    return toast ? toast->accessibleName() : QString();
  }
  StandInUsageData& data() { return platform.state().feature<StandInUsageData>(); }
  int countOf(const char* path) { return platform.server().countOf("GET", QString::fromLatin1(path)); }

  // Declared first because platform and auth below are references into it.
  test::DemoSession session;
  test::StandInPlatform& platform = session.platform;
  std::unique_ptr<AuthSessionController>& auth = session.auth;
  // At this time the last seven days run from 2026-03-01 to 2026-03-07, the range keyed in the
  // failure and late-answer tests.
  test::TestClock clock{QDateTime(QDate(2026, 3, 7), QTime(14, 0), Qt::UTC)};
  QString orgId;
  std::unique_ptr<UsageService> service;
  test::FakeFileDialogs dialogs;
  ThemeController theme{Brightness::light, 0};
  // Declared after the clock, dialogs and theme it uses, so it is destroyed before them even if
  // TearDown did not reset it.
  std::unique_ptr<QWidget> window;
  UsagePage* page = nullptr;
  int logins = 0;
};

TEST_F(UsagePageTest, SignedOutShowsOnlyTheSignInButton) {
  // Plain open() is used because the column that openSettled() waits for does not appear without a
  // sign-in.
  open();
  ASSERT_NE(find("usage-sign-in"), nullptr);
  click(find<QPushButton>("usage-login"));
  EXPECT_EQ(logins, 1);
  // The page must not ask for data on behalf of nobody, so both counts stay at zero even after the
  // button is pressed.
  EXPECT_EQ(countOf(kSummary), 0);
  EXPECT_EQ(countOf(kTransactions), 0);
}

TEST_F(UsagePageTest, TheDemoRangeTotalsChartAndTransactions) {
  signIn();
  openSettled();
  EXPECT_EQ(labelText("usage-range"), "2026-03-01  →  2026-03-07");
  // On the 7th the last seven days are the month so far.
  EXPECT_EQ(selectedChips(), QList<UsageRangePreset>({UsageRangePreset::sevenDays, UsageRangePreset::monthToDate}));
  const test::StandInRequest* sent = platform.server().lastRequest("GET", QString::fromLatin1(kTransactions));
  ASSERT_NE(sent, nullptr);
  // The query is compared as a whole, so the order of the parameters matters as well as their
  // values.
  EXPECT_EQ(sent->query.toString(), "from=2026-03-01&to=2026-03-07&page=1&pageSize=20");
  // The demo organisation pays from credits.
  EXPECT_EQ(metric("included", "title"), "Platform grants");
  EXPECT_EQ(metric("on-demand", "subtitle"), "Deducted from your credit wallet");
  EXPECT_TRUE(metric("total").endsWith(" credits")) << metric("total").toStdString();
  // 1000 wide: one row of three.
  QWidget* total = find("usage-summary-total");
  QWidget* onDemand = find("usage-summary-on-demand");
  // Equal tops mean the cards share a row. This is polled because the layout may still be moving
  // when the data has arrived.
  ASSERT_TRUE(test::waitUntil([&] { return total->y() == onDemand->y(); })) << onDemand->y();
  EXPECT_EQ(total->height(), onDemand->height());
  EXPECT_EQ(total->width(), onDemand->width());
  // The chart: three models in the legend, scrolling only when the days do not fit.
  EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("usage-legend-entry")).size(), 3);
  EXPECT_EQ(find<QScrollArea>("usage-chart-scroll")->accessibleName(), "Your usage");
  // 20 rows of 45; the second is fully included, on a credit pack a platform grant.
  ASSERT_EQ(tiles().size(), 20);
  EXPECT_TRUE(tileTexts(tiles()[1]).contains("Platform grant · 0.08 credits")) << tileTexts(tiles()[1]).join('|').toStdString();
  // The whole-day row: its date without a time.
  const QStringList daily = tileTexts(tiles()[6]);
  EXPECT_TRUE(daily.contains("Storage (daily)"));
  EXPECT_TRUE(daily.contains(QStringLiteral("2026-03-06 UTC"))) << daily.join('|').toStdString();
  EXPECT_TRUE(daily.contains(QStringLiteral("Tokens: —")));
  EXPECT_TRUE(find<QPushButton>("usage-next")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("usage-previous")->isEnabled());
}

// Paging or a chart mode sets the column's controls in place: each pressed one
// keeps the keyboard, and the column stays where the wheel left it.
TEST_F(UsagePageTest, PressedControlsKeepTheKeyboardAndThePlace) {
  signIn();
  // The lower window gives the column something to scroll, without which the position checks would
  // prove nothing.
  openSettled(QSize(1000, 600));
  QPointer<QScrollArea> scroll = find<QScrollArea>("usage-scroll");
  ASSERT_NE(scroll, nullptr);
  struct Step {
    const char* control;
    bool toBottom;
  };
  // The order matters: Next leads to page 2, where it stays enabled because 45 rows fill three
  // pages, and Previous leads back to page 1, where it is switched off. That second step is the
  // one that expects the focus on the parent row.
  const Step steps[] = {{"usage-next", true}, {"usage-previous", true}, {"usage-chart-cumulative", false},
                        {"usage-chart-daily", false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.control);
    // A QPointer turns null if the button is deleted, so the check after loading shows whether the
    // control was kept or rebuilt.
    QPointer<QPushButton> control = find<QPushButton>(QString::fromLatin1(step.control));
    ASSERT_NE(control, nullptr);
    if (step.toBottom) {
      test::drive::wheel(scroll->viewport(), -60);
      ASSERT_TRUE(test::waitUntil([&] { return scroll->verticalScrollBar()->value() == scroll->verticalScrollBar()->maximum(); }));
    }
    click(control);
    // Read after the click, since the click itself may scroll the control into view.
    const int offset = scroll->verticalScrollBar()->value();
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    QCoreApplication::processEvents();
    ASSERT_FALSE(scroll.isNull());
    ASSERT_FALSE(control.isNull());
    EXPECT_TRUE(control->isVisible());
    // A control that is off once its page is shown (the last page's Next) leaves the keyboard
    // in its row rather than anywhere above.
    QWidget* expected = control->isEnabled() ? control.data() : control->parentWidget();
    EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == expected; }));
    // If the new content is shorter, the scroll bar cannot keep the old offset and stops at its
    // new maximum, hence the smaller of the two.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), std::min(offset, scroll->verticalScrollBar()->maximum()));
  }
}

TEST_F(UsagePageTest, PagingSendsThePageAndBlocksThePagerWhileLoading) {
  signIn();
  openSettled();
  // The delay keeps the second page outstanding while the loading state is checked below.
  platform.server().injectFault("GET", QString::fromLatin1(kTransactions), StandInFault::delay(200, 1));
  click(find<QPushButton>("usage-next"));
  // The former rows stay under the progress bar; both directions are blocked.
  EXPECT_TRUE(page->isLoadingTransactions());
  EXPECT_EQ(tiles().size(), 20);
  EXPECT_NE(find("usage-transactions-progress"), nullptr);
  EXPECT_FALSE(find<QPushButton>("usage-next")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("usage-previous")->isEnabled());
  page->changeRecentPage(3);  // ignored while loading
  ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
  EXPECT_EQ(page->recentPage(), 2);
  const test::StandInRequest* sent = platform.server().lastRequest("GET", QString::fromLatin1(kTransactions));
  EXPECT_TRUE(sent->query.toString().endsWith("page=2&pageSize=20")) << sent->query.toString().toStdString();
  EXPECT_EQ(labelText("usage-page-number"), "2");
  // One request for the opening load and one for page 2; the call for page 3 made while loading
  // would have been a third.
  EXPECT_EQ(countOf(kTransactions), 2);
  // Page 0 and the current page do nothing.
  page->changeRecentPage(0);
  page->changeRecentPage(2);
  EXPECT_FALSE(page->isLoadingTransactions());
  EXPECT_EQ(countOf(kTransactions), 2);
}

TEST_F(UsagePageTest, PresetsFollowTheUtcDateAndAMidnightLeavesNoChipSelected) {
  // Half past midnight on New Year's Day makes the seven-day range cross a year: 1 January and the
  // six days before it start at 2024-12-26. The usage is seeded again because SetUp placed it
  // around March.
  clock.set(QDateTime(QDate(2025, 1, 1), QTime(0, 30), Qt::UTC));
  test::seedDemoUsage(platform.state(), orgId, clock.now());
  signIn();
  openSettled();
  EXPECT_EQ(labelText("usage-range"), "2024-12-26  →  2025-01-01");
  click(chip(UsageRangePreset::oneDay));
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("usage-column"); }));
  // On the first of a month, one day and the month to date are both 2025-01-01 to 2025-01-01, so
  // both chips are checked.
  EXPECT_EQ(selectedChips(), QList<UsageRangePreset>({UsageRangePreset::oneDay, UsageRangePreset::monthToDate}));
  EXPECT_EQ(page->recentPage(), 1);

  click(chip(UsageRangePreset::sevenDays));
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("usage-column"); }));
  // The page keeps the dates it had, while the presets now mean others: seven days would start at
  // 2024-12-27 and the month to date would end on 2025-01-02. No preset matches the kept range, so
  // no chip may stay checked after the refresh.
  clock.set(QDateTime(QDate(2025, 1, 2), QTime(0, 5), Qt::UTC));
  // The chip's redraw kept the keyboard focus on the page: F5 refreshes it.
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && settled(); }));
  EXPECT_EQ(labelText("usage-range"), "2024-12-26  →  2025-01-01");
  EXPECT_TRUE(selectedChips().isEmpty());
}

// Two loads overlap here, and the older one answers last. Its result must be ignored whether it is
// a body or an error.
TEST_F(UsagePageTest, ALateSummaryOfTheFormerRangeIsDropped) {
  signIn();
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failure" : "success");
    AppToast::hide();
    // The second pass starts from a new page. The per-range entries are cleared too, or the
    // failure and delay set for one pass would hit the opening load of the next.
    window.reset();
    data().summaryStatus.clear();
    data().summaryBodies.clear();
    data().summaryDelayMs.clear();
    openSettled();
    // The 7d range now answers a distinct body or fails, and only after the new range applied.
    if (failing) {
      data().summaryStatus["2026-03-01/2026-03-07"] = 500;
    } else {
      data().summaryBodies["2026-03-01/2026-03-07"] = {{"totals", {{"totalSpendUsd", 99}}}};
    }
    data().summaryDelayMs["2026-03-01/2026-03-07"] = 300;
    // A QCoro task starts running when it is created, so the request for the old range is already
    // under way when the preset changes on the next line.
    QCoro::Task<void> former = page->reloadRange(false);
    page->selectPreset(UsageRangePreset::oneDay);
    // Waiting for the older load makes sure its late answer has been handled before the checks;
    // otherwise they could pass simply by running too early.
    test::await(std::move(former));
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    EXPECT_EQ(page->range().from, "2026-03-07");
    // In the failing pass, an error from the old range would show up here.
    EXPECT_EQ(page->summaryError(), std::nullopt);
    ASSERT_NE(find("usage-column"), nullptr);
    // The old range answers 99 dollars, which at 100 credits to the dollar would read as 9,900
    // credits.
    EXPECT_NE(metric("total"), "9,900 credits");
  }
}

TEST_F(UsagePageTest, ASummaryFailureShowsItsMessageWithRetry) {
  // Set before the page opens, so that its very first summary request fails.
  data().summaryStatus["2026-03-01/2026-03-07"] = 500;
  signIn();
  open();
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("usage-error"); }));
  EXPECT_EQ(labelText("usage-error-message"), "Quota service down");
  data().summaryStatus.clear();
  // The range entry is cleared first so that only the injected 402 decides the next answer. It
  // applies to one request, which lets the second retry succeed.
  platform.server().injectFault("GET", QString::fromLatin1(kSummary), StandInFault::httpError(402, {{"error", "billing_required"}}, 1));
  click(find<QPushButton>("usage-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("usage-error"); }));
  // The code "billing_required" is turned into a readable sentence and is not shown as it is.
  EXPECT_EQ(labelText("usage-error-message"), "Add billing or credits to continue chatting.");
  click(find<QPushButton>("usage-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("usage-column"); }));
}

// F5 answered while the column is scrolled: the same scroll area, at the same place, shows the
// reloaded range; the list under the wheel is not replaced.
TEST_F(UsagePageTest, ARefreshWhileScrolledKeepsTheColumnInPlace) {
  signIn();
  openSettled(QSize(1000, 600));
  QPointer<QScrollArea> scroll = find<QScrollArea>("usage-scroll");
  ASSERT_NE(scroll, nullptr);
  QPointer<QScrollBar> bar = scroll->verticalScrollBar();
  // The wheel has no effect until the layout has given the bar a range, so this must come first.
  ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 0; }));
  test::drive::wheel(scroll->viewport(), -3);
  ASSERT_TRUE(test::waitUntil([&] { return bar->value() > 0; }));
  const int scrolled = bar->value();
  const int before = countOf(kTransactions);
  pressF5();
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && settled(); }));
  // Extra turns of the event loop give a late layout pass the chance to move the bar before its
  // position is compared.
  test::pumpEvents(50);
  // Shows that the refresh really fetched again; an unchanged position would mean little
  // otherwise.
  EXPECT_GT(countOf(kTransactions), before);
  ASSERT_TRUE(scroll) << "the scroll area was replaced";
  EXPECT_TRUE(scroll->isVisible() && !scroll->visibleRegion().isEmpty());
  EXPECT_EQ(bar->value(), scrolled);
  EXPECT_EQ(tiles().size(), 20);
  // Scrolling back up proves that the kept area still reacts to the wheel and is not just a
  // leftover widget.
  test::drive::wheel(scroll->viewport(), 3);
  EXPECT_TRUE(test::waitUntil([&] { return bar->value() < scrolled; }));
}

// Covers a failure with nothing loaded, a recovery, and a failure with rows on screen. Only the
// first may show the error message, since the last has older rows to keep.
TEST_F(UsagePageTest, TransactionsFailureShowsTheCardMessageAndKeepsRowsOnARefresh) {
  platform.server().injectFault("GET", QString::fromLatin1(kTransactions), StandInFault::httpError(500, nullptr, 1));
  signIn();
  // This settles despite the fault because the summary succeeds, and the column is shown with the
  // error inside its transactions card.
  openSettled();
  EXPECT_EQ(labelText("usage-transactions-error"), "Recent usage details are temporarily unavailable.");
  EXPECT_FALSE(find<QPushButton>("usage-next")->isEnabled());
  pressF5();
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && settled(); }));
  // The injected fault was used up by the first load, so the refresh brings the rows.
  ASSERT_EQ(tiles().size(), 20);
  platform.server().injectFault("GET", QString::fromLatin1(kTransactions), StandInFault::httpError(500, nullptr, 1));
  pressF5();
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && settled(); }));
  EXPECT_EQ(tiles().size(), 20);
  EXPECT_EQ(find("usage-transactions-error"), nullptr);
}

TEST_F(UsagePageTest, ExportWritesTheServedBytesAndAFailureKeepsTheOldFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("usage.csv"));
  signIn();
  openSettled();
  const QByteArray served = data().organizations[orgId].csv;
  // The export begins with the UTF-8 byte order mark. The test insists on it so that the
  // comparison below would notice a save that decodes the text and loses those bytes.
  ASSERT_TRUE(served.startsWith("\xEF\xBB\xBF"));

  // The answer is queued before the click, because the export asks for a path as soon as it
  // starts.
  dialogs.pickNext(path);
  click(find<QPushButton>("usage-export"));
  // A second press while the first runs does nothing.
  EXPECT_TRUE(page->isExporting());
  EXPECT_FALSE(find<QPushButton>("usage-export")->isEnabled());
  EXPECT_NE(find("usage-export-progress"), nullptr);
  // Calls the export directly, since the disabled button would swallow a click. The single dialog
  // counted below shows that the call itself also refuses to run twice.
  launch(page->exportCsv(), QStringLiteral("[test]"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isExporting(); }));
  EXPECT_EQ(dialogs.asked.size(), 1);
  EXPECT_EQ(dialogs.last<SaveFileRequest>()->suggestedName, "usage-2026-03-01-2026-03-07.csv");
  EXPECT_TRUE(dialogs.last<SaveFileRequest>()->filters.isEmpty());
  EXPECT_EQ(toastText(), "Usage CSV saved.");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), served);
  file.close();
  const test::StandInRequest* sent = platform.server().lastRequest("GET", QString::fromLatin1(kTransactions));
  // The export asks the same path as the list but without page or pageSize, so it is not limited
  // to the page on screen.
  EXPECT_EQ(sent->query.toString(), "from=2026-03-01&to=2026-03-07&export=csv");

  // The first fault fails outright, and the second breaks the connection halfway through the body.
  // The latter matters most: half a file must not replace the complete one already at that path.
  for (const StandInFault& fault : {StandInFault::httpError(500, nullptr, 1), StandInFault::drop(served.size() / 2, 1)}) {
    // Removes the toast of the previous round, which could otherwise satisfy the message check
    // below.
    AppToast::hide();
    platform.server().injectFault("GET", QString::fromLatin1(kTransactions), fault);
    dialogs.pickNext(path);
    click(find<QPushButton>("usage-export"));
    ASSERT_TRUE(test::waitUntil([&] { return !page->isExporting(); }));
    EXPECT_EQ(toastText(), "Failed to export usage CSV.");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), served);
    file.close();
    EXPECT_TRUE(find<QPushButton>("usage-export")->isEnabled());
  }

  // Cancelling only ends the export.
  AppToast::hide();
  dialogs.cancelNext();
  const int before = countOf(kTransactions);
  click(find<QPushButton>("usage-export"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isExporting(); }));
  // No request goes out when the dialog is cancelled, so the path is settled before anything is
  // downloaded.
  EXPECT_EQ(countOf(kTransactions), before);
  EXPECT_TRUE(toastText().isEmpty());
}

TEST_F(UsagePageTest, TheChartModeSurvivesARefreshButNotAPresetChange) {
  signIn();
  openSettled();
  EXPECT_EQ(labelText("usage-chart-subtitle"), "Your usage per day across this billing period");
  click(find<QPushButton>("usage-chart-cumulative"));
  // Checked without waiting, so the mode has to change within the click itself.
  EXPECT_EQ(page->chartMode(), usage::UsageChartMode::cumulative);
  EXPECT_EQ(labelText("usage-chart-subtitle"), "Your cumulative usage through each day in this billing period");
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && settled(); }));
  EXPECT_TRUE(find<QPushButton>("usage-chart-cumulative")->isChecked());
  // A new preset puts the chart back to daily, whereas the refresh above kept the chosen mode
  // because the range stayed the same.
  click(chip(UsageRangePreset::thirtyDays));
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("usage-column"); }));
  EXPECT_EQ(page->chartMode(), usage::UsageChartMode::daily);
  EXPECT_TRUE(find<QPushButton>("usage-chart-daily")->isChecked());
}

TEST_F(UsagePageTest, NarrowLayoutsAndChineseTexts) {
  // Changed before signing in so that the first load already sees it. Without a credit pack,
  // amounts are shown in dollars and the second card has a different title.
  data().organizations[orgId].billingMode = QStringLiteral("subscription");
  signIn();
  openSettled(QSize(520, 900), chineseStrings);
  // 488 wide (less 16 each side): the total over the other two.
  QWidget* total = find("usage-summary-total");
  QWidget* included = find("usage-summary-included");
  QWidget* onDemand = find("usage-summary-on-demand");
  ASSERT_TRUE(test::waitUntil([&] { return included->y() == onDemand->y(); })) << onDemand->y();
  EXPECT_LT(total->y(), included->y());
  // The 12 is the gap between the two lower cards: 238 + 12 + 238 makes the 488 of the total above
  // them.
  EXPECT_EQ(total->width(), included->width() + 12 + onDemand->width());
  EXPECT_EQ(metric("included", "title"), "套餐内");
  EXPECT_TRUE(metric("total").startsWith("$")) << metric("total").toStdString();
  EXPECT_EQ(chip(UsageRangePreset::lastMonth)->text(), "上月");
  // Many days in a narrow card: the chart scrolls sideways.
  click(chip(UsageRangePreset::thirtyDays));
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("usage-column"); }));
  auto* scroll = find<QScrollArea>("usage-chart-scroll");
  ASSERT_NE(scroll, nullptr);
  // The content being wider than its viewport is what makes the chart scroll instead of squeezing
  // the days together.
  EXPECT_GT(scroll->widget()->width(), scroll->viewport()->width());
  EXPECT_EQ(scroll->accessibleName(), "用量");

  // At 300 wide the two lower cards no longer fit side by side, so the included card ends up above
  // the on-demand one.
  window->resize(300, 900);
  ASSERT_TRUE(test::waitUntil([&] { return find("usage-summary-included")->y() < find("usage-summary-on-demand")->y(); }));
  // The picture is only written out for a person to look at; the test checks that saving worked,
  // not what it shows.
  const QString path = test::artifactsDir("usage").filePath("usage-narrow-zh.png");
  EXPECT_TRUE(window->grab().toImage().save(path)) << path.toStdString();
}

}  // namespace
}  // namespace vorlix
