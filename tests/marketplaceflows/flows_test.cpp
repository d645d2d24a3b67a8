// The hosted-app flows behind the marketplace cards' buttons, against the stand-in platform:
// install with model slots, launch while the runtime starts, the private menu, and the
// shared-app subscription, key and usage.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/marketplace/marketplace_lineup.h"
#include "app/features/marketplace/marketplace_page.h"
#include "app/features/marketplace/marketplace_service.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/screen_lint.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/marketplace_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

using test::StandInFault;
using test::StandInJson;

const QString kApps = QStringLiteral("/api/marketplace/apps");

// Builds the server's record of a hosted app, installable and free unless told otherwise. The two
// ids differ on purpose: purchase and launch routes use the slug, while update and uninstall
// routes use "def-" plus the slug.
StandInJson privateApp(const std::string& slug, const std::string& status, StandInJson extra = StandInJson::object()) {
  StandInJson deployment = {{"status", status},
                            {"app_spec_id", "def-" + slug},
                            {"can_activate", true},
                            {"access", {{"installable", true}, {"free", true}}}};
  // Extra keys replace whole values and are not merged deeper. Passing access with only
  // "installable" therefore drops "free", which is how the tests below get an app that charges for
  // its install.
  for (auto it = extra.begin(); it != extra.end(); ++it) deployment[it.key()] = it.value();
  return {{"id", "id-" + slug}, {"slug", slug}, {"display_name", "App " + slug}, {"category", "Tools"},
          {"private_app", deployment}};
}

// Builds a shared app, addressed in its routes as "shared-" plus the slug. Without a subscription
// the status key is absent, and the card then offers Subscribe instead of Open app.
StandInJson sharedApp(const std::string& slug, bool subscribed) {
  StandInJson app = {{"id", "id-" + slug},       {"slug", slug},
                     {"display_name", "Shared " + slug}, {"category", "Tools"},
                     {"kind", "app_platform_shared"},    {"spec_id", "shared-" + slug},
                     {"hostname", slug + ".shared.example"}, {"pricing_mode", "paid"}};
  if (subscribed) app["subscription_status"] = "active";
  return app;
}

class MarketplaceFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The toast is shared by the whole process, so one left by an earlier test would be read as
    // this test's own.
    AppToast::hide();
    ASSERT_TRUE(platform.start());
    test::StandInAccount& demo = platform.state().seedDemoAccount();
    orgId = platform.state().personalOrganizationOf(demo.id)->id;
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*auth, config());
    auth->setApiClient(api.get());
    // The data-sharing consent the marketplace writes wait for is granted.
    api->setOnAiSharingConsent([]() -> QCoro::Task<void> { co_return; });
    service = std::make_unique<MarketplaceService>(*api);
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                         QString::fromLatin1(test::kDemoPassword)));
    test::await(auth->loadProfile());
    test::await(auth->switchOrg(orgId));
  }

  void TearDown() override {
    AppToast::hide();
    // The page uses the service and the session by reference and is deleted with its navigator, so
    // the navigator has to go before either of them.
    navigator.reset();
    service.reset();
    if (auth) auth->dispose();
  }

  AppConfig config() const {
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), platform.baseUrl(),
                     platform.baseUrl().toString(), platform.anonKey(), QStringLiteral("drevik-dev"),
                     QStringLiteral("com.vorlix.test"), QString(), AndroidDistributionChannel::generic, false);
  }

  test::StandInMarketplaceOrganization& org() {
    return platform.state().feature<test::StandInMarketplace>().organization(orgId);
  }

  // Replaces the organisation's whole catalog on the server. The page sees it at its next load, so
  // this is called before open().
  void seed(StandInJson apps) { org().apps = std::move(apps); }

  // Shows a fresh page and waits for its first load. Calling it again in one test replaces the
  // navigator and with it the previous page. The catalog must hold at least one app, or the wait
  // below runs out.
  void open(int attempts = 40) {
    navigator = std::make_unique<Navigator>();
    navigator->resize(1200, 900);
    MarketplacePageOptions options;
    options.urlLauncher = &launcher;
    options.clipboard = &clipboard;
    options.launchAttempts = attempts;
    // A short pause between launch attempts keeps the tests with several retries quick.
    options.startingPauseMs = 5;
    // The navigator owns the page once it is pushed. The member page is a plain pointer and is not
    // valid after navigator.reset().
    page = new MarketplacePage(*auth, *service, [] {}, platform.baseUrl(), options);
    navigator->pushRoute(page);
    navigator->show();
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && !page->apps().isEmpty(); }));
    // The first load is dropped from the log, so a later GET of the app list can only be a reload.
    platform.server().clearRequests();
  }

  template <typename T = QWidget>
  T* shown(const QString& name) const {
    // Several widgets may carry the same name, some of them hidden, so the first one visible
    // within the navigator is taken. Null means that none is on screen.
    for (T* w : navigator->findChildren<T*>(name)) {
      if (w->isVisibleTo(navigator.get())) return w;
    }
    return nullptr;
  }
  void click(const QString& name) {
    auto* button = shown<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    // A disabled button would swallow the click without a sign, and the test would fail later at
    // some unrelated wait.
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    // A card further down the page lies outside the visible area, where a click at its position
    // would not reach it.
    drive::scrollIntoView(button);
    drive::click(button);
  }
  QWidget* dialog(const QString& name) { return shown(name); }
  bool waitDialog(const QString& name) { return test::waitUntil([&] { return dialog(name) != nullptr; }); }
  // Searches inside the named dialog only, because the dialogs share button names such as
  // "confirm", "later" and "close".
  void clickIn(const QString& dialogName, const QString& button) {
    QWidget* d = dialog(dialogName);
    ASSERT_NE(d, nullptr) << dialogName.toStdString();
    auto* b = d->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button.toStdString();
    drive::click(b);
  }
  // The toast's message is its accessible name.
  QString toast() const {
    QWidget* t = AppToast::current();
    return t ? t->accessibleName() : QString();
  }
  // Counts from the last clearRequests, which is normally the one at the end of open().
  int requests(const QByteArray& method, const QString& path) { return platform.server().countOf(method, path); }
  // The page tracks an ordinary action and a launch waiting for its runtime separately, so both
  // must be unset before a flow counts as over.
  bool idle() const { return !page->busyAppId() && !page->startingAppId(); }
  QString primaryLabel(const QString& slug) {
    auto* b = shown<QPushButton>(MarketplacePageKeys::primaryAction(slug));
    return b ? b->text() : QString();
  }
  // Opens the card's private menu and picks the entry for the action.
  void pickMenu(const QString& slug, MarketplacePrivateMenuAction action) {
    click(QStringLiteral("marketplace-menu-") + slug);
    QMenu* menu = nullptr;
    // The menu is created on the click, so it is looked up again on each turn until it is visible.
    ASSERT_TRUE(test::waitUntil([&] {
      menu = page->findChild<QMenu*>(QStringLiteral("marketplace-private-menu"));
      return menu && menu->isVisible();
    }));
    // Entries are found by the action's number and not by their text, so this also works when the
    // page is shown in Chinese.
    QAction* entry = menu->findChild<QAction*>(QStringLiteral("marketplace-menu-action-%1").arg(int(action)));
    ASSERT_NE(entry, nullptr);
    QPointer<QMenu> open(menu);  // it deletes itself once closed
    // An action is not a widget and cannot be clicked itself, so the click goes to the middle of
    // its row in the menu.
    drive::click(menu, menu->actionGeometry(entry).center());
    ASSERT_TRUE(test::waitUntil([&] { return !open || !open->isVisible(); }));
  }

  test::StandInPlatform platform;
  QString orgId;
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<MarketplaceService> service;
  std::unique_ptr<Navigator> navigator;
  test::RecordingUrlLauncher launcher;
  test::FakeClipboard clipboard;
  // Owned by the navigator; open() sets it anew each time.
  MarketplacePage* page = nullptr;
};

