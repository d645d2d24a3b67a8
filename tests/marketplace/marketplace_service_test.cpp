// The marketplace service against the stand-in platform, signed in as the demo account with
// its seeded marketplace.
#include <gtest/gtest.h>

#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/json/json_number_text.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/marketplace/marketplace_service.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/marketplace_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;

class MarketplaceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here ends SetUp early and gtest skips the test body, yet TearDown still
    // runs. The auth pointer may then still be null.
    ASSERT_TRUE(platform.start());
    test::StandInAccount& demo = platform.state().seedDemoAccount();
    orgId = platform.state().personalOrganizationOf(demo.id)->id;
    test::seedDemoMarketplace(platform.state(), orgId);

    SupabaseAuthService::Platform facilities;
    // The session keeps using this store through a plain pointer, so authPreferences is a fixture
    // member declared before auth and is destroyed after it.
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*auth, config());
    // Session and client refer to each other: the client is built from the session, then handed
    // back to it. This link is made before initialize and sign-in, so the session has its client
    // for the steps that follow.
    auth->setApiClient(api.get());
    // Consent is granted at once; each call records how many requests had arrived by then.
    api->setOnAiSharingConsent([this]() -> QCoro::Task<void> {
      // The log is emptied at the end of SetUp, so a recorded 0 means consent was asked before the
      // test's first request reached the server.
      consentAsked.push_back(static_cast<int>(platform.server().requests().size()));
      co_return;
    });
    service = std::make_unique<MarketplaceService>(*api);
    // The session steps build on one another: initialise, sign in, load the profile, then select
    // the organisation whose id the requests must carry in x-org-id.
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                         QString::fromLatin1(test::kDemoPassword)));
    test::await(auth->loadProfile());
    test::await(auth->switchOrg(orgId));
    // Sign-in and profile traffic is dropped here, so tests can compare request counts and
    // positions as if the log began with their own first call.
    platform.server().clearRequests();
  }

  void TearDown() override {
    // The service works through the client by reference, so it goes first. The client is still
    // alive when the session is disposed.
    service.reset();
    if (auth) auth->dispose();
  }

  AppConfig config() const {
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), platform.baseUrl(),
                     platform.baseUrl().toString(), platform.anonKey(), QStringLiteral("drevik-dev"),
                     QStringLiteral("com.vorlix.test"), QString(), AndroidDistributionChannel::generic, false);
  }

  // Both accessors return references into the running server's state, so a change made through
  // them shows in the next reply.
  test::StandInMarketplace& market() { return platform.state().feature<test::StandInMarketplace>(); }
  test::StandInMarketplaceOrganization& org() { return market().organization(orgId); }
  // The result is null when no matching request has arrived, so callers assert on the pointer
  // before reading a header or body.
  const StandInRequest* last(const char* method, const QString& path) {
    return platform.server().lastRequest(method, path);
  }
  // Sets a fixed reply for a route. Calling it again for the same route replaces the earlier
  // reply, which lets one test walk through many reply shapes. The pattern may hold a placeholder
  // such as {specId}.
  void answer(const char* method, const QString& pattern, const StandInReply& reply) {
    platform.server().reply(method, pattern, reply);
  }
  // Fetches the catalog anew on each call, so the result shows the server's state after the
  // preceding write. It also adds a GET to the request log, which matters to a test that counts
  // requests or reads the last one.
  std::optional<MarketplaceApp> appNamed(const QString& slug) {
    for (const MarketplaceApp& app : test::await(service->loadApps())) {
      if (app.slug == slug) return app;
    }
    return std::nullopt;
  }

  // The ApiRequestException the task fails with; its message is "no failure" when it does not.
  template <typename T>
  ApiRequestException failureOf(QCoro::Task<T> task) {
    try {
      // The task is moved because QCoro tasks cannot be copied. An exception of an unrelated type
      // is not caught here and fails the test through gtest.
      test::await(std::move(task));
    } catch (const ApiRequestException& error) {
      return error;
    }
    // A sentinel instead of an assertion: the caller's comparison of message or status then fails
    // and prints "no failure" at the caller's own line.
    return ApiRequestException(QStringLiteral("no failure"));
  }

  // Declared first and so destroyed last: the server outlives the client and the session that talk
  // to it.
  test::StandInPlatform platform;
  QString orgId;
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<MarketplaceService> service;
  std::vector<int> consentAsked;
};

