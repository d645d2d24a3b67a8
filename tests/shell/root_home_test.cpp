#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/version/app_version_gate.h"
#include "app/core/theme/appearance_controller.h"
#include "app/features/launch/launch_gate.h"
#include "app/features/shell/appearance_preference_section.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/system/system_appearance.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/memory_secure_store.h"

namespace vorlix {
namespace {

TEST(RootHome, TheShellIsTheHomeAndOwnsTheContentNavigator) {
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::Chinese, QLocale::China)};
  DrevikAppearanceController appearance{preferences, system};
  test::MemorySecureStore keyring;
  DrevikApp app{envDevConfig(), preferences, appearance, DrevikApp::Host{nullptr, nullptr, &keyring},
                DrevikApp::Timing{30, 10, 2000}};
  QWidget* root = app.rootWidget();
  root->resize(1000, 700);
  root->show();
  Navigator* rootNavigator = app.rootNavigatorKey().currentNavigator();
  auto* gate = rootNavigator->findChild<LaunchGate*>();
  ASSERT_NE(gate, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !gate->isShowingLaunch(); }));
  auto* versionGate = qobject_cast<AppVersionGate*>(gate->child());
  ASSERT_NE(versionGate, nullptr);
  auto* shell = qobject_cast<ChatShellPage*>(versionGate->child());
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(&shell->authSession(), &app.authSession());
  test::pumpEvents(30);
  Navigator* content = app.contentNavigatorKey().currentNavigator();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content, shell->contentNavigator());
  // Openers from the home land on the content navigator now.
  EXPECT_EQ(app.contentNavigator(shell), content);
  // The shell reads the wrapper's strings scope (the system language is Chinese).
  EXPECT_EQ(shell->appBar()->title(), QString::fromUtf8("创建对话"));

  // The settings' appearance choices reach the root's controller.
  auto* settings = static_cast<QAbstractButton*>(shell->drawer()->rail()->settingsButton());
  ASSERT_NE(settings, nullptr);
  test::drive::click(settings);
  test::pumpEvents(30);
  ASSERT_EQ(content->routes().size(), 2);
  auto* section = content->currentRoute()->entry()->findChild<AppearancePreferenceSection*>();
  ASSERT_NE(section, nullptr);
  test::drive::scrollIntoView(section->themeTile());
  test::drive::click(section->themeTile());
  ASSERT_TRUE(test::waitUntil([&] { return appearance.themePreference() == AppThemePreference::light; }));
  EXPECT_EQ(app.theme().brightness(), Brightness::light);
}

}  // namespace
}  // namespace vorlix
