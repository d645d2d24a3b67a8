#pragma once
// What the plans page tests share: the stand-in platform with the demo account signed in, the
// real session controller and API client over it, a recording URL launcher, a lifecycle the
// test drives, and a window (theme, strings, a navigator) showing the page.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/onboarding/service_activation_page.h"
#include "app/platform/navigator.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/preferences.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/screen_lint.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/billing_routes.h"
#include "tests/support/standin/plans_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class PlansFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    StandInAccount& demo = platform.state().seedDemoAccount();
    accountId = demo.id;
    orgId = platform.state().personalOrganizationOf(demo.id)->id;
    const QUrl base = platform.baseUrl();
    config = std::make_unique<AppConfig>(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(),
                                         platform.anonKey(), QStringLiteral("drevik-dev"),
                                         QStringLiteral("com.vorlix.test"), QString(),
                                         AndroidDistributionChannel::generic, false);
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &preferences;
    auth = std::make_unique<AuthSessionController>(*config, facilities);
    api = std::make_unique<ApiClient>(*auth, *config);
    auth->setApiClient(api.get());
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                         QString::fromLatin1(kDemoPassword)));
    test::await(auth->loadProfile());
    ASSERT_TRUE(auth->userId().has_value());
    platform.server().clearRequests();
  }

  void TearDown() override {
    AppToast::hide();
    window.reset();
    if (theme) theme->uninstall();
    if (auth) auth->dispose();
  }

  // The organisation's current plan as the plans reply sends it.
  StandInBillingAccount& billing(const QString& org = {}) {
    return platform.state().feature<StandInBilling>().account(platform.state(), org.isEmpty() ? orgId : org);
  }
  StandInPlansData& plans() { return platform.state().feature<StandInPlansData>(); }
  void subscribe(const char* planKey, const char* source, const QString& org = {}) {
    billing(org).plan = {{"key", planKey}, {"name", planKey}};
    billing(org).subscription = {{"status", "active"}, {"source", source}};
  }

  // Opens the page in a shown window and waits for its first load to end.
  ServiceActivationPage* open(const AppStrings& table = englishStrings, bool settle = true) {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(1000, 900);
    theme->provide(window.get());
    scope = new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    ServiceActivationPageOptions options;
    options.urlLauncher = &launcher;
    options.lifecycle = &lifecycle;
    page = new ServiceActivationPage(*api, *auth, options);
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    if (settle) EXPECT_TRUE(waitUntil([&] { return page->loadsEnded() >= 1 && !page->isLoading(); }));
    return page;
  }

  // Switches the window's theme and language live, lets the page settle and answers what the
  // screen lint finds on it, a line each.
  QStringList lintAfterSwitch(Brightness brightness, bool chinese) {
    const QString way = QStringLiteral("%1 %2").arg(brightness == Brightness::dark ? "dark" : "light", chinese ? "zh" : "en");
    theme->setBrightness(brightness);
    scope->setStrings(chinese ? chineseStrings : englishStrings);
    waitUntil([&] { return !page->isLoading() && page->submittingKey().isEmpty(); });
    drive::comeToRest(window.get());
    LintContext context;
    context.screen = QStringLiteral("plans");
    context.way = way;
    context.area = QStringLiteral("billing");
    context.content = page;
    context.contentOnly = true;
    context.chinese = chinese;
    QStringList problems;
    for (const LintFinding& f : lintScreen(window.get(), context)) {
      problems << way + QStringLiteral(": ") + f.widget + QStringLiteral(" [") + lintRuleName(f.rule) + QStringLiteral("] ") +
                      f.detail;
    }
    return problems;
  }

  // Waits until this many loads in all have ended and none runs.
  bool settled(int loads) {
    return waitUntil([&] { return page->loadsEnded() >= loads && !page->isLoading(); });
  }

  // The shown widget of that type and object name inside the window (dialogs included).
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
  QWidget* tile(const char* key) const { return find(QStringLiteral("service-activation-plan-") + QLatin1String(key)); }
  // The titles of the shown plan tiles, in order.
  QStringList tileTitles() const {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (!w->isVisible() || !w->objectName().startsWith(QLatin1String("service-activation-plan-"))) continue;
      if (auto* title = w->findChild<QLabel*>(QStringLiteral("title"))) out.append(title->text());
    }
    return out;
  }
  QAbstractButton* button(const QString& name) const { return find<QAbstractButton>(name); }
  void click(const QString& name) {
    QAbstractButton* b = waitFor<QAbstractButton>(name);
    ASSERT_TRUE(b) << name.toStdString();
    // Layouts still pending move the button before it is drawn: aim where it will be seen.
    QCoreApplication::processEvents();
    drive::scrollIntoView(b);
    drive::click(b);
  }
  // The message of the "Subscription failed" dialog once it is shown.
  QString dialogMessage() {
    QWidget* dialog = waitFor(QStringLiteral("service-activation-error-dialog"));
    if (!dialog) return QStringLiteral("<no dialog>");
    return dialog->findChild<QLabel*>(QStringLiteral("title"))->text() + QStringLiteral(": ") +
           dialog->findChild<QLabel*>(QStringLiteral("message"))->text();
  }
  QString toastText() const {
    QWidget* toast = AppToast::current();
    return toast ? toast->accessibleName() : QString();
  }
  void resume() {
    lifecycle.applyState(Qt::ApplicationInactive);
    lifecycle.applyState(Qt::ApplicationActive);
  }
  int countOf(const char* method, const char* path) {
    return platform.server().countOf(method, QString::fromLatin1(path));
  }
  const StandInRequest* last(const char* method, const char* path) {
    return platform.server().lastRequest(method, QString::fromLatin1(path));
  }

  StandInPlatform platform;
  QString accountId;
  QString orgId;
  std::unique_ptr<AppConfig> config;
  MemoryPreferences preferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  RecordingUrlLauncher launcher;
  AppLifecycle lifecycle{Qt::ApplicationActive, nullptr};
  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  AppStringsScope* scope = nullptr;
  Navigator* navigator = nullptr;
  ServiceActivationPage* page = nullptr;
};

}  // namespace vorlix::test
