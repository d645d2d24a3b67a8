#include "app/core/auth/auth_session_controller.h"

#include "app/core/net/api_client.h"
#include "app/core/auth/desktop_auth_storage.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/platform/system/incoming_links.h"
#include "app/platform/system/keychain_secure_store.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/preferences.h"
#include "tests/support/refusing_port.h"
#include "tests/support/diagnostic_capture.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_helpers.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vorlix {
namespace {

using namespace std::chrono_literals;
using test::kDemoEmail;
using test::kDemoPassword;
using test::StandInFault;
using test::StandInReply;

// The preference that carries the current organisation from one run to the next. Tests write it to
// plant a stale value and read it to see what was stored; sign-out removes it.
const QString kOrgKey = QStringLiteral("auth.current_org_id");

using LogLines = test::DiagnosticCapture;

// Waits short enough for tests to sit through. Later checks depend on these values: the 150 ms
// limit appears in an expected log line, and the three retry delays mean at most four profile
// loads, the first one and three retries.
AuthSessionTimings shortTimings() {
  AuthSessionTimings timings;
  timings.initialProfileTimeout = 150ms;
  timings.sessionRefreshTimeout = 3s;
  timings.requestTimeout = 3s;
  timings.profileRetryDelays = {40ms, 80ms, 120ms};
  return timings;
}

// One run of the app: the controller and the API client a fresh process makes, over the
// keyring and preferences that outlive it.
struct SessionRun {
  // The client is built on the controller, and the controller is then handed the client, so they
  // must be made in this order. The signal is connected last: notifications and loadStarts cover
  // only what happens after construction.
  SessionRun(const AppConfig& config, SecureStore* secure, Preferences& preferences, AuthSessionTimings timings) {
    SupabaseAuthService::Platform platform;
    platform.secureStore = secure;
    platform.preferences = &preferences;
    platform.incomingLinks = &links;
    platform.channels = &channels;
    platform.urlLauncher = &launcher;
    platform.network = &network;
    platform.timing.requestTimeout = 5s;
    controller = std::make_unique<AuthSessionController>(config, platform, std::move(timings));
    ApiClientTimings apiTimings;
    apiTimings.connectTimeoutMs = 3000;
    // Kept below the controller's retry delays, because the gaps measured between profile loads
    // include the time the client itself spends on a failed one.
    apiTimings.connectionRetryDelayMs = 10;
    api = std::make_unique<ApiClient>(*controller, config, nullptr, apiTimings);
    controller->setApiClient(api.get());
    clock.start();
    QObject::connect(controller.get(), &AuthSessionController::changed, controller.get(), [this] {
      ++notifications;
      const bool loading = controller->isProfileLoading();
      // Only the step from idle to loading is recorded. The signal can come several times during
      // one load, and wasLoading keeps those from adding further entries.
      if (loading && !wasLoading) loadStarts.push_back(clock.elapsed());
      wasLoading = loading;
    });
  }

  // A rejected sign-in throws out of here, which the wrong-password test relies on.
  void signIn(const QString& email = kDemoEmail, const QString& password = kDemoPassword) {
    test::await(controller->signInWithPassword(std::nullopt, email, password));
  }

  // The controller is given pointers to these four. Members are destroyed in reverse order, so
  // declaring them before the controller keeps them alive until it is gone.
  IncomingLinks links;
  MethodChannelRegistry channels;
  test::RecordingUrlLauncher launcher;
  QNetworkAccessManager network;
  std::unique_ptr<AuthSessionController> controller;  // before the client, which uses it
  std::unique_ptr<ApiClient> api;
  QElapsedTimer clock;
  int notifications = 0;
  bool wasLoading = false;
  std::vector<qint64> loadStarts;  // when each profile load began (ms since the run started)
};

// Each test gets its own server, preferences and keyring, and the runs it starts share them.
class AuthSessionControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    demo = &platform.state().seedDemoAccount();
    demoPersonalOrgId = platform.state().personalOrganizationOf(demo->id)->id;
  }

  AppConfig config(const QUrl& apiBase = {}) const {
    return AppConfig(AppEnvironment::dev, "Vorlix Dev", apiBase.isEmpty() ? platform.baseUrl() : apiBase, authUrl(),
                     platform.anonKey(), "drevik-dev", "ai.vorlix.app", {}, AndroidDistributionChannel::generic,
                     false);
  }
  QString authUrl() const { return platform.baseUrl().toString(); }
  // Built from the same auth URL that config() hands to the controller, so it names the keyring
  // entry the controller itself reads and writes.
  QString storageKey() const { return DesktopAuthStorage::storageKeyFor(authUrl()); }

  // A fresh process: initialized, with the stored session (if any) restored.
  std::unique_ptr<SessionRun> start(AuthSessionTimings timings = shortTimings(), SecureStore* secure = nullptr,
                                    const QUrl& apiBase = {}) {
    // Without a store of its own the run uses the fixture's keyring. Preferences are shared in
    // either case, so a later start() finds what an earlier run left.
    auto run = std::make_unique<SessionRun>(config(apiBase), secure ? secure : &keyring, preferences, std::move(timings));
    // A failing initialize() throws from here and the run is lost with it. Tests that need the run
    // afterwards, or want to time this call, build a SessionRun themselves.
    test::await(run->controller->initialize());
    return run;
  }

  // A team organisation the demo user also belongs to, with a plan of its own.
  QString addTeamWithPlan(bool active) {
    test::StandInOrganization& team = platform.state().addOrganization("Team", "team", "team");
    platform.state().addMembership(demo->id, team.id, "member");
    test::StandInPlan plan;
    plan.orgId = team.id;
    plan.marketingName = "Team Plan";
    // Chat is the one menu left open, so a test can recognise this plan by menu.image being closed
    // while menu.chat is open.
    plan.menus = test::StandInPlan::allMenus(false);
    plan.menus["menu.chat"] = true;
    plan.hasActiveSubscription = active;
    platform.state().setPlan(plan);
    return team.id;
  }

  // Password sign-ins post to the same path, so the grant_type in the query is what tells a
  // refresh from a sign-in.
  int refreshGrants() {
    int n = 0;
    for (const auto& r : platform.server().requestsTo("POST", "/auth/v1/token")) {
      n += r.queryValue("grant_type") == "refresh_token" ? 1 : 0;
    }
    return n;
  }

  // A run is a local of the test body and is destroyed before these members, so the pointers it
  // holds to the keyring and preferences stay valid.
  test::StandInPlatform platform;
  test::StandInAccount* demo = nullptr;
  QString demoPersonalOrgId;
  MemoryPreferences preferences;
  test::MemorySecureStore keyring;
};

