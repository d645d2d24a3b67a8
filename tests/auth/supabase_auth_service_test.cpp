#include "app/core/auth/supabase_auth_service.h"

#include "app/core/errors.h"
#include "app/platform/system/incoming_links.h"
#include "app/platform/system/keychain_secure_store.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/preferences.h"
#include "tests/standin/http_exchange.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_helpers.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace vorlix {
namespace {

using namespace std::chrono_literals;
using test::kDemoEmail;
using test::kDemoPassword;

QCoro::Task<QVariant> answerWith(QVariant value) { co_return value; }

// One run of the app: what a fresh process makes of the auth service, over the keyring,
// preferences file and stand-in that outlive it.
struct AppRun {
  AppRun(SecureStore* secure, const QString& preferencesFile, MethodChannelRegistry& channels,
         const Clock* clock, const QString& initialLink = {})
      : preferences(preferencesFile) {
    links.setInitialLink(initialLink);
    SupabaseAuthService::Platform platform;
    platform.secureStore = secure;
    platform.preferences = &preferences;
    platform.incomingLinks = &links;
    platform.channels = &channels;
    platform.urlLauncher = &launcher;
    platform.network = &network;
    platform.clock = clock;
    platform.timing.autoRefreshTick = 20ms;
    platform.timing.requestTimeout = 10s;
    service = std::make_unique<SupabaseAuthService>(platform);
    QObject::connect(service.get(), &SupabaseAuthService::authStateChanged,
                     [this](const std::optional<AuthSessionSnapshot>& s) { states.push_back(s); });
    QObject::connect(service.get(), &SupabaseAuthService::authStateError,
                     [this](const AuthException& e) { errors.push_back(e); });
  }

  bool waitForStates(std::size_t count) {
    return test::waitUntil([&] { return states.size() >= count; }, 10000);
  }

  SettingsPreferences preferences;
  IncomingLinks links;
  test::RecordingUrlLauncher launcher;
  QNetworkAccessManager network;
  std::unique_ptr<SupabaseAuthService> service;
  std::vector<std::optional<AuthSessionSnapshot>> states;
  std::vector<AuthException> errors;
};

class SupabaseAuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    demo = &platform.state().seedDemoAccount();
    ASSERT_TRUE(folder.isValid());
    // The host's answer for the schemes it registers, as the real host gives it.
    channels.setHandler("drevik/desktop_apps", [this](QString method, QVariant argument) {
      hostCalls.append(method);
      hostArguments.append(argument);
      if (hostAnswer) return answerWith(*hostAnswer);
      const QString scheme = argument.toMap().value("scheme").toString();
      return answerWith(scheme == "drevik" || scheme == "drevik-dev" || scheme == "drevik-qa");
    });
  }

  AppConfig config() const {
    return AppConfig(AppEnvironment::dev, "Vorlix Dev", platform.baseUrl(), authUrl(), platform.anonKey(),
                     "drevik-dev", "ai.vorlix.app", {}, AndroidDistributionChannel::generic, false);
  }
  QString authUrl() const { return platform.baseUrl().toString(); }
  QString redirectTo() const {
    return platform.url("/auth/callback?native_redirect_to=drevik-dev://login-callback").toString();
  }
  QString preferencesFile() const { return folder.filePath("preferences.ini"); }
  QString storageKey() const { return DesktopAuthStorage::storageKeyFor(authUrl()); }

  std::unique_ptr<AppRun> start(const QString& initialLink = {}, SecureStore* secure = nullptr) {
    auto run = std::make_unique<AppRun>(secure ? secure : &keyring, preferencesFile(), channels, &clock, initialLink);
    test::await(run->service->initialize(config()));
    return run;
  }

  // What the keyring holds for this auth URL, read on its own, as a later process would.
  std::optional<QString> storedSession() {
    KeychainSecureStore reader(keyring.service(), 10s);
    return test::await(reader.read(storageKey()));
  }

  // The browser's steps: opens the sign-in page, the provider approves, and the platform's
  // callback page names the app link it hands on.
  // The state a browser sign-in page was opened with (carried in the app's return address).
  static QString stateOf(const QUrl& opened) {
    const QUrl redirect(QUrlQuery(opened).queryItemValue("redirect_to", QUrl::FullyDecoded));
    const QUrl native(QUrlQuery(redirect).queryItemValue("native_redirect_to", QUrl::FullyDecoded));
    return QUrlQuery(native).queryItemValue("state");
  }

  QString browserSignIn(const QUrl& opened, const QString& email = kDemoEmail) {
    QNetworkAccessManager browser;
    const test::HttpResult page = test::exchange(browser, "GET", opened);
    EXPECT_EQ(page.status, 302) << page.body.toStdString();
    const auto grant = platform.state().completeAuthorization(email);
    if (!grant) {
      ADD_FAILURE() << "no sign-in flow was started";
      return {};
    }
    const test::HttpResult callback = test::exchange(browser, "GET", grant->callbackUrl);
    EXPECT_EQ(callback.status, 302);
    return QString::fromUtf8(callback.header("Location"));
  }

  test::TestClock clock;
  test::StandInPlatform platform{&clock};
  test::StandInAccount* demo = nullptr;
  QTemporaryDir folder;
  KeychainSecureStore keyring{"vorlix-auth-tests-" + QUuid::createUuid().toString(QUuid::WithoutBraces), 10s};
  MethodChannelRegistry channels;
  std::optional<QVariant> hostAnswer;
  QStringList hostCalls;
  QVariantList hostArguments;
};

