// The dashboard page as a person uses it, against the stand-in platform.
#include <QLabel>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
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
#include "app/core/theme/theme_controller.h"
#include "app/features/dashboard/dashboard_page.h"
#include "app/features/dashboard/dashboard_service.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/dashboard_routes.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::StandInDashboardData;
using test::StandInDashboardScript;
using test::StandInHeldReply;
using test::StandInJson;

constexpr char kOverview[] = "/api/dashboard";
constexpr char kAnalytics[] = "/api/dashboard/model-analytics";

class DashboardPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    test::StandInAccount& demo = platform.state().seedDemoAccount();
    orgId = platform.state().personalOrganizationOf(demo.id)->id;
    test::seedDemoDashboard(platform.state(), orgId, clock.now());
    const QUrl base = platform.baseUrl();
    config = std::make_unique<AppConfig>(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(),
                                         platform.anonKey(), QStringLiteral("drevik-dev"),
                                         QStringLiteral("com.vorlix.test"), QString(),
                                         AndroidDistributionChannel::generic, false);
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &preferences;
    auth = std::make_unique<AuthSessionController>(*config, facilities);
    api = std::make_unique<ApiClient>(*auth, *config);
    auth->setApiClient(api.get());
    service = std::make_unique<DashboardService>(*api);
    test::await(auth->initialize());
    theme.install(qApp);
  }

  void TearDown() override {
    window.reset();
    theme.uninstall();
    service.reset();
    if (auth) auth->dispose();
  }

  void signIn() {
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                         QString::fromLatin1(test::kDemoPassword)));
    test::await(auth->loadProfile());
    platform.server().clearRequests();
  }

  DashboardPage* open(QSize size = QSize(1100, 900), const AppStrings& table = englishStrings) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme.provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    page = new DashboardPage(*auth, *service, [this] { ++logins; }, &clock);
    layout->addWidget(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return page;
  }

  // The page has its overview and the analytics of the selected tab.
  bool settled() const { return page && !page->isLoading() && !page->isLoadingAnalytics(); }
  void openSettled() {
    open();
    ASSERT_TRUE(test::waitUntil([&] { return settled() && find("dashboard-column"); }));
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    return page ? page->findChild<T*>(name) : nullptr;
  }
  QString textOf(const QString& parent, const char* child) const {
    QWidget* box = find(parent);
    auto* label = box ? box->findChild<QLabel*>(QString::fromLatin1(child)) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
  }
  QString metric(const char* key, const char* part = "value") const {
    return textOf(QStringLiteral("dashboard-metric-") + QLatin1String(key), part);
  }
  QStringList modelNames() const {
    QStringList names;
    for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("dashboard-model-row"))) {
      names.append(row->findChild<QLabel*>(QStringLiteral("name"))->toolTip());
    }
    return names;
  }
  bool hasTabs() const { return page->findChild<DesktopSectionLayout*>() != nullptr; }
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QCoreApplication::processEvents();
    test::drive::scrollIntoView(widget);
    test::drive::click(widget);
  }
  void clickTab(const char* scope) { click(find(QStringLiteral("dashboard-tab-") + QLatin1String(scope))); }
  QString lastScope() {
    const test::StandInRequest* sent = platform.server().lastRequest("GET", QString::fromLatin1(kAnalytics));
    return sent ? sent->queryValue(QStringLiteral("scope")) : QString();
  }
  int countOf(const char* path) { return platform.server().countOf("GET", QString::fromLatin1(path)); }
  StandInDashboardData& data() { return platform.state().feature<StandInDashboardData>(); }
  StandInJson& overview() { return data().organizations[orgId].overview; }
  // Presses F5 and waits until that refresh ended; nothing on the page needs the focus for it.
  void refresh() {
    test::drive::key(Qt::Key_F5);
    ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && settled(); }));
  }

  test::StandInPlatform platform;
  test::TestClock clock;
  QString orgId;
  std::unique_ptr<AppConfig> config;
  MemoryPreferences preferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<DashboardService> service;
  ThemeController theme{Brightness::light, 0};
  std::unique_ptr<QWidget> window;
  DashboardPage* page = nullptr;
  int logins = 0;
};

