#pragma once
// What the studio hub tests share: a user with two organisations whose plans include the
// studio, the real session controller and API client over the stand-in, the studio and
// short-drama clients, and a window (theme, strings, locale, navigator) to show the hub in.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/studio_page.h"
#include "app/features/studio/studio_service.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/studio_routes.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class StudioHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    StandInPlatformState& state = platform.state();
    account = &state.addAccount(QStringLiteral("ada@vorlix.local"), QStringLiteral("ada-password-1"), QStringLiteral("Ada"));
    personal = state.addOrganization(QStringLiteral("Ada's space"), QStringLiteral("personal"), QStringLiteral("ada")).id;
    state.addMembership(account->id, personal, QStringLiteral("owner"));
    team = state.addOrganization(QStringLiteral("Team"), QStringLiteral("team"), QStringLiteral("team")).id;
    state.addMembership(account->id, team, QStringLiteral("member"));
    setPlan(personal, {"menu.studio"});
    setPlan(team, {"menu.studio"});
    const AppConfig config(AppEnvironment::dev, "Vorlix Dev", platform.baseUrl(), platform.baseUrl().toString(),
                           platform.anonKey(), "drevik-dev", "ai.vorlix.app", {}, AndroidDistributionChannel::generic,
                           false);
    SupabaseAuthService::Platform services;
    services.preferences = &preferences;
    services.network = &network;
    session = std::make_unique<AuthSessionController>(config, services);
    api = std::make_unique<ApiClient>(*session, config);
    session->setApiClient(api.get());
    service = std::make_unique<StudioService>(*api);
    tovaro = std::make_unique<TovaroService>(*api, tovaroPreferences);
    test::await(session->initialize());
  }

  void TearDown() override {
    AppToast::hide();
    window.reset();
    if (theme) theme->uninstall();
    if (session) session->dispose();
  }

  void setPlan(const QString& orgId, QStringList menus) {
    StandInPlan plan;
    plan.orgId = orgId;
    plan.hasActiveSubscription = true;
    for (const QString& menu : menus) plan.menus[menu.toStdString()] = true;
    platform.state().setPlan(plan);
  }

  void signIn() {
    test::await(session->signInWithPassword(std::nullopt, account->email, account->password));
    test::await(session->loadProfile());
    ASSERT_TRUE(session->isSignedIn());
  }

  void switchTo(const QString& orgId) { test::await(session->switchOrg(orgId)); }

  StandInStudio& studio() { return platform.state().feature<StandInStudio>(); }
  StandInStudioOrg& studioOrg(const QString& orgId) { return studio().org(orgId); }
  StandInServer& server() { return platform.server(); }
  int loads() { return platform.server().countOf("GET", QStringLiteral("/api/studio/projects")); }

  // A shown window with theme, strings and locale around a navigator holding a new hub.
  StudioPage* showHub(const AppStrings& table = englishStrings, QSize size = QSize(1200, 800)) {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(size);
    window->setLocale(table.isChinese() ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English));
    theme->provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    StudioPageOptions options;
    options.builders.storyPage = [this](StudioProject project, StudioService&) -> QWidget* {
      opened.append(QStringLiteral("project:") + project.id);
      auto* page = new QLabel(QStringLiteral("story page"));
      page->setObjectName(QStringLiteral("test-story-page"));
      return page;
    };
    options.builders.canvasEditor = [this](StudioCanvas canvas, StudioService&) -> QWidget* {
      opened.append(QStringLiteral("canvas:") + canvas.id);
      auto* page = new QLabel(QStringLiteral("canvas editor"));
      page->setObjectName(QStringLiteral("test-canvas-page"));
      return page;
    };
    options.builders.tovaroProjects = [this](TovaroService&, AuthSessionController&) -> QWidget* {
      opened.append(QStringLiteral("tovaro"));
      return new QLabel(QStringLiteral("tovaro"));
    };
    options.clock = &clock;
    hub = new StudioPage(*session, *service, *tovaro, [this] { ++signInOpened; }, [this] { ++planOpened; },
                         std::move(options));
    navigator->pushRoute(hub);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return hub;
  }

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

  // The object names of the visible creation cards, in reading order.
  QStringList cards() const {
    QList<QWidget*> shown;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      const QString name = w->objectName();
      if (!w->isVisible()) continue;
      if (name.startsWith(QLatin1String("studio-project-")) || name.startsWith(QLatin1String("studio-canvas-"))) {
        shown.append(w);
      }
    }
    std::sort(shown.begin(), shown.end(), [&](QWidget* a, QWidget* b) {
      const QPoint pa = a->mapTo(window.get(), QPoint());
      const QPoint pb = b->mapTo(window.get(), QPoint());
      return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList out;
    for (QWidget* w : shown) out.append(w->objectName());
    return out;
  }

  // Titles of the visible creation cards, in reading order.
  QStringList cardTitles() const {
    QStringList out;
    for (const QString& name : cards()) {
      if (QWidget* card = find(name)) {
        if (auto* title = card->findChild<QLabel*>(QStringLiteral("studio-creation-title"))) out.append(title->text());
      }
    }
    return out;
  }

  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    drive::click(widget);
  }
  void click(const QString& name) { click(waitFor(name)); }

  bool isLoaded() const { return hub && hub->workspace().has_value() && !hub->isLoading(); }

  StandInPlatform platform;
  StandInAccount* account = nullptr;
  QString personal;
  QString team;
  MemoryPreferences preferences;
  MemoryPreferences tovaroPreferences;
  QNetworkAccessManager network;
  std::unique_ptr<AuthSessionController> session;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<StudioService> service;
  std::unique_ptr<TovaroService> tovaro;
  TestClock clock{QDateTime::currentDateTimeUtc()};

  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  StudioPage* hub = nullptr;
  QStringList opened;
  int signInOpened = 0;
  int planOpened = 0;
};

}  // namespace vorlix::test