// ---- lists ------------------------------------------------------------------------------------

TEST_F(MarketplaceServiceTest, LoadsTheSeededCatalogInEveryState) {
  const QList<MarketplaceApp> apps = test::await(service->loadApps());
  // Fatal on purpose, since fixed positions up to apps[9] are read further down.
  ASSERT_EQ(apps.size(), 10);
  const StandInRequest* sent = last("GET", QStringLiteral("/api/marketplace/apps"));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(QString::fromUtf8(sent->header("x-org-id")), orgId);
  // Loading the list is a plain read and asks for no consent.
  EXPECT_TRUE(consentAsked.empty());

  // Tells two kinds of absence apart. An app without a private part gives nullopt quietly, while a
  // slug missing from the list also records a failure. Without that, a lost "ap-banana-slides"
  // would pass as the expected nullopt.
  const auto status = [&](const char* slug) {
    for (const MarketplaceApp& app : apps) {
      if (app.slug == QLatin1String(slug)) {
        return app.privateApp ? std::optional<MarketplacePrivateAppStatus>(app.privateApp->status) : std::nullopt;
      }
    }
    ADD_FAILURE() << slug;
    return std::optional<MarketplacePrivateAppStatus>();
  };
  EXPECT_EQ(status("ap-banana-slides"), std::nullopt);
  EXPECT_EQ(status("next-ai-draw-io"), MarketplacePrivateAppStatus::notStarted);
  EXPECT_EQ(status("ap-luma-ray"), MarketplacePrivateAppStatus::notStarted);
  EXPECT_EQ(status("moneyprinterturbo"), MarketplacePrivateAppStatus::provisioning);
  EXPECT_EQ(status("doc-summarizer"), MarketplacePrivateAppStatus::ready);
  EXPECT_EQ(status("meeting-notes"), MarketplacePrivateAppStatus::paused);
  EXPECT_EQ(status("code-review-bot"), MarketplacePrivateAppStatus::failed);

  // A reference into apps, read again in the slot loop at the end, so the list must stay unchanged
  // until then.
  const MarketplaceApp& drawIo = apps[1];
  // The price is compared as text, so a whole number must read "12" and not "12.0".
  EXPECT_EQ(jsonNumberText(*drawIo.privateApp->activationPriceCredits), "12");
  ASSERT_TRUE(drawIo.modelConfig);
  ASSERT_EQ(drawIo.modelConfig->modelSlots.size(), 2);
  EXPECT_EQ(apps[2].privateApp->access.reason, "coming_soon");
  EXPECT_TRUE(apps[4].privateApp->updateAvailable);
  EXPECT_EQ(apps[4].localizedDisplayName("zh"), "文档摘要");
  EXPECT_TRUE(apps[7].isSubscribed());
  EXPECT_EQ(apps[7].kind, MarketplaceAppKind::sharedApp);
  EXPECT_FALSE(apps[8].isSubscribed());
  EXPECT_TRUE(apps[9].publisherSelf);
  // The prefix "/images/solid/" is 14 characters long. Only the folder is checked, so the image's
  // file name may change.
  EXPECT_EQ(apps[0].cardImageUrl()->left(14), "/images/solid/");
  ASSERT_TRUE(apps[0].promotionRating());
  EXPECT_EQ(apps[0].promotionRating()->stars, 5);

  // The seeded models fill both of the diagram app's slots.
  const QList<MarketplaceRuntimeModel> models = test::await(service->loadRuntimeModels());
  // A slot that no seeded model supports would leave the install flow nothing to offer, so each
  // slot must find at least one. The trace names the slot's env when it does not.
  for (const MarketplaceModelSlot& slot : drawIo.modelConfig->modelSlots) {
    QStringList fitting;
    for (const MarketplaceRuntimeModel& model : models) {
      if (model.supports(slot)) fitting << model.name;
    }
    SCOPED_TRACE(slot.env.toStdString());
    EXPECT_GE(fitting.size(), 1);
  }
}