// ---- profile and organisations -----------------------------------------------------------

TEST_F(AuthSessionControllerTest, StaleStoredOrganisationFallsBackToPersonalAndIsWrittenBack) {
  const QString teamId = addTeamWithPlan(true);
  // An id that matches no membership. The controller cannot know this before the profile arrives,
  // so it sends the id as it stands in the first request and replaces it once the reply lists the
  // real organisations.
  preferences.setString(kOrgKey, "org-the-user-left");
  auto run = start();
  run->signIn();
  EXPECT_FALSE(run->controller->currentOrgId().has_value());  // the session alone knows no organisation
  test::await(run->controller->loadProfile());

  const test::StandInRequest* sent = platform.server().lastRequest("GET", "/api/auth/profile");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->header("x-org-id"), "org-the-user-left");
  const AuthSessionController& c = *run->controller;
  EXPECT_EQ(c.personalOrgId(), demoPersonalOrgId);
  EXPECT_EQ(c.currentOrgId(), demoPersonalOrgId);
  // The fallback has to reach the preferences as well, or the next run would start from the stale
  // id again.
  EXPECT_EQ(preferences.getString(kOrgKey), demoPersonalOrgId);
  ASSERT_EQ(c.organizations().size(), 2);
  EXPECT_EQ(c.organizations().at(1).orgId, teamId);
  ASSERT_TRUE(c.currentOrg().has_value());
  EXPECT_EQ(c.currentOrg()->organization.accountType, "personal");
  ASSERT_TRUE(c.currentPlan().has_value());
  EXPECT_EQ(c.currentPlan()->orgId, demoPersonalOrgId);
  EXPECT_TRUE(c.hasActiveService());
  EXPECT_TRUE(c.isServiceStateKnown());
  EXPECT_EQ(c.planName(), "Pro");
  EXPECT_TRUE(c.hasMenuAccess("menu.chat"));
  EXPECT_FALSE(c.hasMenuAccess("menu.not-a-menu"));
  // The reply already held a personal organisation, so nothing had to be provisioned.
  EXPECT_EQ(platform.server().countOf("POST", "/api/organizations/provision-personal"), 0);

  // The next load sends the organisation now stored, and a still-valid one is kept.
  test::await(run->controller->switchOrg(teamId));
  EXPECT_EQ(preferences.getString(kOrgKey), teamId);
  test::await(run->controller->loadProfile());
  EXPECT_EQ(platform.server().lastRequest("GET", "/api/auth/profile")->header("x-org-id"), teamId.toUtf8());
  EXPECT_EQ(run->controller->currentOrgId(), teamId);
}

// The new account belongs to no organisation, so the first profile reply has no personal one. The
// controller then posts one provisioning request and loads the profile again, which makes two
// profile requests in all, and the organisation found by the second load becomes current and is
// stored.
TEST_F(AuthSessionControllerTest, WithoutPersonalOrganisationProvisionsOnceAndLoadsOnceMore) {
  platform.state().addAccount("new@vorlix.local", "new-password", "New");
  auto run = start();
  run->signIn("new@vorlix.local", "new-password");
  test::await(run->controller->loadProfile());

  EXPECT_EQ(platform.server().countOf("POST", "/api/organizations/provision-personal"), 1);
  EXPECT_EQ(platform.server().countOf("GET", "/api/auth/profile"), 2);
  ASSERT_TRUE(run->controller->personalOrgId().has_value());
  EXPECT_EQ(run->controller->currentOrgId(), run->controller->personalOrgId());
  EXPECT_EQ(preferences.getString(kOrgKey), run->controller->personalOrgId());
}

// Both profile replies list a personal organisation with an empty id. The first leads to
// provisioning and one reload; the second, no better, must end the matter. Without that limit,
// load and provisioning would go round for as long as the server answers this way.
TEST_F(AuthSessionControllerTest, ProvisioningThatYieldsNoPersonalOrganisationIsNotRepeated) {
  // Organisations without ids count as none.
  platform.server().route("GET", "/api/auth/profile", [](const test::StandInRequest&) {
    return StandInReply::json({{"user", {{"id", "ignored"}}},
                               {"organizations", {{{"org_id", ""}, {"organization", {{"account_type", "personal"}}}}}}});
  });
  auto run = start();
  run->signIn();
  // The id is known only after the sign-in, so the route is set a second time with it.
  const std::optional<QString> signedInId = run->controller->userId();
  // The reply's user replaces the session's; keep the same id so the results still apply.
  platform.server().route("GET", "/api/auth/profile", [signedInId](const test::StandInRequest&) {
    return StandInReply::json({{"user", {{"id", signedInId->toStdString()}, {"avatarUrl", "https://a/b.png"}}},
                               {"organizations", {{{"org_id", ""}, {"organization", {{"account_type", "personal"}}}}}}});
  });
  test::await(run->controller->loadProfile());
  // Leaves time for an unwanted repeat to reach the server before the requests are counted.
  test::pumpEvents(100);

  EXPECT_EQ(platform.server().countOf("POST", "/api/organizations/provision-personal"), 1);
  EXPECT_EQ(platform.server().countOf("GET", "/api/auth/profile"), 2);
  EXPECT_TRUE(run->controller->organizations().isEmpty());
  EXPECT_FALSE(run->controller->currentOrgId().has_value());
  EXPECT_EQ(run->controller->user()->avatarUrl, "https://a/b.png");
}

