// After the sign-in: the catalogue merge, and the Claude Code and Codex agents handed out.
#include "tests/devruntime/devruntime_fixture.h"

namespace vorlix::test {
namespace {

// A signed-in provisioning with the CLI installed privately.
class Branches : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so a missing Node.js gives one
  // clear message instead of a row of later errors.
  void SetUp() override {
    if (!haveNode22()) GTEST_FAIL() << "Node.js 22 missing at VORLIX_NODE22; run scripts/setup";
    // With the CLI in place and a session stored, the preparation needs neither a CLI install nor
    // a browser sign-in. What npm still installs in these tests is therefore an agent runtime.
    p.installPrivateCli();
    token = p.seedSession();
  }

  Provisioning p;
  QString token;
};

// Merges two catalogues that share gpt-5-mini. The Claude side lists it after claude-sonnet-4-5,
// but the merged list has it before, because the place comes from the Codex side while the name
// and the membership come from the Claude side.
TEST_F(Branches, ASharedIdKeepsItsCodexPlaceTakesTheClaudeNameAndCountsAsClaude) {
  p.cli().claudeCatalogue = {
      {"models", Json::array({{{"id", "claude-sonnet-4-5"}, {"family", "claude"}, {"display_name", "Sonnet"}},
                              {{"id", "gpt-5-mini"}, {"family", "claude"}, {"display_name", "Mini via Claude"}}})},
      {"default_model", "claude-sonnet-4-5"}};
  DevelopmentAgentRequest request = p.request();
  // Asks for the model list alone, so no Claude Code has to be installed for this half of the
  // test.
  request.catalogOnly = true;
  const DevelopmentAgent agent = p.prepare(request);
  EXPECT_EQ(modelIds(agent), (QStringList{QStringLiteral("gpt-5.1-codex"), QStringLiteral("gpt-5-mini"),
                                          QStringLiteral("claude-sonnet-4-5")}));
  EXPECT_EQ(modelName(agent, QStringLiteral("gpt-5.1-codex")), QStringLiteral("GPT-5.1 Codex"));
  // No display name: the id.
  EXPECT_EQ(modelName(agent, QStringLiteral("gpt-5-mini")), QStringLiteral("Mini via Claude"));
  EXPECT_TRUE(agent.claudeModels.contains(QStringLiteral("gpt-5-mini")));
  // The Claude catalogue names claude-sonnet-4-5 as its default, but the Codex default wins when
  // both sides have models.
  EXPECT_EQ(agent.defaultModel, QStringLiteral("gpt-5.1-codex"));

  // Asked for that model, the agent is Claude Code.
  p.installPrivateClaude();
  // The same request again, now for a real agent. The private Claude Code copied just before means
  // npm has nothing to install.
  request.catalogOnly = false;
  request.requestedModel = QStringLiteral("gpt-5-mini");
  EXPECT_TRUE(p.prepare(request).claude.has_value());
}

// Follows one Codex preparation to its end: the returned command line, the call made to Codex
// itself, the session handed to the connect step, and the model catalogue written to the work
// folder.
TEST_F(Branches, CodexIsConfiguredForTheGateway) {
  // A link named codex in the sandbox's search directory stands for a Codex the user already has.
  p.sandbox().link(p.agents().codexScript(), QStringLiteral("codex"));
  const DevelopmentAgent agent = p.prepare();

  const QString node = p.sandbox().bin() + QStringLiteral("/node");
  const QString helper = p.work() + QStringLiteral("/vorlix-task-credential.mjs");
  const QString catalogPath = p.work() + QStringLiteral("/vorlix-models.json");
  // The link's own path is expected, not the script it leads to, and there are no leading
  // arguments since the file is run directly.
  EXPECT_EQ(agent.executable, p.sandbox().bin() + QStringLiteral("/codex"));
  EXPECT_TRUE(agent.arguments.isEmpty());
  EXPECT_TRUE(agent.appServer);
  EXPECT_FALSE(agent.claude);
  EXPECT_EQ(agent.codexHome, p.folders().sessionHome() + QStringLiteral("/codex"));
  // The Codex home lies in the session folder and is open to its owner only.
  EXPECT_EQ(modeOf(*agent.codexHome), 0700);
  const QString q = QStringLiteral("\"");
  // The order counts too, as the whole list is compared. Every setting follows its own -c, and
  // string values carry their quotes inside the argument, while the timeout stands bare as a
  // number. The origin has no trailing slash, so the base URL gets exactly one before api.
  EXPECT_EQ(agent.extraArguments,
            (QStringList{
                QStringLiteral("-c"), QStringLiteral("model_provider=\"vorlix\""),
                QStringLiteral("-c"), QStringLiteral("model=\"gpt-5.1-codex\""),
                QStringLiteral("-c"), QStringLiteral("model_catalog_json=") + q + catalogPath + q,
                QStringLiteral("-c"), QStringLiteral("model_providers.vorlix.name=\"Vorlix Gateway\""),
                QStringLiteral("-c"), QStringLiteral("model_providers.vorlix.base_url=") + q + p.origin() + QStringLiteral("/api/v1") + q,
                QStringLiteral("-c"), QStringLiteral("model_providers.vorlix.wire_api=\"responses\""),
                QStringLiteral("-c"), QStringLiteral("model_providers.vorlix.auth.command=") + q + node + q,
                QStringLiteral("-c"), QStringLiteral("model_providers.vorlix.auth.args=[") + q + helper + q + QStringLiteral("]"),
                QStringLiteral("-c"), QStringLiteral("model_providers.vorlix.auth.timeout_ms=5000"),
            }));

  // Codex was asked for its bundled models through the tooling spawn, and connect got the
  // helper's token.
  const QList<Json> calls = FakeAgents::calls(p.agents().codexFolder());
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(FakeAgents::argv(calls[0]),
            (QStringList{QStringLiteral("debug"), QStringLiteral("models"), QStringLiteral("--bundled")}));
  const Json connected = parseJson(readText(p.work() + QStringLiteral("/connect-log.json")));
  // Ties the chain together: the token stored by SetUp is the one that reaches the connect step.
  EXPECT_EQ(jsonToQString(connected.at("session").at("token")), token);
  EXPECT_EQ(jsonToQString(connected.at("session").at("baseUrl")), p.origin());
  EXPECT_EQ(connected.at("skipToolCheck"), Json(true));

  // The rewritten catalogue: led by the identity paragraph, Codex's first sentence gone.
  EXPECT_EQ(modeOf(catalogPath), 0600);
  const Json catalog = parseJson(readText(catalogPath));
  // The %1 is filled per model, with "GPT X" for the first and "gpt-y" for the second. The rest of
  // each text is added after arg has run, so its own braces and signs are left alone.
  const QString identity = QStringLiteral(
      "You are the Vorlix AI Development assistant (Vorlix AI 开发助手). The Vorlix Gateway serves this session "
      "using the %1 model. When asked who you are, answer with the Vorlix AI Development assistant name. Codex is "
      "the local execution engine, and Vorlix provides the gateway, not the underlying model weights.\n\n");
  const Json& models = catalog.at("models");
  EXPECT_EQ(jsonToQString(models[0].at("base_instructions")),
            identity.arg(QStringLiteral("GPT X")) + QStringLiteral("You and the user share one workspace."));
  EXPECT_EQ(jsonToQString(models[0].at("model_messages").at("instructions_template")),
            identity.arg(QStringLiteral("GPT X")) + QStringLiteral("{{ personality }}"));
  // A mention of Codex further into the text stays; only an opening sentence is dropped.
  EXPECT_EQ(jsonToQString(models[1].at("base_instructions")),
            identity.arg(QStringLiteral("gpt-y")) + QStringLiteral("Keep answers short. You are Codex, sometimes."));
  EXPECT_TRUE(QFileInfo(p.work() + QStringLiteral("/configure-codex.mjs")).isFile());
}

// Nothing in the sandbox is called codex here, so the search finds none and npm has to fetch the
// package.
TEST_F(Branches, CodexWithoutOneOnThePathIsInstalledAndRunByNode) {
  const DevelopmentAgent agent = p.prepare();
  const QString script = p.folders().nodeModules() + QStringLiteral("/@openai/codex/bin/codex.js");
  // The installed package is a script, so Node.js becomes the executable and the script its first
  // argument, unlike a Codex found on the path.
  EXPECT_EQ(agent.executable, p.sandbox().bin() + QStringLiteral("/node"));
  EXPECT_EQ(agent.arguments, QStringList{script});
  // The last argument of the last npm call is the package. Codex is asked for without a version,
  // while the Claude Code test expects a fixed one.
  EXPECT_EQ(p.npmCalls().last().last(), QStringLiteral("@openai/codex"));
  EXPECT_TRUE(p.progress().contains(QStringLiteral("Installing Codex runtime…")));
  EXPECT_TRUE(agent.appServer);
}

// An executable named in the request is returned unchanged, and the one recorded call shows that
// this very file was run.
TEST_F(Branches, APickedCodexIsUsedAsItIs) {
  DevelopmentAgentRequest request = p.request();
  request.codexExecutable = p.agents().codexScript();
  const DevelopmentAgent agent = p.prepare(request);
  EXPECT_EQ(agent.executable, p.agents().codexScript());
  EXPECT_EQ(FakeAgents::calls(p.agents().codexFolder()).size(), 1);
}

// The requested Claude model alone steers the preparation to Claude Code; the request names no
// runtime.
TEST_F(Branches, ClaudeCodeIsInstalledThenCheckedAndGivesItsSettings) {
  DevelopmentAgentRequest request = p.request();
  request.requestedModel = QStringLiteral("claude-haiku-4-5");
  const DevelopmentAgent agent = p.prepare(request);
  const QString launcher = p.folders().nodeModules() + QStringLiteral("/@anthropic-ai/claude-code/cli-wrapper.cjs");
  // The version is part of the expected text. FailuresAfterTheSignIn names the same package and
  // version in its npm scenario, so both have to change together.
  EXPECT_EQ(p.npmCalls().last().last(), QStringLiteral("@anthropic-ai/claude-code@2.1.319"));
  EXPECT_TRUE(p.progress().contains(QStringLiteral("Installing Claude Code runtime…")));
  EXPECT_EQ(agent.executable, p.sandbox().bin() + QStringLiteral("/node"));
  EXPECT_EQ(agent.arguments, QStringList{launcher});
  EXPECT_TRUE(agent.extraArguments.isEmpty());
  // The fields that belong to Codex stay unset: no app server, no Codex home and no extra
  // arguments. The gateway settings travel in agent.claude instead.
  EXPECT_FALSE(agent.appServer);
  EXPECT_FALSE(agent.codexHome);
  ASSERT_TRUE(agent.claude);
  EXPECT_EQ(agent.claude->baseUrl, p.origin() + QStringLiteral("/api/anthropic"));
  EXPECT_EQ(agent.claude->credentialHelper, p.work() + QStringLiteral("/vorlix-task-credential.mjs"));
  EXPECT_EQ(agent.claude->sessionsDirectory, p.folders().sessions());
  EXPECT_EQ(agent.claude->pluginDirectory, p.folders().pluginDirectory());
  EXPECT_TRUE(agent.claude->plugins.isEmpty());
}

// Gives the agent a listing of seven plugins of which one may pass. Every other entry breaks one
// condition, or repeats the good path, so a lost check shows up as an extra path in the result.
TEST_F(Branches, OnlyEnabledUserPluginsInsideThePluginCacheAreGiven) {
  const QString claude = p.installPrivateClaude();
  const QString plugins = p.folders().pluginDirectory();
  const QString cache = plugins + QStringLiteral("/plugins/cache");
  const QString good = cache + QStringLiteral("/market/good/1.0");
  const QString outside = p.sandbox().root() + QStringLiteral("/outside");
  QDir().mkpath(good);
  QDir().mkpath(outside);
  // The disabled plugin has a real folder, so its missing enabled flag is the only reason to drop
  // it.
  QDir().mkpath(cache + QStringLiteral("/market/off"));
  // By its text this path lies inside the cache, but it leads outside, so comparing path prefixes
  // without resolving links would let it through.
  ASSERT_TRUE(QFile::link(outside, cache + QStringLiteral("/market/escape")));
  // In order: accepted, a link out of the cache, disabled, project scope, the good folder spelled
  // through "..", a relative path, and a folder under the cache that does not exist. The fifth
  // resolves to the first, and the result must still hold that path once.
  const Json listing = Json::array({
      {{"enabled", true}, {"scope", "user"}, {"installPath", jsonString(good)}},
      {{"enabled", true}, {"scope", "user"}, {"installPath", jsonString(cache + QStringLiteral("/market/escape"))}},
      {{"enabled", false}, {"scope", "user"}, {"installPath", jsonString(cache + QStringLiteral("/market/off"))}},
      {{"enabled", true}, {"scope", "project"}, {"installPath", jsonString(good)}},
      {{"enabled", true}, {"scope", "user"}, {"installPath", jsonString(good + QStringLiteral("/../1.0"))}},
      {{"enabled", true}, {"scope", "user"}, {"installPath", "relative/path"}},
      {{"enabled", true}, {"scope", "user"}, {"installPath", jsonString(cache + QStringLiteral("/missing"))}},
  });
  FakeAgents::writeScenario(claude, {{"steps", Json::array({{{"stdout", listing}}})}});

  DevelopmentAgentRequest request = p.request();
  request.requestedModel = QStringLiteral("claude-sonnet-4-5");
  const DevelopmentAgent agent = p.prepare(request);
  ASSERT_TRUE(agent.claude);
  EXPECT_EQ(agent.claude->plugins, QStringList{good});
  const QList<Json> calls = FakeAgents::calls(claude);
  ASSERT_EQ(calls.size(), 1);  // the listing ("--version" is answered without a log)
  EXPECT_EQ(FakeAgents::argv(calls[0]),
            (QStringList{QStringLiteral("plugin"), QStringLiteral("list"), QStringLiteral("--json")}));
  // The listing is run from the plugin folder and told to use it as its configuration, so it
  // reports the plugins of this user and workspace and not those of the home folder.
  EXPECT_EQ(jsonToQString(calls[0].at("cwd")), plugins);
  EXPECT_EQ(jsonToQString(calls[0].at("env").at("CLAUDE_CONFIG_DIR")), plugins);
  EXPECT_EQ(jsonToQString(calls[0].at("env").at("NODE_USE_ENV_PROXY")), QStringLiteral("1"));

  // A listing that is not a list fails the preparation.
  FakeAgents::writeScenario(claude, {{"steps", Json::array({{{"stdout", "not json"}}})}});
  EXPECT_EQ(p.failure(request), QStringLiteral("Could not read installed Claude Code plugins. Open plugin "
                                               "management and refresh the list."));
}

// The plugin runtime in the request decides the agent. The first half gives no model at all, the
// second names a model of the other side.
TEST_F(Branches, PluginManagementPicksItsRuntime) {
  p.installPrivateClaude();
  DevelopmentAgentRequest request = p.request();
  request.pluginRuntime = DevelopmentPluginRuntime::claude;
  const DevelopmentAgent claude = p.prepare(request);
  ASSERT_TRUE(claude.claude);
  // The test never creates this folder, so the preparation has to make it before plugins can be
  // managed.
  EXPECT_TRUE(QFileInfo(p.folders().pluginDirectory()).isDir());
  EXPECT_TRUE(claude.claude->plugins.isEmpty());

  request.pluginRuntime = DevelopmentPluginRuntime::codex;
  request.codexExecutable = p.agents().codexScript();
  // A Claude model together with the Codex runtime: the runtime wins, and the app server shows
  // that Codex was prepared.
  request.requestedModel = QStringLiteral("claude-sonnet-4-5");
  EXPECT_TRUE(p.prepare(request).appServer);

  // Claude models are still on offer, but they do not count for Codex plugin management, so an
  // empty Codex list is a failure of its own.
  p.cli().codexCatalogue = {{"models", Json::array()}};
  EXPECT_EQ(p.failure(request), QStringLiteral("This workspace has no Codex models for Codex plugin management."));
}

// One request is changed step by step, so each block starts from what the previous one left
// behind. Moving a block means setting up its fields again.
TEST_F(Branches, FailuresAfterTheSignIn) {
  DevelopmentAgentRequest request = p.request();
  request.requestedModel = QStringLiteral("retired-model");
  EXPECT_EQ(p.failure(request), QStringLiteral("The selected model is no longer available on your Vorlix plan. "
                                               "Choose another model and retry."));

  // Without the reset the unknown model would still be in the request for the checks that follow.
  request.requestedModel.reset();
  request.pluginRuntime = DevelopmentPluginRuntime::claude;
  p.cli().claudeCatalogue = Json::object();
  EXPECT_EQ(p.failure(request), QStringLiteral("This workspace has no Claude Code models on its Vorlix plan."));

  // The Claude models have to be back first, or the preparation would stop at the previous failure
  // and never reach the install.
  p.cli().claudeCatalogue = StandInCliData::seededClaudeCatalogue();
  p.setNpmScenario({{"skip", Json::array({"@anthropic-ai/claude-code@2.1.319"})}});
  EXPECT_EQ(p.failure(request), QStringLiteral("The Claude Code runtime installation could not be verified."));

  // With no runtime and no model requested, the default model leads to Codex. Writing a new npm
  // scenario drops the earlier one completely.
  request.pluginRuntime.reset();
  p.setNpmScenario({{"skip", Json::array({"@openai/codex"})}});
  EXPECT_EQ(p.failure(request), QStringLiteral("The Codex runtime installation could not be verified."));

  // A Codex that cannot list its models: the configuration fails.
  request.codexExecutable = QStringLiteral("/bin/false");
  EXPECT_EQ(p.failure(request),
            QStringLiteral("Could not connect to Vorlix CLI. Check the network and browser authorization, then retry."));
}

}  // namespace
}  // namespace vorlix::test
