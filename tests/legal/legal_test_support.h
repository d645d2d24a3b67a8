#pragma once
// What the legal screens' tests share: a session signed in against the stand-in, a
// window that holds the gate above a small app, and clicks that go through the window.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <optional>

#include <QNetworkAccessManager>

#include <chrono>

#include "app/core/net/api_client.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/features/legal/legal_consent_gate.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/incoming_links.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/preferences.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/legal_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

inline AppConfig legalTestConfig(const QUrl& base) {
  return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(),
                   QString::fromLatin1(kDefaultAnonKey), QStringLiteral("drevik-dev"),
                   QStringLiteral("com.vorlix.test"), QString(), AndroidDistributionChannel::generic,
                   false);
}

// The session controller of one app run, over an in-memory keyring and preferences, signed
// in and out against the stand-in's hosted-auth routes.
struct TestSession {
  explicit TestSession(const AppConfig& config) {
    SupabaseAuthService::Platform platform;
    platform.secureStore = &keyring;
    platform.preferences = &preferences;
    platform.incomingLinks = &links;
    platform.channels = &channels;
    platform.urlLauncher = &launcher;
    platform.network = &network;
    AuthSessionTimings timings;
    timings.initialProfileTimeout = std::chrono::milliseconds(500);
    controller = std::make_unique<AuthSessionController>(config, platform, timings);
    ready = initialize();
  }

  bool initialize() {
    try {
      await(controller->initialize());
      return true;
    } catch (...) {
      return false;
    }
  }
  // Signs in and loads the profile (organisations).
  void signIn(const QString& email = QString::fromLatin1(kDemoEmail),
              const QString& password = QString::fromLatin1(kDemoPassword)) {
    await(controller->signInWithPassword(std::nullopt, email, password));
  }
  void loadProfile() { await(controller->loadProfile()); }
  void signOut() { await(controller->signOut()); }
  std::optional<QString> token() const { return controller->accessToken(); }

  MemoryPreferences preferences;
  MemorySecureStore keyring;
  IncomingLinks links;
  MethodChannelRegistry channels;
  RecordingUrlLauncher launcher;
  QNetworkAccessManager network;
  std::unique_ptr<AuthSessionController> controller;
  bool ready = false;
};

// The app below the gate: a field whose text and focus must survive being covered.
struct TestApp {
  QWidget* root = nullptr;
  QLineEdit* field = nullptr;
};

inline TestApp makeTestApp() {
  TestApp app;
  app.root = new QWidget;
  auto* layout = new QVBoxLayout(app.root);
  layout->addWidget(new QLabel(QStringLiteral("Chat")));
  app.field = new QLineEdit;
  app.field->setObjectName(QStringLiteral("appField"));
  layout->addWidget(app.field);
  layout->addStretch(1);
  return app;
}

// The stand-in, a signed-out session, the shared client and a shown window holding the gate.
struct LegalGateFixture {
  explicit LegalGateFixture(int retryDelayMs = 30000, QSize size = QSize(900, 700))
      : lifecycle(Qt::ApplicationActive, nullptr) {
    started = platform.start();
    account = &platform.state().seedDemoAccount();
    session = std::make_unique<TestSession>(legalTestConfig(platform.baseUrl()));
    ApiClient::Timings timings;
    timings.connectionRetryDelayMs = 10;
    api = std::make_unique<ApiClient>(*session->controller, session->controller->config(), nullptr, timings);
    session->controller->setApiClient(api.get());
    started = started && session->ready;
    window = std::make_unique<QWidget>();
    window->resize(size);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    app = makeTestApp();
    gate = new LegalConsentGate(*session->controller, *api, &lifecycle, app.root, retryDelayMs, window.get());
    layout->addWidget(gate);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
  }

  StandInLegalData& legal() { return legalData(platform.state()); }
  StandInServer& server() { return platform.server(); }
  void signIn() { session->signIn(); }
  bool waitForOverlay(bool shown = true, int timeoutMs = 5000) {
    return waitUntil([&] { return gate->isOverlayShown() == shown && gate->overlay()->isVisible() == shown; },
                     timeoutMs);
  }
  void resume() {
    lifecycle.applyState(Qt::ApplicationInactive);
    lifecycle.applyState(Qt::ApplicationActive);
  }

  template <typename T>
  T* find(const QString& name) const {
    return gate->findChild<T*>(name);
  }
  QCheckBox* agreeBox() const { return find<QCheckBox>(QStringLiteral("legalAgreeBox")); }
  QPushButton* agreeButton() const { return find<QPushButton>(QStringLiteral("legalAgreeButton")); }
  QPushButton* segment(const QString& id) const {
    return find<QPushButton>(QStringLiteral("legalSegment.") + id);
  }
  QLabel* openEachLine() const { return find<QLabel>(QStringLiteral("legalOpenEachLine")); }
  QLabel* failureLine() const { return find<QLabel>(QStringLiteral("legalFailureLine")); }
  LegalMarkdownView* document() const { return find<LegalMarkdownView>(QStringLiteral("legalDocument")); }
  // The segment buttons on screen, in order.
  QStringList segmentLabels() const {
    QStringList labels;
    for (QPushButton* button : find<QWidget>(QStringLiteral("legalSegments"))->findChildren<QPushButton*>()) {
      if (button->isVisible()) labels.append(button->text());
    }
    return labels;
  }

  // A person's click at the widget's visible centre (it fails when something lies on top).
  void click(QWidget* widget, drive::Where where = drive::Where::current()) const {
    drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
  }
  // Clicks the check box's indicator (the box before the label).
  void clickBox(QCheckBox* box, drive::Where where = drive::Where::current()) const {
    drive::click(box, QPoint(8, box->height() / 2), {}, Qt::LeftButton, where);
  }

  StandInPlatform platform;
  bool started = false;
  StandInAccount* account = nullptr;
  AppLifecycle lifecycle;
  std::unique_ptr<TestSession> session;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<QWidget> window;
  TestApp app;
  LegalConsentGate* gate = nullptr;
};

}  // namespace vorlix::test