// A reply without a currentPlan field means that nothing was said about the plan, not that there
// is none. The service state, name and menus known from the first load must therefore stay.
TEST_F(AuthSessionControllerTest, ProfileWithoutPlanDataLeavesThePlanStateAlone) {
  auto run = start();
  run->signIn();
  test::await(run->controller->loadProfile());
  ASSERT_TRUE(run->controller->isServiceStateKnown());
  const std::string personal = demoPersonalOrgId.toStdString();
  platform.server().route("GET", "/api/auth/profile", [this, personal](const test::StandInRequest&) {
    // The user in the reply replaces the session's user, so it has to carry the demo account's own
    // id.
    return StandInReply::json({{"user", {{"id", demo->id.toStdString()}}},
                               {"organizations", {{{"org_id", personal}, {"organization", {{"account_type", "personal"}}}}}}});
  });
  test::await(run->controller->loadProfile());
  EXPECT_TRUE(run->controller->hasActiveService());
  EXPECT_EQ(run->controller->planName(), "Pro");
  EXPECT_TRUE(run->controller->hasMenuAccess("menu.chat"));
}

// Plan snapshots are kept by organisation. Nothing is stored, so the personal organisation becomes
// current, and the team plan in the profile does not fit it; the controller asks once for the
// personal plan. The count still being 1 after the switch shows that the team's snapshot was taken
// from the profile.
TEST_F(AuthSessionControllerTest, ProfilePlanForAnotherOrganisationIsKeptAndTheCurrentOnesIsRequested) {
  const QString teamId = addTeamWithPlan(true);
  auto run = start();
  run->signIn();
  const std::string personal = demoPersonalOrgId.toStdString();
  const std::string team = teamId.toStdString();
  platform.server().route("GET", "/api/auth/profile", [this, personal, team](const test::StandInRequest&) {
    return StandInReply::json(
        {{"user", {{"id", demo->id.toStdString()}}},
         {"organizations",
          {{{"org_id", personal}, {"organization", {{"account_type", "personal"}}}},
           {{"org_id", team}, {"organization", {{"account_type", "team"}}}}}},
         {"currentPlan", {{"orgId", team}, {"planMarketingName", "Team Plan"}, {"hasActiveSubscription", true}}}});
  });
  test::await(run->controller->loadProfile());
  // The personal organisation is current; its plan came from the plan request.
  EXPECT_EQ(platform.server().countOf("GET", "/api/plans/current"), 1);
  EXPECT_EQ(run->controller->currentPlan()->orgId, demoPersonalOrgId);
  EXPECT_EQ(run->controller->planName(), "Pro");
  // The team's snapshot from the profile was kept: switching needs no request.
  test::await(run->controller->switchOrg(teamId));
  EXPECT_EQ(platform.server().countOf("GET", "/api/plans/current"), 1);
  EXPECT_EQ(run->controller->planName(), "Team Plan");
}

TEST_F(AuthSessionControllerTest, ProfileForUserBWhileUserAsRunsGetsItsOwnLoad) {
  test::StandInAccount& b = platform.state().addAccount("b@vorlix.local", "b-password", "Bee");
  test::StandInOrganization& bOrg = platform.state().addOrganization("Bee space", "personal", "bee");
  platform.state().addMembership(b.id, bOrg.id);
  test::StandInPlan bPlan;
  bPlan.orgId = bOrg.id;
  platform.state().setPlan(bPlan);
  auto run = start();
  run->signIn();
  // The delay covers one request. The first user's load is held for 500 ms, while the second
  // user's load is answered straight away and overtakes it.
  platform.server().injectFault("GET", "/api/auth/profile", StandInFault::delay(500, 1));
  // Starts the load without waiting for it and keeps the result, so the test can do other things
  // meanwhile and collect it later.
  const SharedFuture<void> aLoad = SharedFuture<void>::start(run->controller->loadProfile());
  // The first request must have left with the first user's token before the second user signs in,
  // or there would be no outdated reply to drop.
  ASSERT_TRUE(platform.server().waitForRequests("GET", "/api/auth/profile", 1));

  run->signIn("b@vorlix.local", "b-password");
  test::await(run->controller->loadProfile());
  // Two requests show that the second user's load did not join the one already running, as it
  // would have for the same user.
  ASSERT_EQ(platform.server().countOf("GET", "/api/auth/profile"), 2);
  EXPECT_EQ(platform.server().lastRequest("GET", "/api/auth/profile")->bearerToken(), *run->controller->accessToken());
  EXPECT_EQ(run->controller->currentOrgId(), bOrg.id);

  test::await(aLoad.get());  // A's reply arrives now and is dropped
  EXPECT_EQ(run->controller->user()->id, b.id);
  EXPECT_EQ(run->controller->user()->email, "b@vorlix.local");
  ASSERT_EQ(run->controller->organizations().size(), 1);
  EXPECT_EQ(run->controller->organizations().front().orgId, bOrg.id);
  EXPECT_EQ(run->controller->currentOrgId(), bOrg.id);
  // The late reply must not reach the preferences either, since a stored organisation of the first
  // user would be sent with the second user's next load.
  EXPECT_EQ(preferences.getString(kOrgKey), bOrg.id);
}

TEST_F(AuthSessionControllerTest, ConcurrentProfileLoadsForOneUserShareOneRequest) {
  auto run = start();
  run->signIn();
  // Holds the first load open while the second call is made, so that there is a running request to
  // share.
  platform.server().injectFault("GET", "/api/auth/profile", StandInFault::delay(200, 1));
  const SharedFuture<void> first = SharedFuture<void>::start(run->controller->loadProfile());
  const SharedFuture<void> second = SharedFuture<void>::start(run->controller->loadProfile());
  test::await(first.get());
  test::await(second.get());
  EXPECT_EQ(platform.server().countOf("GET", "/api/auth/profile"), 1);
}

// ---- retries ---------------------------------------------------------------------------------

struct RetryCase {
  const char* name;
  int status;  // 0: nothing listens at the API address
  // Includes the first load: 4 is one load and three retries, 1 is a load that is not retried.
  std::size_t expectedLoads;
};

class ProfileRetryTest : public AuthSessionControllerTest, public ::testing::WithParamInterface<RetryCase> {};