TEST_F(MarketplaceServiceTest, ListRepliesOfEveryShape) {
  const QString apps = QStringLiteral("/api/marketplace/apps");
  // Five elements, of which the two objects are apps. The string, the null and the number are
  // skipped without failing the whole list, and the order is kept, so mixed[1] is "b".
  answer("GET", apps, StandInReply::json(StandInJson::array({{{"slug", "a"}}, "text", nullptr, 3, {{"slug", "b"}}})));
  const QList<MarketplaceApp> mixed = test::await(service->loadApps());
  ASSERT_EQ(mixed.size(), 2);
  EXPECT_EQ(mixed[1].slug, "b");
  answer("GET", apps, StandInReply::empty(204));
  EXPECT_TRUE(test::await(service->loadApps()).isEmpty());
  // The app list must be a bare array. Wrapping it in an object is an error here, whereas the
  // model list below accepts a wrapper under "models".
  answer("GET", apps, StandInReply::json({{"apps", StandInJson::array()}}));
  EXPECT_EQ(failureOf(service->loadApps()).message(), "Request failed");

  // Models: a list, or an object holding one; nameless models are dropped.
  const QString models = QStringLiteral("/api/models");
  // One of the four entries survives: "m1". The second has an empty name, the third has a display
  // name but no name, and the fourth is not an object. The type "text" is read back as "chat".
  const StandInJson list = StandInJson::array({{{"name", "m1"}, {"model_type", "text"}}, {{"name", ""}}, {{"display_name", "x"}}, "m2"});
  answer("GET", models, StandInReply::json(list));
  QList<MarketplaceRuntimeModel> read = test::await(service->loadRuntimeModels());
  ASSERT_EQ(read.size(), 1);
  EXPECT_EQ(read[0].modelType, "chat");
  answer("GET", models, StandInReply::json({{"models", list}}));
  EXPECT_EQ(test::await(service->loadRuntimeModels()).size(), 1);
  // Three shapes that must fail instead of reading as an empty list: the list under another key, a
  // string under "models", and a bare string.
  for (const StandInJson& shape : {StandInJson{{"data", list}}, StandInJson{{"models", "m1"}}, StandInJson("m1")}) {
    SCOPED_TRACE(shape.dump());
    answer("GET", models, StandInReply::json(shape));
    EXPECT_EQ(failureOf(service->loadRuntimeModels()).message(), "Request failed");
  }
}

// ---- private apps -----------------------------------------------------------------------------

TEST_F(MarketplaceServiceTest, ParametersAreOnePathComponent) {
  // A copy, so the seeded app at index 4 stays as it was. Its new slug and id contain characters
  // that have a meaning in a URL and would change the route if sent unescaped.
  StandInJson app = org().apps[4];
  app["slug"] = "tools/x y";
  app["private_app"]["app_spec_id"] = "pa/?#1";
  org().apps.push_back(app);

  const QUrl launched = test::await(service->launchPrivateApp(QStringLiteral("tools/x y")));
  EXPECT_EQ(launched.scheme(), "https");
  // Guards the back() calls below, which are undefined on an empty log.
  ASSERT_FALSE(platform.server().requests().empty());
  EXPECT_EQ(platform.server().requests().back().rawPath, "/api/marketplace/apps/tools%2Fx%20y/private-app/launch");

  // The slash, question mark and hash become %2F, %3F and %23. Left as they are, they would add a
  // path segment, start a query and start a fragment. The raw path is compared because a decoded
  // one would hide the difference.
  test::await(service->updatePrivateApp(QStringLiteral("pa/?#1"), QStringLiteral("pause")));
  EXPECT_EQ(platform.server().requests().back().rawPath, "/api/app-platform/marketplace/pa%2F%3F%231/install");
  test::await(service->loadSharedAppUsage(QStringLiteral("shared-translate")));
  EXPECT_EQ(platform.server().requests().back().rawPath, "/api/marketplace/shared-apps/shared-translate/usage");
  // These characters stay unescaped in a path component. No such app exists, so the call ends in
  // 404, but the request is still logged and its path can be checked.
  EXPECT_EQ(failureOf(service->loadSharedAppUsage(QStringLiteral("!~*'()"))).statusCode(), 404);
  EXPECT_EQ(platform.server().requests().back().rawPath, "/api/marketplace/shared-apps/!~*'()/usage");
}

