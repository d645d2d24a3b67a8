#include "app/features/ai_development/vorlix_development_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "app/core/config.h"
#include "app/core/errors.h"
#include "app/core/file_replace.h"
#include "app/core/net/uri_component.h"

namespace vorlix {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Texts.

DevelopmentException noNode() {
  return {QStringLiteral("Install Node.js 22.13 or newer to set up Vorlix CLI."),
          QStringLiteral("请先安装 Node.js 22.13 或更新版本，以便自动安装 Vorlix CLI。")};
}
DevelopmentException cliUnverified() {
  return {QStringLiteral("Vorlix CLI installation could not be verified."), QStringLiteral("无法验证 Vorlix CLI 的安装。")};
}
DevelopmentException connectionError() {
  return {QStringLiteral("Could not connect to Vorlix CLI. Check the network and browser authorization, then retry."),
          QStringLiteral("无法连接 Vorlix CLI，请检查网络和浏览器授权后重试。")};
}
DevelopmentException accountMismatch(const QString& label) {
  return {QStringLiteral("Sign in to the browser with the same account as the desktop app and authorize ") + label +
              QStringLiteral("."),
          QStringLiteral("请在浏览器中登录与桌面端相同的账号，再为「") + label + QStringLiteral("」授权。")};
}
DevelopmentException orgMismatch(const QString& label) {
  return {QStringLiteral("The browser authorized a different organization. Retry and select ") + label +
              QStringLiteral("."),
          QStringLiteral("浏览器授权了其他组织，请重试并选择「") + label + QStringLiteral("」。")};
}
DevelopmentException authorizationExpired() {
  return {QStringLiteral("The browser authorization expired. Retry to open a new authorization page."),
          QStringLiteral("浏览器授权已过期，请重试以打开新的授权页面。")};
}
DevelopmentException noModels() {
  return {QStringLiteral("This workspace has no AI Development models on its Vorlix plan."),
          QStringLiteral("当前组织的 Vorlix 套餐没有可用的 AI 开发模型。")};
}
DevelopmentException nodeVersion() {
  return {QStringLiteral("Vorlix CLI requires Node.js 22.13 or newer."),
          QStringLiteral("Vorlix CLI 需要 Node.js 22.13 或更新版本。")};
}
DevelopmentException modelUnavailable() {
  return {QStringLiteral("The selected model is no longer available on your Vorlix plan. Choose another model and retry."),
          QStringLiteral("当前 Vorlix 套餐已无法使用所选模型，请重新选择后重试。")};
}
DevelopmentException noClaudeModels() {
  return {QStringLiteral("This workspace has no Claude Code models on its Vorlix plan."),
          QStringLiteral("当前组织的 Vorlix 套餐没有可用的 Claude Code 模型。")};
}
DevelopmentException claudeUnverified() {
  return {QStringLiteral("The Claude Code runtime installation could not be verified."),
          QStringLiteral("无法验证 Claude Code 执行环境的安装。")};
}
DevelopmentException noCodexModels() {
  return {QStringLiteral("This workspace has no Codex models for Codex plugin management."),
          QStringLiteral("当前组织没有可用于管理 Codex 插件的 Codex 模型。")};
}
DevelopmentException codexUnverified() {
  return {QStringLiteral("The Codex runtime installation could not be verified."),
          QStringLiteral("无法验证 Codex 执行环境的安装。")};
}
DevelopmentException noNpm() {
  return {QStringLiteral("npm is required to install the development tools."),
          QStringLiteral("自动安装开发工具需要 npm，请检查 Node.js 安装。")};
}
DevelopmentException installFailed(const QString& label) {
  return {QStringLiteral("Could not install ") + label + QStringLiteral(". Check your connection and retry."),
          QStringLiteral("无法安装 ") + label + QStringLiteral("，请检查网络后重试。")};
}
DevelopmentException setupTimedOut() {
  return {QStringLiteral("Vorlix CLI setup timed out. Please try again."), QStringLiteral("Vorlix CLI 配置超时，请重试。")};
}
DevelopmentException pluginsUnreadable() {
  return {QStringLiteral("Could not read installed Claude Code plugins. Open plugin management and refresh the list."),
          QStringLiteral("无法读取已安装的 Claude Code 插件。请打开插件管理并刷新列表。")};
}

QString cliPackageToInstall(bool production) {
  return production ? QStringLiteral("@vorlix/cli@0.1.25") : QStringLiteral("@vorlix-dev/cli@0.1.25");
}
QString claudePackageToInstall() { return QStringLiteral("@anthropic-ai/claude-code@2.1.319"); }
QString codexPackageToInstall() { return QStringLiteral("@openai/codex"); }
QString cliLabel() { return QStringLiteral("Vorlix CLI"); }
QString claudeLabel() { return QStringLiteral("Claude Code runtime"); }
QString codexLabel() { return QStringLiteral("Codex runtime"); }
constexpr char kAuthorizeMarker[] = "vorlix-authorize";
constexpr char kVerifyingMarker[] = "vorlix-verifying";

// ---------------------------------------------------------------------------------------------
// Files.

QString readResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw FileSystemException(file.errorString(), path);
  return QString::fromUtf8(file.readAll());
}