// The profile load keeps failing in the same way throughout a case. Start times show how many
// loads there were and how far apart they began, and the log shows what was scheduled.
TEST_P(ProfileRetryTest, RetriesOnlyTransientFailuresAfterEachDelayThenStops) {
  const RetryCase& c = GetParam();
  LogLines log;
  QUrl apiBase = platform.baseUrl();
  // Lives until the end of the test, because the background retries go on connecting to its port.
  const test::RefusingPort refusing;
  if (c.status == 0) apiBase.setPort(refusing.port());
  auto run = start(shortTimings(), nullptr, apiBase);
  run->signIn();
  // Set after the sign-in and without a count, so the retries meet the same status as the first
  // load.
  if (c.status != 0) platform.server().injectFault("GET", "/api/auth/profile", StandInFault::httpError(c.status));

  // The caller gets the first failure at once, even when retries are going to follow.
  EXPECT_THROW(test::await(run->controller->loadProfile()), ApiRequestException);
  ASSERT_TRUE(test::waitUntil([&] { return run->loadStarts.size() >= c.expectedLoads; }, 5000));
  test::pumpEvents(600);  // far longer than the last delay: nothing more comes
  ASSERT_EQ(run->loadStarts.size(), c.expectedLoads) << log.text().toStdString();

  const std::vector<qint64> delays = {40, 80, 120};
  for (std::size_t i = 1; i < run->loadStarts.size(); ++i) {
    const qint64 gap = run->loadStarts[i] - run->loadStarts[i - 1];
    // The gap runs from start to start, so it holds the failed load as well as the delay. A timer
    // may fire slightly early, hence nine tenths as the lower bound: 36 ms for a delay of 40, 72
    // for 80 and 108 for 120.
    EXPECT_GE(gap, delays[i - 1] * 9 / 10) << "retry " << i;
    // The extra second allows for the failed load and a busy machine. The upper bound is only
    // there to catch a retry that hangs.
    EXPECT_LT(gap, delays[i - 1] + 1000) << "retry " << i;
  }
  const int retries = static_cast<int>(c.expectedLoads) - 1;
  EXPECT_EQ(log.count("Profile retry scheduled attempt="), retries);
  if (retries == 3) {
    EXPECT_EQ(log.count("[auth] Profile retry scheduled attempt=3 delayMs=120"), 1);
    // The retries run in the background: their failure is recorded.
    EXPECT_TRUE(run->controller->lastError() != nullptr);
    // Three and not four: the first failure went to the caller of loadProfile(), and only the
    // retries, which have no caller, are logged this way.
    EXPECT_EQ(log.count("Initial profile load failed: ApiRequestException("), 3);
  }
  EXPECT_FALSE(run->controller->isProfileLoading());
}

INSTANTIATE_TEST_SUITE_P(Failures, ProfileRetryTest,
                         ::testing::Values(RetryCase{"ConnectionRefused", 0, 4}, RetryCase{"Status500", 500, 4},
                                           RetryCase{"Status503", 503, 4}, RetryCase{"Status401", 401, 1},
                                           RetryCase{"Status404", 404, 1}, RetryCase{"Status400", 400, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A successful load resets the retry count. The second failure must be scheduled as attempt 1
// after 40 ms; if the count were carried over it would be attempt 2 after 80 ms.
TEST_F(AuthSessionControllerTest, RetriesStartOverAfterASuccessfulLoad) {
  auto run = start();
  run->signIn();
  // One failure only, so the first retry gets a normal reply.
  platform.server().injectFault("GET", "/api/auth/profile", StandInFault::httpError(503, nullptr, 1));
  const std::size_t loadsBefore = run->loadStarts.size();
  EXPECT_THROW(test::await(run->controller->loadProfile()), ApiRequestException);
  // The retry after 40 ms succeeds. The organisation may be known from the sign-in already, so
  // wait for the retry itself to have run and ended.
  ASSERT_TRUE(test::waitUntil([&] {
    // Two more loads than before: the one that failed and its retry. The loading check then waits
    // for that retry to end.
    return run->loadStarts.size() >= loadsBefore + 2 && !run->controller->isProfileLoading() &&
           run->controller->currentOrgId().has_value();
  }, 5000));
  // The retry's success leaves no error behind from the load before it.
  EXPECT_TRUE(run->controller->lastError() == nullptr);
  platform.server().injectFault("GET", "/api/auth/profile", StandInFault::httpError(503, nullptr, 1));
  // Capturing starts here, so the attempt=1 line from the first failure is not counted.
  LogLines log;
  EXPECT_THROW(test::await(run->controller->loadProfile()), ApiRequestException);
  EXPECT_EQ(log.count("Profile retry scheduled attempt=1 delayMs=40"), 1);
}

// Checks the rule by itself, without a server or timers. An HTTP reply is judged by its status, so
// 500 and 599 are retried and 499 is not, though the transport kind is the same for the three.
// Without a status the transport kind decides, and errors of other types are not retried.
TEST(ProfileRetryRule, QualifiesConnectionFailuresTimeOutsAndServerErrorsOnly) {
  using Kind = TransportFailureKind;
  const auto failure = [](Kind kind) { return std::make_shared<TransportFailure>(kind, QStringLiteral("x")); };
  struct Row {
    const char* name;
    // A null pointer stands for no failure, and the rule must answer false for it rather than try
    // to rethrow it.
    std::exception_ptr error;
    bool retried;
  };
  const std::vector<Row> rows = {
      {"connection error", std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(Kind::connectionError))), true},
      {"connect time-out", std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(Kind::connectionTimeout))), true},
      {"send time-out", std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(Kind::sendTimeout))), true},
      {"receive time-out", std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(Kind::receiveTimeout))), true},
      {"500", std::make_exception_ptr(ApiRequestException("x", 500, nullptr, failure(Kind::badResponse))), true},
      {"599", std::make_exception_ptr(ApiRequestException("x", 599, nullptr, failure(Kind::badResponse))), true},
      {"cancellation", std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(Kind::cancel))), false},
      {"bad certificate", std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(Kind::badCertificate))), false},
      {"unknown transport", std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(Kind::unknown))), false},
      {"401", std::make_exception_ptr(ApiLoginRequiredException("x", 401, nullptr, failure(Kind::badResponse))), false},
      {"404", std::make_exception_ptr(ApiRequestException("x", 404, nullptr, failure(Kind::badResponse))), false},
      {"499", std::make_exception_ptr(ApiRequestException("x", 499, nullptr, failure(Kind::badResponse))), false},
      {"service code", std::make_exception_ptr(ApiRequestException("request_scope_changed")), false},
      {"state error", std::make_exception_ptr(StateError("x")), false},
      {"format error", std::make_exception_ptr(FormatException("x")), false},
      {"no error", std::exception_ptr(), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AuthSessionController::isRetryableProfileFailure(row.error), row.retried) << row.name;
  }
}