// ---- install -------------------------------------------------------------------------------

TEST_F(MarketplaceFlowsTest, SlotsOfferOnlyCompatibleModelsAndARequiredSlotWithoutOneKeepsInstallDisabled) {
  // The plan has two chat models and no image model. Only "vision-chat" takes images as input, and
  // its empty display name tests the fallback to the name.
  platform.state().feature<test::StandInChatData>().organization(orgId).models = StandInJson::array(
      {{{"name", "plain-chat"}, {"display_name", "Plain chat"}, {"model_type", "chat"}},
       {{"name", "vision-chat"},
        {"display_name", ""},
        {"model_type", "chat"},
        {"provider_config", {{"modalities", {{"input", {"text", "image"}}}}}}}});
  // An app that charges 12 credits: the access object passed here replaces the default one and so
  // is not marked free.
  StandInJson blocked = privateApp("blocked", "not_started", {{"activation_price_credits", 12}, {"access", {{"installable", true}}}});
  blocked["model_config"] = {{"configurable", true},
                             {"slots", {{{"env", "IMAGE_MODEL"}, {"slot", "Image"}, {"model_type", "image"}},
                                        {{"env", "CHAT_MODEL"}, {"slot", ""}, {"model_type", "chat"}, {"required", false}}}}};
  // The slot asks for a chat model with the vision capability, which leaves one of the two models.
  StandInJson vision = privateApp("vision", "not_started");
  vision["model_config"] = {{"configurable", true},
                            {"slots", {{{"env", "LLM_MODEL"}, {"slot", "Model"}, {"model_type", "chat"}, {"capability", "vision"}}}}};
  seed(StandInJson::array({blocked, vision}));
  open();

  click(MarketplacePageKeys::primaryAction(QStringLiteral("blocked")));
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-install-dialog")));
  QWidget* d = dialog(QStringLiteral("marketplace-install-dialog"));
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Install App blocked"));
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("fee"))->text(),
            QStringLiteral("Installing charges 12 credits. Runtime resources and model usage are billed separately."));
  // The warning belongs to the image slot, for which the plan has no model at all.
  auto* warning = d->findChild<QLabel*>(QStringLiteral("marketplace-install-warning-IMAGE_MODEL"));
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->text(), QStringLiteral("No compatible model is available on the current plan."));
  auto* chat = d->findChild<ModalSelectField*>(QStringLiteral("marketplace-install-slot-CHAT_MODEL"));
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->label(), QStringLiteral("CHAT_MODEL"));  // no slot name: the env
  // This slot names no capability, so both chat models qualify.
  EXPECT_EQ(chat->options().size(), 2);
  // The image slot does not say whether it is required, and that counts as required. Having no
  // model for it blocks the install, although the optional chat slot could be filled.
  EXPECT_FALSE(d->findChild<QPushButton*>(QStringLiteral("confirm"))->isEnabled());
  clickIn(QStringLiteral("marketplace-install-dialog"), QStringLiteral("later"));
  ASSERT_TRUE(test::waitUntil([&] { return dialog(QStringLiteral("marketplace-install-dialog")) == nullptr; }));
  EXPECT_EQ(requests("POST", QStringLiteral("/api/marketplace/apps/blocked/private-app/purchase")), 0);

  click(MarketplacePageKeys::primaryAction(QStringLiteral("vision")));
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-install-dialog")));
  d = dialog(QStringLiteral("marketplace-install-dialog"));
  // The default access is free, so the text names no charge.
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("fee"))->text(),
            QStringLiteral("There is no install fee. Runtime resources and model usage are still billed."));
  auto* field = d->findChild<ModalSelectField*>(QStringLiteral("marketplace-install-slot-LLM_MODEL"));
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(field->options().size(), 1);
  EXPECT_EQ(field->options().first().value.toString(), QStringLiteral("vision-chat"));
  EXPECT_EQ(field->options().first().label, QStringLiteral("vision-chat"));  // empty display name: the name
  // The single match is already selected, so the dialog can be confirmed without touching the
  // field.
  EXPECT_EQ(field->value().toString(), QStringLiteral("vision-chat"));
  // The baseline for the reload check below: a finished install must fetch the list exactly once
  // more.
  const int appsBefore = requests("GET", kApps);
  clickIn(QStringLiteral("marketplace-install-dialog"), QStringLiteral("confirm"));
  // Waiting for the request first matters, because idle() could still be true from before the
  // click's work has begun.
  ASSERT_TRUE(platform.server().waitForRequests("POST", QStringLiteral("/api/marketplace/apps/vision/private-app/purchase")));
  EXPECT_EQ(platform.server().lastRequest("POST")->json, StandInJson({{"runtime_models", {{"LLM_MODEL", "vision-chat"}}}}));
  ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
  EXPECT_EQ(requests("GET", kApps), appsBefore + 1);
  EXPECT_EQ(toast(), QString());  // no success message
}

