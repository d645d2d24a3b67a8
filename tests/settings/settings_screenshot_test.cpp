#include <gtest/gtest.h>

#include "tests/settings/settings_fixture.h"

namespace vorlix {
namespace {

using test::SettingsWindow;
using test::ShellSession;
using test::TestCaches;
using test::standInPage;

// The settings in two panes and in one list, and the account page: for a person to look at.
TEST(SettingsScreenshot, TwoPanesOneListAndAccount) {
  ShellSession s;
  s.setPlan(s.personal, {"menu.developer"});
  s.signIn();
  TestCaches caches;
  caches.writeImage(1536);
  struct Shot {
    QSize size;
    const AppStrings* table;
    const char* name;
    bool account;
  };
  const Shot shots[] = {
      {QSize(1000, 720), &englishStrings, "settings-two-panes-en.png", false},
      {QSize(1000, 720), &chineseStrings, "settings-two-panes-zh.png", true},
      {QSize(600, 900), &englishStrings, "settings-one-list-en.png", false},
  };
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    SettingsWindow ui(shot.size, *shot.table);
    DrawerSettingsPageOptions o;
    o.authSession = s.session.get();
    o.imageCache = &caches.image;
    o.mediaCache = &caches.media;
    for (SettingsDestination d : {SettingsDestination::plan, SettingsDestination::billing,
                                  SettingsDestination::developer, SettingsDestination::accountDeletion}) {
      o.pageBuilders.insert(d, standInPage("page"));
    }
    ui.open(o);
    if (shot.account) ui.click(ui.entry("account"));
    test::pumpEvents(150);
    test::drive::hover(ui.window.get(), QPoint(ui.window->width() - 10, ui.window->height() - 10));
    SettingsWindow::settle();
    const QString path = test::artifactsDir(QStringLiteral("settings")).filePath(QLatin1String(shot.name));
    ASSERT_TRUE(ui.window->grab().toImage().save(path)) << path.toStdString();
  }
}

}  // namespace
}  // namespace vorlix