// ---- session refresh and events ----------------------------------------------------------------

TEST_F(AuthSessionControllerTest, ConcurrentRefreshesMakeOneHostedAuthRefresh) {
  auto run = start();
  run->signIn();
  const QString before = *run->controller->accessToken();
  // Set after the sign-in, which posts to the same path and would use up the one delay. The 200 ms
  // keep the first refresh open until the second call has been made, so both receive the result of
  // one grant.
  platform.server().injectFault("POST", "/auth/v1/token", StandInFault::delay(200, 1));
  const SharedFuture<bool> first = SharedFuture<bool>::start(run->controller->refreshSession());
  const SharedFuture<bool> second = SharedFuture<bool>::start(run->controller->refreshSession());
  EXPECT_TRUE(test::await(first.get()));
  EXPECT_TRUE(test::await(second.get()));
  EXPECT_EQ(refreshGrants(), 1);
  EXPECT_NE(*run->controller->accessToken(), before);
}

// With nobody signed in there is nothing to refresh: the answer is false, without an exception and
// without a request.
TEST_F(AuthSessionControllerTest, RefreshWithoutUserOrTokenAsksNobody) {
  auto run = start();
  EXPECT_FALSE(test::await(run->controller->refreshSession()));
  EXPECT_EQ(refreshGrants(), 0);
}

TEST_F(AuthSessionControllerTest, FailedRefreshGivesFalseAndKeepsTheSession) {
  auto run = start();
  run->signIn();
  LogLines log;
  // One server error, again set after the sign-in so that the refresh is the request it hits.
  platform.server().injectFault("POST", "/auth/v1/token", StandInFault::httpError(500, nullptr, 1));
  // A failed refresh is reported as false and a log line, not as an exception. A server error
  // alone must not sign the user out.
  EXPECT_FALSE(test::await(run->controller->refreshSession()));
  EXPECT_EQ(log.count("[auth] Auth session refresh failed: "), 1);
  EXPECT_TRUE(run->controller->isSignedIn());
}

// A refresh brings a new copy of the user from hosted auth. The avatar that came with the profile
// has to be carried over to it, and the current organisation must not change.
TEST_F(AuthSessionControllerTest, SameUserRefreshKeepsTheProfileAvatarAndName) {
  demo->avatarUrl = "https://cdn.example/avatar.png";
  demo->displayName = "Profile Name";
  auto run = start();
  run->signIn();
  test::await(run->controller->loadProfile());
  ASSERT_EQ(run->controller->user()->avatarUrl, "https://cdn.example/avatar.png");
  const QString orgBefore = *run->controller->currentOrgId();
  EXPECT_TRUE(test::await(run->controller->refreshSession()));
  EXPECT_EQ(run->controller->user()->avatarUrl, "https://cdn.example/avatar.png");
  // The hosted-auth user's own name wins where it has one.
  EXPECT_EQ(run->controller->user()->displayName, "Vorlix Demo");
  EXPECT_EQ(run->controller->currentOrgId(), orgBefore);
}

// ---- plan ---------------------------------------------------------------------------------------

TEST_F(AuthSessionControllerTest, PlanReplyForAnotherOrganisationChangesNothing) {
  auto run = start();
  run->signIn();
  test::await(run->controller->loadProfile());
  // A copy, so the comparison below still holds the old values if the controller replaces its
  // plan.
  const AuthPlanSnapshot before = *run->controller->currentPlan();
  // If this reply were applied to the current organisation it would end the service, rename the
  // plan and close the chat menu, so each of the checks below would notice it.
  platform.server().route("GET", "/api/plans/current", [](const test::StandInRequest&) {
    return StandInReply::json({{"orgId", "org-someone-else"}, {"planMarketingName", "Other"},
                               {"hasActiveSubscription", false}, {"menus", {{"menu.chat", false}}}});
  });
  const int notificationsBefore = run->notifications;
  EXPECT_FALSE(test::await(run->controller->refreshCurrentPlan()));
  // Discarding a reply changes no state, so listeners are not told of anything.
  EXPECT_EQ(run->notifications, notificationsBefore);
  EXPECT_EQ(run->controller->currentPlan()->orgId, before.orgId);
  EXPECT_EQ(run->controller->planName(), "Pro");
  EXPECT_TRUE(run->controller->hasActiveService());
  EXPECT_TRUE(run->controller->hasMenuAccess("menu.chat"));
}

TEST_F(AuthSessionControllerTest, SwitchingOrganisationDuringAPlanLoadDiscardsTheOldReply) {
  // The team has no active subscription. Should the late personal plan be applied after all, it
  // would show as an active service with a plan name.
  const QString teamId = addTeamWithPlan(false);
  auto run = start();
  run->signIn();
  test::await(run->controller->loadProfile());
  ASSERT_EQ(run->controller->currentOrgId(), demoPersonalOrgId);
  platform.server().injectFault("GET", "/api/plans/current", StandInFault::delay(300, 1));
  const SharedFuture<bool> personalPlan = SharedFuture<bool>::start(run->controller->refreshCurrentPlan());
  // The request for the personal plan has to be on its way before the switch, otherwise there
  // would be no old reply to discard.
  ASSERT_TRUE(platform.server().waitForRequests("GET", "/api/plans/current", 1));

  test::await(run->controller->switchOrg(teamId));
  // The team's plan was known from the profile: no request, the state follows at once.
  EXPECT_EQ(platform.server().countOf("GET", "/api/plans/current"), 1);
  EXPECT_EQ(run->controller->currentPlan()->orgId, teamId);
  EXPECT_FALSE(run->controller->hasActiveService());
  EXPECT_TRUE(run->controller->isServiceStateKnown());
  // The team's plan does have a marketing name, but a name is given only while the service is
  // active.
  EXPECT_FALSE(run->controller->planName().has_value());

  // The delayed reply arrives here. Its organisation is no longer the current one, so the refresh
  // answers false and the checks that follow find the team's state untouched.
  EXPECT_FALSE(test::await(personalPlan.get()));
  EXPECT_EQ(run->controller->currentOrgId(), teamId);
  EXPECT_EQ(run->controller->currentPlan()->orgId, teamId);
  EXPECT_FALSE(run->controller->hasActiveService());
  EXPECT_FALSE(run->controller->hasMenuAccess("menu.image"));
  // Menu access follows the plan's menu list, even though the subscription is not active.
  EXPECT_TRUE(run->controller->hasMenuAccess("menu.chat"));
  EXPECT_EQ(preferences.getString(kOrgKey), teamId);
}

