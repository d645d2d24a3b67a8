// The dashboard as the settings' "Overview" opens it.
#include <QLabel>

#include <gtest/gtest.h>

#include "app/features/dashboard/dashboard_page.h"
#include "app/features/dashboard/dashboard_service.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/standin/dashboard_routes.h"

namespace vorlix {
namespace {

using test::SettingsWindow;
using test::ShellSession;
using test::TestCaches;

TEST(DashboardInSettings, OverviewOpensTheDashboardInTheDetailPane) {
  ShellSession s;
  test::seedDemoDashboard(s.platform.state(), s.personal, QDateTime::currentDateTimeUtc());
  s.signIn();
  DashboardService service(*s.api);
  TestCaches caches;
  SettingsWindow ui(QSize(1280, 860));
  DrawerSettingsPageOptions o;
  o.desktopMode = true;
  o.authSession = s.session.get();
  o.imageCache = &caches.image;
  o.mediaCache = &caches.media;
  int logins = 0;
  // As the root builds it.
  o.pageBuilders.insert(SettingsDestination::dashboard, [&](QWidget*) -> QWidget* {
    return new DashboardPage(*s.session, service, [&logins] { ++logins; });
  });
  ui.open(o);
  SettingsListTile* entry = ui.entry("dashboard");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->title(), "Overview");
  ui.click(entry);
  auto* page = ui.detailNavigator()->findChild<DashboardPage*>();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(test::waitUntil([&] {
    auto* metric = page->findChild<QWidget*>("dashboard-metric-agents");
    auto* value = metric ? metric->findChild<QLabel*>("value") : nullptr;
    return value && value->text() == "2 / 3" && !page->isLoadingAnalytics();
  }));
  // 800 wide: the trend and the agents side by side, 3 : 2.
  QWidget* trend = page->findChild<QWidget*>("dashboard-trend-card");
  QWidget* agents = page->findChild<QWidget*>("dashboard-agents-card");
  EXPECT_EQ(agents->x() - trend->geometry().right() - 1, 16);
  EXPECT_NEAR(double(trend->width()) / agents->width(), 1.5, 0.02);
  const QString path = test::artifactsDir("dashboard").filePath("settings-overview.png");
  ASSERT_TRUE(ui.window->grab().toImage().save(path)) << path.toStdString();
}

}  // namespace
}  // namespace vorlix