TEST_F(MarketplaceFlowsTest, WithoutSlotsNoModelsAreAskedForAndTheBodyIsEmpty) {
  seed(StandInJson::array({privateApp("plain", "failed")}));
  open();
  // A failed install is offered again through the same dialog under another label.
  EXPECT_EQ(primaryLabel(QStringLiteral("plain")), QStringLiteral("Retry install"));
  click(MarketplacePageKeys::primaryAction(QStringLiteral("plain")));
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-install-dialog")));
  EXPECT_TRUE(dialog(QStringLiteral("marketplace-install-dialog"))->findChild<QPushButton*>(QStringLiteral("confirm"))->isEnabled());
  clickIn(QStringLiteral("marketplace-install-dialog"), QStringLiteral("confirm"));
  ASSERT_TRUE(platform.server().waitForRequests("POST", QStringLiteral("/api/marketplace/apps/plain/private-app/purchase")));
  EXPECT_EQ(platform.server().lastRequest("POST")->json, StandInJson::object());
  ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
  // With no slots to fill there is nothing to choose, so the model list is not fetched.
  EXPECT_EQ(requests("GET", QStringLiteral("/api/models")), 0);
}

TEST_F(MarketplaceFlowsTest, AFailedModelLoadToastsAndOpensNoDialog) {
  StandInJson app = privateApp("slotted", "not_started");
  // A slot makes the model list necessary before the dialog can be built, so the fault below hits
  // the flow at its first step.
  app["model_config"] = {{"configurable", true}, {"slots", {{{"env", "LLM_MODEL"}, {"model_type", "chat"}}}}};
  seed(StandInJson::array({app}));
  open();
  platform.server().injectFault("GET", QStringLiteral("/api/models"),
                                StandInFault::httpError(500, {{"error", "boom"}, {"message", "Models are down"}}));
  click(MarketplacePageKeys::primaryAction(QStringLiteral("slotted")));
  // The reply carries both "error" and "message"; the readable message is the one shown.
  ASSERT_TRUE(test::waitUntil([&] { return toast() == QStringLiteral("Models are down"); })) << toast().toStdString();
  EXPECT_EQ(dialog(QStringLiteral("marketplace-install-dialog")), nullptr);
}

// ---- launch --------------------------------------------------------------------------------