TEST_F(AuthSessionControllerTest, SwitchToOrganisationWithoutKnownPlanLoadsItForThatOrganisation) {
  test::StandInOrganization& team = platform.state().addOrganization("Team", "team");
  platform.state().addMembership(demo->id, team.id);
  auto run = start();
  run->signIn();
  test::await(run->controller->loadProfile());
  test::StandInPlan plan;
  plan.orgId = team.id;
  plan.marketingName = "Team Pro";
  plan.hasModelPackageAccess = true;
  // Set after the profile load, so the profile cannot have delivered this plan and the switch has
  // to ask for it.
  platform.state().setPlan(plan);

  const QString unknownId = "org-not-a-membership";
  // An id that is not among the user's organisations is ignored without an exception, and the
  // current organisation stays.
  test::await(run->controller->switchOrg(unknownId));
  EXPECT_EQ(run->controller->currentOrgId(), demoPersonalOrgId);

  test::await(run->controller->switchOrg(team.id));
  const test::StandInRequest* sent = platform.server().lastRequest("GET", "/api/plans/current");
  ASSERT_NE(sent, nullptr);
  // The request must already name the new organisation, so the switch has to take effect before
  // the plan is asked for.
  EXPECT_EQ(sent->header("x-org-id"), team.id.toUtf8());
  EXPECT_EQ(run->controller->currentPlan()->orgId, team.id);
  EXPECT_TRUE(run->controller->hasActiveService());
  EXPECT_EQ(run->controller->planName(), "Team Pro");
}

TEST_F(AuthSessionControllerTest, SetHasActiveServiceKeepsTheNameForABlankOneAndSkipsNoChange) {
  auto run = start();
  run->signIn();
  test::await(run->controller->loadProfile());
  const int n = run->notifications;
  // A blank name counts as no name given: "Pro" stays, and since the service was active already,
  // nothing is left to report.
  run->controller->setHasActiveService(true, QStringLiteral("  "));
  EXPECT_EQ(run->controller->planName(), "Pro");
  EXPECT_EQ(run->notifications, n);  // nothing changed
  // The name is stored without its surrounding blanks.
  run->controller->setHasActiveService(true, QStringLiteral(" Max "));
  EXPECT_EQ(run->controller->planName(), "Max");
  // Once the service is inactive the name is dropped, even though one is passed in.
  run->controller->setHasActiveService(false, QStringLiteral("Max"));
  EXPECT_FALSE(run->controller->planName().has_value());
  EXPECT_FALSE(run->controller->canUseChatService());
  // One notification for the new name and one for the end of the service; the first call added
  // none.
  EXPECT_EQ(run->notifications, n + 2);
}

// ---- start-up --------------------------------------------------------------------------------------

TEST_F(AuthSessionControllerTest, SlowFirstProfileLetsInitializeFinishWhileTheProfileStillArrives) {
  start()->signIn();  // a previous run left a signed-in session in the keyring
  // Longer than the 150 ms that initialize() waits for the profile, so start-up has to go on
  // without it.
  platform.server().injectFault("GET", "/api/auth/profile", StandInFault::delay(900, 1));
  LogLines log;
  // Built by hand instead of through start(), so that the clock measures initialize() and nothing
  // else.
  auto run = std::make_unique<SessionRun>(config(), &keyring, preferences, shortTimings());
  QElapsedTimer clock;
  clock.start();
  test::await(run->controller->initialize());
  const qint64 elapsed = clock.elapsed();

  // The wait is 150 ms, and 140 leaves room for a timer that fires a little early. The upper bound
  // lies below the reply's 900 ms delay, which proves that initialize() did not wait for the
  // reply.
  EXPECT_GE(elapsed, 140);
  EXPECT_LT(elapsed, 800);
  EXPECT_EQ(log.count("[auth] Initial profile load exceeded 150ms; continuing startup while it finishes in the "
                      "background."),
            1);
  ASSERT_TRUE(run->controller->isSignedIn());
  EXPECT_EQ(run->controller->user()->id, demo->id);
  // The session is restored, but the organisation is known only from the profile, which is still
  // on its way.
  EXPECT_FALSE(run->controller->currentOrgId().has_value());
  EXPECT_TRUE(run->controller->isProfileLoading());

  ASSERT_TRUE(test::waitUntil([&] { return run->controller->currentOrgId().has_value(); }, 5000));
  EXPECT_EQ(run->controller->currentOrgId(), demoPersonalOrgId);
  EXPECT_TRUE(run->controller->hasActiveService());
  // Going past the start-up limit is not a failure: the load was left running and ended normally.
  EXPECT_TRUE(run->controller->lastError() == nullptr);
}

TEST_F(AuthSessionControllerTest, InitializeWaitsForAQuickFirstProfileAndSkipsItWhenSignedOut) {
  start()->signIn();
  auto restored = start();
  EXPECT_EQ(restored->controller->currentOrgId(), demoPersonalOrgId);  // loaded before initialize ended
  // One request in all: the restored run made it, and the plain sign-in before it made none.
  EXPECT_EQ(platform.server().countOf("GET", "/api/auth/profile"), 1);

  // Removes the stored session, so the next run has nobody to restore.
  keyring.entries.clear();
  auto signedOut = start();
  EXPECT_FALSE(signedOut->controller->isSignedIn());
  EXPECT_EQ(platform.server().countOf("GET", "/api/auth/profile"), 1);
}