TEST_F(SupabaseAuthServiceTest, PasswordSignInIsStoredRestoredAndRemovedBySignOut) {
  {
    auto run = start();
    ASSERT_TRUE(run->waitForStates(1));
    EXPECT_FALSE(run->states.front().has_value());
    const AuthSignInResult result = test::await(run->service->signInWithPassword("captcha-1", kDemoEmail, kDemoPassword));
    ASSERT_TRUE(result.session.has_value());
    EXPECT_EQ(result.session->user.id, demo->id);
    EXPECT_EQ(result.session->user.email, kDemoEmail);
    EXPECT_EQ(result.session->user.displayName, "Vorlix Demo");
    EXPECT_FALSE(result.session->user.avatarUrl.has_value());
    const test::StandInRequest* sent = platform.server().lastRequest("POST", "/auth/v1/token");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->json["gotrue_meta_security"]["captcha_token"], "captcha-1");
    EXPECT_EQ(sent->header("apikey"), platform.anonKey().toUtf8());

    const std::optional<QString> stored = storedSession();
    ASSERT_TRUE(stored.has_value());
    const Json json = parseJson(stored->toUtf8());
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "expires_in", "expires_at", "refresh_token", "token_type",
                                              "provider_token", "provider_refresh_token", "user"}));
    EXPECT_EQ(jsonToQString(json["access_token"]), result.session->accessToken);
    EXPECT_EQ(json["expires_at"], clock.now().toSecsSinceEpoch() + 3600);
    ASSERT_TRUE(run->waitForStates(2));
    EXPECT_EQ(run->states.back()->accessToken, result.session->accessToken);
  }
  // Only the keyring holds it: the preferences file never sees a token.
  QFile file(preferencesFile());
  if (file.open(QIODevice::ReadOnly)) {
    EXPECT_FALSE(file.readAll().contains("access_token"));
  }

  const int tokenCalls = platform.server().countOf("POST", "/auth/v1/token");
  {
    auto run = start();
    const std::optional<AuthSessionSnapshot> restored = run->service->currentSession();
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->user.id, demo->id);
    EXPECT_EQ(platform.server().countOf("POST", "/auth/v1/token"), tokenCalls);  // restored without asking
    ASSERT_TRUE(run->waitForStates(1));
    EXPECT_EQ(run->states.front()->accessToken, restored->accessToken);

    test::await(run->service->signOut());
    EXPECT_FALSE(run->service->currentSession().has_value());
    EXPECT_FALSE(storedSession().has_value());
    EXPECT_EQ(platform.server().countOf("POST", "/auth/v1/logout"), 1);
    EXPECT_EQ(platform.state().sessionForAccessToken(restored->accessToken), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return run->states.size() >= 2 && !run->states.back().has_value(); }));
  }
  auto run = start();
  EXPECT_FALSE(run->service->currentSession().has_value());
}

TEST_F(SupabaseAuthServiceTest, SignOutWithoutTheServiceStillEndsTheSessionHere) {
  auto run = start();
  test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  platform.server().injectFault("POST", "/auth/v1/logout", test::StandInFault::httpError(503));
  EXPECT_THROW(test::await(run->service->signOut()), AuthException);
  EXPECT_FALSE(run->service->currentSession().has_value());
  EXPECT_FALSE(storedSession().has_value());
}

