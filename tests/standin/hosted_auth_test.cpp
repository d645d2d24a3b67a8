#include "tests/standin/http_exchange.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/hosted_auth_routes.h"
#include "tests/support/test_clock.h"

#include <QProcess>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace vorlix::test {
namespace {

using Json = nlohmann::ordered_json;

QByteArray body(const Json& json) { return QByteArray::fromStdString(json.dump()); }

class HostedAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    demo = &platform.state().seedDemoAccount();
  }

  HttpResult post(const QString& path, const Json& json, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    headers.prepend({"apikey", platform.anonKey().toUtf8()});
    return exchange(network, "POST", platform.url(path), headers, body(json));
  }

  HttpResult signIn(const QString& email, const QString& password) {
    return post("/auth/v1/token?grant_type=password",
                {{"email", email.toStdString()}, {"password", password.toStdString()}});
  }

  HttpResult api(const QByteArray& method, const QString& path, const std::string& token,
                 QList<QPair<QByteArray, QByteArray>> headers = {}) {
    headers.append(qMakePair(QByteArray("authorization"), "Bearer " + QByteArray::fromStdString(token)));
    headers.append(qMakePair(QByteArray("x-drevik-client"), QByteArray("app")));
    return exchange(network, method, platform.url(path), headers);
  }

  TestClock clock;
  StandInPlatform platform{&clock};
  StandInAccount* demo = nullptr;
  QNetworkAccessManager network;
};

TEST_F(HostedAuthTest, PasswordSignInGivesASessionThatOpensTheProfile) {
  const HttpResult signedIn = signIn(" Demo@Vorlix.local ", kDemoPassword);
  ASSERT_EQ(signedIn.status, 200) << signedIn.body.toStdString();
  const Json session = signedIn.json();
  EXPECT_EQ(session["token_type"], "bearer");
  EXPECT_EQ(session["expires_in"], 3600);
  EXPECT_EQ(session["expires_at"], clock.now().toSecsSinceEpoch() + 3600);
  EXPECT_EQ(session["user"]["email"], kDemoEmail);
  EXPECT_EQ(session["user"]["user_metadata"]["full_name"], kDemoDisplayName);
  EXPECT_FALSE(session["refresh_token"].get<std::string>().empty());
  const std::string token = session["access_token"];

  const HttpResult profile = api("GET", "/api/auth/profile", token);
  ASSERT_EQ(profile.status, 200);
  const Json p = profile.json();
  EXPECT_EQ(p["user"]["id"], demo->id.toStdString());
  EXPECT_EQ(p["user"]["displayName"], kDemoDisplayName);
  ASSERT_EQ(p["organizations"].size(), 1u);
  const std::string orgId = p["organizations"][0]["org_id"];
  EXPECT_EQ(p["organizations"][0]["organization"]["account_type"], "personal");
  EXPECT_EQ(p["currentPlan"]["orgId"], orgId);
  EXPECT_EQ(p["currentPlan"]["menus"]["menu.ai_development"], true);
  EXPECT_EQ(p["plansByOrgId"][orgId]["hasActiveSubscription"], true);

  const HttpResult plan = api("GET", "/api/plans/current", token, {{"x-org-id", QByteArray::fromStdString(orgId)}});
  ASSERT_EQ(plan.status, 200);
  EXPECT_EQ(plan.json()["planMarketingName"], "Pro");
  const HttpResult foreign = api("GET", "/api/plans/current", token, {{"x-org-id", "someone-else"}});
  EXPECT_EQ(foreign.status, 403);

  // Recorded as it arrived, for tests that check what the client sent.
  const StandInRequest* seen = platform.server().lastRequest("GET", "/api/auth/profile");
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->header("X-Drevik-Client"), "app");
}

struct RefusedSignIn {
  const char* name;
  QByteArray apiKey;
  const char* email;
  const char* password;
  int status;
  const char* message;  // "msg" or "message" of the reply
};

class HostedAuthRefusalTest : public HostedAuthTest, public ::testing::WithParamInterface<RefusedSignIn> {};