TEST_F(DashboardPageTest, SignedOutShowsOnlyTheSignInPrompt) {
  open();
  ASSERT_NE(find("dashboard-sign-in"), nullptr);
  EXPECT_EQ(find("dashboard-column"), nullptr);
  click(find<QPushButton>("dashboard-login"));
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(countOf(kOverview), 0);
  EXPECT_EQ(countOf(kAnalytics), 0);
}

TEST_F(DashboardPageTest, TheDemoOverview) {
  signIn();
  openSettled();
  EXPECT_EQ(metric("agents"), "2 / 3");
  EXPECT_EQ(metric("agents", "subtitle"), "1 stopped");
  EXPECT_EQ(metric("channels"), "3 / 4");
  EXPECT_EQ(metric("channels", "subtitle"), "1 offline");
  EXPECT_EQ(metric("today"), "62K");
  EXPECT_EQ(metric("today", "subtitle"), "+14% vs yesterday");
  EXPECT_EQ(lastScope(), "all");
  // Sub-accounts used tokens: the tabs are there, "All" selected.
  ASSERT_TRUE(hasTabs());
  EXPECT_TRUE(find<DesktopSectionTab>("dashboard-tab-all")->isSelected());
  // Eight models: the first six.
  EXPECT_EQ(modelNames(), QStringList({"vorlix-pro", "vorlix-lite", "vorlix-reason", "vorlix-vision",
                                       "vorlix-image-1", "demo-video"}));
  // Ten events: the first eight; the first one from its template, with its chips.
  const QList<QWidget*> events = page->findChildren<QWidget*>(QStringLiteral("dashboard-event-row"));
  ASSERT_EQ(events.size(), 8);
  EXPECT_EQ(events[0]->findChild<QLabel*>(QStringLiteral("message"))->text(), "Subaccount request: vorlix-pro, 2K Token");
  QStringList chips;
  for (QLabel* chip : events[0]->findChildren<QLabel*>(QStringLiteral("dashboard-event-chip"))) chips.append(chip->text());
  EXPECT_EQ(chips, QStringList({"Subaccount", "api", "2m ago"}));
  // Three agents, each a row.
  EXPECT_EQ(page->findChildren<QWidget*>(QStringLiteral("dashboard-agent-row")).size(), 3);
}

// A tab sets the figures in place: the tabs stay, so the pressed one keeps the keyboard, and
// the column keeps its scroll area.
TEST_F(DashboardPageTest, APressedTabKeepsTheKeyboardAndTheColumn) {
  signIn();
  openSettled();
  ASSERT_TRUE(hasTabs());
  QPointer<QScrollArea> scroll = find<QScrollArea>("dashboard-scroll");
  ASSERT_NE(scroll, nullptr);
  for (const char* scope : {"platform", "subaccount", "all"}) {
    SCOPED_TRACE(scope);
    QPointer<DesktopSectionTab> tab = find<DesktopSectionTab>(QStringLiteral("dashboard-tab-") + QLatin1String(scope));
    ASSERT_NE(tab, nullptr);
    clickTab(scope);
    ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
    QCoreApplication::processEvents();
    ASSERT_FALSE(tab.isNull());
    EXPECT_TRUE(tab->isVisible());
    EXPECT_TRUE(tab->isSelected());
    EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == tab.data(); }));
    ASSERT_FALSE(scroll.isNull());
    EXPECT_EQ(find<QScrollArea>("dashboard-scroll"), scroll.data());
  }
}