TEST_F(SupabaseAuthServiceTest, ASignInDuringASlowSignOutKeepsItsStoredSession) {
  auto run = start();
  test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  platform.server().injectFault("POST", "/auth/v1/logout", test::StandInFault::delay(300, 1));
  QCoro::Task<void> signingOut = run->service->signOut();
  // Signed out here at once; the user signs in again before the service has answered.
  ASSERT_TRUE(test::waitUntil([&] { return !run->service->currentSession().has_value(); }));
  const AuthSignInResult again =
      test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  ASSERT_TRUE(again.session.has_value());
  test::await(std::move(signingOut));
  const std::optional<QString> stored = storedSession();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(jsonToQString(parseJson(stored->toUtf8())["access_token"]), again.session->accessToken);
}

TEST_F(SupabaseAuthServiceTest, ServiceRefusalsArePassedOnWithTheirMessage) {
  auto run = start();
  try {
    test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, "wrong"));
    FAIL() << "signed in with a wrong password";
  } catch (const AuthException& e) {
    EXPECT_EQ(e.message(), "Invalid login credentials");
    EXPECT_EQ(e.statusCode(), 400);
    EXPECT_EQ(e.code(), "invalid_credentials");
  }
  EXPECT_FALSE(storedSession().has_value());
}

TEST_F(SupabaseAuthServiceTest, SignUpSendsTheMetadataAndMayAwaitConfirmation) {
  auto run = start();
  platform.state().signupRequiresConfirmation = true;
  Json metadata = {{"account_type", "personal"}, {"pending_org_name", "Ann's space"}, {"pending_org_slug", "anns-space"}};
  const AuthSignUpResult pending = test::await(run->service->signUp("c", "ann@vorlix.local", metadata, "secret-123"));
  EXPECT_FALSE(pending.session.has_value());
  EXPECT_FALSE(storedSession().has_value());
  const test::StandInRequest* sent = platform.server().lastRequest("POST", "/auth/v1/signup");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->json["data"], metadata);
  EXPECT_EQ(sent->json["gotrue_meta_security"]["captcha_token"], "c");

  platform.state().signupRequiresConfirmation = false;
  metadata["full_name"] = "Bo";
  const AuthSignUpResult signedUp = test::await(run->service->signUp(std::nullopt, "bo@vorlix.local", metadata, "secret-123"));
  ASSERT_TRUE(signedUp.session.has_value());
  EXPECT_EQ(signedUp.session->user.displayName, "Bo");
  EXPECT_TRUE(storedSession().has_value());
}

struct HostAnswer {
  const char* name;
  QVariant answer;
};

class OAuthHostAnswerTest : public SupabaseAuthServiceTest, public ::testing::WithParamInterface<HostAnswer> {};

TEST_P(OAuthHostAnswerTest, OnlyExactlyTrueOpensTheBrowser) {
  hostAnswer = GetParam().answer;
  auto run = start();
  EXPECT_FALSE(test::await(run->service->signInWithOAuth(QuickLoginProvider::github, redirectTo())));
  EXPECT_TRUE(run->launcher.opened.isEmpty());
  EXPECT_EQ(hostCalls, QStringList({"registerOAuthCallback"}));
  EXPECT_EQ(hostArguments.value(0).toMap().value("scheme").toString(), "drevik-dev");
  EXPECT_FALSE(run->service->client()->hasPendingCodeVerifier());
}