TEST_P(HostedAuthRefusalTest, RefusesWithTheServiceShape) {
  const RefusedSignIn& c = GetParam();
  QList<QPair<QByteArray, QByteArray>> headers;
  if (!c.apiKey.isEmpty()) headers.append({"apikey", c.apiKey});
  const HttpResult r = exchange(network, "POST", platform.url("/auth/v1/token?grant_type=password"), headers,
                                body({{"email", c.email}, {"password", c.password}}));
  EXPECT_EQ(r.status, c.status);
  const Json j = r.json();
  EXPECT_EQ(j.contains("msg") ? j["msg"] : j["message"], c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostedAuthRefusalTest,
    ::testing::Values(RefusedSignIn{"noKey", "", kDemoEmail, kDemoPassword, 401, "No API key found in request"},
                      RefusedSignIn{"wrongKey", "other", kDemoEmail, kDemoPassword, 401, "Invalid API key"},
                      RefusedSignIn{"wrongPassword", kDefaultAnonKey, kDemoEmail, "nope", 400,
                                    "Invalid login credentials"},
                      RefusedSignIn{"unknownUser", kDefaultAnonKey, "who@vorlix.local", "x", 400,
                                    "Invalid login credentials"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostedAuthTest, PkceExchangeVerifiesTheChallenge) {
  const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // The example of RFC 7636, appendix B.
  ASSERT_EQ(pkceChallengeS256(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  QUrl authorize = platform.url("/auth/v1/authorize");
  QUrlQuery query;
  query.addQueryItem("provider", "github");
  query.addQueryItem("redirect_to", platform.url("/auth/callback?native_redirect_to=drevik%3A%2F%2Flogin-callback").toString(QUrl::FullyEncoded));
  query.addQueryItem("scopes", "read:user");
  query.addQueryItem("code_challenge", pkceChallengeS256(verifier));
  query.addQueryItem("code_challenge_method", "s256");
  authorize.setQuery(query);
  const HttpResult started = exchange(network, "GET", authorize);  // a browser sends no client key
  ASSERT_EQ(started.status, 302);
  const StandInAuthorization* flow = platform.state().latestAuthorization();
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->provider, "github");
  EXPECT_EQ(flow->scopes, "read:user");
  EXPECT_EQ(flow->codeChallenge, pkceChallengeS256(verifier));

  const auto grant = platform.state().completeAuthorization(kDemoEmail);
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(grant->nativeCallbackUrl.scheme(), "drevik");
  EXPECT_EQ(QUrlQuery(grant->nativeCallbackUrl).queryItemValue("code"), grant->code);

  // The platform's callback page hands the code on to the app's scheme.
  const HttpResult callback = exchange(network, "GET", grant->callbackUrl);
  ASSERT_EQ(callback.status, 302);
  EXPECT_EQ(QUrl::fromEncoded(callback.header("Location")), grant->nativeCallbackUrl);

  const std::string code = grant->code.toStdString();
  const HttpResult wrong =
      post("/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", "not-the-verifier"}});
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.json()["error_code"], "bad_code_verifier");

  const HttpResult exchanged =
      post("/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier.toStdString()}});
  ASSERT_EQ(exchanged.status, 200) << exchanged.body.toStdString();
  EXPECT_EQ(exchanged.json()["user"]["id"], demo->id.toStdString());

  const HttpResult again =
      post("/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier.toStdString()}});
  EXPECT_EQ(again.status, 404);  // a code is spent once
}

TEST_F(HostedAuthTest, RefreshRotatesAndLogoutEndsTheSession) {
  const Json first = signIn(kDemoEmail, kDemoPassword).json();
  const HttpResult refreshed = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", first["refresh_token"]}});
  ASSERT_EQ(refreshed.status, 200);
  const Json second = refreshed.json();
  EXPECT_NE(second["access_token"], first["access_token"]);
  EXPECT_NE(second["refresh_token"], first["refresh_token"]);
  const HttpResult reused = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", first["refresh_token"]}});
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.json()["error_code"], "refresh_token_not_found");

  // Expiry follows the stand-in's clock.
  clock.advanceSeconds(3601);
  EXPECT_EQ(api("GET", "/api/auth/profile", second["access_token"]).status, 401);
  clock.advanceSeconds(-3601);
  ASSERT_EQ(api("GET", "/api/auth/profile", second["access_token"]).status, 200);

  const HttpResult loggedOut = exchange(network, "POST", platform.url("/auth/v1/logout?scope=global"),
                                        {{"apikey", platform.anonKey().toUtf8()},
                                         {"authorization", "Bearer " + QByteArray::fromStdString(second["access_token"])}});
  EXPECT_EQ(loggedOut.status, 204);
  EXPECT_EQ(api("GET", "/api/auth/profile", second["access_token"]).status, 401);
}

TEST_F(HostedAuthTest, SignUpThenProvisionThePersonalOrganisation) {
  platform.state().captchaRequired = true;
  const Json request = {{"email", "new@vorlix.local"},
                        {"password", "secret-123"},
                        {"data", {{"account_type", "personal"}, {"pending_org_name", "New's space"}, {"pending_org_slug", "news-space"}}}};
  const HttpResult noCaptcha = post("/auth/v1/signup", request);
  EXPECT_EQ(noCaptcha.status, 400);
  EXPECT_NE(noCaptcha.json()["msg"].get<std::string>().find("captcha"), std::string::npos);

  Json withCaptcha = request;
  withCaptcha["gotrue_meta_security"] = {{"captcha_token", "token-1"}};
  const HttpResult signedUp = post("/auth/v1/signup", withCaptcha);
  ASSERT_EQ(signedUp.status, 200) << signedUp.body.toStdString();
  const std::string token = signedUp.json()["access_token"];
  EXPECT_EQ(post("/auth/v1/signup", withCaptcha).json()["error_code"], "user_already_exists");

  EXPECT_TRUE(api("GET", "/api/auth/profile", token).json()["organizations"].empty());
  EXPECT_EQ(api("POST", "/api/organizations/provision-personal", token).status, 201);
  const Json profile = api("GET", "/api/auth/profile", token).json();
  ASSERT_EQ(profile["organizations"].size(), 1u);
  EXPECT_EQ(profile["organizations"][0]["organization"]["name"], "New's space");
  EXPECT_EQ(profile["organizations"][0]["organization"]["slug"], "news-space");
  EXPECT_EQ(profile["currentPlan"]["hasActiveSubscription"], false);
  EXPECT_EQ(api("POST", "/api/organizations/provision-personal", token).status, 200);  // only once

  platform.state().signupRequiresConfirmation = true;
  withCaptcha["email"] = "later@vorlix.local";
  const Json unconfirmed = post("/auth/v1/signup", withCaptcha).json();
  EXPECT_FALSE(unconfirmed.contains("access_token"));
  EXPECT_EQ(unconfirmed["email"], "later@vorlix.local");
  platform.state().captchaRequired = false;
  EXPECT_EQ(signIn("later@vorlix.local", "secret-123").json()["error_code"], "email_not_confirmed");
}

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

TEST(StandInProgram, StartsOnTheGivenPortAndSignsInTheDemoAccount) {
  const QString binDir = qEnvironmentVariable("VORLIX_BIN_DIR");
  ASSERT_FALSE(binDir.isEmpty()) << "VORLIX_BIN_DIR is not set";
  // A port found free can be taken by another process before the program listens on it (tests
  // run in parallel): the program then says so and ends, and another port is tried.
  quint16 port = 0;
  QProcess program;
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = freePort();
    program.start(QDir(binDir).filePath("vorlix-standin"), {"--port", QString::number(port)});
    ASSERT_TRUE(program.waitForStarted(5000));
    waitUntil([&] { return program.canReadLine() || program.state() == QProcess::NotRunning; }, 10000);
    if (program.canReadLine()) break;
    program.waitForFinished(5000);
  }
  ASSERT_TRUE(program.canReadLine()) << program.readAllStandardError().toStdString();
  const QString expected = QStringLiteral("http://127.0.0.1:%1").arg(port);
  EXPECT_EQ(QString::fromUtf8(program.readLine()).trimmed(), expected);
  QByteArray anonKey;
  ASSERT_TRUE(waitUntil([&] {
    while (program.canReadLine()) {
      const QByteArray line = program.readLine().trimmed();
      if (line.startsWith("anon key: ")) anonKey = line.mid(10);
    }
    return !anonKey.isEmpty();
  }));

  QNetworkAccessManager network;
  const HttpResult signedIn =
      exchange(network, "POST", QUrl(expected + "/auth/v1/token?grant_type=password"),
               {{"apikey", anonKey}}, body({{"email", kDemoEmail}, {"password", kDemoPassword}}));
  ASSERT_EQ(signedIn.status, 200) << signedIn.body.toStdString();
  const std::string token = signedIn.json()["access_token"];
  const HttpResult plan = exchange(network, "GET", QUrl(expected + "/api/plans/current"),
                                   {{"authorization", "Bearer " + QByteArray::fromStdString(token)}});
  ASSERT_EQ(plan.status, 200);
  EXPECT_EQ(plan.json()["menus"]["menu.chat"], true);
  // The demo conversations have their messages, the image served by the program itself.
  const HttpResult demo = exchange(network, "GET", QUrl(expected + "/api/assistant/chat?session_id=demo-2"),
                                   {{"authorization", "Bearer " + QByteArray::fromStdString(token)}});
  ASSERT_EQ(demo.status, 200);
  ASSERT_EQ(demo.json()["messages"].size(), 2u);
  EXPECT_EQ(demo.json()["messages"][1]["content_parts"][1]["url"], (expected + "/images/solid/640x360-3b82f6.png").toStdString());

  program.terminate();
  EXPECT_TRUE(program.waitForFinished(5000));
}

}  // namespace
}  // namespace vorlix::test