void makeFolder(const QString& path) {
  std::error_code error;
  fs::create_directories(fsPath(path), error);
  if (error) throw FileSystemException(QString::fromStdString(error.message()), path);
}

void makePrivateFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    throw FileSystemException(QString::fromLocal8Bit(std::strerror(errno)), path);
  }
  if (::chmod(native.constData(), 0700) != 0) {
    throw FileSystemException(QString::fromLocal8Bit(std::strerror(errno)), path);
  }
}

// Creates `base` and each "/"-separated segment of `relative` below it, owner-only: these
// folders hold CLI session tokens.
void makePrivateFolders(const QString& base, const QString& relative) {
  makeFolder(QFileInfo(base).absolutePath());
  makePrivateFolder(base);
  QString path = base;
  for (const QString& segment : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    path += QLatin1Char('/') + segment;
    makePrivateFolder(path);
  }
}

// Writes a whole file, replacing any file of that name.
void writeReplacing(const QString& path, const QString& text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw FileSystemException(file.errorString(), path);
  file.write(text.toUtf8());
  if (!file.commit()) throw FileSystemException(file.errorString(), path);
}

bool isFile(const QString& path) { return QFileInfo(path).isFile(); }

QString realPath(const QString& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(fsPath(path), error);
  if (error) return QString();
  return QFile::decodeName(QByteArray::fromStdString(resolved.native()));
}

// ---------------------------------------------------------------------------------------------
// Waiting for the ends of a child.

QCoro::Task<int> toolEnds(QPointer<QProcess> process, QPointer<DevelopmentLineReader> output,
                          QPointer<DevelopmentLineReader> errors) {
  co_await waitForReaderEnd(output);
  if (output && output->isMalformed()) {
    const QString program = process ? process->program() : QString();
    co_await stopProcess(process);
    throw FormatException(QString::fromUtf8("Malformed UTF-8 in the output of ") + program);
  }
  co_await waitForReaderEnd(errors);
  co_await waitForInputClosed(process);
  co_await waitForExit(process);
  if (!process || process->exitStatus() != QProcess::NormalExit) co_return -1;
  co_return process->exitCode();
}

QCoro::Task<int> toolCompletion(QPointer<QProcess> child, QPointer<DevelopmentLineReader> output,
                                QPointer<DevelopmentLineReader> errors,
                                std::optional<DevelopmentRunCancellation> cancellation) {
  QCoro::Task<int> ends = toolEnds(child, output, errors);
  if (!cancellation) co_return co_await std::move(ends);
  QList<DevelopmentLineReader*> subscriptions;
  if (output) subscriptions << output.data();
  if (errors) subscriptions << errors.data();
  QCoro::Task<int> waiting = cancellation->waitForProcess<int>(child.data(), std::move(ends), subscriptions);
  co_return co_await std::move(waiting);
}

// ---------------------------------------------------------------------------------------------
// Provisioning steps.

struct Provisioning {
  DevelopmentAgentRequest request;
  DevelopmentRuntimeFolders folders;
  QStringList searchDirectories;
  QProcessEnvironment environment;
  QString node;
  std::optional<QString> npm;

  void progress(const QString& english, const QString& chinese) const {
    if (request.onProgress) request.onProgress(english, chinese);
  }

  DevelopmentToolRun tool(const QStringList& arguments, int limitMs) const {
    DevelopmentToolRun run;
    run.executable = node;
    run.arguments = arguments;
    run.cancellation = request.cancellation;
    run.environment = environment;
    run.timeLimitMs = limitMs;
    return run;
  }

  QString claudeLauncher() const {
    return folders.nodeModules() + QString::fromUtf8("/@anthropic-ai/claude-code/cli-wrapper.cjs");
  }
  QString codexScript() const { return folders.nodeModules() + QString::fromUtf8("/@openai/codex/bin/codex.js"); }
};

QCoro::Task<void> installPackage(const Provisioning& p, QString label, QString package, int limitMs) {
  p.progress(QString::fromUtf8("Installing ") + label + QString::fromUtf8("…"),
             QString::fromUtf8("正在安装 ") + label + QString::fromUtf8("…"));
  if (!p.npm) throw noNpm();
  makeFolder(p.folders.cliPrefix());
  const QStringList arguments = {*p.npm,
                                 QString::fromUtf8("install"),
                                 QString::fromUtf8("--prefix"),
                                 p.folders.cliPrefix(),
                                 QString::fromUtf8("--ignore-scripts"),
                                 QString::fromUtf8("--no-audit"),
                                 QString::fromUtf8("--no-fund"),
                                 package};
  const DevelopmentToolResult result = co_await runDevelopmentTool(p.tool(arguments, limitMs));
  if (result.exitCode != 0) throw installFailed(label);
}

