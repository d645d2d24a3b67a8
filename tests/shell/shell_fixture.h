#pragma once

#include <QAbstractButton>
#include <QNetworkAccessManager>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/shell/app_drawer.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// A page that refuses polite pops and counts how often it was asked.
class RefusingPage : public QWidget, public PopPolicy {
 public:
  bool mayPop() const override { return false; }
  void popRefused() override { ++refusals; }
  int refusals = 0;
};

// A user on the stand-in platform and the session controller that signs them in.
struct ShellSession {
  ShellSession() {
    EXPECT_TRUE(platform.start());
    StandInPlatformState& state = platform.state();
    account = &state.addAccount(QStringLiteral("ada@vorlix.local"), QStringLiteral("ada-password-1"),
                                QStringLiteral("Ada"));
    personal = state.addOrganization(QStringLiteral("Ada's space"), QStringLiteral("personal"),
                                     QStringLiteral("ada")).id;
    state.addMembership(account->id, personal, QStringLiteral("owner"));
    StandInPlan plan;
    plan.orgId = personal;
    plan.hasActiveSubscription = true;
    state.setPlan(plan);

    const AppConfig config(AppEnvironment::dev, "Vorlix Dev", platform.baseUrl(),
                           platform.baseUrl().toString(), platform.anonKey(), "drevik-dev",
                           "ai.vorlix.app", {}, AndroidDistributionChannel::generic, false);
    SupabaseAuthService::Platform services;
    services.preferences = &preferences;
    services.network = &network;
    session = std::make_unique<AuthSessionController>(config, services);
    api = std::make_unique<ApiClient>(*session, config);
    session->setApiClient(api.get());
    test::await(session->initialize());
  }
  ~ShellSession() { session->dispose(); }

  // The plan of an organisation: every capability off unless named.
  void setPlan(const QString& orgId, QStringList menus, QString deniedReason = {}) {
    StandInPlan plan;
    plan.orgId = orgId;
    plan.hasActiveSubscription = deniedReason.isEmpty();
    for (const QString& menu : menus) plan.menus[menu.toStdString()] = true;
    plan.deniedReason = deniedReason;
    platform.state().setPlan(plan);
  }

  QString addOrganization(const QString& name, const QString& type, const QString& slug,
                          const QString& role = QStringLiteral("member")) {
    const QString id = platform.state().addOrganization(name, type, slug).id;
    platform.state().addMembership(account->id, id, role);
    setPlan(id, {});
    return id;
  }

  // `planMayFail`: the organisation may have no plan on record (its request then fails).
  void signIn(bool planMayFail = false) {
    test::await(session->signInWithPassword(std::nullopt, account->email, account->password));
    try {
      test::await(session->loadProfile());
    } catch (const std::exception&) {
      if (!planMayFail) throw;
    }
    ASSERT_TRUE(session->isSignedIn());
  }

  StandInPlatform platform;
  StandInAccount* account = nullptr;
  QString personal;
  MemoryPreferences preferences;
  QNetworkAccessManager network;
  std::unique_ptr<AuthSessionController> session;
  std::unique_ptr<ApiClient> api;
};

// A shown window as the app builds it: theme and strings scopes around the root navigator,
// whose first page is the chat shell.
struct ShellWindow {
  ShellWindow(AuthSessionController& session, NavigatorKey& contentKey, ChatShellOptions options,
              QSize size = QSize(1100, 720), Brightness brightness = Brightness::light,
              const AppStrings& table = englishStrings)
      : theme(brightness, 0) {
    theme.install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme.provide(window.get());
    scope = new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    root = new Navigator;
    layout->addWidget(root);
    shell = new ChatShellPage(session, &contentKey, std::move(options));
    root->pushRoute(shell);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    settle();
  }
  ~ShellWindow() {
    window.reset();
    theme.uninstall();
  }

  // Lets deferred rebuilds and destination reports run.
  static void settle() { pumpEvents(30); }

  Navigator* content() const { return shell->contentNavigator(); }

  QList<DesktopRailButton*> railButtons() const {
    QList<DesktopRailButton*> out;
    DesktopNavigationRail* rail = shell->drawer()->rail();
    for (QWidget* w : rail->destinations()) {
      if (auto* b = qobject_cast<DesktopRailButton*>(w)) out.append(b);
    }
    if (auto* menu = rail->organizationMenu()) {
      if (auto* b = menu->findChild<DesktopRailButton*>()) out.append(b);
    }
    if (auto* b = qobject_cast<DesktopRailButton*>(rail->settingsButton())) out.append(b);
    return out;
  }

  QStringList railLabels() const {
    QStringList out;
    for (DesktopRailButton* b : railButtons()) out.append(b->label());
    return out;
  }

  DesktopRailButton* railButton(const QString& label) const {
    for (DesktopRailButton* b : railButtons()) {
      if (b->label() == label) return b;
    }
    return nullptr;
  }

  // A person's click at the widget's visible centre (it fails when something lies on top), then
  // the deferred work it starts.
  void click(QWidget* widget, drive::Where where = drive::Where::current()) const {
    ASSERT_NE(widget, nullptr);
    drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
    settle();
  }
  void clickRail(const QString& label, drive::Where where = drive::Where::current()) const {
    DesktopRailButton* button = railButton(label);
    ASSERT_NE(button, nullptr) << label.toStdString();
    click(button, where);
  }

  ThemeController theme;
  std::unique_ptr<QWidget> window;
  AppStringsScope* scope = nullptr;
  Navigator* root = nullptr;
  ChatShellPage* shell = nullptr;
};

}  // namespace vorlix::test
