#pragma once
// The pieces the legal screens' tests share: a session signed in against the stand-in, a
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

#include "app/core/api_client.h"
#include "app/core/config.h"
#include "app/features/legal/legal_consent_gate.h"
#include "app/platform/app_lifecycle.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/legal_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

inline AppConfig legalTestConfig(const QUrl& base) {
  return AppConfig(AppEnvironment::prod, QStringLiteral("Vorlix Test"), base, base.toString(),
                   QString::fromLatin1(kDefaultAnonKey), QStringLiteral("drevik"),
                   QStringLiteral("com.vorlix.test"), QString(), AndroidDistributionChannel::generic,
                   false);
}

// A session the tests sign in and out; its tokens are real stand-in sessions.
class TestLegalSession : public LegalSessionSource {
 public:
  explicit TestLegalSession(AppConfig config) : config_(std::move(config)) {}

  std::optional<QString> user;
  std::optional<QString> token;
  std::optional<QString> current;
  std::optional<QString> personal;

  const AppConfig& config() const override { return config_; }
  std::optional<QString> userId() const override { return user; }
  std::optional<QString> accessToken() const override { return token; }
  std::optional<QString> currentOrgId() const override { return current; }
  std::optional<QString> personalOrgId() const override { return personal; }
  QCoro::Task<bool> refreshSession() override { co_return false; }

  void signIn(StandInPlatformState& state, const StandInAccount& account) {
    user = account.id;
    token = state.issueSession(account.id).accessToken;
    const StandInOrganization* org = state.personalOrganizationOf(account.id);
    personal = org ? std::optional<QString>(org->id) : std::nullopt;
    current = personal;
    emit changed();
  }
  void signOut() {
    user.reset();
    token.reset();
    current.reset();
    personal.reset();
    emit changed();
  }
  void switchOrg(const QString& orgId) {
    current = orgId;
    emit changed();
  }

 private:
  AppConfig config_;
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
    session = std::make_unique<TestLegalSession>(legalTestConfig(platform.baseUrl()));
    ApiClient::Timings timings;
    timings.connectionRetryDelayMs = 10;
    api = std::make_unique<ApiClient>(*session, session->config(), nullptr, timings);
    window = std::make_unique<QWidget>();
    window->resize(size);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    app = makeTestApp();
    gate = new LegalConsentGate(*session, *api, &lifecycle, app.root, retryDelayMs, window.get());
    layout->addWidget(gate);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
  }

  StandInLegalData& legal() { return legalData(platform.state()); }
  StandInServer& server() { return platform.server(); }
  void signIn() { session->signIn(platform.state(), *account); }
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

  // A click through the window at the widget's centre, so it lands on whatever lies on top.
  void click(const QWidget* widget) const {
    const QPoint inWindow = widget->mapTo(window.get(), widget->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
    QCoreApplication::processEvents();
  }
  // Clicks the check box's indicator (the box before the label).
  void clickBox(const QCheckBox* box) const {
    const QPoint inWindow = box->mapTo(window.get(), QPoint(8, box->height() / 2));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
    QCoreApplication::processEvents();
  }

  StandInPlatform platform;
  bool started = false;
  StandInAccount* account = nullptr;
  AppLifecycle lifecycle;
  std::unique_ptr<TestLegalSession> session;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<QWidget> window;
  TestApp app;
  LegalConsentGate* gate = nullptr;
};

}  // namespace vorlix::test