TEST_F(MarketplaceServiceTest, PurchaseProvisionsThenLaunchesAfterTheStartingReplies) {
  // The server answers this many launches with "starting" before it lets one through, which
  // matches the loop of two below.
  market().startingLaunches = 2;
  const QString slug = QStringLiteral("next-ai-draw-io");
  test::await(service->installPrivateApp(slug, {{QStringLiteral("DRAW_MODEL"), QStringLiteral("qwen-vl-max")},
                                                {QStringLiteral("ILLUSTRATION_MODEL"), QStringLiteral("qwen-image")}}));
  const StandInRequest* sent = last("POST", QStringLiteral("/api/marketplace/apps/next-ai-draw-io/private-app/purchase"));
  ASSERT_NE(sent, nullptr);
  // The body is compared byte for byte, so key order and the absence of spaces are part of the
  // check. The keys are the slots' env names.
  EXPECT_EQ(sent->body, R"({"runtime_models":{"DRAW_MODEL":"qwen-vl-max","ILLUSTRATION_MODEL":"qwen-image"}})");
  // The install call returns while the app is still being set up; it does not wait for the app to
  // become ready.
  EXPECT_EQ(appNamed(slug)->privateApp->status, MarketplacePrivateAppStatus::provisioning);

  // The service passes each starting reply on as a 409 and does not retry by itself. The code in
  // the payload's "error" field is what lets a caller recognise the case and try again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ApiRequestException starting = failureOf(service->launchPrivateApp(slug));
    EXPECT_EQ(starting.statusCode(), 409);
    EXPECT_EQ(starting.payload().value("error", ""), "app_platform_app_starting");
  }
  const QUrl url = test::await(service->launchPrivateApp(slug));
  EXPECT_EQ(url.toString(), "https://next-ai-draw-io.apps.vorlix-standin.invalid/");
  // Read again after the launch, because the launch that succeeds is also what turns the server's
  // status to ready.
  const MarketplaceApp ready = *appNamed(slug);
  EXPECT_EQ(ready.privateApp->status, MarketplacePrivateAppStatus::ready);
  EXPECT_TRUE(ready.isRunning());

  // Without choices the body is the empty object.
  test::await(service->uninstallPrivateApp(*ready.privateApp->appSpecId));
  // A second purchase of the same app. The check below reads the latest matching request, so it
  // sees this body and not the one with the two models.
  test::await(service->installPrivateApp(slug));
  EXPECT_EQ(last("POST", QStringLiteral("/api/marketplace/apps/next-ai-draw-io/private-app/purchase"))->body, "{}");
}

TEST_F(MarketplaceServiceTest, UpdateBodiesAndTheirEffects) {
  const QString appId = QStringLiteral("pa-doc-summarizer");
  const QString path = QStringLiteral("/api/app-platform/marketplace/pa-doc-summarizer/install");
  // One update call: the action, the flag for the one action that has it, and the exact body
  // expected. A missing flag must leave the "enabled" key out altogether.
  struct Row {
    const char* action;
    std::optional<bool> enabled;
    const char* body;
  };
  // The rows run against one app and its state carries over, so their order matters: resume needs
  // the pause before it, and the last row turns back on what the first turned off.
  const Row rows[] = {
      {"set_auto_pause", false, R"({"action":"set_auto_pause","enabled":false})"},
      {"upgrade", std::nullopt, R"({"action":"upgrade"})"},
      {"pause", std::nullopt, R"({"action":"pause"})"},
      {"resume", std::nullopt, R"({"action":"resume"})"},
      {"set_auto_pause", true, R"({"action":"set_auto_pause","enabled":true})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    test::await(service->updatePrivateApp(appId, QString::fromLatin1(row.action), row.enabled));
    const StandInRequest* sent = last("PATCH", path);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->body, row.body);
    const MarketplaceApp app = *appNamed(QStringLiteral("doc-summarizer"));
    // The actions are C strings, so they are wrapped to compare their text and not their
    // addresses.
    if (QLatin1String(row.action) == QLatin1String("set_auto_pause")) {
      EXPECT_EQ(app.privateApp->autoPauseEnabled, *row.enabled);
    } else if (QLatin1String(row.action) == QLatin1String("upgrade")) {
      EXPECT_FALSE(app.privateApp->updateAvailable);
    } else if (QLatin1String(row.action) == QLatin1String("pause")) {
      EXPECT_EQ(app.installStatus, MarketplaceInstallStatus::paused);
      EXPECT_EQ(app.privateApp->status, MarketplacePrivateAppStatus::paused);
    } else {
      // Of the actions in the table, resume alone reaches this branch.
      EXPECT_EQ(app.installStatus, MarketplaceInstallStatus::running);
    }
  }
  test::await(service->uninstallPrivateApp(appId));
  const StandInRequest* removed = last("DELETE", path);
  ASSERT_NE(removed, nullptr);
  EXPECT_TRUE(removed->body.isEmpty());
  // An uninstalled app stays in the catalog. It returns to notStarted and is marked as free to
  // install again.
  const MarketplaceApp gone = *appNamed(QStringLiteral("doc-summarizer"));
  EXPECT_EQ(gone.privateApp->status, MarketplacePrivateAppStatus::notStarted);
  EXPECT_TRUE(gone.privateApp->reinstallFree);
}

