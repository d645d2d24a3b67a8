#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/ai_development/local_development.h"

namespace vorlix {

// Which agent a plugin-management preparation configures.
enum class DevelopmentPluginRuntime { codex, claude };
// "Codex" or "Claude Code".
QString developmentPluginRuntimeName(DevelopmentPluginRuntime runtime);

// The folders of one API base URL, user and organisation below the support folder.
struct DevelopmentRuntimeFolders {
  QString support;  // {support}: the application support folder + "/ai-development"
  QString host;     // the host of the API base URL
  QString scope;    // base URL, user id and organisation id, each URI-component encoded

  static DevelopmentRuntimeFolders of(const DevelopmentPlatform& platform, const QUrl& apiBaseUrl,
                                      const QString& userId, const QString& orgId);

  QString cliPrefix() const;        // {support}/cli/{host}: the private npm prefix
  QString nodeModules() const;      // its node_modules
  QString sessions() const;         // {support}/sessions
  QString sessionHome() const;      // {support}/sessions/{scope}
  QString codexHome() const;        // {support}/sessions/{scope}/codex
  QString pluginDirectory() const;  // {support}/claude-plugins/{scope}
};

// The outcome of one tool run: its exit code (-1 after a crash) and its standard-output lines.
struct DevelopmentToolResult {
  int exitCode = 0;
  QStringList output;
};

// One child of the provisioning.
struct DevelopmentToolRun {
  QString executable;
  QStringList arguments;
  std::optional<DevelopmentRunCancellation> cancellation;
  QProcessEnvironment environment;  // the child's whole environment
  int timeLimitMs = 0;
  std::optional<QString> standardInput;  // written with a line break, then input is closed
  std::function<void(const QString&)> onErrorLine;
  std::function<void(const QString&)> onOutputLine;
  std::optional<DevelopmentException> timeoutError;  // "Vorlix CLI setup timed out…" when none
  QString workingDirectory;
};

// Runs a child to its end: standard output read as strict UTF-8 lines (a malformed byte stops
// the child and fails with FormatException), standard error as lenient lines. With a token the
// wait races it (DevelopmentRunInterrupted, the child tree stopped). When the time limit passes
// first, the token is cancelled (without one the child is killed) and the time-out error thrown.
QCoro::Task<DevelopmentToolResult> runDevelopmentTool(DevelopmentToolRun run);

// CLAUDE_CONFIG_DIR, CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC and GIT_TERMINAL_PROMPT for Claude
// Code's plugin commands on a configuration folder.
DevelopmentEnvironment claudePluginEnvironment(const QString& configurationFolder);

// The real install folders of the enabled user-scope Claude plugins that lie inside the plugin
// folder's "plugins/cache" (nothing, without running Claude Code, when there is no cache).
QCoro::Task<QStringList> enabledClaudePlugins(QString node, QString launcher, QString pluginFolder,
                                              QProcessEnvironment environment,
                                              std::optional<DevelopmentRunCancellation> cancellation,
                                              int timeLimitMs = 20000);

// The absolute entries of the development search path, in order.
QStringList developmentSearchDirectories(const DevelopmentPlatform& platform);

// npm's launcher script: for each search directory D, D/node_modules/npm/bin/npm-cli.js, then
// D/../lib/node_modules/npm/bin/npm-cli.js (a Unix prefix), then where a link D/npm resolves to
// when that ends in npm/bin/npm-cli.js (Debian). None when no directory has one.
std::optional<QString> developmentNpmLauncher(const QStringList& searchDirectories);

// Whether the folder is the CLI package: a package.json naming "@vorlix/cli" or
// "@vorlix-dev/cli", and src/connect.mjs and src/auth.mjs.
bool isVorlixCliPackage(const QString& folder);
// N/@vorlix/cli when it is the CLI package, else N/@vorlix-dev/cli when that is, else none.
std::optional<QString> vorlixCliPackageUnder(const QString& nodeModules);

// The two scripts the provisioning writes and runs with node.
QString vorlixSignInScript();
QString vorlixCodexConfigurationScript();

// How long each child of the provisioning may take.
struct DevelopmentRuntimeLimits {
  int npmRootMs = 8000;
  int claudeVersionMs = 10000;
  int installMs = 180000;
  int claudeInstallMs = 1200000;
  int signInMs = 660000;
  int configureMs = 30000;
  int pluginListMs = 20000;
};

// The inputs of one preparation.
struct DevelopmentAgentRequest {
  QUrl apiBaseUrl;
  std::optional<DevelopmentRunCancellation> cancellation;
  bool catalogOnly = false;
  std::optional<QString> codexExecutable;
  std::function<void(const QString& english, const QString& chinese)> onProgress;
  QString orgId;
  std::optional<QString> orgName;
  std::optional<DevelopmentPluginRuntime> pluginRuntime;
  std::optional<QString> requestedModel;
  QString userId;
  QString workDirectory;
  DevelopmentPlatform platform = DevelopmentPlatform::current();
  // The production flavour's API host: there the CLI package is "@vorlix/cli".
  QString productionHost = defaultProductionHost();
  DevelopmentRuntimeLimits limits;

  static QString defaultProductionHost();
};

// Node.js, the CLI (installed privately with npm when missing), a signed-in CLI session of the
// user in the organisation, the organisation's model catalogues and a configured Claude Code or
// Codex: the agent a run or a plugin dialog starts.
QCoro::Task<DevelopmentAgent> prepareVorlixDevelopmentAgent(DevelopmentAgentRequest request);

// One "plugin:skill" command of an enabled Claude Code plugin.
struct DevelopmentSkill {
  QString name;
  QString description;
};

// Whose skills to list.
struct DevelopmentSkillsRequest {
  QUrl apiBaseUrl;
  QString orgId;
  QString userId;
  DevelopmentPlatform platform = DevelopmentPlatform::current();
  int timeLimitMs = 15000;
};

// The skills of the organisation's enabled Claude Code plugins, read from Claude Code's
// initialise answer in a throwaway configuration folder (nothing contacted, no credential of
// the user's environment passed on). Empty without installed plugins.
QCoro::Task<QList<DevelopmentSkill>> loadClaudePluginSkills(DevelopmentSkillsRequest request);

// How long a plugin command may take: adding a plugin or a marketplace downloads it.
struct DevelopmentPluginLimits {
  int addMs = 300000;
  int otherMs = 120000;
};
// The limit for `command` (the arguments after "plugin").
int developmentPluginTimeLimitMs(const QStringList& command, const DevelopmentPluginLimits& limits = {});

// Runs "plugin" and `command` with the prepared agent in its plugin folder (Claude Code's
// configuration folder or the Codex home) and answers the JSON object it printed. A failure is
// told apart by what the command wrote to standard error: no connection, a Codex without plugin
// commands, or a marketplace without this runtime.
QCoro::Task<Json> runDevelopmentPluginCommand(DevelopmentAgent agent, QStringList command,
                                              DevelopmentPlatform platform = DevelopmentPlatform::current(),
                                              DevelopmentPluginLimits limits = {});

}  // namespace vorlix
