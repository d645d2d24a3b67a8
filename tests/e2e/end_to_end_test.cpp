// The whole app, as built by its root state, against the stand-in platform: launch, sign in
// with the demo account through the sign-in page, the shell with its history, settings opened
// and closed, sign out. Screenshots of each step are kept as artefacts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/app.h"
#include "app/core/theme/appearance_controller.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/features/auth/auth_text_field.h"
#include "app/features/auth/login_page.h"
#include "app/features/launch/launch_gate.h"
#include "app/features/shell/app_drawer.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/chat_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/support/whole_app.h"

namespace vorlix {
namespace {

DesktopRailButton* railButton(ChatShellPage* shell, const QString& label) {
  DesktopNavigationRail* rail = shell->drawer()->rail();
  QList<QWidget*> all = rail->destinations();
  all.append(rail->settingsButton());
  for (QWidget* w : all) {
    if (auto* b = qobject_cast<DesktopRailButton*>(w); b && b->label() == label) return b;
  }
  return nullptr;
}

void snapshot(QWidget* root, const QString& name, bool settle = true) {
  if (settle) test::pumpEvents(400);  // let page transitions finish
  root->grab().save(test::artifactsDir("e2e").filePath(name + ".png"));
}

TEST(EndToEndTest, DemoAccountSignsInUsesTheShellAndSignsOut) {
  test::StandInPlatform platform;
  test::StandInAccount& demo = platform.state().seedDemoAccount();
  const QString orgId = platform.state().personalOrganizationOf(demo.id)->id;
  auto& chats = platform.state().feature<test::StandInChatData>();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  chats.addSession(orgId, {"s-1", "Product launch copy", now.addSecs(-3600), "Draft three taglines", ""});
  chats.addSession(orgId, {"s-2", "Storyboard ideas", now.addDays(-1), "", ""});
  ASSERT_TRUE(platform.start(0));
  const AppConfig config = test::standInAppConfig(platform);

  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::English)};
  DrevikAppearanceController appearance{preferences, system};
  test::MemorySecureStore keyring;
  DrevikApp app{config, preferences, appearance, DrevikApp::Host{nullptr, nullptr, &keyring},
                DrevikApp::Timing{200, 50, 4000}};
  QWidget* root = app.rootWidget();
  root->resize(1280, 720);
  root->show();

  // Launch: the animated logo first, then the shell, signed out.
  auto* gate = root->findChild<LaunchGate*>();
  ASSERT_NE(gate, nullptr);
  EXPECT_TRUE(gate->isShowingLaunch());
  snapshot(root, "1-launch", false);
  ASSERT_TRUE(test::waitUntil([&] { return root->findChild<ChatShellPage*>() != nullptr; }, 8000));
  ChatShellPage* shell = root->findChild<ChatShellPage*>();
  ASSERT_TRUE(test::waitUntil([&] { return railButton(shell, "Login") != nullptr; }));
  snapshot(root, "2-signed-out");

  // Sign in through the page, as a person does.
  test::drive::click(railButton(shell, "Login"));
  LoginPage* login = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (login = root->findChild<LoginPage*>()) != nullptr && login->isVisible(); }));
  test::drive::clickAndType(login->emailField()->lineEdit(), QString::fromLatin1(test::kDemoEmail));
  test::drive::clickAndType(login->passwordField()->lineEdit(), QString::fromLatin1(test::kDemoPassword));
  snapshot(root, "3-sign-in");
  test::drive::click(login->loginButton());
  ASSERT_TRUE(test::waitUntil([&] { return app.authSession().user().has_value(); }, 10000));
  // The page leaves and the shell shows the signed-in rail and loads the history.
  ASSERT_TRUE(test::waitUntil([&] { return root->findChild<LoginPage*>() == nullptr; }, 10000));
  ASSERT_TRUE(test::waitUntil([&] { return railButton(shell, "Create Chat") != nullptr; }));
  ASSERT_TRUE(test::waitUntil(
      [&] { return platform.server().countOf("GET", "/api/assistant/sessions") > 0; }, 10000));
  snapshot(root, "4-shell");
  test::drive::click(test::drive::waitFor(QStringLiteral("chat-shell-history"), root));
  ASSERT_TRUE(test::waitUntil([&] { return shell->isHistoryOpen(); }));
  snapshot(root, "4b-history");
  test::drive::click(test::drive::waitFor(QStringLiteral("chat-shell-history"), root));
  ASSERT_TRUE(test::waitUntil([&] { return !shell->isHistoryOpen(); }));

  // Settings open on the content navigator and close again.
  test::drive::click(railButton(shell, "Settings"));
  ASSERT_TRUE(test::waitUntil([&] { return shell->contentCanPop(); }));
  snapshot(root, "5-settings");
  test::drive::click(railButton(shell, "Create Chat"));
  ASSERT_TRUE(test::waitUntil([&] { return !shell->contentCanPop(); }));

  // Sign out from the settings, as a person does: settings close first, then the rail is
  // the signed-out one again.
  test::drive::click(railButton(shell, "Settings"));
  QWidget* signOut = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    signOut = root->findChild<QWidget*>("app-drawer-sign-out-tile");
    return signOut && signOut->isVisible();
  }));
  test::drive::click(signOut);
  ASSERT_TRUE(test::waitUntil([&] { return railButton(shell, "Login") != nullptr; }, 10000));
  EXPECT_FALSE(shell->contentCanPop());
  EXPECT_FALSE(app.authSession().user().has_value());
  snapshot(root, "6-signed-out-again");
}

}  // namespace
}  // namespace vorlix
