/*
 * Gives each test a running server with seeded accounts and a signed-out session, and leaves
 * signing in and opening the page to the test. The two can come in either order, which lets a test
 * change server data or inject a fault before the first load. After open(), widgets are found by
 * object name among the visible ones, and results are read from labels, the launcher, the callback
 * counters and the server's request log. Waiting rests on the page's count of ended loads, so a
 * test notes the count, triggers a reload and waits for one more.
 */
#pragma once
// What the billing centre tests share: the stand-in platform with the demo account and its
// billing seeded, the real session controller, API client and billing service, a recording URL
// launcher, a lifecycle the test drives, and a window (theme, strings, a navigator) for the page.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/billing/billing_page.h"
#include "app/features/billing/billing_service.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/preferences.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/billing_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {

namespace drive = test::drive;

// The members are public because parameterised cases receive the fixture by reference and call its
// helpers from plain lambdas.
class BillingPageTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A failed ASSERT in SetUp skips the test body, but TearDown still runs. That is why TearDown
    // checks its pointers.
    ASSERT_TRUE(platform.start());
    test::StandInAccount& demo = platform.state().seedDemoAccount();
    accountId = demo.id;
    test::seedDemoBilling(platform.state(), accountId);
    orgId = platform.state().personalOrganizationOf(accountId)->id;
    // studioId stays empty if no organisation has this slug.
    for (const test::StandInOrganization& org : platform.state().organizations) {
      if (org.slug == QLatin1String("credit-studio")) studioId = org.id;
    }
    const QUrl base = platform.baseUrl();
    config = std::make_unique<AppConfig>(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(),
                                         platform.anonKey(), QStringLiteral("drevik-dev"),
                                         QStringLiteral("com.vorlix.test"), QString(),
                                         AndroidDistributionChannel::generic, false);
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &preferences;
    auth = std::make_unique<AuthSessionController>(*config, facilities);
    api = std::make_unique<ApiClient>(*auth, *config);
    // The session and the client need each other. The client takes the session in its constructor,
    // so the session gets the client afterwards, before it is initialised.
    auth->setApiClient(api.get());
    service = std::make_unique<BillingService>(*api);
    test::await(auth->initialize());
  }

  // The window goes first because the page inside it holds references to the session and the
  // service. The theme and the session are checked for null, since a test may end without having
  // opened the page.
  void TearDown() override {
    AppToast::hide();
    window.reset();
    if (theme) theme->uninstall();
    if (auth) auth->dispose();
  }

  // Two awaited steps, the password sign-in and then the profile; a page already open reacts to
  // the session on its own.
  void signIn() {
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                         QString::fromLatin1(test::kDemoPassword)));
    test::await(auth->loadProfile());
  }

  // Builds the window and page and, when signed in, waits for the first load. Signed out, no load
  // will end, so it does not wait. Pass settle as false to look at the page before that load is
  // over.
  BillingPage* open(const AppStrings& table = englishStrings, bool settle = true) {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(1100, 900);
    theme->provide(window.get());
    scope = new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    BillingPageOptions options;
    options.urlLauncher = &launcher;
    options.lifecycle = &lifecycle;
    options.settleFirstDelayMs = 5;
    options.settleSecondDelayMs = 5;
    // Both callbacks just count. The second is a coroutine that returns at once, so to the page
    // the plans screen closes as soon as it is opened.
    page = new BillingPage(*auth, *service, [this] { ++logins; }, [this]() -> QCoro::Task<void> {
      ++managed;
      co_return;
    }, balanceRequired, balanceRequiredMessage, options);
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    if (settle && auth->isSignedIn()) {
      // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
      EXPECT_TRUE(settled(1));
    }
    return page;
  }
  // Counts ended loads since the page was made, failed ones included. Passing the current count
  // waits merely until the page is idle; passing the count plus one waits for a further load.
  bool settled(int loads) { return test::waitUntil([&] { return page->loadsEnded() >= loads && !page->isLoading(); }); }

  // Skips hidden matches, so a null result means "not on screen" and not "never made". Before
  // open() it returns null as well.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    if (!window) return nullptr;
    for (T* w : window->findChildren<T*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  // Gives null once the wait times out, so the caller has to check the result.
  template <typename T = QWidget>
  T* waitFor(const QString& name) const {
    T* found = nullptr;
    test::waitUntil([&] { return (found = find<T>(name)) != nullptr; });
    return found;
  }
  QString label(const char* name) const {
    auto* l = find<QLabel>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<none>");
  }
  // The parent must be visible, but the label inside it is taken as found, visible or not.
  QString labelIn(const char* parent, const char* name) const {
    QWidget* box = find(QString::fromLatin1(parent));
    auto* l = box ? box->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
    return l ? l->text() : QStringLiteral("<none>");
  }
  QStringList chips() const {
    QStringList out;
    QWidget* box = find(QStringLiteral("billing-plan-chips"));
    if (!box) return out;
    for (QLabel* chip : box->findChildren<QLabel*>(QStringLiteral("billing-chip"))) out.append(chip->text());
    return out;
  }
  // A failed ASSERT ends this helper alone and not the test that called it.
  void click(const QString& name) {
    auto* b = waitFor<QAbstractButton>(name);
    ASSERT_TRUE(b) << name.toStdString();
    // Layouts still pending move the button before it is drawn: aim where it will be seen.
    QCoreApplication::processEvents();
    drive::scrollIntoView(b);
    drive::click(b);
  }
  void typeAmount(const QString& value) {
    auto* field = waitFor<QLineEdit>(QStringLiteral("billing-topup-amount"));
    ASSERT_TRUE(field);
    drive::replaceText(field, value);
  }
  // False for a missing button as well as for a disabled one.
  bool continueEnabled() const {
    auto* go = find<QAbstractButton>(QStringLiteral("billing-topup-continue"));
    return go && go->isEnabled();
  }
  // Read from the accessible name, so the text checked is the one announced to assistive tools.
  // Empty when no toast is up.
  QString toastText() const {
    QWidget* toast = AppToast::current();
    return toast ? toast->accessibleName() : QString();
  }
  int countOf(const char* method, const char* path) { return platform.server().countOf(method, QString::fromLatin1(path)); }
  const test::StandInRequest* last(const char* method, const char* path) {
    return platform.server().lastRequest(method, QString::fromLatin1(path));
  }
  // A reference into the server's live state: changes made before open() reach the first load,
  // later ones need a reload.
  test::StandInBillingAccount& billing(const QString& org) {
    return platform.state().feature<test::StandInBilling>().account(platform.state(), org);
  }

  // Members are destroyed from the bottom up, so the server outlives its clients, and the launcher
  // and lifecycle outlive the window whose page points at them.
  test::StandInPlatform platform;
  QString accountId, orgId, studioId;
  std::unique_ptr<AppConfig> config;
  MemoryPreferences preferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<BillingService> service;
  test::RecordingUrlLauncher launcher;
  // Starts active, so a test has to go through inactive to produce a return to the app.
  AppLifecycle lifecycle{Qt::ApplicationActive, nullptr};
  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  // These three pointers are not owned here and must not be used once TearDown has destroyed the
  // window.
  AppStringsScope* scope = nullptr;
  Navigator* navigator = nullptr;
  BillingPage* page = nullptr;
  // Handed to the page when open() constructs it, so set both before that call.
  bool balanceRequired = false;
  std::optional<QString> balanceRequiredMessage;
  int logins = 0;
  int managed = 0;
};

}  // namespace vorlix