TEST_F(DashboardPageTest, ATabSwitchesTheFiguresAtOnceAndOnlyItsOwnAnalyticsApply) {
  signIn();
  openSettled();
  const QStringList allModels = modelNames();
  auto platformReply = std::make_shared<StandInHeldReply>();
  data().analyticsScripts["platform"].push_back(StandInDashboardScript::held(platformReply));
  auto subReply = std::make_shared<StandInHeldReply>();
  data().analyticsScripts["subaccount"].push_back(StandInDashboardScript::held(subReply));

  clickTab("platform");
  ASSERT_TRUE(test::waitUntil([&] { return platformReply->isWaiting(); }));
  EXPECT_EQ(metric("today"), "52K");
  clickTab("subaccount");
  // The sub-account figures at once, before any analytics arrive; the old models stay.
  EXPECT_EQ(metric("today"), "10K");
  EXPECT_EQ(metric("week"), "35K");
  EXPECT_TRUE(find<DesktopSectionTab>("dashboard-tab-subaccount")->isSelected());
  EXPECT_EQ(modelNames(), allModels);
  ASSERT_TRUE(test::waitUntil([&] { return subReply->isWaiting(); }));
  EXPECT_EQ(lastScope(), "subaccount");

  subReply->release();
  ASSERT_TRUE(test::waitUntil([&] { return settled(); }));
  EXPECT_EQ(modelNames(), QStringList({"vorlix-pro", "vorlix-lite", "vorlix-reason"}));
  // The platform's answer comes last and changes nothing.
  platformReply->release();
  ASSERT_TRUE(test::waitUntil([&] { return platformReply->isDone(); }));
  // One more round trip, so the released reply has been read by the page's client.
  (void)test::await(service->loadDashboard());
  EXPECT_EQ(modelNames(), QStringList({"vorlix-pro", "vorlix-lite", "vorlix-reason"}));
  EXPECT_EQ(page->tokenScope(), DashboardTokenScope::subaccount);
}

TEST_F(DashboardPageTest, ARefreshWithoutSubaccountUseDropsTheTabs) {
  signIn();
  openSettled();
  clickTab("subaccount");
  ASSERT_TRUE(test::waitUntil([&] { return settled() && lastScope() == "subaccount"; }));
  EXPECT_EQ(metric("today"), "10K");
  overview()["tokens"]["subaccount"] = {{"today", 0}, {"sevenDays", 0}, {"trend", {{{"date", "x"}, {"tokens", 0}}}}};
  refresh();
  EXPECT_FALSE(hasTabs());
  EXPECT_EQ(page->tokenScope(), DashboardTokenScope::combined);
  EXPECT_EQ(metric("today"), "62K");
  EXPECT_EQ(lastScope(), "all");
}

TEST_F(DashboardPageTest, TheSelectedTabSurvivesARefreshWithSubaccountUse) {
  signIn();
  openSettled();
  clickTab("subaccount");
  ASSERT_TRUE(test::waitUntil([&] { return settled() && lastScope() == "subaccount"; }));
  refresh();
  EXPECT_EQ(page->tokenScope(), DashboardTokenScope::subaccount);
  EXPECT_EQ(lastScope(), "subaccount");
  EXPECT_EQ(metric("today"), "10K");
}

TEST_F(DashboardPageTest, FailuresOfTheOverview) {
  signIn();
  data().overviewScripts.push_back(StandInDashboardScript::failure(503));
  open();
  // With nothing on screen: the message and Retry.
  ASSERT_TRUE(test::waitUntil([&] { return find("dashboard-error") && settled(); }));
  EXPECT_EQ(find<QLabel>("dashboard-error-message")->text(), "ApiRequestException(503): dashboard_unavailable");
  EXPECT_EQ(countOf(kAnalytics), 0);
  click(find<QPushButton>("dashboard-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("dashboard-column"); }));
  EXPECT_EQ(metric("agents"), "2 / 3");
  const QStringList models = modelNames();

  // During a refresh: nothing said, the old summary and models stay.
  data().overviewScripts.push_back(StandInDashboardScript::failure(500));
  refresh();
  EXPECT_EQ(find("dashboard-error"), nullptr);
  EXPECT_EQ(metric("agents"), "2 / 3");
  EXPECT_EQ(modelNames(), models);
}

TEST_F(DashboardPageTest, ModelUsageStates) {
  signIn();
  data().analyticsScripts["all"].push_back(StandInDashboardScript::failure(502));
  openSettled();
  ASSERT_NE(find("dashboard-models-failed"), nullptr);
  EXPECT_EQ(textOf("dashboard-models-failed", "dashboard-models-failed-text"), "Model usage failed to load.");
  // The platform scope has models this month but totals 0.
  clickTab("platform");
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("dashboard-models-empty"); }));
  EXPECT_EQ(textOf("dashboard-models-empty", "dashboard-models-empty-text"), "No model usage.");
  EXPECT_TRUE(modelNames().isEmpty());
  // A failure while analytics are shown keeps them and says nothing.
  data().analyticsScripts["subaccount"].push_back(StandInDashboardScript::failure(500));
  clickTab("subaccount");
  ASSERT_TRUE(test::waitUntil([&] { return settled() && lastScope() == "subaccount"; }));
  EXPECT_EQ(find("dashboard-models-failed"), nullptr);
  EXPECT_NE(find("dashboard-models-empty"), nullptr);
}

