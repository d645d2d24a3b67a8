// Node, npm and the CLI: what is looked for, what is installed and the failures on the way.
#include "tests/devruntime/devruntime_fixture.h"

namespace vorlix::test {
namespace {

// The name becomes the last part of the test's name, so it may hold only letters, digits and
// underscores. The package is written as npm gets it, with its version.
struct InstallCase {
  const char* name;
  bool productionHost;
  const char* package;
};

class CliInstall : public ::testing::TestWithParam<InstallCase> {};

// Starts with a session but no CLI anywhere, so the preparation has to install one. The host alone
// decides which of the two packages it is.
TEST_P(CliInstall, InstallsThePackageOfTheHostPrivately) {
  REQUIRE_NODE22();
  Provisioning p;
  p.seedSession();
  DevelopmentAgentRequest request = p.request();
  request.catalogOnly = true;
  if (GetParam().productionHost) request.productionHost = p.baseUrl().host();
  const DevelopmentAgent agent = p.prepare(request);

  const QString prefix = p.sandbox().platform().supportFolder + QStringLiteral("/ai-development/cli/127.0.0.1");
  const QList<QStringList> calls = p.npmCalls();
  // npm is first asked for its global root, where a CLI might already be, and installs only after
  // that finds nothing.
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0], (QStringList{QStringLiteral("root"), QStringLiteral("-g")}));
  EXPECT_EQ(calls[1], (QStringList{QStringLiteral("install"), QStringLiteral("--prefix"), prefix,
                                   QStringLiteral("--ignore-scripts"), QStringLiteral("--no-audit"),
                                   QStringLiteral("--no-fund"), QString::fromLatin1(GetParam().package)}));
  EXPECT_TRUE(p.progress().contains(QStringLiteral("Installing Vorlix CLI…")));
  EXPECT_TRUE(isVorlixCliPackage(prefix + QStringLiteral("/node_modules/") +
                                 QString::fromLatin1(GetParam().package).section(QLatin1Char('@'), 0, 1)));
  EXPECT_EQ(agent.executable, p.sandbox().bin() + QStringLiteral("/node"));
  EXPECT_FALSE(agent.models.empty());