QCoro::Task<std::optional<QString>> installedCli(const Provisioning& p) {
  for (const QString& directory : p.searchDirectories) {
    if (std::optional<QString> found = vorlixCliPackageUnder(directory + QString::fromUtf8("/node_modules"))) {
      co_return found;
    }
  }
  if (p.npm) {
    std::optional<DevelopmentToolResult> result;
    try {
      const QStringList arguments = {*p.npm, QString::fromUtf8("root"), QString::fromUtf8("-g")};
      result = co_await runDevelopmentTool(p.tool(arguments, p.request.limits.npmRootMs));
    } catch (const DevelopmentException&) {
      // npm did not answer in time: the private copy is looked for below.
    }
    if (result && result->exitCode == 0 && !result->output.isEmpty()) {
      if (std::optional<QString> found = vorlixCliPackageUnder(result->output.last().trimmed())) co_return found;
    }
  }
  co_return vorlixCliPackageUnder(p.folders.nodeModules());
}

QCoro::Task<bool> claudeReady(const Provisioning& p) {
  if (!isFile(p.claudeLauncher())) co_return false;
  const QStringList arguments = {p.claudeLauncher(), QString::fromUtf8("--version")};
  const DevelopmentToolResult result = co_await runDevelopmentTool(p.tool(arguments, p.request.limits.claudeVersionMs));
  co_return result.exitCode == 0;
}

// The model catalogue of the sign-in result: model id to display name, in server order.
std::optional<std::vector<std::pair<QString, QString>>> catalogue(const Json& result, const char* key) {
  if (!result.contains(key)) return std::vector<std::pair<QString, QString>>{};
  const Json& value = result.at(key);
  if (!value.is_object()) return std::nullopt;
  std::vector<std::pair<QString, QString>> models;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    models.emplace_back(jsonToQString(it.key()), jsonToQString(it.value()));
  }
  return models;
}

std::optional<QString> optionalText(const Json& result, const char* key) {
  if (!result.contains(key) || !result.at(key).is_string()) return std::nullopt;
  return jsonToQString(result.at(key));
}

QString jsonText(const QString& text) { return encodeJson(jsonString(text)); }

// What the sign-in script's result line gives.
struct SignInResult {
  DevelopmentAgent agent;  // the catalogue
  std::optional<QString> codexDefault;
  bool hasClaudeModels = false;
  QString credential;
};

SignInResult readSignInResult(const DevelopmentToolResult& signedIn, const QString& label) {
  std::optional<Json> result;
  if (!signedIn.output.isEmpty()) result = tryParseJson(signedIn.output.last().toUtf8());
  if (!result || !result->is_object()) throw connectionError();
  if (signedIn.exitCode != 0) {
    const QString code = jsonToQString(result->value("error", Json()));
    if (code == QLatin1String("account_mismatch")) throw accountMismatch(label);
    if (code == QLatin1String("org_mismatch")) throw orgMismatch(label);
    if (code == QLatin1String("authorization_expired")) throw authorizationExpired();
    if (code == QLatin1String("no_models")) throw noModels();
    if (code == QLatin1String("node_version")) throw nodeVersion();
    throw connectionError();
  }
  const auto codexModels = catalogue(*result, "codexModels");
  const auto claudeModels = catalogue(*result, "claudeModels");
  if (!codexModels || !claudeModels) throw connectionError();

  SignInResult read;
  DevelopmentAgent& agent = read.agent;
  // An id in both keeps its Codex place and takes the Claude name.
  agent.models = *codexModels;
  for (const auto& [id, name] : *claudeModels) {
    agent.claudeModels.insert(id);
    bool replaced = false;
    for (auto& entry : agent.models) {
      if (entry.first == id) {
        entry.second = name;
        replaced = true;
        break;
      }
    }
    if (!replaced) agent.models.emplace_back(id, name);
  }
  read.codexDefault = optionalText(*result, "codexDefault");
  const std::optional<QString> claudeDefault = optionalText(*result, "claudeDefault");
  agent.defaultModel = read.codexDefault ? *read.codexDefault : claudeDefault.value_or(QString());
  read.hasClaudeModels = !claudeModels->empty();
  read.credential = optionalText(*result, "credential").value_or(QString());
  return read;
}

// The nine "-c" pairs that point Codex at the Vorlix gateway.
QStringList codexOverrides(const QString& model, const QString& catalogPath, const QString& origin,
                           const QString& node, const QString& credential) {
  QStringList overrides;
  const auto pair = [&overrides](const QString& value) {
    overrides.append(QStringLiteral("-c"));
    overrides.append(value);
  };
  pair(QStringLiteral("model_provider=\"vorlix\""));
  pair(QStringLiteral("model=") + jsonText(model));
  pair(QStringLiteral("model_catalog_json=") + jsonText(catalogPath));
  pair(QStringLiteral("model_providers.vorlix.name=\"Vorlix Gateway\""));
  pair(QStringLiteral("model_providers.vorlix.base_url=") + jsonText(origin + QStringLiteral("/api/v1")));
  pair(QStringLiteral("model_providers.vorlix.wire_api=\"responses\""));
  pair(QStringLiteral("model_providers.vorlix.auth.command=") + jsonText(node));
  Json args = Json::array();
  args.push_back(jsonString(credential));
  pair(QStringLiteral("model_providers.vorlix.auth.args=") + encodeJson(args));
  pair(QStringLiteral("model_providers.vorlix.auth.timeout_ms=5000"));
  return overrides;
}