TEST_F(MarketplaceServiceTest, MarketplacePostsWaitForConsentAndAppPlatformWritesDoNot) {
  test::await(service->installPrivateApp(QStringLiteral("next-ai-draw-io")));
  ASSERT_EQ(consentAsked.size(), 1u);
  EXPECT_EQ(consentAsked[0], 0);  // asked before the purchase was sent
  // One request in total: asking for consent sends nothing of its own.
  EXPECT_EQ(platform.server().requests().size(), 1u);

  // A PATCH, two DELETEs and a GET. None of them asks, so the count stays at 1.
  test::await(service->updatePrivateApp(QStringLiteral("pa-doc-summarizer"), QStringLiteral("pause")));
  test::await(service->uninstallPrivateApp(QStringLiteral("pa-meeting-notes")));
  test::await(service->loadSharedAppUsage(QStringLiteral("shared-translate")));
  test::await(service->unsubscribe(QStringLiteral("shared-translate")));
  EXPECT_EQ(consentAsked.size(), 1u);

  // Three POSTs, one question each, bring the count from 1 to 4. The subscription comes first
  // because launching a shared app without one is refused with 403.
  test::await(service->subscribe(QStringLiteral("shared-upscaler")));
  test::await(service->rotateSharedAppKey());
  test::await(service->launchSharedApp(QStringLiteral("shared-upscaler")));
  EXPECT_EQ(consentAsked.size(), 4u);
}

TEST_F(MarketplaceServiceTest, LaunchAddressMustBeHttpsWithAHost) {
  const QString route = QStringLiteral("/api/marketplace/shared-apps/{specId}/launch");
  struct Row {
    StandInJson reply;
    const char* expected;  // the address, or empty for the failure
  };
  // The first usable string wins: launch_url, then url when launch_url is empty or not a string.
  // The failing rows cover another scheme, a missing host, an invalid host, a value that is not a
  // string, an empty object and an array.
  const Row rows[] = {
      {{{"launch_url", "https://a.example/x"}, {"url", "https://b.example/"}}, "https://a.example/x"},
      {{{"launch_url", ""}, {"url", "https://b.example/y"}}, "https://b.example/y"},
      {{{"launch_url", 5}, {"url", "https://b.example/y"}}, "https://b.example/y"},
      {{{"url", "ftp://h/x"}}, ""},
      {{{"url", "http://h/x"}}, ""},
      {{{"url", "https:///x"}}, ""},
      {{{"url", "https://h x/"}}, ""},
      {{{"url", 7}}, ""},
      {StandInJson::object(), ""},
      {StandInJson::array({"https://a.example/"}), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply.dump());
    answer("POST", route, StandInReply::json(row.reply));
    if (*row.expected) {
      EXPECT_EQ(test::await(service->launchSharedApp(QStringLiteral("shared-translate"))).toString(), row.expected);
    } else {
      const ApiRequestException failure = failureOf(service->launchSharedApp(QStringLiteral("shared-translate")));
      EXPECT_EQ(failure.message(), "App launch URL was not returned");
      // The server did answer, so the failure comes from reading the reply: it has neither a
      // status code nor a transport cause.
      EXPECT_FALSE(failure.statusCode());
      EXPECT_FALSE(failure.cause());
    }
  }
  answer("POST", route, StandInReply::empty(204));
  EXPECT_EQ(failureOf(service->launchSharedApp(QStringLiteral("shared-translate"))).message(),
            "App launch URL was not returned");
}

// ---- shared apps ------------------------------------------------------------------------------