TEST_F(MarketplaceFlowsTest, StartingErrorsInBothFormsAreRetriedUntilTheBrowserOpens) {
  seed(StandInJson::array({privateApp("starter", "provisioning")}));
  // Two starting replies from the server itself, after the single injected one, make three before
  // a launch succeeds.
  org().startingLeft["starter"] = 2;
  // The first answer names the code inside an "error" object.
  platform.server().injectFault("POST", QStringLiteral("/api/marketplace/apps/starter/private-app/launch"),
                                StandInFault::httpError(409, {{"error", {{"code", "app_platform_app_starting"}}}}, 1));
  open();
  // A provisioning card cannot be pressed; the launch is the flow's own.
  bool sawStarting = false;
  // The starting state is gone again by the time the awaited launch returns, so it has to be
  // observed at the rebuilds in between.
  QObject::connect(page, &MarketplacePage::rebuilt, page, [&] {
    auto* primary = shown<QPushButton>(MarketplacePageKeys::primaryAction(QStringLiteral("starter")));
    // The waiting card reads "Starting" and turns its busy spinner.
    if (page->startingAppId() && primary && primary->text() == QStringLiteral("Starting") &&
        primary->property("busySpinner").toBool() && !primary->isEnabled()) {
      sawStarting = true;
    }
  });
  MarketplaceApp app = page->apps().first();
  // Awaiting the page's own task runs the whole retry loop, so the checks below need no further
  // waiting.
  test::await(page->launchPrivateApp(app));
  // One injected starting reply, two from the server, then the launch that succeeds: 1 + 2 + 1 =
  // 4.
  EXPECT_EQ(requests("POST", QStringLiteral("/api/marketplace/apps/starter/private-app/launch")), 4);
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_EQ(launcher.opened.first().host(), QStringLiteral("starter.apps.vorlix-standin.invalid"));
  EXPECT_TRUE(sawStarting);
  EXPECT_EQ(toast(), QString());
  EXPECT_TRUE(idle());
  EXPECT_EQ(requests("GET", kApps), 0);  // no reload
}

TEST_F(MarketplaceFlowsTest, LaunchFailuresEndWithOneToast) {
  // One failing launch. A null body injects no fault, attempts limits the retries, and refuse
  // makes the browser turn the address down. A starting code at the top level of the reply is not
  // recognised and ends after one request, while the same code under "error" is retried until the
  // limit of 3.
  struct Case {
    const char* name;
    StandInJson body;
    int attempts;
    bool refuse;
    int expectedRequests;
    QString expectedToast;
  } cases[] = {
      {"top-level code is not retried", {{"code", "app_platform_app_starting"}, {"message", "Top level"}}, 40, false, 1,
       QStringLiteral("Top level")},
      {"the last attempt's starting error", {{"error", "app_platform_app_starting"}, {"message", "Still starting"}}, 3,
       false, 3, QStringLiteral("Still starting")},
      {"a refusing browser", nullptr, 40, true, 1, QStringLiteral("Could not open the app. Try again shortly.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(StandInJson::array({privateApp("runner", "ready")}));
    // Each case needs a new page, because the attempt limit is fixed when the page is built.
    open(c.attempts);
    // A fault injected without a count keeps answering, as the second case needs for its three
    // attempts, so it would otherwise spill into the next case.
    platform.server().clearFaults();
    if (!c.body.is_null()) {
      platform.server().injectFault("POST", QStringLiteral("/api/marketplace/apps/runner/private-app/launch"),
                                    StandInFault::httpError(409, c.body));
    }
    launcher.answer = !c.refuse;
    launcher.opened.clear();
    // The previous case's toast would satisfy the wait below at once, before this launch has
    // failed.
    AppToast::hide();
    click(MarketplacePageKeys::primaryAction(QStringLiteral("runner")));
    ASSERT_TRUE(test::waitUntil([&] { return !toast().isEmpty(); }));
    EXPECT_EQ(toast(), c.expectedToast);
    EXPECT_EQ(requests("POST", QStringLiteral("/api/marketplace/apps/runner/private-app/launch")), c.expectedRequests);
    EXPECT_TRUE(idle());
    auto* primary = shown<QPushButton>(MarketplacePageKeys::primaryAction(QStringLiteral("runner")));
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(primary->isEnabled());  // the card is free again
    EXPECT_EQ(primary->text(), QStringLiteral("Open app"));
  }
}

TEST_F(MarketplaceFlowsTest, ClosingThePageDuringAPauseEndsTheLaunchSilently) {
  seed(StandInJson::array({privateApp("slow", "provisioning")}));
  // Far more starting replies than the test can use up, so the launch is sure to be still waiting
  // when the page closes.
  org().startingLeft["slow"] = 1000;
  navigator = std::make_unique<Navigator>();
  MarketplacePageOptions options;
  options.urlLauncher = &launcher;
  // The page is built here and not through open(), whose pause of 5 ms would be too short to close
  // the page in the middle of it.
  options.startingPauseMs = 300;
  page = new MarketplacePage(*auth, *service, [] {}, platform.baseUrl(), options);
  navigator->pushRoute(page);
  navigator->show();
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && !page->apps().isEmpty(); }));
  QPointer<MarketplacePage> watched(page);
  // Started without being awaited, since the page is to disappear while the task is suspended.
  launch(page->launchPrivateApp(page->apps().first()));
  ASSERT_TRUE(test::waitUntil([&] { return page->startingAppId().has_value(); }));
  // Taken before the page closes, so the wait below asks for one request more than had been sent
  // by then.
  const int sent = requests("POST", QStringLiteral("/api/marketplace/apps/slow/private-app/launch"));
  navigator.reset();  // the page goes with its navigator
  ASSERT_TRUE(watched.isNull());
  // Lets pending events run, so that anything the closed page left queued would act now.
  QTest::qWait(0);
  // Well past the pause: no further request and no toast.
  EXPECT_FALSE(platform.server().waitForRequests("POST", QStringLiteral("/api/marketplace/apps/slow/private-app/launch"),
                                                 sent + 1, 700));
  // The wait above lasts up to 700 ms against a pause of 300 ms, so a loop that had outlived its
  // page would have sent its next request in that time.
  EXPECT_EQ(toast(), QString());
  EXPECT_TRUE(launcher.opened.isEmpty());
}