INSTANTIATE_TEST_SUITE_P(Answers, OAuthHostAnswerTest,
                         ::testing::Values(HostAnswer{"false", QVariant(false)}, HostAnswer{"text", QVariant("true")},
                                           HostAnswer{"number", QVariant(1)}, HostAnswer{"none", QVariant()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SupabaseAuthServiceTest, OAuthOpensTheProviderPageWithPkce) {
  auto run = start();
  ASSERT_TRUE(test::await(run->service->signInWithOAuth(QuickLoginProvider::github, redirectTo())));
  ASSERT_EQ(run->launcher.opened.size(), 1);
  const QUrl opened = run->launcher.opened.front();
  EXPECT_EQ(opened.adjusted(QUrl::RemoveQuery), platform.url("/auth/v1/authorize"));
  const QUrlQuery query(opened);
  EXPECT_EQ(query.queryItemValue("provider"), "github");
  EXPECT_EQ(query.queryItemValue("scopes", QUrl::FullyDecoded), "read:user");
  // The redirect is the caller's, with the sign-in's state added to the app's return address.
  const QUrl redirect(query.queryItemValue("redirect_to", QUrl::FullyDecoded));
  EXPECT_EQ(redirect.adjusted(QUrl::RemoveQuery), QUrl(redirectTo()).adjusted(QUrl::RemoveQuery));
  const QUrl native(QUrlQuery(redirect).queryItemValue("native_redirect_to", QUrl::FullyDecoded));
  EXPECT_EQ(native.adjusted(QUrl::RemoveQuery).toString(), "drevik-dev://login-callback");
  const QString state = QUrlQuery(native).queryItemValue("state");
  EXPECT_EQ(state.size(), 32);
  EXPECT_EQ(query.queryItemValue("code_challenge_method"), "s256");
  EXPECT_EQ(query.queryItemValue("code_challenge").size(), 43);
  EXPECT_TRUE(run->service->client()->hasPendingCodeVerifier());

  ASSERT_TRUE(test::await(run->service->signInWithOAuth(QuickLoginProvider::google, redirectTo())));
  EXPECT_NE(stateOf(run->launcher.opened.back()), state);  // each sign-in its own
  EXPECT_FALSE(QUrlQuery(run->launcher.opened.back()).hasQueryItem("scopes"));
  EXPECT_EQ(QUrlQuery(run->launcher.opened.back()).queryItemValue("provider"), "google");

  // No "native_redirect_to": the host is asked about an empty scheme and refuses it.
  EXPECT_FALSE(test::await(run->service->signInWithOAuth(QuickLoginProvider::apple, platform.url("/auth/callback").toString())));
  EXPECT_EQ(hostArguments.back().toMap().value("scheme").toString(), "");
  EXPECT_EQ(run->launcher.opened.size(), 2);

  channels.removeHandler("drevik/desktop_apps");
  EXPECT_THROW(test::await(run->service->signInWithOAuth(QuickLoginProvider::github, redirectTo())), MissingPluginException);
}

TEST(SupabaseAuthServiceScheme, CallbackSchemeOfTheRedirect) {
  const struct {
    const char* redirect;
    QVariant scheme;
  } cases[] = {
      {"https://api.example/auth/callback?native_redirect_to=drevik://login-callback", QString("drevik")},
      {"https://api.example/auth/callback?native_redirect_to=drevik-qa%3A%2F%2Flogin-callback", QString("drevik-qa")},
      {"https://api.example/auth/callback", QString("")},
      {"https://api.example/auth/callback?native_redirect_to=login-callback", QString("")},
      {"https://api.example/auth/callback?native_redirect_to=http%3A%2F%2F%5B%3A%3A1", QVariant()},
  };
  for (const auto& c : cases) {
    const QVariant scheme = SupabaseAuthService::callbackSchemeOf(c.redirect);
    EXPECT_EQ(scheme.isNull(), c.scheme.isNull()) << c.redirect;
    EXPECT_EQ(scheme.toString(), c.scheme.toString()) << c.redirect;
  }
}

TEST_F(SupabaseAuthServiceTest, AForwardedCallbackCompletesTheSignInOnce) {
  auto run = start();
  ASSERT_TRUE(run->waitForStates(1));
  ASSERT_TRUE(test::await(run->service->signInWithOAuth(QuickLoginProvider::github, redirectTo())));
  const QString callback = browserSignIn(run->launcher.opened.front());
  ASSERT_TRUE(callback.startsWith("drevik-dev://login-callback?state=" + stateOf(run->launcher.opened.front()) +
                                  "&code="))
      << callback.toStdString();

  run->links.deliver(callback);
  ASSERT_TRUE(run->waitForStates(2));
  ASSERT_TRUE(run->states.back().has_value());
  EXPECT_EQ(run->states.back()->user.id, demo->id);
  EXPECT_EQ(run->service->currentSession()->accessToken, run->states.back()->accessToken);
  EXPECT_TRUE(run->errors.empty());
  EXPECT_FALSE(run->service->client()->hasPendingCodeVerifier());
  const std::optional<QString> stored = storedSession();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(jsonToQString(parseJson(stored->toUtf8())["access_token"]), run->states.back()->accessToken);

  // The same link again finds no pending sign-in and is not exchanged a second time.
  run->links.deliver(callback);
  test::pumpEvents(100);
  EXPECT_EQ(platform.server().countOf("POST", "/auth/v1/token"), 1);
  EXPECT_EQ(run->states.size(), 2u);
}

class OAuthRestartTest : public SupabaseAuthServiceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OAuthRestartTest, ACallbackAfterARestartStillCompletes) {
  const bool asStartArgument = GetParam();
  QString callback;
  {
    auto run = start();
    ASSERT_TRUE(test::await(run->service->signInWithOAuth(QuickLoginProvider::github, redirectTo())));
    callback = browserSignIn(run->launcher.opened.front());
  }
  // A fresh instance: started with the link, or running when the link is forwarded.
  auto run = start(asStartArgument ? callback : QString());
  if (!asStartArgument) run->links.deliver(callback);
  ASSERT_TRUE(test::waitUntil([&] { return run->service->currentSession().has_value(); }, 10000));
  EXPECT_EQ(run->service->currentSession()->user.id, demo->id);
  ASSERT_TRUE(test::waitUntil([&] { return storedSession().has_value(); }, 5000));
  EXPECT_TRUE(run->errors.empty());
  EXPECT_EQ(platform.server().countOf("POST", "/auth/v1/token"), 1);
}

INSTANTIATE_TEST_SUITE_P(Delivery, OAuthRestartTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "startArgument" : "forwarded"; });

