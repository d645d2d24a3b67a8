// The sign-in script under Node 22 against the stand-in: device authorisation, stored sessions,
// catalogues and the credential helper.
#include <QProcess>

#include "tests/devruntime/devruntime_fixture.h"

namespace vorlix::test {
namespace {

DevelopmentAgentRequest catalogRequest(Provisioning& p) {
  DevelopmentAgentRequest request = p.request();
  request.catalogOnly = true;
  return request;
}

struct HelperRun {
  int exitCode = 0;
  QByteArray output;
  QByteArray errors;
};
HelperRun runHelper(const QString& helper, const QString& home) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home);
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral("/usr/bin/node"), {helper});
  process.waitForFinished(15000);
  return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TEST(SignIn, AuthorizesInTheBrowserAndGivesBothCataloguesInServerOrder) {
  REQUIRE_NODE22();
  Provisioning p;
  p.installPrivateCli();
  p.cli().codexCatalogue = {{"models", Json::array({{{"id", "zeta"}, {"family", "codex"}, {"display_name", "Zeta"}},
                                                    {{"id", "alpha"}, {"family", "codex"}, {"display_name", "Alpha"}}})},
                            {"default_model", "retired"}};
  const DevelopmentAgent agent = p.prepare(catalogRequest(p));

  EXPECT_EQ(modelIds(agent), (QStringList{QStringLiteral("zeta"), QStringLiteral("alpha"),
                                          QStringLiteral("claude-sonnet-4-5"), QStringLiteral("claude-haiku-4-5")}));
  EXPECT_EQ(agent.defaultModel, QStringLiteral("zeta"));
  EXPECT_EQ(agent.claudeModels,
            (QSet<QString>{QStringLiteral("claude-sonnet-4-5"), QStringLiteral("claude-haiku-4-5")}));
  EXPECT_EQ(p.progress(),
            (QStringList{QStringLiteral("Connecting to Vorlix CLI…"),
                         QStringLiteral("Authorize Vorlix CLI for Acme in your browser. Verification code ABCD-1234."),
                         QStringLiteral("Checking the browser authorization…")}));
  EXPECT_EQ(p.chineseProgress()[1], QStringLiteral("请在浏览器中为「Acme」授权 Vorlix CLI。验证码 ABCD-1234。"));
  EXPECT_FALSE(agent.codexHome);
  EXPECT_FALSE(agent.appServer);
  EXPECT_FALSE(agent.claude);
  EXPECT_TRUE(agent.arguments.isEmpty());

  // The start body as the platform expects it, and the page the browser opened.
  ASSERT_EQ(p.cli().startBodies.size(), 1u);
  EXPECT_EQ(encodeJson(p.cli().startBodies[0]),
            QStringLiteral("{\"client_name\":\"Vorlix Desktop\",\"token_name\":\"Vorlix Desktop AI Development\","
                           "\"token_description\":\"Created by Vorlix Desktop for local AI Development.\","
                           "\"expected_user_id\":\"user-1\",\"expected_org_id\":\"org-1\","
                           "\"return_to_label\":\"Vorlix Desktop\",\"next_command\":\"Return to AI Development\"}"));
  EXPECT_EQ(p.cli().verifiedCodes, QStringList{QStringLiteral("ABCD-1234")});

  // The session was kept in the private home, owner-only, and is reused.
  const QString sessions = p.folders().sessions();
  EXPECT_TRUE(QFileInfo::exists(p.folders().sessionHome() + QStringLiteral("/session.json")));
  EXPECT_EQ(modeOf(sessions), 0700);
  QString folder = sessions;
  for (const QString& segment : p.folders().scope.split(QLatin1Char('/'))) {
    folder += QLatin1Char('/') + segment;
    EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
  }
  p.prepare(catalogRequest(p));
  EXPECT_EQ(p.cli().startBodies.size(), 1u);
}

struct CodeCase {
  const char* name;
  const char* userCode;
  std::optional<QString> orgName;
  const char* progress;
};

class SignInCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SignInCode, TheProgressShowsOnlyAWellFormedCode) {
  REQUIRE_NODE22();
  Provisioning p;
  p.installPrivateCli();
  p.orgName = GetParam().orgName;
  p.cli().userCode = QString::fromLatin1(GetParam().userCode);
  p.prepare(catalogRequest(p));
  ASSERT_GE(p.progress().size(), 2);
  EXPECT_EQ(p.progress()[1], QString::fromUtf8(GetParam().progress));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SignInCode,
    ::testing::Values(
        CodeCase{"lowerCase", "abcd-1234", QStringLiteral("Acme"), "Authorize Vorlix CLI for Acme in your browser."},
        CodeCase{"otherLength", "ABC-1234", QStringLiteral("Acme"), "Authorize Vorlix CLI for Acme in your browser."},
        CodeCase{"blankName", "WXYZ-0000", QStringLiteral("   "),
                 "Authorize Vorlix CLI for org-1 in your browser. Verification code WXYZ-0000."},
        CodeCase{"noName", "WXYZ-0000", std::nullopt,
                 "Authorize Vorlix CLI for org-1 in your browser. Verification code WXYZ-0000."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignIn, AMissingIntervalWaitsFiveSecondsBeforeEachPoll) {
  REQUIRE_NODE22();
  Provisioning p;
  p.installPrivateCli();
  p.cli().interval = 0;
  p.prepare(catalogRequest(p));
  const StandInRequest* start = p.platform().server().lastRequest("POST", QStringLiteral("/api/cli/auth/start"));
  const StandInRequest* poll = p.platform().server().lastRequest("POST", QStringLiteral("/api/cli/auth/poll"));
  ASSERT_TRUE(start && poll);
  EXPECT_GE(start->receivedAt.msecsTo(poll->receivedAt), 4900);
  EXPECT_EQ(p.cli().devices[0].polls, 1);
}

TEST(SignIn, PollsUntilApprovedWaitingTheIntervalEachTime) {
  REQUIRE_NODE22();
  Provisioning p;
  p.installPrivateCli();
  // The page is never opened in time: approval comes with the third poll.
  p.cli().approveOnVerify = false;
  p.cli().approveAfterPolls = 3;
  p.prepare(catalogRequest(p));
  EXPECT_EQ(p.cli().devices[0].polls, 3);
  std::vector<QDateTime> polls;
  for (const StandInRequest& request : p.platform().server().requests()) {
    if (request.path == QLatin1String("/api/cli/auth/poll")) polls.push_back(request.receivedAt);
  }
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_GE(polls[0].msecsTo(polls[1]), 950);
  EXPECT_GE(polls[1].msecsTo(polls[2]), 950);
}

TEST(SignIn, AnotherUsersApprovalStopsAtOnce) {
  REQUIRE_NODE22();
  Provisioning p;
  p.installPrivateCli();
  p.cli().approvedUserId = QStringLiteral("someone-else");
  EXPECT_EQ(p.failure(catalogRequest(p)),
            QStringLiteral("Sign in to the browser with the same account as the desktop app and authorize Acme."));
  EXPECT_EQ(p.cli().devices[0].polls, 1);
  EXPECT_FALSE(QFileInfo::exists(p.folders().sessionHome() + QStringLiteral("/session.json")));
}

TEST(SignIn, ScriptFailures) {
  REQUIRE_NODE22();
  struct Case {
    const char* name;
    std::function<void(Provisioning&)> arrange;
    QString failure;
  };
  const QString connection =
      QStringLiteral("Could not connect to Vorlix CLI. Check the network and browser authorization, then retry.");
  const std::vector<Case> cases = {
      {"another organisation approved",
       [](Provisioning& p) { p.cli().approvedOrgId = QStringLiteral("org-9"); },
       QStringLiteral("The browser authorized a different organization. Retry and select Acme.")},
      {"verification page on another port",
       [](Provisioning& p) {
         QUrl other = p.baseUrl();
         other.setPort(other.port() == 1 ? 2 : 1);
         p.cli().verificationOrigin = other.toString(QUrl::RemovePath);
       },
       connection},
      {"verification page on another host",
       [](Provisioning& p) { p.cli().verificationOrigin = QStringLiteral("http://elsewhere.invalid"); }, connection},
      {"session check fails", [](Provisioning& p) { p.seedSession(); p.cli().sessionFailureStatus = 500; }, connection},
      {"no approval before expiry",
       [](Provisioning& p) {
         p.cli().expiresIn = 1;
         p.cli().approveOnVerify = false;
       },
       QStringLiteral("The browser authorization expired. Retry to open a new authorization page.")},
      {"no models",
       [](Provisioning& p) {
         p.seedSession();
         p.cli().codexCatalogue = {{"models", Json::array()}};
         p.cli().claudeCatalogue = Json::object();
       },
       QStringLiteral("This workspace has no AI Development models on its Vorlix plan.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Provisioning p;
    p.installPrivateCli();
    c.arrange(p);
    EXPECT_EQ(p.failure(catalogRequest(p)), c.failure);
    if (std::string(c.name).rfind("verification page", 0) == 0) {
      EXPECT_TRUE(p.cli().verifiedCodes.isEmpty());
      EXPECT_TRUE(p.cli().devices.size() == 1 && p.cli().devices[0].polls == 0);
    }
  }
}

TEST(SignIn, Node20IsRefused) {
  Provisioning p(false);
  p.installPrivateCli();
  p.seedSession();
  EXPECT_EQ(p.failure(catalogRequest(p)), QStringLiteral("Vorlix CLI requires Node.js 22.13 or newer."));
  EXPECT_TRUE(p.platform().server().requests().empty());
}

TEST(SignIn, StoredSessionsAreReusedOnlyWhenTheyStillMatch) {
  REQUIRE_NODE22();
  struct Case {
    const char* name;
    std::function<void(Provisioning&)> arrange;
    bool newAuthorization;
  };
  const std::vector<Case> cases = {
      {"private session", [](Provisioning& p) { p.seedSession(); }, false},
      {"default home session", [](Provisioning& p) { p.seedSession(p.home() + QStringLiteral("/.vorlix")); }, false},
      {"another organisation",
       [](Provisioning& p) { p.seedSession(std::nullopt, p.userId, QStringLiteral("org-2")); }, true},
      {"token no longer valid",
       [](Provisioning& p) { p.seedSession(std::nullopt, {}, {}, QStringLiteral("revoked")); }, true},
      {"token of another organisation",
       [](Provisioning& p) {
         const QString token = p.cli().issueToken(p.userId, QStringLiteral("org-2"));
         p.seedSession(std::nullopt, {}, {}, token);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Provisioning p;
    p.installPrivateCli();
    c.arrange(p);
    p.prepare(catalogRequest(p));
    EXPECT_EQ(p.cli().startBodies.size(), c.newAuthorization ? 1u : 0u);
    if (c.newAuthorization) {
      EXPECT_EQ(jsonToQString(p.cli().startBodies[0].at("expected_org_id")), QStringLiteral("org-1"));
    }
  }
}

TEST(CredentialHelper, PrintsTheTokenOfTheSessionItWasWrittenFor) {
  REQUIRE_NODE22();
  Provisioning p;
  p.installPrivateCli();
  p.prepare(catalogRequest(p));
  const QString helper = p.work() + QStringLiteral("/vorlix-task-credential.mjs");
  EXPECT_EQ(modeOf(helper), 0600);
  const HelperRun signedIn = runHelper(helper, p.home());
  EXPECT_EQ(signedIn.exitCode, 0);
  EXPECT_EQ(signedIn.output, p.cli().devices[0].token.toUtf8());

  // A session of someone else, then none at all.
  Json session = parseJson(readText(p.folders().sessionHome() + QStringLiteral("/session.json")));
  session["user"]["id"] = "someone-else";
  writeText(p.folders().sessionHome() + QStringLiteral("/session.json"), encodeJsonUtf8(session));
  EXPECT_EQ(runHelper(helper, p.home()).exitCode, 1);
  QFile::remove(p.folders().sessionHome() + QStringLiteral("/session.json"));
  const HelperRun missing = runHelper(helper, p.home());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.output.isEmpty());
  EXPECT_EQ(missing.errors, "Vorlix CLI session unavailable. Reconnect and retry.\n");
}

TEST(CredentialHelper, ReadsTheDefaultHomeWhenTheSessionWasFoundThere) {
  REQUIRE_NODE22();
  Provisioning p;
  p.installPrivateCli();
  const QString token = p.seedSession(p.home() + QStringLiteral("/.vorlix"));
  p.prepare(catalogRequest(p));
  const HelperRun run = runHelper(p.work() + QStringLiteral("/vorlix-task-credential.mjs"), p.home());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, token.toUtf8());
}

}  // namespace
}  // namespace vorlix::test
