#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/appearance_controller.h"
#include "app/features/launch/launch_gate.h"
#include "app/features/shell/appearance_preference_section.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/system_appearance.h"
#include "tests/shell/shell_fixture.h"

namespace vorlix {
namespace {

TEST(RootHome, TheShellIsTheHomeAndOwnsTheContentNavigator) {
  test::ShellSession s;
  s.signIn();
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::Chinese, QLocale::China)};
  DrevikAppearanceController appearance{preferences, system};
  DrevikApp::Host host;
  host.authSession = s.session.get();
  DrevikApp app{envDevConfig(), appearance, host, DrevikApp::Timing{30, 10, 2000}};
  QWidget* root = app.rootWidget();
  root->resize(1000, 700);
  root->show();
  Navigator* rootNavigator = app.rootNavigatorKey().currentNavigator();
  auto* gate = rootNavigator->findChild<LaunchGate*>();
  ASSERT_NE(gate, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !gate->isShowingLaunch(); }));
  auto* shell = qobject_cast<ChatShellPage*>(gate->child());
  ASSERT_NE(shell, nullptr);
  test::pumpEvents(30);
  Navigator* content = app.contentNavigatorKey().currentNavigator();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content, shell->contentNavigator());
  // Openers from the home land on the content navigator now.
  EXPECT_EQ(app.contentNavigator(shell), content);
  // The shell reads the wrapper's strings scope (the system language is Chinese).
  EXPECT_EQ(shell->appBar()->title(), QString::fromUtf8("创建对话"));

  // The appearance choices reach the controller through the settings route.
  auto* settings = shell->drawer()->rail()->settingsButton();
  ASSERT_NE(settings, nullptr);
  static_cast<QAbstractButton*>(settings)->click();
  test::pumpEvents(30);
  ASSERT_EQ(content->routes().size(), 2);
  auto* section = content->currentRoute()->entry()->findChild<AppearancePreferenceSection*>();
  ASSERT_NE(section, nullptr);
  // Signed in, this build's settings offer no sign-in.
  EXPECT_EQ(content->currentRoute()->entry()->findChild<QWidget*>("signed-out-settings-login"), nullptr);
  section->themeTile()->click();
  ASSERT_TRUE(test::waitUntil([&] { return appearance.themePreference() == AppThemePreference::light; }));
  EXPECT_EQ(app.theme().brightness(), Brightness::light);
}

}  // namespace
}  // namespace vorlix