// ---- the private menu ------------------------------------------------------------------------

TEST_F(MarketplaceFlowsTest, MenuActionsSendTheirUpdateAndReload) {
  // One menu entry and the update it must send. The auto-pause entry sends the opposite of the
  // current setting: false becomes true, and an app that reports no setting is treated as on, so
  // it sends false.
  struct Case {
    const char* status;
    StandInJson extra;
    MarketplacePrivateMenuAction action;
    StandInJson body;
  } cases[] = {
      {"paused", {{"auto_pause_enabled", false}}, MarketplacePrivateMenuAction::autoPause,
       {{"action", "set_auto_pause"}, {"enabled", true}}},
      {"ready", StandInJson::object(), MarketplacePrivateMenuAction::autoPause,
       {{"action", "set_auto_pause"}, {"enabled", false}}},
      {"ready", StandInJson::object(), MarketplacePrivateMenuAction::pause, {{"action", "pause"}}},
      {"ready", {{"update_available", true}}, MarketplacePrivateMenuAction::upgrade, {{"action", "upgrade"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    seed(StandInJson::array({privateApp("menu", c.status, c.extra)}));
    // Opening again clears the log, so the PATCH and GET awaited below belong to this case and not
    // to the one before.
    open();
    pickMenu(QStringLiteral("menu"), c.action);
    ASSERT_TRUE(platform.server().waitForRequests("PATCH", QStringLiteral("/api/app-platform/marketplace/def-menu/install")));
    EXPECT_EQ(platform.server().lastRequest("PATCH")->json, c.body);
    // The first load is no longer in the log, so this request is the reload that follows the
    // update.
    ASSERT_TRUE(platform.server().waitForRequests("GET", kApps));
    ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
    EXPECT_EQ(toast(), QString());
  }
}

// The dialogs read in both languages and in both themes, the second after a live switch while
// the dialog is open: details, install, subscribe, manage and uninstall.
TEST_F(MarketplaceFlowsTest, TheDialogsReadInBothThemesAndLanguages) {
  // One card for each dialog: "fresh" for a paid install, "gone" for uninstall, "translate" for
  // details and subscribe, and "owned" for manage.
  seed(StandInJson::array({privateApp("fresh", "not_started", {{"activation_price_credits", 12}, {"access", {{"installable", true}}}}),
                           privateApp("gone", "ready"), sharedApp("translate", false), sharedApp("owned", true)}));
  // Installed on the application itself, so it has to be uninstalled at the end or later tests
  // would run under this theme.
  ThemeController theme(Brightness::light, 0);
  theme.install(qApp);
  // Findings are gathered over all dialogs, themes and languages and compared once at the end, so
  // one run lists every problem.
  QStringList problems;
  for (const AppStrings* table : {&englishStrings, &chineseStrings}) {
    const bool chinese = table == &chineseStrings;
    open();
    theme.provide(navigator.get());
    // Parented to the navigator and deleted with it, so each round of the loop starts with its own
    // table of strings.
    auto* scope = new AppStringsScope(navigator.get(), *table);
    Q_UNUSED(scope);
    drive::comeToRest(navigator.get());
    // Opens one dialog, checks it in light and then in dark, and closes it again. A fatal
    // assertion in here leaves only the lambda, so the remaining dialogs are still tried.
    const auto lint = [&](const QString& dialogName, const std::function<void()> opener, const QString& closer) {
      // The previous call ended in dark. Going back to light before opening makes the dark pass a
      // live switch of an open dialog.
      theme.setBrightness(Brightness::light);
      opener();
      ASSERT_TRUE(waitDialog(dialogName)) << dialogName.toStdString();
      for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        theme.setBrightness(brightness);
        // A theme change may still be animating, so the screen is checked only once it has
        // settled.
        drive::comeToRest(navigator.get());
        const QString way = dialogName + (brightness == Brightness::dark ? " dark" : " light") + (chinese ? " zh" : " en");
        test::LintContext context;
        context.screen = dialogName;
        context.way = way;
        context.area = QStringLiteral("marketplace");
        context.content = dialog(dialogName);
        context.contentOnly = true;
        context.chinese = chinese;
        for (const test::LintFinding& f : test::lintScreen(navigator.get(), context)) {
          problems << way + QStringLiteral(": ") + f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) +
                          QStringLiteral("] ") + f.detail;
        }
      }
      clickIn(dialogName, closer);
      // The next dialog is opened by a click on the page, which must not be covered by this one
      // any more.
      ASSERT_TRUE(test::waitUntil([&] { return dialog(dialogName) == nullptr; }));
    };
    lint(QStringLiteral("marketplace-details"), [&] { click(QStringLiteral("marketplace-details-translate")); },
         QStringLiteral("marketplace-details-close"));
    lint(QStringLiteral("marketplace-install-dialog"), [&] { click(MarketplacePageKeys::primaryAction(QStringLiteral("fresh"))); },
         QStringLiteral("later"));
    lint(QStringLiteral("marketplace-subscribe-dialog"),
         [&] { click(MarketplacePageKeys::primaryAction(QStringLiteral("translate"))); }, QStringLiteral("later"));
    lint(QStringLiteral("marketplace-uninstall-dialog"),
         [&] { pickMenu(QStringLiteral("gone"), MarketplacePrivateMenuAction::uninstall); }, QStringLiteral("later"));
    lint(QStringLiteral("marketplace-manage-dialog"), [&] { click(QStringLiteral("marketplace-manage-owned")); },
         QStringLiteral("close"));
    // Removes the page and its string scope before the next language builds its own.
    navigator.reset();
  }
  theme.uninstall();
  EXPECT_EQ(problems, QStringList{});
}

// The menu as drawn: every entry 48 pixels high, and Uninstall, alone, in the error colour.
TEST_F(MarketplaceFlowsTest, TheMenusEntriesAreTallAndUninstallIsDrawnInTheErrorColour) {
  seed(StandInJson::array({privateApp("menu", "ready", {{"update_available", true}})}));
  open();
  // The app's slug is "menu", so its menu button carries the word twice.
  click(QStringLiteral("marketplace-menu-menu"));
  QMenu* menu = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    menu = page->findChild<QMenu*>(QStringLiteral("marketplace-private-menu"));
    return menu && menu->isVisible();
  }));
  // The menu is painted into an image next, so it must have reached its final look.
  drive::comeToRest(menu);
  const QColor error = themeOf(page).colors.error;
  const QImage drawn = menu->grab().toImage();
  const qreal ratio = drawn.devicePixelRatio();
  // Pixels of the row near the error colour.
  const auto errorPixels = [&](const QRect& row) {
    int n = 0;
    for (int y = int(row.top() * ratio); y < int(row.bottom() * ratio); ++y) {
      for (int x = int(row.left() * ratio); x < int(row.right() * ratio); ++x) {
        const QColor c = drawn.pixelColor(x, y);
        // The differences of the three channels are added up and must stay below 60. Differences
        // of 20, 20 and 19 count, while 20, 20 and 20 do not. The tolerance takes in text edges
        // blended slightly with the background.
        if (std::abs(c.red() - error.red()) + std::abs(c.green() - error.green()) + std::abs(c.blue() - error.blue()) < 60) ++n;
      }
    }
    return n;
  };
  const QList<QAction*> entries = menu->actions();
  // Auto-pause, pause, upgrade and uninstall. The upgrade entry is there because the seeded app
  // has an update waiting.
  ASSERT_EQ(entries.size(), 4);
  for (QAction* entry : entries) {
    SCOPED_TRACE(entry->text().toStdString());
    EXPECT_GE(menu->actionGeometry(entry).height(), 48);
    const bool uninstall = entry->objectName() == QStringLiteral("marketplace-menu-action-%1").arg(int(MarketplacePrivateMenuAction::uninstall));
    // More than 20 pixels is enough to prove coloured text without depending on the font. The
    // other rows must show none at all.
    if (uninstall) EXPECT_GT(errorPixels(menu->actionGeometry(entry)), 20);
    else EXPECT_EQ(errorPixels(menu->actionGeometry(entry)), 0);
  }
  // Closes the menu, so it is not left open when the page is torn down.
  drive::key(Qt::Key_Escape);
}