TEST_F(MarketplaceServiceTest, SubscriptionsAndRotationHandOutFreshKeys) {
  const MarketplaceSubscriptionResult first = test::await(service->subscribe(QStringLiteral("shared-upscaler")));
  ASSERT_TRUE(first.apiKey);
  EXPECT_TRUE(appNamed(QStringLiteral("image-upscaler"))->isSubscribed());
  const QString rotated = test::await(service->rotateSharedAppKey());
  EXPECT_FALSE(rotated.isEmpty());
  // Rotation must replace the key and not repeat the one from the subscription. Subscribing again
  // hands out a third.
  EXPECT_NE(rotated, *first.apiKey);
  const MarketplaceSubscriptionResult again = test::await(service->subscribe(QStringLiteral("shared-upscaler")));
  EXPECT_NE(again.apiKey, first.apiKey);
  EXPECT_NE(again.apiKey, rotated);

  test::await(service->unsubscribe(QStringLiteral("shared-upscaler")));
  EXPECT_FALSE(appNamed(QStringLiteral("image-upscaler"))->isSubscribed());
  EXPECT_EQ(failureOf(service->launchSharedApp(QStringLiteral("shared-upscaler"))).statusCode(), 403);
  // The organisation's own app opens without a subscription.
  EXPECT_EQ(test::await(service->launchSharedApp(QStringLiteral("shared-faq"))).host(), "faq.apps.vorlix-standin.invalid");

  const MarketplaceSharedAppUsage usage = test::await(service->loadSharedAppUsage(QStringLiteral("shared-translate")));
  EXPECT_EQ(jsonNumberText(usage.freeUnitsUsedPeriod) + " / " + jsonNumberText(usage.freeQuota), "3 / 100");
  EXPECT_EQ(usage.callCountPeriod, 3);

  const QString subscribeRoute = QStringLiteral("/api/marketplace/shared-apps/{specId}/subscribe");
  // A subscription reply without a key, or without a body, still counts as success and leaves
  // apiKey unset. Rotation below treats the same lack as an error, since the key is its whole
  // result.
  answer("POST", subscribeRoute, StandInReply::json({{"subscription_status", "active"}}));
  EXPECT_FALSE(test::await(service->subscribe(QStringLiteral("shared-upscaler"))).apiKey);
  answer("POST", subscribeRoute, StandInReply::empty(204));
  EXPECT_FALSE(test::await(service->subscribe(QStringLiteral("shared-upscaler"))).apiKey);

  const QString rotate = QStringLiteral("/api/marketplace/shared-apps/keys/rotate");
  answer("POST", rotate, StandInReply::json({{"api_key", " padded "}}));
  // The key is handed on exactly as received; trimming the spaces would alter it.
  EXPECT_EQ(test::await(service->rotateSharedAppKey()), " padded ");
  for (const StandInJson& reply : {StandInJson{{"api_key", ""}}, StandInJson{{"api_key", 5}}, StandInJson::object()}) {
    SCOPED_TRACE(reply.dump());
    answer("POST", rotate, StandInReply::json(reply));
    const ApiRequestException failure = failureOf(service->rotateSharedAppKey());
    EXPECT_EQ(failure.message(), "Shared app key was not returned");
    EXPECT_FALSE(failure.statusCode());
  }
}

TEST_F(MarketplaceServiceTest, FailuresReachTheCallerUnchanged) {
  platform.server().injectFault("POST", QStringLiteral("/api/marketplace/shared-apps/{specId}/launch"),
                                test::StandInFault::httpError(402, {{"error", "insufficient_credits"}}));
  // A 402 arrives as its own exception type, so callers can tell a lack of credits from other
  // failures.
  EXPECT_THROW(test::await(service->launchSharedApp(QStringLiteral("shared-translate"))), ApiInsufficientCreditsException);
  platform.server().injectFault("PATCH", QStringLiteral("/api/app-platform/marketplace/{id}/install"),
                                test::StandInFault::httpError(500, {{"error", {{"message", "Deploy failed"}}}}));
  const ApiRequestException failure = failureOf(service->updatePrivateApp(QStringLiteral("pa-doc-summarizer"),
                                                                          QStringLiteral("pause")));
  // The message is taken from inside the nested "error" object.
  EXPECT_EQ(failure.message(), "Deploy failed");
  EXPECT_EQ(failure.statusCode(), 500);
  // One request shows that a failed write is not repeated.
  EXPECT_EQ(platform.server().countOf("PATCH", QStringLiteral("/api/app-platform/marketplace/pa-doc-summarizer/install")), 1);
}