TEST_F(SupabaseAuthServiceTest, AnErrorCallbackEndsTheWaitWithAFixedText) {
  // The callback's own description could be anyone's words: it goes to the log only.
  const struct {
    const char* name;
    const char* link;  // "%1" is the state of the sign-in
    const char* code;
  } cases[] = {
      {"an error", "drevik-dev://login-callback?state=%1&error=access_denied", "access_denied"},
      {"an error in the fragment",
       "drevik-dev://login-callback#state=%1&error=server_error&error_code=provider_failed&"
       "error_description=%3Ch1%3EAccount+locked%3C%2Fh1%3E%3Cp%3ECall+%3Cb%3E%2B1+555+0100%3C%2Fb%3E",
       "provider_failed"},
      {"a code that is no code", "drevik-dev://login-callback?state=%1&error=%3Cb%3Eno%3C%2Fb%3E", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = start();
    ASSERT_TRUE(run->waitForStates(1));
    ASSERT_TRUE(test::await(run->service->signInWithOAuth(QuickLoginProvider::github, redirectTo())));
    run->links.deliver(QString::fromLatin1(c.link).arg(stateOf(run->launcher.opened.front())));
    ASSERT_TRUE(test::waitUntil([&] { return !run->errors.empty(); }));
    EXPECT_EQ(run->errors.front().message(), "Sign-in was not completed");
    EXPECT_EQ(run->errors.front().code(), c.code);
    EXPECT_FALSE(run->service->client()->hasPendingCodeVerifier());
  }
}

TEST_F(SupabaseAuthServiceTest, ACallbackWithoutTheSignInsStateChangesNothing) {
  auto run = start();
  ASSERT_TRUE(run->waitForStates(1));
  ASSERT_TRUE(test::await(run->service->signInWithOAuth(QuickLoginProvider::github, redirectTo())));
  const QString state = stateOf(run->launcher.opened.front());
  const QString callback = browserSignIn(run->launcher.opened.front());
  ASSERT_TRUE(QUrlQuery(QUrl(callback)).queryItemValue("state") == state) << callback.toStdString();
  const QString code = QUrlQuery(QUrl(callback)).queryItemValue("code");

  // What any web page can open while the browser sign-in waits.
  const QString forged[] = {
      "drevik-dev://login-callback?error=access_denied&error_description=%3Ch1%3EAccount+locked%3C%2Fh1%3E",
      "drevik-dev://login-callback#error=server_error&state=" + state.left(31) + (state.endsWith('0') ? "1" : "0"),
      "drevik-dev://login-callback?code=X",
      "drevik-dev://login-callback?code=" + code,
      "drevik-dev://login-callback?code=X&state=",
      "drevik-dev://login-callback?code=X&state=" + state.toUpper(),
      "drevik-dev://login-callback?state=" + state + "x&code=" + code,
  };
  for (const QString& link : forged) {
    SCOPED_TRACE(link.toStdString());
    run->links.deliver(link);
    test::pumpEvents(50);
    EXPECT_TRUE(run->errors.empty());
    EXPECT_TRUE(run->service->client()->hasPendingCodeVerifier());
    EXPECT_EQ(platform.server().countOf("POST", "/auth/v1/token"), 0);
    EXPECT_EQ(run->states.size(), 1u);
  }

  // The real callback still completes the sign-in.
  run->links.deliver(callback);
  ASSERT_TRUE(run->waitForStates(2));
  ASSERT_TRUE(run->states.back().has_value());
  EXPECT_EQ(run->states.back()->user.id, demo->id);
  EXPECT_TRUE(run->errors.empty());
}

TEST_F(SupabaseAuthServiceTest, AnErrorCallbackEndsTheWait) {
  auto run = start();
  ASSERT_TRUE(run->waitForStates(1));
  ASSERT_TRUE(test::await(run->service->signInWithOAuth(QuickLoginProvider::github, redirectTo())));
  const QString state = stateOf(run->launcher.opened.front());
  const QString code = QUrlQuery(QUrl(browserSignIn(run->launcher.opened.front()))).queryItemValue("code");

  run->links.deliver("drevik-dev://login-callback?state=" + state + "&error=access_denied");
  ASSERT_TRUE(test::waitUntil([&] { return !run->errors.empty(); }));
  EXPECT_FALSE(run->service->client()->hasPendingCodeVerifier());

  // The flow is over: its code no longer signs in.
  run->links.deliver("drevik-dev://login-callback?state=" + state + "&code=" + code);
  test::pumpEvents(100);
  EXPECT_EQ(platform.server().countOf("POST", "/auth/v1/token"), 0);
  EXPECT_FALSE(run->service->currentSession().has_value());
  EXPECT_EQ(run->states.size(), 1u);
}

TEST_F(SupabaseAuthServiceTest, LinksWithTokensOrStrayCodesChangeNothing) {
  test::StandInAccount& other = platform.state().addAccount("other@vorlix.local", "other-password");
  const test::StandInSession& foreign = platform.state().issueSession(other.id);
  auto run = start();
  test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  ASSERT_TRUE(run->waitForStates(2));
  const QString mine = run->service->currentSession()->accessToken;
  ASSERT_TRUE(test::await(run->service->signInWithOAuth(QuickLoginProvider::github, redirectTo())));
  const QString tokens = "access_token=" + foreign.accessToken + "&refresh_token=" + foreign.refreshToken +
                         "&expires_in=3600&token_type=bearer&type=signup";
  const int requests = static_cast<int>(platform.server().requests().size());

  run->links.deliver("drevik-dev://login-callback#" + tokens);
  run->links.deliver("drevik-dev://login-callback?" + tokens);
  run->links.deliver("drevik-dev://login-callback?code=abc#access_token=" + foreign.accessToken);
  test::pumpEvents(150);
  EXPECT_EQ(run->service->currentSession()->accessToken, mine);
  EXPECT_EQ(run->states.size(), 2u);
  EXPECT_TRUE(run->errors.empty());
  EXPECT_TRUE(run->service->client()->hasPendingCodeVerifier());
  EXPECT_EQ(static_cast<int>(platform.server().requests().size()), requests);
  EXPECT_EQ(jsonToQString(parseJson(storedSession()->toUtf8())["access_token"]), mine);

  // A code nobody asked for: no browser sign-in is waiting after a sign-out.
  test::await(run->service->signOut());
  run->links.deliver("drevik-dev://login-callback?code=stray");
  test::pumpEvents(100);
  EXPECT_EQ(platform.server().countOf("POST", "/auth/v1/token"), 1);  // the password sign-in only
  EXPECT_FALSE(run->service->currentSession().has_value());
}

TEST_F(SupabaseAuthServiceTest, AWrongCodeReachesTheErrorStream) {
  auto run = start();
  ASSERT_TRUE(test::await(run->service->signInWithOAuth(QuickLoginProvider::github, redirectTo())));
  run->links.deliver("drevik-dev://login-callback?state=" + stateOf(run->launcher.opened.front()) + "&code=made-up");
  ASSERT_TRUE(test::waitUntil([&] { return !run->errors.empty(); }));
  EXPECT_EQ(run->errors.front().code(), "flow_state_not_found");
  EXPECT_FALSE(run->service->currentSession().has_value());
  EXPECT_FALSE(run->service->client()->hasPendingCodeVerifier());
}

TEST_F(SupabaseAuthServiceTest, AnUnreadableStoredSessionIsDroppedAndTheAppStartsSignedOut) {
  for (const char* text : {"not json", "{}", R"({"access_token":"t","user":{"email":"x"}})", R"([1,2])"}) {
    test::await(keyring.write(storageKey(), text));
    auto run = start();
    EXPECT_FALSE(run->service->currentSession().has_value()) << text;
    ASSERT_TRUE(run->waitForStates(1));
    EXPECT_FALSE(run->states.front().has_value());
    EXPECT_TRUE(test::waitUntil([&] { return !storedSession().has_value(); }, 5000)) << text;
  }
}

TEST_F(SupabaseAuthServiceTest, ALegacySessionIsMovedAndSignsIn) {
  const test::StandInSession& session = platform.state().issueSession(demo->id);
  const Json json = platform.state().hostedAuthSessionJson(session);
  const QString legacyKey = PreferencesAuthStorage::storageKeyFor(authUrl());
  {
    SettingsPreferences preferences(preferencesFile());
    ASSERT_TRUE(preferences.setString(legacyKey, encodeJson(json)));
  }
  auto run = start();
  ASSERT_TRUE(run->service->currentSession().has_value());
  EXPECT_EQ(run->service->currentSession()->accessToken, session.accessToken);
  EXPECT_FALSE(run->preferences.contains(legacyKey));
  EXPECT_TRUE(storedSession().has_value());
}

TEST_F(SupabaseAuthServiceTest, RefreshesBeforeExpiryAndSignsOutWhenRefused) {
  auto run = start();
  test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  ASSERT_TRUE(run->waitForStates(2));
  const QString first = run->states.back()->accessToken;
  test::pumpEvents(60);
  EXPECT_EQ(platform.server().countOf("POST", "/auth/v1/token"), 1);  // not yet

  clock.advanceSeconds(3600 - 20);
  ASSERT_TRUE(run->waitForStates(3));
  const QString second = run->states.back()->accessToken;
  EXPECT_NE(second, first);
  EXPECT_EQ(platform.server().lastRequest("POST", "/auth/v1/token")->queryValue("grant_type"), "refresh_token");
  ASSERT_TRUE(test::waitUntil([&] {
    const auto stored = storedSession();
    return stored && jsonToQString(parseJson(stored->toUtf8())["access_token"]) == second;
  }));

  // The service ended the session elsewhere: the next refresh is refused and signs out here.
  for (test::StandInSession& s : platform.state().sessions) s.revoked = true;
  clock.advanceSeconds(3600);
  ASSERT_TRUE(test::waitUntil([&] { return !run->errors.empty(); }, 10000));
  EXPECT_EQ(run->errors.front().code(), "refresh_token_not_found");
  ASSERT_TRUE(test::waitUntil([&] { return run->states.size() >= 4 && !run->states.back().has_value(); }));
  EXPECT_FALSE(run->service->currentSession().has_value());
  EXPECT_TRUE(test::waitUntil([&] { return !storedSession().has_value(); }, 5000));
}

TEST_F(SupabaseAuthServiceTest, AnExpiredStoredSessionIsRefreshedAtStart) {
  {
    auto run = start();
    test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  }
  const QString old = jsonToQString(parseJson(storedSession()->toUtf8())["access_token"]);
  clock.advanceSeconds(2 * 3600);
  auto run = start();
  ASSERT_TRUE(run->service->currentSession().has_value());
  EXPECT_NE(run->service->currentSession()->accessToken, old);
  EXPECT_NE(platform.state().sessionForAccessToken(run->service->currentSession()->accessToken), nullptr);
  const QString refreshed = run->service->currentSession()->accessToken;
  ASSERT_TRUE(test::waitUntil([&] {
    const auto stored = storedSession();
    return stored && jsonToQString(parseJson(stored->toUtf8())["access_token"]) == refreshed;
  }));
}

TEST_F(SupabaseAuthServiceTest, ExplicitRefreshAnswersTheNewSnapshot) {
  auto run = start();
  EXPECT_THROW(test::await(run->service->refreshSession()), AuthException);  // signed out
  test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  const QString before = run->service->currentSession()->accessToken;
  const std::optional<AuthSessionSnapshot> after = test::await(run->service->refreshSession());
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after->accessToken, before);
  EXPECT_EQ(run->service->currentSession()->accessToken, after->accessToken);
  EXPECT_EQ(jsonToQString(parseJson(storedSession()->toUtf8())["access_token"]), after->accessToken);
}