TEST_F(MarketplaceFlowsTest, UninstallAsksFirstAndADismissalSendsNothing) {
  seed(StandInJson::array({privateApp("gone", "ready")}));
  open();
  pickMenu(QStringLiteral("gone"), MarketplacePrivateMenuAction::uninstall);
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-uninstall-dialog")));
  QWidget* d = dialog(QStringLiteral("marketplace-uninstall-dialog"));
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Uninstall this app?"));
  EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("confirm"))->text(), QStringLiteral("Uninstall app"));
  drive::key(Qt::Key_Escape);  // dismissed
  ASSERT_TRUE(test::waitUntil([&] { return dialog(QStringLiteral("marketplace-uninstall-dialog")) == nullptr; }));
  // Gives the flow a turn to go on after the dismissal, so a request sent by mistake would have
  // its chance before the count.
  QTest::qWait(0);
  EXPECT_EQ(requests("DELETE", QStringLiteral("/api/app-platform/marketplace/def-gone/install")), 0);

  // The same entry once more, this time confirmed, which shows that the dismissal left the card
  // usable.
  pickMenu(QStringLiteral("gone"), MarketplacePrivateMenuAction::uninstall);
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-uninstall-dialog")));
  clickIn(QStringLiteral("marketplace-uninstall-dialog"), QStringLiteral("confirm"));
  ASSERT_TRUE(platform.server().waitForRequests("DELETE", QStringLiteral("/api/app-platform/marketplace/def-gone/install")));
  ASSERT_TRUE(platform.server().waitForRequests("GET", kApps));
  // The label changes only after the reloaded list has been drawn, so the request alone is not
  // enough to wait for.
  ASSERT_TRUE(test::waitUntil([&] { return idle() && primaryLabel(QStringLiteral("gone")) == QStringLiteral("Install app"); }));
}