// ---- desktop catalog --------------------------------------------------------------------------

TEST_F(MarketplaceServiceTest, DesktopCatalogKeepsWellFormedPrograms) {
  // Neither this entry nor the bare string after it appears in the result. Having no packages is
  // not enough to be dropped: programs[2] has none either, but it names a releases address and is
  // kept.
  org().desktopApps.push_back({{"id", "broken"}, {"name", "Broken"}, {"packages", StandInJson::array()}});
  org().desktopApps.push_back("not a program");
  const QList<DesktopCatalogApp> programs = test::await(service->loadDesktopApps());
  ASSERT_EQ(programs.size(), 3);
  EXPECT_EQ(programs[0].id(), "vorlix-studio");
  EXPECT_EQ(programs[0].packages().size(), 3);
  for (const DesktopInstaller& package : programs[0].packages()) EXPECT_TRUE(package.canInstall());
  const QList<DesktopRelease> releases = programs[0].releasesFor(QStringLiteral("windows"));
  ASSERT_EQ(releases.size(), 2);
  EXPECT_EQ(releases[0].installers().size(), 2);  // the source archive is no release download
  EXPECT_TRUE(programs[1].releasesFor(QStringLiteral("windows")).isEmpty());
  EXPECT_TRUE(programs[2].packages().isEmpty());
  EXPECT_EQ(programs[2].githubReleasesUrl(), "https://github.com/vorlix/cli-tools/releases");

  const DesktopDevice arm{QStringLiteral("windows"), QStringLiteral("arm64"), QStringLiteral("10.0.22631")};
  // The device's platform and architecture pick the package. The second program offers nothing for
  // this device and yields an empty result.
  EXPECT_EQ(programs[0].packageFor(arm)->id(), "studio-win-arm64");
  EXPECT_FALSE(programs[1].packageFor(arm));

  // The address is asked for by package id, not by program id.
  const QUrl url = test::await(service->desktopInstallerUrl(QStringLiteral("studio-win-x64")));
  EXPECT_EQ(url.toString(), "https://downloads.vorlix-standin.invalid/installers/vorlix-studio/VorlixStudio-1.4.0-x64.msi");
  EXPECT_EQ(failureOf(service->desktopInstallerUrl(QStringLiteral("unknown"))).statusCode(), 404);
  EXPECT_TRUE(consentAsked.empty());
}

TEST_F(MarketplaceServiceTest, CancelledInstallerAddressRequestFailsAsACancellation) {
  const QString path = QStringLiteral("/api/desktop-apps/studio-win-x64/download");
  // The stalled route accepts the request and never answers, so the call is still open when the
  // token is cancelled.
  platform.server().injectFault("GET", QStringLiteral("/api/desktop-apps/{id}/download"), test::StandInFault::stall());
  CancelToken token;
  // A QCoro task starts running when it is created, so the request goes out before anything awaits
  // it.
  QCoro::Task<QUrl> pending = service->desktopInstallerUrl(QStringLiteral("studio-win-x64"), token);
  // Cancelling only after the request has arrived tests a call in flight, not one stopped before
  // sending.
  ASSERT_TRUE(platform.server().waitForRequests("GET", path));
  token.cancel();
  const ApiRequestException failure = failureOf(std::move(pending));
  EXPECT_TRUE(failure.isCancellation()) << failure.message().toStdString();
  EXPECT_FALSE(failure.statusCode());
  EXPECT_EQ(platform.server().countOf("GET", path), 1);  // never sent again
}

TEST_F(MarketplaceServiceTest, DesktopRequestsGiveUpAfterTheirReceiveTimeOut) {
  // A second service on the same client with a short limit, so the test need not sit out the
  // default one.
  MarketplaceService quick(*api, 150);
  platform.server().injectFault("GET", QStringLiteral("/api/desktop-apps"), test::StandInFault::stall());
  const ApiRequestException failure = failureOf(quick.loadDesktopApps());
  EXPECT_EQ(failure.message(), "Connection timed out");
  // Unlike a reply that cannot be used, a time-out keeps its transport cause, and the kind tells
  // it apart from other connection failures.
  ASSERT_TRUE(failure.cause());
  EXPECT_EQ(failure.cause()->kind(), TransportFailureKind::receiveTimeout);
}

}  // namespace
}  // namespace vorlix