TEST_F(AuthSessionControllerTest, InitializeFailsWhenTheAdapterCannotStart) {
  // Ten refusals, so that reading again would not help.
  keyring.failNext("read", 10, SecureStoreException::Kind::accessDenied);
  // Built by hand, because start() would throw and take the notification count with it.
  SessionRun run(config(), &keyring, preferences, shortTimings());
  const int n = run.notifications;
  EXPECT_THROW(test::await(run.controller->initialize()), SecureStoreException);
  EXPECT_EQ(run.notifications, n + 2);  // before and after, also on failure
  EXPECT_FALSE(run.controller->isSignedIn());
}

// ---- sign-out ------------------------------------------------------------------------------------------

TEST_F(AuthSessionControllerTest, SignOutWithTheNetworkDownEndsTheSessionAndTheKeyringEntry) {
  // Uses the system's real keyring, so the test needs one that works. The random service name
  // keeps its entry apart from those of other test runs.
  KeychainSecureStore realKeyring("vorlix-session-tests-" + QUuid::createUuid().toString(QUuid::WithoutBraces), 10s);
  auto run = start(shortTimings(), &realKeyring);
  run->signIn();
  test::await(run->controller->loadProfile());
  // Confirms that the entry exists beforehand; otherwise its absence after the sign-out would
  // prove nothing.
  ASSERT_TRUE(test::await(realKeyring.read(storageKey())).has_value());
  ASSERT_TRUE(preferences.getString(kOrgKey).has_value());

  LogLines log;
  // From here the session cannot be revoked on the server. Signing out must still finish without
  // an exception and clear what is held on this machine.
  platform.server().stop();
  const int n = run->notifications;
  test::await(run->controller->signOut());

  const AuthSessionController& c = *run->controller;
  EXPECT_FALSE(c.isSignedIn());
  EXPECT_FALSE(c.accessToken().has_value());
  EXPECT_FALSE(c.currentOrgId().has_value());
  EXPECT_FALSE(c.personalOrgId().has_value());
  EXPECT_TRUE(c.organizations().isEmpty());
  EXPECT_FALSE(c.currentPlan().has_value());
  EXPECT_FALSE(c.hasActiveService());
  EXPECT_FALSE(c.isServiceStateKnown());
  EXPECT_GE(run->notifications, n + 1);
  EXPECT_FALSE(preferences.getString(kOrgKey).has_value());
  // A second store on the same service name reads the entry afresh, so the check does not depend
  // on the first store object.
  KeychainSecureStore reader(realKeyring.service(), 10s);
  EXPECT_FALSE(test::await(reader.read(storageKey())).has_value());
  EXPECT_EQ(log.count("[auth] Sign-out could not reach the hosted-auth service"), 1);
  // The deletion worked, so no reminder to repeat it is left behind.
  EXPECT_FALSE(preferences.contains(AuthSessionController::pendingSessionRemovalKey()));

  // The next start finds nobody signed in.
  ASSERT_TRUE(platform.start(platform.baseUrl().port()));
  auto next = start(shortTimings(), &realKeyring);
  EXPECT_FALSE(next->controller->isSignedIn());
}

TEST_F(AuthSessionControllerTest, SignOutRevokesTheSessionWhenTheServiceAnswers) {
  auto run = start();
  run->signIn();
  // Copied first, because signing out clears the token and the server's session is looked up by it
  // below.
  const QString token = *run->controller->accessToken();
  test::await(run->controller->signOut());
  EXPECT_FALSE(run->controller->isSignedIn());
  EXPECT_EQ(platform.server().countOf("POST", "/auth/v1/logout"), 1);
  EXPECT_FALSE(keyring.entries.contains(storageKey()));
  const test::StandInSession* session = platform.state().sessionForAnyAccessToken(token);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->revoked);
}

// Sign-out ends the local session first and then waits for the service. Its late completion may
// concern only the session it was started for, so a sign-in made in between has to survive it.
TEST_F(AuthSessionControllerTest, SlowRevocationEndsTheSessionAtOnceAndNeverEndsALaterSignIn) {
  auto run = start();
  run->signIn();
  platform.server().injectFault("POST", "/auth/v1/logout", StandInFault::delay(600, 1));
  const SharedFuture<void> ending = SharedFuture<void>::start(run->controller->signOut());
  // Signed out here before the service has answered.
  ASSERT_TRUE(test::waitUntil([&] { return !run->controller->isSignedIn(); }, 3000));
  // The session is gone locally while the returned task is still waiting for the delayed logout
  // reply.
  EXPECT_FALSE(ending.isFinished());
  // The new session begins while the old sign-out is still open; awaiting that below must leave it
  // alone.
  run->signIn();
  test::await(ending.get());
  EXPECT_TRUE(run->controller->isSignedIn());
  EXPECT_TRUE(run->controller->accessToken().has_value());
}

TEST_F(AuthSessionControllerTest, StoredSessionThatCouldNotBeDeletedIsDeletedBeforeTheNextRestore) {
  {
    auto run = start();
    run->signIn();
    ASSERT_TRUE(keyring.entries.contains(storageKey()));
    // Enough refusals to outlast repeated attempts within this sign-out.
    keyring.failNext("remove", 100);
    test::await(run->controller->signOut());
    EXPECT_FALSE(run->controller->isSignedIn());
    EXPECT_TRUE(keyring.entries.contains(storageKey()));  // the keyring refused
    // The reminder goes to the preferences, which still work when the keyring does not, and tells
    // the next start to delete the entry.
    EXPECT_EQ(preferences.getBool(AuthSessionController::pendingSessionRemovalKey()), true);
  }
  // A count of zero lifts the refusals, so the deletion can succeed this time.
  keyring.failNext("remove", 0);
  // Forgets the earlier calls, so the first entry below is the first thing the new run asked of
  // the keyring.
  keyring.calls.clear();
  auto next = start();
  EXPECT_FALSE(next->controller->isSignedIn());
  EXPECT_FALSE(keyring.entries.contains(storageKey()));
  ASSERT_FALSE(keyring.calls.isEmpty());
  EXPECT_EQ(keyring.calls.front(), "remove " + storageKey());  // before anything was read
  // The reminder goes once the entry is deleted; if it stayed, a later start would remove a
  // session that should be kept.
  EXPECT_FALSE(preferences.contains(AuthSessionController::pendingSessionRemovalKey()));
}

