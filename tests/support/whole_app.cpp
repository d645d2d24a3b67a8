#include "tests/support/whole_app.h"

#include "app/core/auth/auth_session_controller.h"
#include "app/features/chat/chat_page.h"
#include "app/features/shell/app_drawer.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

AppConfig standInAppConfig(const StandInPlatform& platform) {
  const QString base = platform.baseUrl().toString();
  ConfigMap map = devConfigMap();
  map.insert("API_BASE_URL", base);
  map.insert("SUPABASE_URL", base);
  map.insert("APP_VERSION_MANAGER_URL", base);
  map.insert("SUPABASE_ANON_KEY", platform.anonKey());
  return AppConfig::fromMap(map);
}

// The platform is declared before demo, so it is already built when the reference is bound to its
// seeded account.
WholeApp::WholeApp() : demo(platform.state().seedDemoAccount()) {}

WholeApp::~WholeApp() { app.reset(); }

::testing::AssertionResult WholeApp::start(QSize size) {
  if (!platform.start(0)) return ::testing::AssertionFailure() << "the stand-in platform did not start";
  app = std::make_unique<DrevikApp>(standInAppConfig(platform), preferences, appearance,
                                    DrevikApp::Host{nullptr, nullptr, &keyring}, DrevikApp::Timing{50, 10, 4000});
  root = app->rootWidget();
  root->resize(size);
  root->show();
  if (!waitUntil([&] { return root->findChild<ChatShellPage*>() != nullptr; }, 8000)) {
    return ::testing::AssertionFailure() << "the chat shell did not appear";
  }
  shell = root->findChild<ChatShellPage*>();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult WholeApp::signIn(const QString& menu) {
  // await rethrows what the task throws, so a failed call can leave here as an exception and not
  // as an assertion result.
  await(app->authSession().signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                              QString::fromLatin1(kDemoPassword)));
  await(app->authSession().loadProfile());
  if (!menu.isEmpty() && !waitUntil([&] { return app->authSession().hasMenuAccess(menu); }, 10000)) {
    return ::testing::AssertionFailure() << "the profile does not grant " << menu.toStdString();
  }
  return ::testing::AssertionSuccess();
}

QString WholeApp::personalOrgId() { return platform.state().personalOrganizationOf(demo.id)->id; }

::testing::AssertionResult WholeApp::openSettingsEntry(const QString& key) {
  drive::click(shell->drawer()->rail()->settingsButton());
  QWidget* entry = nullptr;
  const bool shown = waitUntil([&] {
    // Looked up anew on each poll, since the entry may not exist until the click has opened the
    // settings.
    entry = root->findChild<QWidget*>(QStringLiteral("settings-entry-") + key);
    return entry && entry->isVisible();
  });
  if (!shown) return ::testing::AssertionFailure() << "no settings entry " << key.toStdString();
  drive::scrollIntoView(entry);
  drive::click(entry);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult WholeApp::closeWhenIdle() {
  if (!app) return ::testing::AssertionSuccess();
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  // A timeout here does not return: the chat wait still runs, the app is still closed, and the
  // first failure is the one reported.
  if (!waitUntil([&] { return app->startup().isFinished(); }, 10000)) {
    result = ::testing::AssertionFailure() << "the start-up work did not finish";
  }
  const bool idle = waitUntil([&] {
    for (ChatPage* chat : root->findChildren<ChatPage*>()) {
      if (chat->isLoadingModels() || chat->isLoadingMessages()) return false;
    }
    return true;
  }, 10000);
  if (!idle && result) result = ::testing::AssertionFailure() << "a chat page was still loading";
  app.reset();
  return result;
}

}  // namespace vorlix::test
