#pragma once
// One app's worth of sign-in: the stand-in platform, a session controller and API client over
// it, and a window whose navigator holds a home page as its first route.

#include <QLabel>
#include <QNetworkAccessManager>
#include <QTest>

#include <deque>
#include <memory>
#include <optional>

#include "app/core/net/api_client.h"
#include "app/core/async/launch.h"
#include "app/platform/page_scaffold.h"
#include "app/core/version/app_version_info.h"
#include "app/core/async/shared_future.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/features/auth/captcha_token.h"
#include "app/platform/system/incoming_links.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/sign_in_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

#include <gtest/gtest.h>

namespace vorlix::test {

inline QCoro::Task<QVariant> hostAnswer(QVariant value) { co_return value; }
inline QCoro::Task<std::optional<QString>> captchaAnswer(std::optional<QString> token) { co_return token; }
inline QCoro::Task<AppVersionInfo> installedVersion() {
  co_return AppVersionInfo(AppEnvironment::dev, QStringLiteral("1.3.0"), QStringLiteral("28"));
}

// A captcha source that answers from a script and counts its calls.
struct ScriptedCaptcha {
  std::deque<std::optional<QString>> answers;  // an empty script answers nothing
  int calls = 0;

  CaptchaTokenFunction function() {
    return [this]() {
      ++calls;
      std::optional<QString> answer;
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      return captchaAnswer(answer);
    };
  }
};

class SignInFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    demo = &platform.state().seedDemoAccount();
    channels.setHandler("drevik/desktop_apps", [this](QString method, QVariant) {
      hostCalls.append(method);
      return hostAnswer(hostAcceptsScheme);
    });
    SupabaseAuthService::Platform host;
    host.secureStore = &keyring;
    host.preferences = &preferences;
    host.incomingLinks = &links;
    host.channels = &channels;
    host.urlLauncher = &launcher;
    host.network = &network;
    host.timing.requestTimeout = std::chrono::seconds(5);
    AuthSessionTimings timings;
    timings.initialProfileTimeout = std::chrono::milliseconds(200);
    timings.profileRetryDelays = {};
    controller = std::make_unique<AuthSessionController>(config(), host, timings);
    ApiClientTimings apiTimings;
    apiTimings.connectTimeoutMs = 3000;
    apiTimings.connectionRetryDelayMs = 10;
    api = std::make_unique<ApiClient>(*controller, config(), nullptr, apiTimings);
    controller->setApiClient(api.get());
    await(controller->initialize());

    window = std::make_unique<QWidget>();
    navigator = new Navigator(window.get(), &rootKey);
    window->resize(900, 1000);
    navigator->resize(900, 1000);
    home = new QLabel(QStringLiteral("home"));
    navigator->pushRoute(home);
    window->show();
  }

  void TearDown() override {
    window.reset();
    pumpEvents(10);
  }

  AppConfig config() const {
    return AppConfig(AppEnvironment::dev, "Vorlix Dev", platform.baseUrl(), platform.baseUrl().toString(),
                     platform.anonKey(), "drevik-dev", "ai.vorlix.app", {}, AndroidDistributionChannel::generic,
                     false);
  }

  StandInSignInPages& pages() { return platform.state().feature<StandInSignInPages>(); }
  void setCaptchaConfig(const char* json) { pages().authConfig = StandInJson::parse(json); }

  int signInRequests() {
    int n = 0;
    for (const auto& r : platform.server().requestsTo("POST", "/auth/v1/token")) {
      n += r.queryValue("grant_type") == "password" ? 1 : 0;
    }
    return n;
  }

  // What a person acts on is the laid-out screen: a notice that has just appeared moves the form
  // once the pending layouts run.
  static void settleLayouts() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }

  // Scrolls to the field, clicks into it and types, as a person fills a form.
  static void type(QWidget* edit, const QString& text, drive::Where where = drive::Where::current()) {
    settleLayouts();
    drive::scrollIntoView(edit, where);
    drive::clickAndType(edit, text, where);
  }
  // As type, replacing what the field holds.
  static void retype(QWidget* edit, const QString& text, drive::Where where = drive::Where::current()) {
    settleLayouts();
    drive::scrollIntoView(edit, where);
    drive::replaceText(edit, text, where);
  }
  // Scrolls to the control and clicks it.
  static void press(QWidget* control, drive::Where where = drive::Where::current()) {
    settleLayouts();
    drive::scrollIntoView(control, where);
    drive::click(control, std::nullopt, {}, Qt::LeftButton, where);
  }

  StandInPlatform platform;
  StandInAccount* demo = nullptr;
  MemoryPreferences preferences;
  MemorySecureStore keyring;
  IncomingLinks links;
  MethodChannelRegistry channels;
  RecordingUrlLauncher launcher;
  QNetworkAccessManager network;
  QVariant hostAcceptsScheme = true;
  QStringList hostCalls;
  std::unique_ptr<AuthSessionController> controller;
  std::unique_ptr<ApiClient> api;
  SharedFuture<AppVersionInfo> versionInfo = SharedFuture<AppVersionInfo>::start(installedVersion());
  ScriptedCaptcha captcha;

  NavigatorKey rootKey;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  QWidget* home = nullptr;
};

}  // namespace vorlix::test
