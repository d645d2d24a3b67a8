#include <QLabel>

#include <gtest/gtest.h>

#include "tests/shell/shell_fixture.h"

namespace vorlix {
namespace {

using test::ShellSession;
using test::ShellWindow;

ChatShellOptions screenshotOptions() {
  ChatShellOptions options;
  options.transitionMs = 0;
  options.openers.openPlan = [] {};
  options.openers.openImageCreation = [] {};
  options.openers.openStorage = [] {};
  options.openers.openLogin = [] {};
  options.openers.openRegister = [] {};
  options.buildAiDevelopmentPage = [] { return new QLabel; };
  return options;
}

void save(QWidget* window, const QString& name) {
  // The pointer rests over the empty chat area, so no entry shows its hover.
  test::drive::hover(window, QPoint(window->width() - 40, window->height() - 40));
  ShellWindow::settle();
  const QImage shot = window->grab().toImage();
  const QString path = test::artifactsDir(QStringLiteral("shell")).filePath(name);
  ASSERT_TRUE(shot.save(path)) << path.toStdString();
}

// The signed-in shell in both themes and both languages, one with the organisation menu
// open, and the signed-out settings in two panes: for a person to look at.
TEST(ShellScreenshot, SignedInShellThemesAndLanguages) {
  ShellSession s;
  s.setPlan(s.personal, {"menu.image", "menu.artifacts"});
  s.addOrganization("Acme Studio", "team", "acme", "admin");
  s.signIn();
  test::await(s.session->switchOrg(s.personal));
  struct Shot {
    Brightness brightness;
    const AppStrings* table;
    const char* name;
  };
  const Shot shots[] = {
      {Brightness::light, &englishStrings, "shell-light-en.png"},
      {Brightness::dark, &englishStrings, "shell-dark-en.png"},
      {Brightness::light, &chineseStrings, "shell-light-zh.png"},
      {Brightness::dark, &chineseStrings, "shell-dark-zh.png"},
  };
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    NavigatorKey key;
    ShellWindow ui(*s.session, key, screenshotOptions(), QSize(1100, 720), shot.brightness,
                   *shot.table);
    ShellWindow::settle();
    save(ui.window.get(), QString::fromLatin1(shot.name));
    if (shot.brightness == Brightness::light && shot.table == &englishStrings) {
      ui.click(ui.railButton("Switch organization"));
      save(ui.window.get(), QStringLiteral("shell-organization-menu.png"));
    }
  }
  // The inactive chip and, separately, the plan-expiry notice.
  {
    NavigatorKey key;
    ShellWindow ui(*s.session, key, screenshotOptions());
    s.session->setHasActiveService(false);
    ShellWindow::settle();
    save(ui.window.get(), QStringLiteral("shell-inactive.png"));
  }
  s.setPlan(s.personal, {"menu.image"}, "expired");
  test::await(s.session->loadCurrentPlan());
  {
    NavigatorKey key;
    ShellWindow ui(*s.session, key, screenshotOptions());
    ShellWindow::settle();
    save(ui.window.get(), QStringLiteral("shell-plan-expired.png"));
  }
}

TEST(ShellScreenshot, SignedOutSettings) {
  ShellSession s;
  for (const Brightness b : {Brightness::light, Brightness::dark}) {
    NavigatorKey key;
    ShellWindow ui(*s.session, key, screenshotOptions(), QSize(1100, 720), b);
    ui.clickRail("Settings");
    ShellWindow::settle();
    save(ui.window.get(), b == Brightness::light ? QStringLiteral("settings-signed-out-light.png")
                                                 : QStringLiteral("settings-signed-out-dark.png"));
  }
  NavigatorKey key;
  ShellWindow narrow(*s.session, key, screenshotOptions(), QSize(700, 720));
  narrow.clickRail("Settings");
  ShellWindow::settle();
  save(narrow.window.get(), QStringLiteral("settings-signed-out-narrow.png"));
}

}  // namespace
}  // namespace vorlix