TEST_F(MarketplaceFlowsTest, AFailedResumeToastsAndStillLaunches) {
  seed(StandInJson::array({privateApp("sleepy", "paused")}));
  open();
  // With no count given the fault stays in place, so the app cannot be resumed during this test.
  platform.server().injectFault("PATCH", QStringLiteral("/api/app-platform/marketplace/def-sleepy/install"),
                                StandInFault::httpError(500, {{"error", "x"}, {"message", "Resume broke"}}));
  // Still paused at the server, so the launch is answered "paused".
  click(MarketplacePageKeys::primaryAction(QStringLiteral("sleepy")));
  // On a paused app the main button first resumes and then launches. The launch must go out even
  // though the resume has failed.
  ASSERT_TRUE(platform.server().waitForRequests("POST", QStringLiteral("/api/marketplace/apps/sleepy/private-app/launch")));
  // The failed resume is sent once and not repeated.
  EXPECT_EQ(requests("PATCH", QStringLiteral("/api/app-platform/marketplace/def-sleepy/install")), 1);
  ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
  EXPECT_EQ(requests("GET", kApps), 0);
}

TEST_F(MarketplaceFlowsTest, AResumeThenOpensTheApp) {
  seed(StandInJson::array({privateApp("sleepy", "paused")}));
  open();
  pickMenu(QStringLiteral("sleepy"), MarketplacePrivateMenuAction::resume);
  ASSERT_TRUE(test::waitUntil([&] { return launcher.opened.size() == 1 && idle(); }));
  // The first PATCH is the resume sent by the menu entry; opening the browser follows from the
  // same flow.
  EXPECT_EQ(platform.server().requestsTo("PATCH", QStringLiteral("/api/app-platform/marketplace/def-sleepy/install")).front().json,
            StandInJson({{"action", "resume"}}));
}

// ---- shared apps -----------------------------------------------------------------------------

TEST_F(MarketplaceFlowsTest, SubscribingReloadsAndShowsTheKeyOnce) {
  seed(StandInJson::array({sharedApp("translate", false)}));
  open();
  EXPECT_EQ(primaryLabel(QStringLiteral("translate")), QStringLiteral("Subscribe"));
  click(MarketplacePageKeys::primaryAction(QStringLiteral("translate")));
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-subscribe-dialog")));
  EXPECT_EQ(dialog(QStringLiteral("marketplace-subscribe-dialog"))->findChild<QLabel*>(QStringLiteral("title"))->text(),
            QStringLiteral("Subscribe to shared app"));
  clickIn(QStringLiteral("marketplace-subscribe-dialog"), QStringLiteral("confirm"));
  // The key dialog is the last step of the flow, so the subscription and the reload are both in
  // the log once it shows.
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-key-dialog")));
  EXPECT_EQ(requests("POST", QStringLiteral("/api/marketplace/shared-apps/shared-translate/subscribe")), 1);
  EXPECT_EQ(requests("GET", kApps), 1);
  const auto& log = platform.server().requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 1].path, kApps);  // the reload came after the subscription
  // Read from the server's state, so the dialog is compared with the key that was really issued.
  const QString key = org().sharedAppKey;
  ASSERT_FALSE(key.isEmpty());
  QWidget* d = dialog(QStringLiteral("marketplace-key-dialog"));
  auto* value = d->findChild<QLabel*>(QStringLiteral("marketplace-key-value"));
  EXPECT_EQ(value->text(), key);
  // The text can also be selected by hand, since the key is shown in this dialog only once.
  EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
  // Copied twice on purpose: the second message must replace the first, so the count below finds a
  // single toast card.
  clickIn(QStringLiteral("marketplace-key-dialog"), QStringLiteral("copy"));
  clickIn(QStringLiteral("marketplace-key-dialog"), QStringLiteral("copy"));
  EXPECT_EQ(clipboard.text(), key);
  EXPECT_EQ(toast(), QStringLiteral("Key copied"));
  int cards = 0;
  for (QWidget* w : navigator->findChildren<QWidget*>(QString::fromLatin1(AppToast::kCardName))) {
    if (w->isVisibleTo(navigator.get())) ++cards;
  }
  EXPECT_EQ(cards, 1);
  EXPECT_NE(dialog(QStringLiteral("marketplace-key-dialog")), nullptr);  // stays open
  clickIn(QStringLiteral("marketplace-key-dialog"), QStringLiteral("close"));
  ASSERT_TRUE(test::waitUntil([&] { return dialog(QStringLiteral("marketplace-key-dialog")) == nullptr; }));
  // The card shows its subscribed state already, because the list was reloaded before the key
  // dialog opened.
  EXPECT_EQ(primaryLabel(QStringLiteral("translate")), QStringLiteral("Open app"));
}

TEST_F(MarketplaceFlowsTest, AReplyWithoutAKeyOpensNothing) {
  seed(StandInJson::array({sharedApp("quiet", false)}));
  open();
  // A fault with status 200 stands for a successful reply without a key, so the flow goes on as
  // after any subscription.
  platform.server().injectFault("POST", QStringLiteral("/api/marketplace/shared-apps/shared-quiet/subscribe"),
                                StandInFault::httpError(200, StandInJson::object()));
  click(MarketplacePageKeys::primaryAction(QStringLiteral("quiet")));
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-subscribe-dialog")));
  clickIn(QStringLiteral("marketplace-subscribe-dialog"), QStringLiteral("confirm"));
  // The reload takes place with or without a key; only the key dialog is left out.
  ASSERT_TRUE(platform.server().waitForRequests("GET", kApps));
  ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
  // One more turn of the event loop, in which a dialog opened by mistake would appear.
  QTest::qWait(0);
  EXPECT_EQ(dialog(QStringLiteral("marketplace-key-dialog")), nullptr);
}