TEST_F(DashboardPageTest, OverlappingLoadsBothApplyTheLastFinishingWins) {
  signIn();
  openSettled();
  StandInJson first = overview();
  first["channels"] = {{"total", 4}, {"online", 4}};
  StandInJson second = overview();
  second["channels"] = {{"total", 2}, {"online", 1}};
  auto held = std::make_shared<StandInHeldReply>();
  StandInDashboardScript slow = StandInDashboardScript::held(held);
  slow.body = first;
  data().overviewScripts.push_back(slow);
  data().overviewScripts.push_back(StandInDashboardScript::reply(second));

  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return held->isWaiting(); }));
  test::await(page->load());
  EXPECT_EQ(metric("channels"), "1 / 2");
  held->release();
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing() && settled(); }));
  EXPECT_EQ(metric("channels"), "4 / 4");
  EXPECT_EQ(metric("channels", "subtitle"), "All healthy");
}

// A refresh answered while the column is scrolled shows the new figures in the same scroll
// area, at the same place: the list under the wheel is not replaced.
TEST_F(DashboardPageTest, ARefreshWhileScrolledKeepsTheColumnInPlace) {
  signIn();
  open(QSize(1100, 520));
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("dashboard-column"); }));
  QPointer<QScrollArea> scroll = find<QScrollArea>("dashboard-scroll");
  ASSERT_NE(scroll, nullptr);
  QPointer<QScrollBar> bar = scroll->verticalScrollBar();
  ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 0; }));
  test::drive::wheel(scroll->viewport(), -2);
  ASSERT_TRUE(test::waitUntil([&] { return bar->value() > 0; }));
  const int scrolled = bar->value();
  overview()["channels"] = {{"total", 5}, {"online", 5}};
  refresh();
  test::pumpEvents(50);
  EXPECT_EQ(metric("channels"), "5 / 5");
  ASSERT_TRUE(scroll) << "the scroll area was replaced";
  EXPECT_TRUE(bar && scroll->isVisible() && !scroll->visibleRegion().isEmpty());
  EXPECT_EQ(bar->value(), scrolled);
  // The wheel still turns the same list.
  test::drive::wheel(scroll->viewport(), 2);
  EXPECT_TRUE(test::waitUntil([&] { return bar->value() < scrolled; }));
}

// A picture of the demo dashboard for a person to look at.
TEST_F(DashboardPageTest, Screenshot) {
  signIn();
  openSettled();
  ASSERT_TRUE(test::waitUntil([&] { return find("dashboard-trend-band") && find("dashboard-trend-band")->isVisible(); }));
  const QString path = test::artifactsDir(QStringLiteral("dashboard")).filePath(QStringLiteral("dashboard.png"));
  ASSERT_TRUE(window->grab().toImage().save(path)) << path.toStdString();
}

TEST_F(DashboardPageTest, ChineseTexts) {
  signIn();
  open(QSize(600, 900), chineseStrings);
  ASSERT_TRUE(test::waitUntil([&] { return settled() && find("dashboard-column"); }));
  EXPECT_EQ(metric("agents", "subtitle"), "1 个已停止");
  EXPECT_EQ(metric("agents", "title"), "运行中的 Agent");
  EXPECT_EQ(find<QLabel>("dashboard-lead")->text(), "平台概览与 Agent 状态");
  EXPECT_EQ(find<DesktopSectionTab>("dashboard-tab-platform")->label(), "Vorlix 平台");
  // Narrower than 720: the trend above the agents.
  EXPECT_GT(find("dashboard-agents-card")->y(), find("dashboard-trend-card")->geometry().bottom());
}

}  // namespace
}  // namespace vorlix