  // A second preparation finds the private copy and installs nothing.
  p.prepare(request);
  // Two calls from the first run and one from the second. The global root is asked for again, but
  // no install follows.
  EXPECT_EQ(p.npmCalls().size(), 3);
  EXPECT_EQ(p.npmCalls().last(), (QStringList{QStringLiteral("root"), QStringLiteral("-g")}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, CliInstall,
                         ::testing::Values(InstallCase{"development", false, "@vorlix-dev/cli@0.1.25"},
                                           InstallCase{"production", true, "@vorlix/cli@0.1.25"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliDiscovery, ACliBesideASearchDirectoryIsUsedAndNothingInstalled) {
  REQUIRE_NODE22();
  Provisioning p;
  p.seedSession();
  // The production package is accepted here although the host counts as development; the host
  // matters only for what gets installed.
  const QString cli = p.installCli(p.sandbox().bin() + QStringLiteral("/node_modules"), QStringLiteral("@vorlix/cli"));
  // A script left by an earlier preparation is replaced.
  writeText(p.work() + QStringLiteral("/prepare-vorlix.mjs"), "process.exit(9);\n");
  DevelopmentAgentRequest request = p.request();
  request.catalogOnly = true;
  p.prepare(request);
  // Not even the global root was asked for, so the folders beside the search path are looked at
  // before npm is run.
  EXPECT_TRUE(p.npmCalls().isEmpty());
  EXPECT_EQ(QString::fromUtf8(readText(p.work() + QStringLiteral("/prepare-vorlix.mjs"))), vorlixSignInScript());
  // The sign-in script was given that package.
  const QByteArray helper = readText(p.work() + QStringLiteral("/vorlix-task-credential.mjs"));
  // The credential helper refers to the package by its file URL, which shows which copy was
  // chosen. On a mismatch the whole helper is printed.
  EXPECT_TRUE(helper.contains(QUrl::fromLocalFile(cli).toEncoded())) << helper.constData();
}

TEST(CliDiscovery, ACliUnderNpmsGlobalRootIsUsedAndNothingInstalled) {
  REQUIRE_NODE22();
  Provisioning p;
  p.seedSession();
  // Outside the search directories, so the only way to this CLI is npm's answer.
  const QString root = p.sandbox().root() + QStringLiteral("/global/lib/node_modules");
  p.installCli(root, QStringLiteral("@vorlix-dev/cli"));
  p.setNpmScenario({{"root", jsonString(root)}});
  DevelopmentAgentRequest request = p.request();
  request.catalogOnly = true;
  p.prepare(request);
  // A single call: the question for the root, with no install after it.
  EXPECT_EQ(p.npmCalls(), (QList<QStringList>{{QStringLiteral("root"), QStringLiteral("-g")}}));
}

TEST(CliDiscovery, AHangingGlobalRootQueryIsPassedOver) {
  REQUIRE_NODE22();
  Provisioning p;
  p.seedSession();
  // The private copy is the fallback that lets the preparation succeed once the query has been
  // given up.
  p.installPrivateCli();
  p.setNpmScenario({{"rootHang", true}});
  DevelopmentAgentRequest request = p.request();
  request.catalogOnly = true;
  // A short limit, so the test does not wait long for an npm that never answers.
  request.limits.npmRootMs = 300;
  EXPECT_FALSE(p.prepare(request).models.empty());
  // The hanging query is the only call, so giving up on it must not lead to an install.
  EXPECT_EQ(p.npmCalls().size(), 1);
}

// Walks one folder through its states: empty gives nothing, the development package alone is
// found, the production package takes precedence, and when that loses a module the development one
// is found again. No Node.js script is run, so version 22 is not needed.
TEST(CliDiscovery, PackageCheckNeedsTheNameAndBothModules) {
  Provisioning p(false);
  const QString modules = p.sandbox().root() + QStringLiteral("/check/node_modules");
  EXPECT_EQ(vorlixCliPackageUnder(modules), std::nullopt);
  const QString dev = p.installCli(modules, QStringLiteral("@vorlix-dev/cli"));
  EXPECT_EQ(vorlixCliPackageUnder(modules), dev);
  const QString prod = p.installCli(modules, QStringLiteral("@vorlix/cli"));
  EXPECT_EQ(vorlixCliPackageUnder(modules), prod);
  QFile::remove(prod + QStringLiteral("/src/auth.mjs"));
  EXPECT_EQ(vorlixCliPackageUnder(modules), dev);
  // With the production package incomplete and this manifest unreadable, nothing is left. Broken
  // JSON has to count as no package and must not throw.
  writeText(dev + QStringLiteral("/package.json"), "{not json");
  EXPECT_EQ(vorlixCliPackageUnder(modules), std::nullopt);
  const QString other = p.installCli(p.sandbox().root() + QStringLiteral("/other"), QStringLiteral("@vorlix-dev/cli"));
  EXPECT_TRUE(isVorlixCliPackage(other));
  Json manifest = parseJson(readText(other + QStringLiteral("/package.json")));
  // Files and modules stay complete; only the name changes, so the name alone makes the check
  // fail.
  manifest["name"] = "@someone/cli";
  writeText(other + QStringLiteral("/package.json"), encodeJsonUtf8(manifest));
  EXPECT_FALSE(isVorlixCliPackage(other));
}

// Adds the three npm layouts from the least to the most preferred. Each new script has to take
// over from the one before while the older ones stay in place.
TEST(NpmLauncher, BesideThenPrefixLayoutThenTheResolvedLink) {
  Provisioning p(false);
  const QString root = p.sandbox().root();
  const QString beside = root + QStringLiteral("/a/bin");
  const QString prefix = root + QStringLiteral("/b/bin");
  const QString debian = root + QStringLiteral("/c/bin");
  for (const QString& folder : {beside, prefix, debian}) QDir().mkpath(folder);
  EXPECT_EQ(developmentNpmLauncher({beside, prefix, debian}), std::nullopt);

  const QString debianScript = root + QStringLiteral("/c/share/nodejs/npm/bin/npm-cli.js");
  writeText(debianScript, "//");
  // The npm command is a link to a script elsewhere, and the answer is the script itself, since
  // that is what Node.js has to run.
  ASSERT_TRUE(QFile::link(debianScript, debian + QStringLiteral("/npm")));
  EXPECT_EQ(developmentNpmLauncher({beside, prefix, debian}), debianScript);

  // The layout of a Node.js prefix: for b/bin the script lies in b/lib/node_modules.
  const QString prefixScript = root + QStringLiteral("/b/lib/node_modules/npm/bin/npm-cli.js");
  writeText(prefixScript, "//");
  EXPECT_EQ(developmentNpmLauncher({beside, prefix, debian}), prefixScript);

  // The layout with node_modules directly beside the executables, which is also how the fixture
  // places its fake npm.
  const QString besideScript = beside + QStringLiteral("/node_modules/npm/bin/npm-cli.js");
  writeText(besideScript, "//");
  EXPECT_EQ(developmentNpmLauncher({beside, prefix, debian}), besideScript);
  // A link to something else is not npm.
  const QString elsewhere = root + QStringLiteral("/d/bin");
  QDir().mkpath(elsewhere);
  // The link is called npm and resolves, but its target is a shell, so the name of the link must
  // not be enough.
  ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sh"), elsewhere + QStringLiteral("/npm")));
  EXPECT_EQ(developmentNpmLauncher({elsewhere}), std::nullopt);
}

// Each block builds its own Provisioning and spoils one thing, in surroundings that would
// otherwise get further. None stores a session, as the failures come before one is needed.
TEST(Provisioning, FailuresBeforeTheSignIn) {
  {
    Provisioning p(false);
    // Removes the link in the sandbox only; the Node.js it points to is untouched.
    QFile::remove(p.sandbox().bin() + QStringLiteral("/node"));
    EXPECT_EQ(p.failure(), QStringLiteral("Install Node.js 22.13 or newer to set up Vorlix CLI."));
  }
  {
    Provisioning p(false);
    p.setNpmScenario({{"installExitCode", 1}});
    EXPECT_EQ(p.failure(), QStringLiteral("Could not install Vorlix CLI. Check your connection and retry."));
    // The install was announced before it failed, so the user has seen what was being tried.
    EXPECT_EQ(p.chineseProgress().last(), QStringLiteral("正在安装 Vorlix CLI…"));
  }
  {
    Provisioning p(false);
    // Removes the fake launcher together with its folder. No CLI is installed either, so npm is
    // really needed and its absence becomes the failure.
    QDir(p.sandbox().bin() + QStringLiteral("/node_modules")).removeRecursively();
    EXPECT_EQ(p.failure(), QStringLiteral("npm is required to install the development tools."));
  }
  {
    Provisioning p(false);
    // The name has to match the argument npm receives for a development host, version included.
    p.setNpmScenario({{"skip", Json::array({"@vorlix-dev/cli@0.1.25"})}});
    EXPECT_EQ(p.failure(), QStringLiteral("Vorlix CLI installation could not be verified."));
  }
  {
    Provisioning p(false);
    DevelopmentAgentRequest request = p.request();
    DevelopmentRunCancellation cancelled;
    // Cancelled before the preparation starts. It must stop without running npm, and with an
    // exception of its own type, which is why prepare is called here and not failure.
    cancelled.cancel();
    request.cancellation = cancelled;
    EXPECT_THROW(p.prepare(request), DevelopmentRunInterrupted);
    EXPECT_TRUE(p.npmCalls().isEmpty());
  }
}

// Works on paths alone, so nothing has to exist on disk.
TEST(Provisioning, FoldersEncodeTheScopeAndKeepTheBaseUrlsSlash) {
  DevelopmentPlatform platform;
  platform.supportFolder = QStringLiteral("/support");
  const DevelopmentRuntimeFolders folders = DevelopmentRuntimeFolders::of(
      platform, QUrl(QStringLiteral("https://api.example.com/")), QStringLiteral("u 1/x"), QStringLiteral("org#2"));
  EXPECT_EQ(folders.support, QStringLiteral("/support/ai-development"));
  EXPECT_EQ(folders.host, QStringLiteral("api.example.com"));
  // Base URL, user and organisation each become one path segment. Their own slashes are encoded,
  // so "u 1/x" turns into u%201%2Fx and cannot open a further folder. The closing slash of the URL
  // stays as the last %2F.
  EXPECT_EQ(folders.scope, QStringLiteral("https%3A%2F%2Fapi.example.com%2F/u%201%2Fx/org%232"));
  // The CLI folder depends only on the host, so accounts on one host share it, while sessions and
  // plugins are kept apart by the scope.
  EXPECT_EQ(folders.cliPrefix(), QStringLiteral("/support/ai-development/cli/api.example.com"));
  EXPECT_EQ(folders.sessionHome(), QStringLiteral("/support/ai-development/sessions/") + folders.scope);
  EXPECT_EQ(folders.codexHome(), folders.sessionHome() + QStringLiteral("/codex"));
  EXPECT_EQ(folders.pluginDirectory(), QStringLiteral("/support/ai-development/claude-plugins/") + folders.scope);
  EXPECT_EQ(developmentPluginRuntimeName(DevelopmentPluginRuntime::claude), QStringLiteral("Claude Code"));
  EXPECT_EQ(developmentPluginRuntimeName(DevelopmentPluginRuntime::codex), QStringLiteral("Codex"));
  EXPECT_EQ(claudePluginEnvironment(QStringLiteral("/p")),
            (DevelopmentEnvironment{{QStringLiteral("CLAUDE_CONFIG_DIR"), QStringLiteral("/p")},
                                    {QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1")},
                                    {QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0")}}));
}

}  // namespace
}  // namespace vorlix::test