TEST_F(AuthSessionControllerTest, StoredSessionThatStillCannotBeDeletedNeverSignsAnyoneIn) {
  {
    auto run = start();
    run->signIn();
    // Enough refusals to last through the next start as well, so the old entry is still in the
    // keyring when that run begins.
    keyring.failNext("remove", 1000);
    test::await(run->controller->signOut());
  }
  // The keyring still offers the old session, and only the reminder in the preferences says that
  // the user had signed out. The reminder must win over the stored entry.
  auto next = start();
  test::pumpEvents(200);  // the restored session's own events come and go
  EXPECT_FALSE(next->controller->isSignedIn());
  EXPECT_FALSE(next->controller->accessToken().has_value());
  // Asking for the profile would mean that the old session had been used.
  EXPECT_EQ(platform.server().countOf("GET", "/api/auth/profile"), 0);

  // Signing in again works, and the new session is the one kept.
  keyring.failNext("remove", 0);
  next->signIn();
  EXPECT_TRUE(next->controller->isSignedIn());
  // The new sign-in has to clear the reminder, or the next start would throw away the session just
  // stored.
  EXPECT_FALSE(preferences.contains(AuthSessionController::pendingSessionRemovalKey()));
  // Ends this run before the next begins, as when one process exits and another starts.
  next.reset();
  auto third = start();
  EXPECT_TRUE(third->controller->isSignedIn());
}

// ---- disposal and other operations -----------------------------------------------------------------------

TEST_F(AuthSessionControllerTest, ResultsAfterDisposeChangeNothing) {
  auto run = start();
  run->signIn();
  platform.server().injectFault("GET", "/api/auth/profile", StandInFault::delay(200, 1));
  const SharedFuture<void> load = SharedFuture<void>::start(run->controller->loadProfile());
  // Makes sure the request is out before the controller is disposed, so that a reply really
  // arrives afterwards.
  ASSERT_TRUE(platform.server().waitForRequests("GET", "/api/auth/profile", 1));
  run->controller->dispose();
  // Counted after dispose(), so only what the late reply causes could change it.
  const int n = run->notifications;
  // The load still ends normally for whoever awaits it, but its result is not applied.
  test::await(load.get());
  EXPECT_EQ(run->notifications, n);
  EXPECT_FALSE(run->controller->currentOrgId().has_value());
  EXPECT_TRUE(run->controller->organizations().isEmpty());
}

TEST_F(AuthSessionControllerTest, MissingApiClientFailsTheProfileAndTheAvatar) {
  auto run = start();
  run->signIn();
  run->controller->setApiClient(nullptr);
  // Caught by hand because the message is checked too. ADD_FAILURE reports the case in which
  // nothing was thrown.
  try {
    test::await(run->controller->loadProfile());
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "ApiClient must be attached before loading profile.");
  }
  try {
    test::await(run->controller->uploadAvatar("png", "image/png", "a.png"));
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "ApiClient must be attached before uploading an avatar.");
  }
}

TEST_F(AuthSessionControllerTest, AvatarUploadUpdatesTheUserAndSurvivesARefresh) {
  auto run = start();
  run->signIn();
  // A full path is passed, and the check on the part's filename expects "face.png" alone. The hex
  // escape stops after 89 because P is not a hex digit.
  const QString url = test::await(run->controller->uploadAvatar("\x89PNG-bytes", "image/png", "/home/me/face.png"));
  const test::StandInRequest* sent = platform.server().lastRequest("POST", "/api/account/avatar");
  ASSERT_NE(sent, nullptr);
  ASSERT_NE(sent->part("file"), nullptr);
  EXPECT_EQ(sent->part("file")->filename, "face.png");
  EXPECT_EQ(sent->part("file")->contentType, "image/png");
  EXPECT_EQ(run->controller->user()->avatarUrl, url);
  // The refreshed user comes from hosted auth, so the uploaded avatar has to be carried over just
  // like one loaded with the profile.
  EXPECT_TRUE(test::await(run->controller->refreshSession()));
  EXPECT_EQ(run->controller->user()->avatarUrl, url);

  // A reply that succeeds but holds no avatar address, which the controller must treat as a failed
  // upload.
  platform.server().route("POST", "/api/account/avatar",
                          [](const test::StandInRequest&) { return StandInReply::json({{"ok", true}}); });
  try {
    test::await(run->controller->uploadAvatar("x", "image/png", "a.png"));
    ADD_FAILURE() << "no failure";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.message(), "account_avatar_upload_failed");
    // The HTTP request itself went through, so the exception carries no status, only the body that
    // was received.
    EXPECT_FALSE(e.statusCode().has_value());
    EXPECT_EQ(e.payload()["ok"], true);
  }
}

TEST_F(AuthSessionControllerTest, OAuthRedirectTargetsTheApiOriginAndTheAppScheme) {
  auto run = start();
  EXPECT_EQ(run->controller->nativeOAuthRedirectTo(), "drevik-dev://login-callback");
  // The app's own address travels as a query value and is therefore percent-encoded: the colon
  // becomes %3A and each slash %2F. The scheme is the one set in config().
  EXPECT_EQ(run->controller->oauthRedirectTo(),
            platform.baseUrl().toString() + "/auth/callback?native_redirect_to=drevik-dev%3A%2F%2Flogin-callback");
}

TEST_F(AuthSessionControllerTest, SignInNotifiesBeforeAndAfterAndTrimsTheEmail) {
  auto run = start();
  const int n = run->notifications;
  run->signIn(QStringLiteral("  ") + kDemoEmail + QStringLiteral(" "));
  EXPECT_TRUE(run->controller->isSignedIn());
  // A lower bound, one before and one after, since the new session's own events may notify as
  // well.
  EXPECT_GE(run->notifications, n + 2);
  // The blanks around the address are removed before it is sent.
  EXPECT_EQ(platform.server().lastRequest("POST", "/auth/v1/token")->json["email"], kDemoEmail);

  const int m = run->notifications;
  EXPECT_ANY_THROW(run->signIn(kDemoEmail, "wrong-password"));
  // A rejected sign-in notifies on both sides too, so a listener that shows progress can stop
  // showing it.
  EXPECT_GE(run->notifications, m + 2);
}

}  // namespace
}  // namespace vorlix
