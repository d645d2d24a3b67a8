// The skills of the enabled Claude Code plugins: what the lookup child is started with and
// which of its commands become skills.

#include <QDir>
#include <QFileInfo>

#include "app/features/ai_development/vorlix_development_runtime.h"
#include "tests/devruntime/devruntime_fixture.h"

namespace vorlix::test {
namespace {

class DevSkillsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    claude = p.installPrivateClaude();
    plugin = p.folders().pluginDirectory() + QStringLiteral("/plugins/cache/market/tools/1.0");
    QDir().mkpath(plugin);
    QProcessEnvironment& environment = p.sandbox().platform().environment;
    environment.insert(QStringLiteral("ANTHROPIC_AUTH_TOKEN"), QStringLiteral("parent-secret"));
    environment.insert(QStringLiteral("anthropic_model"), QStringLiteral("parent-model"));
    environment.insert(QStringLiteral("CLAUDE_CODE_USE_BEDROCK"), QStringLiteral("1"));
  }

  Json listing() const {
    return Json::array({{{"enabled", true}, {"scope", "user"}, {"installPath", jsonString(plugin)}}});
  }

  void answer(const Json& steps, int exitCode = 0) {
    FakeAgents::writeScenario(claude, {{"plugin", {{"steps", Json::array({{{"stdout", listing()}}})}}},
                                       {"steps", steps},
                                       {"exitCode", exitCode}});
  }

  DevelopmentSkillsRequest request() {
    DevelopmentSkillsRequest r;
    r.apiBaseUrl = p.baseUrl();
    r.orgId = p.orgId;
    r.userId = p.userId;
    r.platform = p.sandbox().platform();
    return r;
  }

  QString failure() {
    try {
      await(loadClaudePluginSkills(request()), 20000);
    } catch (const DevelopmentException& error) {
      return error.english();
    }
    return QString();
  }

  static Json controlResponse(const Json& commands) {
    return {{"type", "control_response"},
            {"response", {{"subtype", "success"}, {"request_id", "skills"}, {"response", {{"commands", commands}}}}}};
  }

  Provisioning p{false};
  QString claude;
  QString plugin;
};

TEST_F(DevSkillsTest, OnlyPluginSkillNamesOfTheFirstMatchingAnswerAreOffered) {
  answer(Json::array({
      {{"stdout", {{"type", "system"}, {"subtype", "init"}}}},
      {{"stdout", {{"type", "control_response"}, {"response", {{"request_id", "other"}}}}}},
      {{"stdout", controlResponse(Json::array({
                      {{"name", "tools:review"}, {"description", "Reviews a change"}},
                      {{"name", "compact"}, {"description", "Built in"}},
                      {{"name", "tools:fix-it_2"}, {"description", 3}},
                      {{"name", "tools:bad name"}},
                      {{"name", "tools:été"}},
                      {{"name", 5}},
                  }))}},
      {{"stdout", controlResponse(Json::array({{{"name", "late:skill"}}}))}},
  }));
  const QList<DevelopmentSkill> skills = await(loadClaudePluginSkills(request()), 20000);
  ASSERT_EQ(skills.size(), 2);
  EXPECT_EQ(skills[0].name, QStringLiteral("tools:review"));
  EXPECT_EQ(skills[0].description, QStringLiteral("Reviews a change"));
  EXPECT_EQ(skills[1].name, QStringLiteral("tools:fix-it_2"));
  EXPECT_EQ(skills[1].description, QString());

  const QList<Json> calls = FakeAgents::calls(claude);
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(FakeAgents::argv(calls[0]).mid(0, 2), (QStringList{QStringLiteral("plugin"), QStringLiteral("list")}));
  const Json& lookup = calls[1];
  EXPECT_EQ(FakeAgents::argv(lookup),
            (QStringList{QStringLiteral("--bare"), QStringLiteral("--print"), QStringLiteral("--verbose"),
                         QStringLiteral("--no-session-persistence"), QStringLiteral("--input-format"),
                         QStringLiteral("stream-json"), QStringLiteral("--output-format"), QStringLiteral("stream-json"),
                         QStringLiteral("--plugin-dir"), QFileInfo(plugin).canonicalFilePath(),
                         QStringLiteral("--strict-mcp-config"), QStringLiteral("--mcp-config"),
                         QStringLiteral("{\"mcpServers\":{}}")}));
  EXPECT_EQ(jsonToQString(lookup.at("stdin")),
            QStringLiteral("{\"type\":\"control_request\",\"request_id\":\"skills\",\"request\":{\"subtype\":\"initialize\"}}\n"));
  const Json& env = lookup.at("env");
  EXPECT_FALSE(env.contains("ANTHROPIC_AUTH_TOKEN"));
  EXPECT_FALSE(env.contains("anthropic_model"));
  EXPECT_FALSE(env.contains("CLAUDE_CODE_USE_BEDROCK"));
  EXPECT_EQ(jsonToQString(env.at("ANTHROPIC_BASE_URL")), QStringLiteral("http://127.0.0.1:1"));
  EXPECT_EQ(jsonToQString(env.at("ANTHROPIC_API_KEY")), QStringLiteral("qxt-sample-keyholder"));
  const QString cwd = jsonToQString(lookup.at("cwd"));
  EXPECT_TRUE(QFileInfo(cwd).fileName().startsWith(QLatin1String("vorlix-claude-skills-"))) << cwd.toStdString();
  EXPECT_EQ(jsonToQString(env.at("CLAUDE_CONFIG_DIR")), cwd);
  EXPECT_FALSE(QFileInfo::exists(cwd));  // removed afterwards
}

TEST_F(DevSkillsTest, AFailedOrSilentLookupIsReportedAndNoPluginsMeansNoSkills) {
  const QString unreadable =
      QStringLiteral("Could not read installed Claude Code plugins. Open plugin management and refresh the list.");
  answer(Json::array({{{"stdout", controlResponse(Json::array())}}}), 1);
  EXPECT_EQ(failure(), unreadable);
  answer(Json::array({{{"stdout", {{"type", "system"}}}}}));
  EXPECT_EQ(failure(), unreadable);
  answer(Json::array({{{"stdout", "not json"}}}));
  EXPECT_EQ(failure(), unreadable);

  FakeAgents::writeScenario(claude, {{"plugin", {{"steps", Json::array({{{"stdout", Json::array()}}})}}}});
  EXPECT_TRUE(await(loadClaudePluginSkills(request()), 20000).isEmpty());
  QDir(p.folders().pluginDirectory() + QStringLiteral("/plugins")).removeRecursively();
  const int before = int(FakeAgents::calls(claude).size());
  EXPECT_TRUE(await(loadClaudePluginSkills(request()), 20000).isEmpty());
  EXPECT_EQ(int(FakeAgents::calls(claude).size()), before);  // nothing started
}

}  // namespace
}  // namespace vorlix::test
