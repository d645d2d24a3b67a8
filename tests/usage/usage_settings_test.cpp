// Usage as the settings' "Usage" entry opens it.
#include <QLabel>

#include <gtest/gtest.h>

#include "app/features/usage/usage_page.h"
#include "app/features/usage/usage_service.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/standin/usage_routes.h"

namespace vorlix {
namespace {

using test::SettingsWindow;
using test::ShellSession;
using test::TestCaches;

TEST(UsageInSettings, TheEntryOpensTheUsagePageInTheDetailPane) {
  ShellSession s;
  // The data is dated from the current UTC time, because the page resolves its ranges on the UTC
  // date; fixed dates would drift out of them.
  test::seedDemoUsage(s.platform.state(), s.personal, QDateTime::currentDateTimeUtc());
  s.signIn();
  // The service and the caches are declared before the window, so they are destroyed after it and
  // outlive the page that uses them.
  UsageService service(*s.api);
  TestCaches caches;
  SettingsWindow ui(QSize(1280, 860));
  DrawerSettingsPageOptions o;
  o.desktopMode = true;
  o.authSession = s.session.get();
  o.imageCache = &caches.image;
  o.mediaCache = &caches.media;
  int logins = 0;
  // As the root builds it.
  o.pageBuilders.insert(SettingsDestination::usage, [&](QWidget*) -> QWidget* {
    return new UsagePage(*s.session, service, [&logins] { ++logins; });
  });
  ui.open(o);
  SettingsListTile* entry = ui.entry("usage");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->title(), "Usage");
  ui.click(entry);
  auto* page = ui.detailNavigator()->findChild<UsagePage*>();
  ASSERT_NE(page, nullptr);
  // The row count is part of the wait, so that loading flags read before any row exists cannot end
  // it early.
  ASSERT_TRUE(test::waitUntil([&] {
    return !page->isLoadingSummary() && !page->isLoadingTransactions() &&
           page->findChildren<QWidget*>(QStringLiteral("usage-transaction")).size() == 20;
  }));
  EXPECT_NE(page->findChild<QWidget*>("usage-chart-canvas"), nullptr);
  // The detail pane is wide enough for the three totals in one row.
  QWidget* total = page->findChild<QWidget*>("usage-summary-total");
  QWidget* onDemand = page->findChild<QWidget*>("usage-summary-on-demand");
  // Equal y means the first and the last total share a row. It is waited for, since the layout may
  // settle only after the data has arrived.
  ASSERT_TRUE(test::waitUntil([&] { return total->y() == onDemand->y(); }));
  const QString path = test::artifactsDir("usage").filePath("settings-usage.png");
  // save() reports failure only through its result, so that is what the test checks.
  ASSERT_TRUE(ui.window->grab().toImage().save(path)) << path.toStdString();
}

}  // namespace
}  // namespace vorlix