// Watches the sign-in script's lines for the authorisation code and the verification step.
std::function<void(const QString&)> signInProgress(const Provisioning* p, const QString& label) {
  return [p, label](const QString& line) {
    static const QRegularExpression userCodePattern(QStringLiteral("^[A-Z0-9]{4}-[A-Z0-9]{4}$"));
    const QString marker = QLatin1String(kAuthorizeMarker) + QLatin1Char(' ');
    if (line.startsWith(marker)) {
      const QString code = line.mid(marker.size()).trimmed();
      const bool kept = userCodePattern.match(code).hasMatch();
      QString english = QStringLiteral("Authorize Vorlix CLI for ") + label + QStringLiteral(" in your browser.");
      QString chinese = QStringLiteral("请在浏览器中为「") + label + QStringLiteral("」授权 Vorlix CLI。");
      if (kept) {
        english += QStringLiteral(" Verification code ") + code + QStringLiteral(".");
        chinese += QStringLiteral("验证码 ") + code + QStringLiteral("。");
      }
      p->progress(english, chinese);
    } else if (line == QLatin1String(kVerifyingMarker)) {
      p->progress(QStringLiteral("Checking the browser authorization…"), QStringLiteral("已收到浏览器授权，正在校验…"));
    }
  };
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QString developmentPluginRuntimeName(DevelopmentPluginRuntime runtime) {
  return runtime == DevelopmentPluginRuntime::codex ? QString::fromUtf8("Codex") : QString::fromUtf8("Claude Code");
}

DevelopmentRuntimeFolders DevelopmentRuntimeFolders::of(const DevelopmentPlatform& platform, const QUrl& apiBaseUrl,
                                                        const QString& userId, const QString& orgId) {
  DevelopmentRuntimeFolders folders;
  folders.support = platform.supportFolder + QString::fromUtf8("/ai-development");
  folders.host = apiBaseUrl.host();
  folders.scope = encodeUriComponent(apiBaseUrl.toString()) + QLatin1Char('/') + encodeUriComponent(userId) +
                  QLatin1Char('/') + encodeUriComponent(orgId);
  return folders;
}

QString DevelopmentRuntimeFolders::cliPrefix() const { return support + QString::fromUtf8("/cli/") + host; }
QString DevelopmentRuntimeFolders::nodeModules() const { return cliPrefix() + QString::fromUtf8("/node_modules"); }
QString DevelopmentRuntimeFolders::sessions() const { return support + QString::fromUtf8("/sessions"); }
QString DevelopmentRuntimeFolders::sessionHome() const { return sessions() + QLatin1Char('/') + scope; }
QString DevelopmentRuntimeFolders::codexHome() const { return sessionHome() + QString::fromUtf8("/codex"); }
QString DevelopmentRuntimeFolders::pluginDirectory() const {
  return support + QString::fromUtf8("/claude-plugins/") + scope;
}

QCoro::Task<DevelopmentToolResult> runDevelopmentTool(DevelopmentToolRun run) {
  if (run.cancellation) run.cancellation->check();
  DevelopmentProcess process =
      startDevelopmentProcess(run.executable, run.arguments, run.workingDirectory, run.environment);
  QPointer<QProcess> child(process.get());
  if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart) {
    co_await waitForExit(child);
  }
  auto lines = std::make_shared<QStringList>();
  auto onOutput = run.onOutputLine;
  auto* output = new DevelopmentLineReader(process.get(), QProcess::StandardOutput, DevelopmentLineReader::Mode::strict,
                                           [lines, onOutput](const QString& line) {
                                             lines->append(line);
                                             if (onOutput) onOutput(line);
                                           });
  auto onError = run.onErrorLine;
  auto* errors = new DevelopmentLineReader(process.get(), QProcess::StandardError, DevelopmentLineReader::Mode::lenient,
                                           [onError](const QString& line) {
                                             if (onError) onError(line);
                                           });
  if (run.standardInput) process->write((*run.standardInput + QLatin1Char('\n')).toUtf8());
  process->closeWriteChannel();

  SharedFuture<int> waiting =
      SharedFuture<int>::start(toolCompletion(child, output, errors, run.cancellation));
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(run.timeLimitMs);
  const std::optional<int> exitCode = co_await firstOf<int>(waiting.get(), &timer, &QTimer::timeout);
  if (!exitCode) {
    if (run.cancellation) {
      run.cancellation->cancel();
    } else {
      co_await stopProcess(child);
    }
    try {
      co_await waiting.get();
    } catch (const DevelopmentRunInterrupted&) {
      // The stop that the time-out caused.
    } catch (const std::exception&) {
      // The time-out is what the caller hears about.
    }
    throw run.timeoutError ? *run.timeoutError : setupTimedOut();
  }
  DevelopmentToolResult result;
  result.exitCode = *exitCode;
  result.output = *lines;
  co_return result;
}

