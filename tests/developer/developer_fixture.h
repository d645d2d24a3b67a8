#pragma once
// What the developer tool tests share: the stand-in platform with the demo account signed in,
// the real session controller and API client over it, the two developer services, and a
// window (theme, strings, a navigator) to show pages in.

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/developer/api_key_service.h"
#include "app/features/developer/developer_service.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/developer_routes.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class DeveloperFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(AppEnvironment::dev); }

  void start(AppEnvironment environment, bool signIn = true) {
    ASSERT_TRUE(platform.start());
    StandInAccount& demo = platform.state().seedDemoAccount();
    orgId = platform.state().personalOrganizationOf(demo.id)->id;
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(environment), facilities);
    api = std::make_unique<ApiClient>(*auth, config(environment));
    auth->setApiClient(api.get());
    keys = std::make_unique<ApiKeyService>(*api);
    models = std::make_unique<DeveloperService>(*api);
    test::await(auth->initialize());
    if (signIn) this->signIn();
    platform.server().clearRequests();
  }

  void signIn() {
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail), QString::fromLatin1(kDemoPassword)));
    test::await(auth->loadProfile());
    ASSERT_TRUE(auth->userId().has_value());
  }

  void TearDown() override {
    AppToast::hide();
    window.reset();
    if (theme) theme->uninstall();
    keys.reset();
    models.reset();
    if (auth) auth->dispose();
  }

  AppConfig config(AppEnvironment environment) const {
    const QUrl base = platform.baseUrl();
    return AppConfig(environment, QStringLiteral("Vorlix Test"), base, base.toString(), platform.anonKey(),
                     QStringLiteral("drevik-dev"), QStringLiteral("com.vorlix.test"), QString(),
                     AndroidDistributionChannel::generic, false);
  }

  // A shown window with the theme and strings around a navigator holding `page`.
  void show(QWidget* page, const AppStrings& table = englishStrings, QSize size = QSize(1100, 760),
            Brightness brightness = Brightness::light) {
    theme = std::make_unique<ThemeController>(brightness, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme->provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
  }

  // The visible widget of that type and object name inside the window (dialogs included).
  template <typename T = QWidget>
  T* find(const QString& name) const {
    if (!window) return nullptr;
    for (T* w : window->findChildren<T*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  template <typename T = QWidget>
  T* waitFor(const QString& name, int timeoutMs = 5000) const {
    T* found = nullptr;
    waitUntil([&] { return (found = find<T>(name)) != nullptr; }, timeoutMs);
    return found;
  }
  // Texts of every visible label with that name, in layout order of creation.
  QStringList texts(const QString& name) const {
    QStringList out;
    if (!window) return out;
    for (QLabel* l : window->findChildren<QLabel*>(name)) {
      if (l->isVisible()) out.append(l->text());
    }
    return out;
  }
  // True once no widget below `root` is in the middle of a fade (a grab would show it black).
  static bool settled(QWidget* root) { return root->findChildren<QGraphicsOpacityEffect*>().isEmpty(); }
  // Scrolls to the shown button of that name and clicks it.
  void click(const QString& name, drive::Where where = drive::Where::current()) {
    QAbstractButton* button = waitFor<QAbstractButton>(name);
    ASSERT_TRUE(button) << name.toStdString();
    drive::scrollIntoView(button, where);
    drive::click(button, std::nullopt, {}, Qt::LeftButton, where);
  }

  StandInDeveloperData& developer() { return platform.state().feature<StandInDeveloperData>(); }
  StandInServer& server() { return platform.server(); }
  int countOf(const char* method, const char* path) { return server().countOf(method, QString::fromLatin1(path)); }
  void answer(const char* method, const char* path, const StandInReply& reply) {
    server().reply(method, QString::fromLatin1(path), reply);
  }

  StandInPlatform platform;
  QString orgId;
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<ApiKeyService> keys;
  std::unique_ptr<DeveloperService> models;
  FakeClipboard clipboard;
  TestClock clock{QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC)};
  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
};

}  // namespace vorlix::test
