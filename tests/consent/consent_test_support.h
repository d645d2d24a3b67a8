#pragma once
// What the consent tests share: the stand-in platform with a signed-in demo account, the real
// API client over it with the consent controller installed, a shown window whose root
// navigator the controller reaches through its key, and a chat route that, like the platform,
// refuses AI writes without consent.

#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "app/core/net/api_client.h"
#include "app/core/config.h"
#include "app/core/auth/session_source.h"
#include "app/features/legal/ai_sharing.h"
#include "app/platform/desktop/desktop_popover.h"
#include "app/platform/navigator.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/ai_sharing_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class ConsentSession : public SessionSource {
 public:
  std::optional<QString> user;
  std::optional<QString> token;
  std::optional<QString> org;

  std::optional<QString> userId() const override { return user; }
  std::optional<QString> accessToken() const override { return token; }
  std::optional<QString> currentOrgId() const override { return org; }
  std::optional<QString> personalOrgId() const override { return org; }
  QCoro::Task<bool> refreshSession() override { co_return false; }

  void signOut() {
    user.reset();
    token.reset();
    org.reset();
  }
};

inline AppConfig consentConfig(const QUrl& base) {
  return AppConfig(AppEnvironment::prod, QStringLiteral("Vorlix Test"), base,
                   QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"),
                   QStringLiteral("drevik-qa"), QStringLiteral("com.vorlix.test"), QString(),
                   AndroidDistributionChannel::generic, false);
}

inline const QString kChatPath = QStringLiteral("/api/chat/rooms/default");
inline const QString kConsentPath = QStringLiteral("/api/legal/ai-sharing");

// A shown top-level window with a root navigator (reachable through `key`) and the pointer
// anchor recorder the app's window has.
struct ConsentWindow {
  explicit ConsentWindow(QSize size = QSize(1000, 800)) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator(window.get(), &key);
    layout->addWidget(navigator);
    home = new QWidget;
    navigator->pushRoute(home);
    new DesktopPopoverScope(window.get());
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowExposed(window.get());
  }

  // Scrolls to the control and clicks it as a person does (it fails when something lies on top).
  void clickCentre(QWidget* widget, drive::Where where = drive::Where::current()) const {
    drive::scrollIntoView(widget, where);
    drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
  }

  // The consent dialogs shown now.
  QList<AiSharingDialog*> dialogs() const { return window->findChildren<AiSharingDialog*>(); }
  AiSharingDialog* waitForDialog(int timeoutMs = 5000) const {
    if (!waitUntil([&] { return !dialogs().isEmpty() && dialogs().first()->isVisible(); }, timeoutMs)) {
      return nullptr;
    }
    return dialogs().first();
  }

  NavigatorKey key;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  QWidget* home = nullptr;
};

// The stand-in with the demo account signed in, the API client and the installed controller.
class ConsentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    StandInAccount& account = platform.state().seedDemoAccount();
    accountId = account.id;
    signIn(accountId);
    api = std::make_unique<ApiClient>(session, consentConfig(platform.baseUrl()));
    controller = std::make_unique<AiSharingController>(*api, session, &window.key);
    api->setOnAiSharingConsent(controller->consentCallback());
    // Like the platform, the chat refuses AI writes that lack consent.
    platform.server().route("POST", kChatPath, [this](const StandInRequest&) {
      if (!sharing().allows(accountId)) {
        return StandInReply::error(403, QStringLiteral("ai_sharing_consent_required"));
      }
      return StandInReply::json({{"ok", true}});
    });
  }

  void signIn(const QString& id) {
    StandInSession& issued = platform.state().issueSession(id);
    session.user = id;
    session.token = issued.accessToken;
    session.org = platform.state().personalOrganizationOf(id)
                      ? platform.state().personalOrganizationOf(id)->id
                      : QString();
  }

  StandInAiSharing& sharing() { return aiSharingOf(platform.state()); }
  StandInServer& server() { return platform.server(); }
  int consentGets() { return server().countOf("GET", kConsentPath); }
  int consentPosts() { return server().countOf("POST", kConsentPath); }
  int chatPosts() { return server().countOf("POST", kChatPath); }

  QCoro::Task<ApiResponse> sendChat() {
    Json body = Json::object();
    body["clientOperationId"] = "op-1";
    body["message"] = "hello";
    return api->post(kChatPath, body);
  }

  StandInPlatform platform;
  ConsentSession session;
  QString accountId;
  ConsentWindow window;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<AiSharingController> controller;
};

// Awaits a call that must fail with E (or a subclass); returns the exception.
template <typename E, typename T>
E expectFailure(QCoro::Task<T> task, int timeoutMs = 15000) {
  try {
    test::await(std::move(task), timeoutMs);
  } catch (const E& error) {
    return error;
  }
  throw std::runtime_error("the call did not fail as expected");
}

// Runs a task to its end in the background and keeps what it ended with.
template <typename T>
struct Pending {
  bool done = false;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::optional<QString> error;  // the ApiRequestException message
  bool otherError = false;
};

template <typename T>
std::shared_ptr<Pending<T>> start(QCoro::Task<T> task) {
  auto pending = std::make_shared<Pending<T>>();
  [](QCoro::Task<T> t, std::shared_ptr<Pending<T>> out) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        out->value = true;
      } else {
        out->value.emplace(co_await std::move(t));
      }
    } catch (const ApiRequestException& e) {
      out->error = e.message();
    } catch (...) {
      out->otherError = true;
    }
    out->done = true;
  }(std::move(task), pending);
  return pending;
}

}  // namespace vorlix::test