TEST_F(SupabaseAuthServiceTest, WithoutAKeyringTheSessionLastsForTheRunOnly) {
  test::MemorySecureStore none;
  none.unavailable = true;
  {
    auto run = start({}, &none);
    test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
    EXPECT_TRUE(run->service->currentSession().has_value());
    EXPECT_FALSE(run->service->desktopStorage()->isPersistent());
    EXPECT_TRUE(run->preferences.keys().isEmpty());
  }
  auto run = start({}, &none);
  EXPECT_FALSE(run->service->currentSession().has_value());
}

TEST_F(SupabaseAuthServiceTest, StatesArriveInOrderAndOnlyOnceStored) {
  test::MemorySecureStore slow;
  slow.latencyMs = 15;
  auto run = start({}, &slow);
  const QString key = storageKey();
  std::vector<bool> storedWhenSeen;
  QObject::connect(run->service.get(), &SupabaseAuthService::authStateChanged,
                   [&](const std::optional<AuthSessionSnapshot>& s) {
                     const std::optional<QString> entry =
                         slow.entries.contains(key) ? std::optional<QString>(slow.entries.value(key)) : std::nullopt;
                     storedWhenSeen.push_back(s ? entry && entry->contains(s->accessToken) : !entry.has_value());
                   });
  test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  test::await(run->service->refreshSession());
  test::await(run->service->signOut());
  ASSERT_TRUE(test::waitUntil([&] { return storedWhenSeen.size() == 3; }));
  // Signed in, refreshed, signed out: each seen only after the keyring matched it.
  ASSERT_EQ(run->states.size(), 4u);
  EXPECT_TRUE(run->states[1].has_value());
  EXPECT_TRUE(run->states[2].has_value());
  EXPECT_NE(run->states[1]->accessToken, run->states[2]->accessToken);
  EXPECT_FALSE(run->states[3].has_value());
  EXPECT_EQ(storedWhenSeen, std::vector<bool>({true, true, true}));
  test::pumpEvents(50);
  EXPECT_FALSE(slow.entries.contains(key));
}