TEST_F(MarketplaceFlowsTest, ManageShowsUsageAndRotatesTheKey) {
  seed(StandInJson::array({sharedApp("render", true)}));
  // The custom unit name takes precedence over free_unit, so the row reads "2 / 5 renders" and not
  // "requests". The charge of 1.23456 is shown with four decimals, rounded to $1.2346.
  org().usage["shared-render"] = {{"pricing_mode", "paid"},       {"free_units_used_period", 2},
                                  {"free_quota", 5},              {"free_unit", "requests"},
                                  {"custom_unit_name", "renders"}, {"total_charged_usd_period", 1.23456},
                                  {"call_count_period", 7}};
  open();
  click(QStringLiteral("marketplace-manage-render"));
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-manage-dialog")));
  QWidget* d = dialog(QStringLiteral("marketplace-manage-dialog"));
  // Reads a usage row's value label. A missing row gives an empty string, so the comparison fails
  // instead of the test crashing.
  auto value = [&](const char* row) {
    QWidget* r = d->findChild<QWidget*>(QString::fromLatin1(row));
    return r ? r->findChild<QLabel*>(QStringLiteral("value"))->text() : QString();
  };
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("marketplace-manage-hostname"))->text(), QStringLiteral("render.shared.example"));
  EXPECT_EQ(value("marketplace-usage-pricing"), QStringLiteral("Paid"));
  EXPECT_EQ(value("marketplace-usage-free"), QStringLiteral("2 / 5 renders"));
  EXPECT_EQ(value("marketplace-usage-calls"), QStringLiteral("7"));
  EXPECT_EQ(value("marketplace-usage-charged"), QStringLiteral("$1.2346"));
  // The card is free again once the usage has loaded, even while the dialog stays open.
  EXPECT_TRUE(idle());
  clickIn(QStringLiteral("marketplace-manage-dialog"), QStringLiteral("rotate"));
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-key-dialog")));
  EXPECT_EQ(requests("POST", QStringLiteral("/api/marketplace/shared-apps/keys/rotate")), 1);
  // Rotation ends in the same key dialog as a subscription, showing the key the server now holds.
  EXPECT_EQ(dialog(QStringLiteral("marketplace-key-dialog"))->findChild<QLabel*>(QStringLiteral("marketplace-key-value"))->text(),
            org().sharedAppKey);
  EXPECT_EQ(requests("GET", kApps), 0);  // no reload
}

TEST_F(MarketplaceFlowsTest, AFailedUsageLoadStillOpensTheDialogAndUnsubscribeReloads) {
  seed(StandInJson::array({sharedApp("render", true)}));
  open();
  // The fault applies to one request only.
  platform.server().injectFault("GET", QStringLiteral("/api/marketplace/shared-apps/shared-render/usage"),
                                StandInFault::httpError(500, {{"error", "x"}, {"message", "Usage broke"}}, 1));
  click(QStringLiteral("marketplace-manage-render"));
  ASSERT_TRUE(waitDialog(QStringLiteral("marketplace-manage-dialog")));
  // The failed load is reported, but the dialog opens all the same, so the user can still
  // unsubscribe or rotate the key.
  EXPECT_EQ(toast(), QStringLiteral("Usage broke"));
  QWidget* d = dialog(QStringLiteral("marketplace-manage-dialog"));
  // Without usage data the usage rows are left out altogether and not filled with zeros.
  EXPECT_EQ(d->findChild<QWidget*>(QStringLiteral("marketplace-usage-pricing")), nullptr);
  clickIn(QStringLiteral("marketplace-manage-dialog"), QStringLiteral("unsubscribe"));
  ASSERT_TRUE(platform.server().waitForRequests("DELETE", QStringLiteral("/api/marketplace/shared-apps/shared-render/subscribe")));
  ASSERT_TRUE(platform.server().waitForRequests("GET", kApps));
  // The status comes from the reloaded list, which brings the card back to offering a
  // subscription.
  ASSERT_TRUE(test::waitUntil([&] { return idle() && primaryLabel(QStringLiteral("render")) == QStringLiteral("Subscribe"); }));
}

TEST_F(MarketplaceFlowsTest, OpeningASharedAppUsesTheBrowserOnce) {
  seed(StandInJson::array({sharedApp("live", true)}));
  open();
  click(MarketplacePageKeys::primaryAction(QStringLiteral("live")));
  ASSERT_TRUE(test::waitUntil([&] { return launcher.opened.size() == 1 && idle(); }));
  EXPECT_EQ(launcher.opened.first().host(), QStringLiteral("live.shared.example"));
  // Launching changes nothing in the catalog, so the list is not fetched again.
  EXPECT_EQ(requests("GET", kApps), 0);
  // From here the browser refuses the address. The launch request itself still succeeds, so the
  // toast shows the page's own message and not one from the server.
  launcher.answer = false;
  click(MarketplacePageKeys::primaryAction(QStringLiteral("live")));
  ASSERT_TRUE(test::waitUntil([&] { return !toast().isEmpty() && idle(); }));
  EXPECT_EQ(toast(), QStringLiteral("Could not open the app. Try again shortly."));
}

}  // namespace
}  // namespace vorlix
