// One plugin command of Codex or Claude Code: its arguments, environment and folder, how its
// output is read, and how a failure is told apart.

#include <QDir>
#include <QTemporaryDir>

#include "app/features/ai_development/vorlix_development_runtime.h"
#include "tests/devagent/devagent_fixture.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {
namespace {

class DevPluginCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    codexHome = dir.path() + QStringLiteral("/codex-home");
    QDir().mkpath(codexHome);
    QDir().mkpath(agents.codexFolder() + QStringLiteral("/plugins"));
    platform.environment = QProcessEnvironment::systemEnvironment();
    platform.environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("1"));
  }

  DevelopmentAgent codex() const {
    DevelopmentAgent agent = agents.codexAgent();
    agent.codexHome = codexHome;
    return agent;
  }
  DevelopmentAgent claude() const { return agents.claudeAgent(dir.path() + QStringLiteral("/sessions")); }

  void play(const QString& folder, const Json& steps, int exitCode = 0) {
    FakeAgents::writeScenario(folder, {{"plugin", {{"steps", steps}, {"exitCode", exitCode}}}});
  }
  Json runCommand(const DevelopmentAgent& agent, const QStringList& command) {
    return await(runDevelopmentPluginCommand(agent, command, platform), 20000);
  }
  QString failure(const DevelopmentAgent& agent, const QStringList& command) {
    try {
      runCommand(agent, command);
    } catch (const DevelopmentException& error) {
      return error.english();
    }
    return QString();
  }

  QTemporaryDir dir;
  FakeAgents agents{dir.path() + QStringLiteral("/agents")};
  DevelopmentPlatform platform = DevelopmentPlatform::current();
  QString codexHome;
};

QStringList words(const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); }

TEST_F(DevPluginCommandTest, ClaudeInstallsAndReadsItsLastLine) {
  const QString folder = agents.claudeFolder();
  play(folder, Json::array({{{"stdout", "Installing…"}}, {{"stdout", {{"ok", true}, {"id", "tools@market"}}}}}));
  const Json installed = runCommand(claude(), words("add --json -- tools@market"));
  EXPECT_EQ(installed.value("id", Json()), Json("tools@market"));
  play(folder, Json::array({{{"stdout", {{"removed", true}}}}}));
  EXPECT_EQ(runCommand(claude(), words("remove --json -- tools@market")).value("removed", Json()), Json(true));

  const QList<Json> calls = FakeAgents::calls(folder);
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(FakeAgents::argv(calls[0]), words("plugin install --json -- tools@market"));
  EXPECT_EQ(FakeAgents::argv(calls[1]), words("plugin remove --json -- tools@market"));
  const QString pluginFolder = agents.codexFolder() + QStringLiteral("/plugins");
  EXPECT_EQ(jsonToQString(calls[0].at("cwd")), pluginFolder);
  EXPECT_EQ(jsonToQString(calls[0].at("env").at("CLAUDE_CONFIG_DIR")), pluginFolder);
  EXPECT_EQ(jsonToQString(calls[0].at("env").at("GIT_TERMINAL_PROMPT")), QStringLiteral("0"));
  EXPECT_EQ(developmentPluginTimeLimitMs(words("add --json -- tools@market")), 300000);
  EXPECT_EQ(developmentPluginTimeLimitMs(words("marketplace add --json -- /srv/market")), 300000);
  EXPECT_EQ(developmentPluginTimeLimitMs(words("remove --json -- tools@market")), 120000);
  EXPECT_EQ(developmentPluginTimeLimitMs(words("marketplace list")), 120000);

  // Claude's list reads every line; earlier lines of another command do not count.
  play(folder, Json::array({{{"stdout", "{\"installed\": [],"}}, {{"stdout", "\"available\": []}"}}}));
  EXPECT_TRUE(runCommand(claude(), words("list --available --json")).contains("available"));
  play(folder, Json::array({{{"stdout", {{"ok", true}}}}, {{"stdout", "done"}}}));
  EXPECT_EQ(failure(claude(), words("enable --json -- x")),
            QStringLiteral("Plugin operation failed. Check that the marketplace supports Claude Code."));
}

TEST_F(DevPluginCommandTest, CodexJoinsItsLinesInItsHome) {
  const QString folder = agents.codexFolder();
  play(folder, Json::array({{{"stdout", "{"}}, {{"stdout", "\"installed\": [{\"id\": \"a\"}]"}}, {{"stdout", "}"}}}));
  const Json list = runCommand(codex(), words("list --available --json"));
  EXPECT_EQ(list.at("installed").size(), 1u);
  const QList<Json> calls = FakeAgents::calls(folder);
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(FakeAgents::argv(calls[0]), words("plugin list --available --json"));
  EXPECT_EQ(jsonToQString(calls[0].at("cwd")), codexHome);
  EXPECT_EQ(jsonToQString(calls[0].at("env").at("CODEX_HOME")), codexHome);
  EXPECT_EQ(jsonToQString(calls[0].at("env").at("GIT_TERMINAL_PROMPT")), QStringLiteral("0"));
  EXPECT_FALSE(calls[0].at("env").contains("CLAUDE_CONFIG_DIR"));
  // Codex keeps "add".
  play(folder, Json::array({{{"stdout", {{"ok", true}}}}}));
  runCommand(codex(), words("add --json -- a"));
  EXPECT_EQ(FakeAgents::argv(FakeAgents::calls(folder).last()), words("plugin add --json -- a"));
}

TEST_F(DevPluginCommandTest, FailuresAreToldApartByWhatTheCommandWroteToStandardError) {
  const QString folder = agents.codexFolder();
  struct Case {
    Json steps;
    int exitCode;
    QString expected;
  };
  const QString download =
      QStringLiteral("Could not download the Codex plugin. Check the connection to the marketplace and try again.");
  const QString newer =
      QStringLiteral("This Codex executable does not support plugin commands. Choose a newer executable and try again.");
  const QString other = QStringLiteral("Plugin operation failed. Check that the marketplace supports Codex.");
  const std::vector<Case> cases{
      {Json::array({{{"stderr", "fatal: COULD NOT RESOLVE HOST: example.invalid"}}}), 1, download},
      {Json::array({{{"stderr", "error: RPC failed; curl 56"}}}), 128, download},
      {Json::array({{{"stderr", "error: unrecognized subcommand 'plugin'"}}}), 2, newer},
      {Json::array({{{"stderr", "marketplace has no codex manifest"}}}), 1, other},
      {Json::array({{{"stdout", "[1, 2]"}}}), 0, other},  // exit 0 without an object
      {Json::array({{{"stdout", "not json"}}, {{"stderr", "failed to connect"}}}), 0, download},
  };
  for (const Case& c : cases) {
    play(folder, c.steps, c.exitCode);
    EXPECT_EQ(failure(codex(), words("add --json -- a")), c.expected) << encodeJson(c.steps).toStdString();
  }
  // The unsupported-subcommand text is Codex's alone.
  play(agents.claudeFolder(), Json::array({{{"stderr", "unrecognized subcommand 'plugin'"}}}), 2);
  EXPECT_EQ(failure(claude(), words("add --json -- a")),
            QStringLiteral("Plugin operation failed. Check that the marketplace supports Claude Code."));

  DevelopmentAgent bare = agents.codexAgent();
  EXPECT_EQ(failure(bare, words("list --available --json")),
            QStringLiteral("The selected Codex runtime does not support plugin management."));
}

}  // namespace
}  // namespace vorlix::test