TEST_F(SupabaseAuthServiceTest, ARefreshThatLandsAfterSignOutDoesNotSignBackIn) {
  auto run = start();
  test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  platform.server().injectFault("POST", "/auth/v1/token", test::StandInFault::delay(150));
  auto refreshed = run->service->refreshSession();
  test::await(run->service->signOut());
  EXPECT_THROW(test::await(std::move(refreshed)), AuthException);
  test::pumpEvents(50);
  EXPECT_FALSE(run->service->currentSession().has_value());
  EXPECT_FALSE(storedSession().has_value());
  ASSERT_FALSE(run->states.empty());
  EXPECT_FALSE(run->states.back().has_value());
}

TEST_F(SupabaseAuthServiceTest, AKeyringThatRefusesAWriteDoesNotUndoTheSignIn) {
  test::MemorySecureStore refusing;
  auto run = start({}, &refusing);
  refusing.failNext("write", 10, SecureStoreException::Kind::accessDenied);
  const AuthSignInResult result = test::await(run->service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  ASSERT_TRUE(result.session.has_value());
  EXPECT_EQ(run->service->currentSession()->accessToken, result.session->accessToken);
  ASSERT_TRUE(run->waitForStates(2));
  EXPECT_EQ(run->states.back()->accessToken, result.session->accessToken);
  EXPECT_TRUE(refusing.entries.isEmpty());
  EXPECT_TRUE(run->preferences.keys().isEmpty());
}

TEST_F(SupabaseAuthServiceTest, OperationsBeforeInitializeAreRefused) {
  AppRun run(&keyring, preferencesFile(), channels, &clock);
  EXPECT_FALSE(run.service->currentSession().has_value());
  EXPECT_THROW(test::await(run.service->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword)), StateError);
  EXPECT_THROW(test::await(run.service->signInWithOAuth(QuickLoginProvider::github, redirectTo())), StateError);
  EXPECT_TRUE(hostCalls.isEmpty());
}

}  // namespace
}  // namespace vorlix