DevelopmentEnvironment claudePluginEnvironment(const QString& configurationFolder) {
  DevelopmentEnvironment environment;
  environment.insert(QString::fromUtf8("CLAUDE_CONFIG_DIR"), configurationFolder);
  environment.insert(QString::fromUtf8("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QString::fromUtf8("1"));
  environment.insert(QString::fromUtf8("GIT_TERMINAL_PROMPT"), QString::fromUtf8("0"));
  return environment;
}

QCoro::Task<QStringList> enabledClaudePlugins(QString node, QString launcher, QString pluginFolder,
                                              QProcessEnvironment environment,
                                              std::optional<DevelopmentRunCancellation> cancellation,
                                              int timeLimitMs) {
  const QString cache = pluginFolder + QString::fromUtf8("/plugins/cache");
  if (!QFileInfo(cache).isDir()) co_return QStringList();
  const QString realCache = realPath(cache);
  if (realCache.isEmpty()) co_return QStringList();

  DevelopmentToolRun run;
  run.executable = node;
  run.arguments = {launcher, QString::fromUtf8("plugin"), QString::fromUtf8("list"), QString::fromUtf8("--json")};
  run.cancellation = cancellation;
  const DevelopmentEnvironment extra = claudePluginEnvironment(pluginFolder);
  for (auto it = extra.begin(); it != extra.end(); ++it) environment.insert(it.key(), it.value());
  run.environment = environment;
  run.timeLimitMs = timeLimitMs;
  run.timeoutError = pluginsUnreadable();
  run.workingDirectory = pluginFolder;
  const DevelopmentToolResult result = co_await runDevelopmentTool(std::move(run));

  const std::optional<Json> list = tryParseJson(result.output.join(QLatin1Char('\n')).toUtf8());
  if (result.exitCode != 0 || !list || !list->is_array()) throw pluginsUnreadable();
  QStringList plugins;
  const QString prefix = realCache + QLatin1Char('/');
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    if (!entry.contains("enabled") || entry.at("enabled") != Json(true)) continue;
    if (jsonToQString(entry.value("scope", Json())) != QLatin1String("user")) continue;
    const QString installPath = jsonToQString(entry.value("installPath", Json()));
    if (installPath.isEmpty() || !QDir::isAbsolutePath(installPath) || !QFileInfo(installPath).isDir()) continue;
    const QString real = realPath(installPath);
    if (real.isEmpty() || !real.startsWith(prefix) || plugins.contains(real)) continue;
    plugins.append(real);
  }
  co_return plugins;
}

QStringList developmentSearchDirectories(const DevelopmentPlatform& platform) {
  QStringList directories;
  for (const QString& entry : developmentSearchPath(platform).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    if (QDir::isAbsolutePath(entry)) directories.append(entry);
  }
  return directories;
}

std::optional<QString> developmentNpmLauncher(const QStringList& searchDirectories) {
  for (const QString& directory : searchDirectories) {
    const QString beside = directory + QString::fromUtf8("/node_modules/npm/bin/npm-cli.js");
    if (isFile(beside)) return beside;
    const QString prefix = QDir::cleanPath(directory + QString::fromUtf8("/../lib/node_modules/npm/bin/npm-cli.js"));
    if (isFile(prefix)) return prefix;
    const QFileInfo link(directory + QString::fromUtf8("/npm"));
    if (link.isSymLink()) {
      const QString target = realPath(link.filePath());
      if (!target.isEmpty() && target.endsWith(QString::fromUtf8("npm/bin/npm-cli.js")) && isFile(target)) return target;
    }
  }
  return std::nullopt;
}

bool isVorlixCliPackage(const QString& folder) {
  QFile file(folder + QString::fromUtf8("/package.json"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const std::optional<Json> package = tryParseJson(file.readAll());
  if (!package || !package->is_object()) return false;
  const QString name = jsonToQString(package->value("name", Json()));
  if (name != QLatin1String("@vorlix/cli") && name != QLatin1String("@vorlix-dev/cli")) return false;
  return isFile(folder + QString::fromUtf8("/src/connect.mjs")) && isFile(folder + QString::fromUtf8("/src/auth.mjs"));
}

std::optional<QString> vorlixCliPackageUnder(const QString& nodeModules) {
  const QString production = nodeModules + QString::fromUtf8("/@vorlix/cli");
  if (isVorlixCliPackage(production)) return production;
  const QString development = nodeModules + QString::fromUtf8("/@vorlix-dev/cli");
  if (isVorlixCliPackage(development)) return development;
  return std::nullopt;
}

QString vorlixSignInScript() { return readResource(QString::fromUtf8(":/ai_development/prepare-vorlix.mjs")); }
QString vorlixCodexConfigurationScript() {
  return readResource(QString::fromUtf8(":/ai_development/configure-codex.mjs"));
}

QString DevelopmentAgentRequest::defaultProductionHost() { return envProdConfig().apiBaseUrl().host(); }

QCoro::Task<DevelopmentAgent> prepareVorlixDevelopmentAgent(DevelopmentAgentRequest request) {
  if (request.cancellation) request.cancellation->check();
  Provisioning p;
  p.request = request;
  p.folders = DevelopmentRuntimeFolders::of(request.platform, request.apiBaseUrl, request.userId, request.orgId);
  p.searchDirectories = developmentSearchDirectories(request.platform);
  try {
    p.node = developmentExecutable(QString::fromUtf8("node"), request.platform);
  } catch (const ProcessStartException&) {
    throw noNode();
  }
  p.npm = developmentNpmLauncher(p.searchDirectories);

  const DevelopmentEnvironment proxy = co_await resolveDevelopmentProxyEnvironment(request.platform.environment);
  p.environment = request.platform.environment;
  for (auto it = proxy.begin(); it != proxy.end(); ++it) p.environment.insert(it.key(), it.value());
  p.environment.insert(QString::fromUtf8("PATH"), developmentSearchPath(request.platform));
  p.environment.insert(QString::fromUtf8("NODE_USE_ENV_PROXY"), QString::fromUtf8("1"));

  std::optional<QString> cli = co_await installedCli(p);
  if (!cli) {
    const QString package = cliPackageToInstall(p.folders.host == request.productionHost);
    co_await installPackage(p, cliLabel(), package, request.limits.installMs);
    cli = vorlixCliPackageUnder(p.folders.nodeModules());
    if (!cli) throw cliUnverified();
  }

  makePrivateFolders(p.folders.sessions(), p.folders.scope);
  const QString work = request.workDirectory;
  const QString signInScript = work + QString::fromUtf8("/prepare-vorlix.mjs");
  writeReplacing(signInScript, vorlixSignInScript());

  QString origin = request.apiBaseUrl.toString();
  while (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
  const QString trimmedName = request.orgName ? request.orgName->trimmed() : QString();
  const QString label = trimmedName.isEmpty() ? request.orgId : trimmedName;

  p.progress(QString::fromUtf8("Connecting to Vorlix CLI…"), QString::fromUtf8("正在连接 Vorlix CLI…"));
  DevelopmentToolRun signIn = p.tool({signInScript, *cli, work, p.folders.sessionHome(), origin, request.userId,
                                      request.orgId},
                                     request.limits.signInMs);
  signIn.onOutputLine = signInProgress(&p, label);
  const DevelopmentToolResult signedIn = co_await runDevelopmentTool(std::move(signIn));

  const SignInResult signInResult = readSignInResult(signedIn, label);
  DevelopmentAgent agent = signInResult.agent;
  const std::optional<QString>& codexDefault = signInResult.codexDefault;
  const QString& credential = signInResult.credential;
  agent.executable = p.node;

  if (request.catalogOnly) co_return agent;
  if (request.requestedModel && !agent.hasModel(*request.requestedModel)) throw modelUnavailable();

  const QString chosen = request.requestedModel.value_or(agent.defaultModel);
  const bool claude = request.pluginRuntime ? *request.pluginRuntime == DevelopmentPluginRuntime::claude
                                            : agent.claudeModels.contains(chosen);
  if (claude) {
    if (!signInResult.hasClaudeModels) throw noClaudeModels();
    if (!co_await claudeReady(p)) {
      co_await installPackage(p, claudeLabel(), claudePackageToInstall(),
                              request.limits.claudeInstallMs);
      if (!co_await claudeReady(p)) throw claudeUnverified();
    }
    const QString pluginFolder = p.folders.pluginDirectory();
    QStringList plugins;
    if (!request.pluginRuntime) {
      plugins = co_await enabledClaudePlugins(p.node, p.claudeLauncher(), pluginFolder, p.environment,
                                              request.cancellation, request.limits.pluginListMs);
    } else {
      makeFolder(pluginFolder);
    }
    agent.arguments = {p.claudeLauncher()};
    ClaudeDevelopmentConfig config;
    config.baseUrl = origin + QString::fromUtf8("/api/anthropic");
    config.credentialHelper = credential;
    config.sessionsDirectory = p.folders.sessions();
    config.pluginDirectory = pluginFolder;
    config.plugins = plugins;
    agent.claude = config;
    co_return agent;
  }

  if (!codexDefault) throw noCodexModels();
  QString codex;
  QStringList leading;
  if (request.codexExecutable) {
    codex = *request.codexExecutable;
  } else {
    bool found = true;
    try {
      codex = developmentExecutable(QString::fromUtf8("codex"), request.platform);
    } catch (const ProcessStartException&) {
      found = false;
    }
    if (!found) {
      if (!isFile(p.codexScript())) {
        co_await installPackage(p, codexLabel(), codexPackageToInstall(),
                                request.limits.installMs);
      }
      if (!isFile(p.codexScript())) throw codexUnverified();
      codex = p.node;
      leading = {p.codexScript()};
    }
  }

  const QString configureScript = work + QString::fromUtf8("/configure-codex.mjs");
  writeReplacing(configureScript, vorlixCodexConfigurationScript());
  Json leadingJson = Json::array();
  for (const QString& argument : leading) leadingJson.push_back(jsonString(argument));
  const QStringList configureArguments = {configureScript, *cli, work, origin, codex, encodeJson(leadingJson),
                                          credential};
  DevelopmentToolRun configure = p.tool(configureArguments, request.limits.configureMs);
  const DevelopmentToolResult configured = co_await runDevelopmentTool(std::move(configure));
  if (configured.exitCode != 0 || configured.output.isEmpty()) throw connectionError();
  const QString catalogPath = configured.output.last();

  makePrivateFolders(p.folders.sessions(), p.folders.scope + QString::fromUtf8("/codex"));
  const QStringList overrides = codexOverrides(*codexDefault, catalogPath, origin, p.node, credential);
  agent.executable = codex;
  agent.arguments = leading;
  agent.extraArguments = overrides;
  agent.codexHome = p.folders.codexHome();
  agent.appServer = true;
  co_return agent;
}

QCoro::Task<QList<DevelopmentSkill>> loadClaudePluginSkills(DevelopmentSkillsRequest request) {
  const DevelopmentRuntimeFolders folders =
      DevelopmentRuntimeFolders::of(request.platform, request.apiBaseUrl, request.userId, request.orgId);
  const QString pluginFolder = folders.pluginDirectory();
  if (!QFileInfo(pluginFolder + QString::fromUtf8("/plugins/cache")).isDir()) co_return QList<DevelopmentSkill>();
  const QString node = developmentExecutable(QString::fromUtf8("node"), request.platform);
  const QString launcher = folders.nodeModules() + QString::fromUtf8("/@anthropic-ai/claude-code/cli-wrapper.cjs");

  const DevelopmentEnvironment proxy = co_await resolveDevelopmentProxyEnvironment(request.platform.environment);
  QProcessEnvironment environment = request.platform.environment;
  for (auto it = proxy.begin(); it != proxy.end(); ++it) environment.insert(it.key(), it.value());
  environment.insert(QString::fromUtf8("PATH"), developmentSearchPath(request.platform));
  DevelopmentRunCancellation token;

  const QStringList plugins =
      co_await enabledClaudePlugins(node, launcher, pluginFolder, environment, token, request.timeLimitMs);
  if (plugins.isEmpty()) co_return QList<DevelopmentSkill>();

  // Removed with its contents when this returns or fails.
  QTemporaryDir scratch(request.platform.temporaryFolder + QString::fromUtf8("/vorlix-claude-skills-XXXXXX"));
  if (!scratch.isValid()) throw pluginsUnreadable();

  DevelopmentToolRun run;
  run.executable = node;
  run.arguments = {launcher,
                   QString::fromUtf8("--bare"),
                   QString::fromUtf8("--print"),
                   QString::fromUtf8("--verbose"),
                   QString::fromUtf8("--no-session-persistence"),
                   QString::fromUtf8("--input-format"),
                   QString::fromUtf8("stream-json"),
                   QString::fromUtf8("--output-format"),
                   QString::fromUtf8("stream-json")};
  run.arguments += claudePluginArguments(plugins);
  QProcessEnvironment child = environment;
  for (const QString& name : environment.keys()) {
    const QString upper = name.toUpper();
    if (upper.startsWith(QLatin1String("ANTHROPIC_")) || upper.startsWith(QLatin1String("CLAUDE_CODE_"))) child.remove(name);
  }
  const DevelopmentEnvironment extra = claudePluginEnvironment(scratch.path());
  for (auto it = extra.begin(); it != extra.end(); ++it) child.insert(it.key(), it.value());
  child.insert(QString::fromUtf8("ANTHROPIC_BASE_URL"), QString::fromUtf8("http://127.0.0.1:1"));
  child.insert(QString::fromUtf8("ANTHROPIC_API_KEY"), QString::fromUtf8("qxt-sample-keyholder"));
  run.environment = child;
  run.cancellation = token;
  run.timeLimitMs = request.timeLimitMs;
  run.timeoutError = pluginsUnreadable();
  run.workingDirectory = scratch.path();
  run.standardInput =
      QString::fromUtf8(R"({"type":"control_request","request_id":"skills","request":{"subtype":"initialize"}})");
  const DevelopmentToolResult result = co_await runDevelopmentTool(std::move(run));
  if (result.exitCode != 0) throw pluginsUnreadable();

  std::optional<Json> commands;
  for (const QString& line : result.output) {
    const std::optional<Json> message = tryParseJson(line.toUtf8());
    if (!message) throw pluginsUnreadable();
    if (!message->is_object() || message->value("type", Json()) != Json("control_response")) continue;
    const Json response = message->value("response", Json());
    if (!response.is_object() || response.value("request_id", Json()) != Json("skills")) continue;
    const Json inner = response.value("response", Json());
    if (!inner.is_object() || !inner.contains("commands") || !inner.at("commands").is_array()) continue;
    commands = inner.at("commands");
    break;
  }
  if (!commands) throw pluginsUnreadable();
  static const QRegularExpression skillName(QString::fromUtf8("^[A-Za-z0-9_-]+:[A-Za-z0-9_-]+$"));
  QList<DevelopmentSkill> skills;
  for (const Json& command : *commands) {
    if (!command.is_object()) continue;
    const Json name = command.value("name", Json());
    if (!name.is_string()) continue;
    const QString text = jsonToQString(name);
    if (!skillName.match(text).hasMatch()) continue;
    const Json description = command.value("description", Json());
    skills.append(DevelopmentSkill{text, description.is_string() ? jsonToQString(description) : QString()});
  }
  co_return skills;
}

int developmentPluginTimeLimitMs(const QStringList& command, const DevelopmentPluginLimits& limits) {
  const bool adds = (!command.isEmpty() && command[0] == QLatin1String("add")) ||
                    (command.size() > 1 && command[0] == QLatin1String("marketplace") && command[1] == QLatin1String("add"));
  return adds ? limits.addMs : limits.otherMs;
}

QCoro::Task<Json> runDevelopmentPluginCommand(DevelopmentAgent agent, QStringList command, DevelopmentPlatform platform,
                                              DevelopmentPluginLimits limits) {
  const bool claude = agent.claude.has_value();
  const QString name = claude ? QString::fromUtf8("Claude Code") : QString::fromUtf8("Codex");
  const std::optional<QString> folder = claude ? std::optional<QString>(agent.claude->pluginDirectory) : agent.codexHome;
  if (!folder || folder->isEmpty()) {
    throw DevelopmentException(QString::fromUtf8("The selected ") + name + QString::fromUtf8(" runtime does not support plugin management."),
                               QString::fromUtf8("当前 ") + name + QString::fromUtf8(" 执行环境不支持插件管理。"));
  }
  const int limit = developmentPluginTimeLimitMs(command, limits);
  if (claude && !command.isEmpty() && command[0] == QLatin1String("add")) command[0] = QString::fromUtf8("install");

  const DevelopmentEnvironment proxy = co_await resolveDevelopmentProxyEnvironment(platform.environment);
  QProcessEnvironment environment = platform.environment;
  for (auto it = proxy.begin(); it != proxy.end(); ++it) environment.insert(it.key(), it.value());
  environment.insert(QString::fromUtf8("PATH"), developmentSearchPath(platform));
  if (claude) {
    const DevelopmentEnvironment extra = claudePluginEnvironment(*folder);
    for (auto it = extra.begin(); it != extra.end(); ++it) environment.insert(it.key(), it.value());
  } else {
    environment.insert(QString::fromUtf8("CODEX_HOME"), *folder);
  }
  environment.insert(QString::fromUtf8("GIT_TERMINAL_PROMPT"), QString::fromUtf8("0"));

  auto errors = std::make_shared<QString>();
  DevelopmentToolRun run;
  run.executable = agent.executable;
  run.arguments = agent.arguments;
  run.arguments.append(QString::fromUtf8("plugin"));
  run.arguments += command;
  run.cancellation = DevelopmentRunCancellation();
  run.environment = environment;
  run.timeLimitMs = limit;
  run.timeoutError = DevelopmentException(
      QString::fromUtf8("The ") + name + QString::fromUtf8(" plugin operation timed out. Check the connection to the marketplace and try again."),
      name + QString::fromUtf8(" 插件操作超时。请检查插件市场的网络连接后重试。"));
  run.onErrorLine = [errors](const QString& line) {
    if (errors->size() < 4096) *errors += line.toLower() + QLatin1Char('\n');
  };
  run.workingDirectory = *folder;
  const DevelopmentToolResult result = co_await runDevelopmentTool(std::move(run));

  if (result.exitCode == 0) {
    const bool lastLine = claude && (command.isEmpty() || command[0] != QLatin1String("list"));
    const QString text = lastLine ? (result.output.isEmpty() ? QString() : result.output.last())
                                  : result.output.join(QLatin1Char('\n'));
    const std::optional<Json> parsed = tryParseJson(text.toUtf8());
    if (parsed && parsed->is_object()) co_return *parsed;
  }
  for (const char* phrase : {"could not resolve host", "failed to connect", "connection timed out", "early eof", "rpc failed"}) {
    if (errors->contains(QLatin1String(phrase))) {
      throw DevelopmentException(
          QString::fromUtf8("Could not download the ") + name + QString::fromUtf8(" plugin. Check the connection to the marketplace and try again."),
          QString::fromUtf8("无法下载 ") + name + QString::fromUtf8(" 插件。请检查插件市场的网络连接后重试。"));
    }
  }
  if (!claude && errors->contains(QLatin1String("unrecognized subcommand 'plugin'"))) {
    throw DevelopmentException(
        QString::fromUtf8("This Codex executable does not support plugin commands. Choose a newer executable and try again."),
        QString::fromUtf8("当前 Codex 可执行文件不支持插件命令。请选择更新的版本后重试。"));
  }
  throw DevelopmentException(QString::fromUtf8("Plugin operation failed. Check that the marketplace supports ") + name + QLatin1Char('.'),
                             QString::fromUtf8("插件操作失败。请检查插件市场是否支持 ") + name + QString::fromUtf8("。"));
}

}  // namespace vorlix
