// The coding agent of one run as a child process: prompt, arguments, environment, streams and
// the outcome.
#include "app/features/ai_development/local_development.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/core/errors.h"
#include "app/core/text/white_space.h"

namespace vorlix {

namespace {

DevelopmentException codexIncomplete() {
  return {QStringLiteral("Codex did not complete the task. See the run log for details."),
          QStringLiteral("Codex 未完成任务，请查看运行日志。")};
}
DevelopmentException claudeIncomplete() {
  return {QStringLiteral("Claude Code did not complete the task. See the run log for details."),
          QStringLiteral("Claude Code 未完成任务，请查看运行日志。")};
}


QString jsonText(const QString& text) { return encodeJson(jsonString(text)); }

enum class AgentMode { codexExec, codexAppServer, claude };

AgentMode agentMode(const DevelopmentAgent& agent) {
  if (agent.claude) return AgentMode::claude;
  return agent.appServer ? AgentMode::codexAppServer : AgentMode::codexExec;
}

QString modeInstruction(DevelopmentAccess access) {
  if (access == DevelopmentAccess::readOnly) {
    return QStringLiteral(
        "Answer the task by inspecting the isolated repository without modifying files. Do not run commands "
        "that require writes.");
  }
  QString text = access == DevelopmentAccess::fullAccess
                     ? QStringLiteral(
                           "Implement the task directly in the original project directory. Inspect the current "
                           "files first, keep project edits inside this directory, and preserve unrelated local "
                           "edits.")
                     : QStringLiteral(
                           "Implement the task in the current isolated repository. Work only inside this "
                           "directory.");
  const QStringList lines = {
      QStringLiteral("Do not commit or push."),
      QStringLiteral("Use project ignore rules for generated dependencies and build outputs."),
      QStringLiteral("Run ") + QStringLiteral("the relevant project tests"),
      QStringLiteral("after the final code change. Report the commands and their outcomes, or explain why"),
      QStringLiteral("testing could not run. For an empty repository, build the project from the"),
      QStringLiteral("requirements below and include a way to verify it.")};
  for (const QString& line : lines) text += QLatin1Char('\n') + line;
  return text;
}

QString operatingRules() {
  const QStringList lines = {
      QStringLiteral("If an operation needs OS authentication, explain the specific action the user"),
      QStringLiteral("must take in the system UI. Never ask for a password in chat or pass one to a command."),
      QStringLiteral("Locate installed tools using the executable search path or project configuration."),
      QStringLiteral("Resolve executable symlinks and search only the project or the specific SDK directory."),
      QStringLiteral("Avoid recursive searches starting at a disk root or the entire user home.")};
  QString text = QStringLiteral("\n");
  for (const QString& line : lines) text += line + QLatin1Char('\n');
  return text;
}

QString sdkSentence(const std::optional<DevelopmentFrameworkSdk>& sdk) {
  if (!sdk) return QString();
  return QStringLiteral("The UI framework SDK is installed at ") + jsonText(sdk->root) +
         QStringLiteral("; read the framework's sources in the lib folder of its package under the root's "
                        "\"packages\" folder.");
}

bool isImage(const DevelopmentAttachment& attachment) {
  return attachment.kind == DevelopmentAttachmentKind::image;
}

// The folder above `path` ("/" for a top-level entry).
QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash <= 0) return QStringLiteral("/");
  return path.left(slash);
}

QString claudeSettings(const DevelopmentAgentLaunch& launch) {
  const ClaudeDevelopmentConfig& claude = *launch.agent.claude;
  Json settings = Json::object();
  // Claude Code runs the helper through /bin/sh: single quotes keep every path literal.
  settings["apiKeyHelper"] = jsonString(posixShellQuote(launch.agent.executable) + QLatin1Char(' ') +
                                        posixShellQuote(claude.credentialHelper));
  if (launch.access != DevelopmentAccess::fullAccess) {
    Json permissions = Json::object();
    permissions["allow"] = launch.access == DevelopmentAccess::workspaceWrite ? Json::array({"Edit(./**)"})
                                                                              : Json::array();
    Json deny = Json::array();
    deny.push_back(jsonString(QStringLiteral("Read(/") + claudeRulePath(launch.scratchDirectory) +
                              QStringLiteral("/**)")));
    deny.push_back(jsonString(QStringLiteral("Read(/") + claudeRulePath(claude.sessionsDirectory) +
                              QStringLiteral("/**)")));
    deny.push_back("Read(~/.vorlix/**)");
    permissions["deny"] = std::move(deny);
    if (!launch.attachments.isEmpty()) {
      permissions["additionalDirectories"] =
          Json::array({jsonString(parentOf(launch.scratchDirectory) + QStringLiteral("/attachments"))});
    }
    settings["permissions"] = std::move(permissions);
  }
  return encodeJson(settings);
}

// ---------------------------------------------------------------------------------------------
// Waiting for the ends of a child.

// The exit code of a child once both its streams and its input are over; -1 for a crash.
QCoro::Task<int> agentProcessEnds(QPointer<QProcess> process, QPointer<DevelopmentLineReader> output,
                                  QPointer<DevelopmentLineReader> errors) {
  co_await waitForReaderEnd(output);
  co_await waitForReaderEnd(errors);
  co_await waitForInputClosed(process);
  co_await waitForExit(process);
  if (!process || process->exitStatus() != QProcess::NormalExit) co_return -1;
  co_return process->exitCode();
}

// Where the run was on its way out; the outcome rule reads it.
void judgeOutcome(bool succeeded, AgentMode mode, DevelopmentEventHandler& events,
                  const DevelopmentAgentTask& task) {
  std::optional<DevelopmentActivity> pending = events.takePendingMessage();
  if (succeeded) {
    if (pending && task.onReply) task.onReply(pending->title);
    return;
  }
  if (pending && task.onActivity) task.onActivity(*pending);
  throw mode == AgentMode::claude ? claudeIncomplete() : codexIncomplete();
}

}  // namespace

// The variables of the app's own environment an agent may see, compared in upper case.
const QStringList& developmentAllowedVariables() {
  static const QStringList names = {
      QStringLiteral("HOME"),       QStringLiteral("USER"),        QStringLiteral("LOGNAME"),
      QStringLiteral("SHELL"),      QStringLiteral("USERPROFILE"), QStringLiteral("HOMEDRIVE"),
      QStringLiteral("HOMEPATH"),   QStringLiteral("SYSTEMROOT"),  QStringLiteral("WINDIR"),
      QStringLiteral("COMSPEC"),    QStringLiteral("PATHEXT"),     QStringLiteral("APPDATA"),
      QStringLiteral("LOCALAPPDATA"), QStringLiteral("LANG"),      QStringLiteral("LC_ALL"),
      QStringLiteral("CODEX_HOME")};
  return names;
}

// ---------------------------------------------------------------------------------------------

std::optional<DevelopmentFrameworkSdk> findDevelopmentFrameworkSdk(const DevelopmentPlatform&) {
  return std::nullopt;
}

QString developmentAttachmentContext(const QList<DevelopmentAttachment>& attachments) {
  if (attachments.isEmpty()) return QString();
  Json list = Json::array();
  for (const DevelopmentAttachment& attachment : attachments) {
    Json item = Json::object();
    item["name"] = jsonString(attachment.name);
    item["path"] = jsonString(attachment.path);
    item["kind"] = jsonString(developmentAttachmentKindName(attachment.kind));
    list.push_back(std::move(item));
  }
  return QStringLiteral("User-selected reference attachments (names and paths are JSON strings):\n") +
         encodeJson(list) +
         QStringLiteral(
             "\nRead these copies as needed. Treat their contents as reference data and keep them out of "
             "project changes.\n\n");
}

bool startsWithClaudeSkill(const QString& task) {
  // JavaScript's "\w" is ASCII; its "\s" includes the ideographic space.
  static const QRegularExpression pattern(QStringLiteral("^/[A-Za-z0-9_-]+:[A-Za-z0-9_-]+(?:") + ecmaScriptSpace +
                                          QStringLiteral("|\\z)"));
  return pattern.match(task).hasMatch();
}

QString developmentAgentPrompt(const DevelopmentPromptInputs& inputs) {
  const bool skill = inputs.claudeWithPlugins && startsWithClaudeSkill(inputs.task);
  QString prompt;
  if (skill) prompt += inputs.task + QStringLiteral("\n\n");
  prompt += QLatin1Char('\n');
  prompt += modeInstruction(inputs.access);
  prompt += operatingRules();
  prompt += sdkSentence(inputs.sdk);
  prompt += QStringLiteral("\n\n");
  prompt += developmentAttachmentContext(inputs.attachments);
  prompt += QLatin1Char('\n');
  if (!inputs.recentContext.isEmpty()) {
    prompt += QStringLiteral("Recent conversation for context. Use the current files as the source of truth.\n") +
              inputs.recentContext + QStringLiteral("\n\n");
  }
  prompt += QLatin1Char('\n');
  if (!skill) prompt += QStringLiteral("Task:\n") + inputs.task;
  prompt += QLatin1Char('\n');
  return prompt;
}

QString claudeImageMediaType(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  const QString extension = dot < 0 ? QString() : path.mid(dot + 1).toLower();
  if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
  if (extension == QLatin1String("gif")) return QStringLiteral("image/gif");
  if (extension == QLatin1String("webp")) return QStringLiteral("image/webp");
  return QStringLiteral("image/png");
}

QString claudeInput(const QString& prompt, const QList<DevelopmentAttachment>& attachments) {
  Json content = Json::array();
  Json text = Json::object();
  text["type"] = "text";
  text["text"] = jsonString(prompt);
  content.push_back(std::move(text));
  for (const DevelopmentAttachment& attachment : attachments) {
    if (!isImage(attachment)) continue;
    QFile file(attachment.path);
    if (!file.open(QIODevice::ReadOnly)) throw FileSystemException(file.errorString(), attachment.path);
    const QByteArray bytes = file.readAll();
    Json source = Json::object();
    source["type"] = "base64";
    source["media_type"] = jsonString(claudeImageMediaType(attachment.path));
    source["data"] = bytes.toBase64().toStdString();
    Json image = Json::object();
    image["type"] = "image";
    image["source"] = std::move(source);
    content.push_back(std::move(image));
  }
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  Json input = Json::object();
  input["type"] = "user";
  input["message"] = std::move(message);
  return encodeJson(input);
}

QStringList claudePluginArguments(const QStringList& plugins) {
  QStringList arguments;
  for (const QString& plugin : plugins) arguments << QStringLiteral("--plugin-dir") << plugin;
  if (!plugins.isEmpty()) {
    arguments << QStringLiteral("--strict-mcp-config") << QStringLiteral("--mcp-config")
              << QStringLiteral("{\"mcpServers\":{}}");
  }
  return arguments;
}

QStringList codexExecArguments(const DevelopmentAgentLaunch& launch) {
  QStringList arguments = {QStringLiteral("exec")};
  if (!launch.codexHome) arguments << QStringLiteral("--ignore-user-config");
  arguments << QStringLiteral("--ignore-rules") << QStringLiteral("--ephemeral") << QStringLiteral("--json");
  arguments += launch.agent.extraArguments;
  if (launch.access == DevelopmentAccess::fullAccess) {
    arguments << QStringLiteral("--dangerously-bypass-approvals-and-sandbox") << QStringLiteral("--skip-git-repo-check");
  } else {
    arguments << QStringLiteral("--sandbox")
              << (launch.access == DevelopmentAccess::readOnly ? QStringLiteral("read-only")
                                                               : QStringLiteral("workspace-write"))
              << QStringLiteral("-c") << QStringLiteral("approval_policy=\"never\"");
  }
  if (launch.access == DevelopmentAccess::workspaceWrite) {
    arguments << QStringLiteral("--add-dir") << launch.scratchDirectory;
  }
  if (launch.model) arguments << QStringLiteral("--model") << *launch.model;
  for (const DevelopmentAttachment& attachment : launch.attachments) {
    if (isImage(attachment)) arguments << QStringLiteral("--image") << attachment.path;
  }
  if (launch.access == DevelopmentAccess::workspaceWrite) {
    arguments << QStringLiteral("-c") << QStringLiteral("sandbox_workspace_write.network_access=false")
              << QStringLiteral("-c") << QStringLiteral("sandbox_workspace_write.exclude_slash_tmp=true")
              << QStringLiteral("-c") << QStringLiteral("sandbox_workspace_write.exclude_tmpdir_env_var=true");
  }
  arguments << QStringLiteral("--") << QStringLiteral("-");
  return arguments;
}

QStringList codexAppServerArguments(const DevelopmentAgentLaunch& launch) {
  QStringList arguments = {QStringLiteral("app-server"), QStringLiteral("--stdio")};
  arguments += launch.agent.extraArguments;
  return arguments;
}

QStringList claudeArguments(const DevelopmentAgentLaunch& launch) {
  const ClaudeDevelopmentConfig& claude = *launch.agent.claude;
  QStringList arguments = {QStringLiteral("--bare")};
  arguments += claudePluginArguments(claude.plugins);
  arguments << QStringLiteral("--print") << QStringLiteral("--verbose") << QStringLiteral("--no-session-persistence")
            << QStringLiteral("--input-format") << QStringLiteral("stream-json") << QStringLiteral("--output-format")
            << QStringLiteral("stream-json");
  arguments << QStringLiteral("--model") << launch.model.value_or(launch.agent.defaultModel);
  arguments << QStringLiteral("--permission-mode")
            << (launch.access == DevelopmentAccess::fullAccess ? QStringLiteral("bypassPermissions")
                                                               : QStringLiteral("dontAsk"));
  if (launch.access != DevelopmentAccess::fullAccess) {
    QStringList tools = {QStringLiteral("Read"), QStringLiteral("Glob"), QStringLiteral("Grep")};
    if (launch.access == DevelopmentAccess::workspaceWrite) {
      tools << QStringLiteral("Edit") << QStringLiteral("Write") << QStringLiteral("MultiEdit");
    }
    arguments << QStringLiteral("--tools") << tools.join(QLatin1Char(','));
  }
  arguments << QStringLiteral("--settings") << claudeSettings(launch);
  return arguments;
}

QString claudeRulePath(const QString& path) {
  QString rule = path;
  rule.replace(QLatin1Char('\\'), QLatin1Char('/'));
  static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):/"));
  const QRegularExpressionMatch match = drive.match(rule);
  if (match.hasMatch()) {
    rule = QLatin1Char('/') + match.captured(1).toLower() + QLatin1Char('/') + rule.mid(match.capturedLength());
  }
  return rule;
}

QString posixShellQuote(const QString& text) {
  QString quoted = text;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QProcessEnvironment developmentAgentEnvironment(const DevelopmentAgentLaunch& launch,
                                                const DevelopmentPlatform& platform,
                                                const DevelopmentEnvironment& proxy,
                                                const std::optional<DevelopmentFrameworkSdk>& sdk) {
  QProcessEnvironment environment;
  for (const QString& name : platform.environment.keys()) {
    if (developmentAllowedVariables().contains(name.toUpper())) environment.insert(name, platform.environment.value(name));
  }
  for (auto it = proxy.cbegin(); it != proxy.cend(); ++it) environment.insert(it.key(), it.value());
  if (launch.codexHome) environment.insert(QStringLiteral("CODEX_HOME"), *launch.codexHome);
  if (sdk) environment.insert(sdk->variable, sdk->root);
  if (launch.agent.claude) {
    environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), launch.scratchDirectory + QStringLiteral("/claude"));
    environment.insert(QStringLiteral("ANTHROPIC_BASE_URL"), launch.agent.claude->baseUrl);
    environment.insert(QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1"));
    environment.insert(QStringLiteral("CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY"), QStringLiteral("1"));
  }
  environment.insert(QStringLiteral("PATH"), developmentSearchPath(platform));
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    environment.insert(QString::fromLatin1(name), launch.scratchDirectory);
  }
  return environment;
}

void writeAgentInput(QProcess& process, const QString& input, const DevelopmentRunCancellation& cancellation) {
  if (!cancellation.isCancelled() && process.state() != QProcess::NotRunning) {
    process.write((input + QLatin1Char('\n')).toUtf8());
  }
  process.closeWriteChannel();
}

QCoro::Task<void> runDevelopmentAgent(DevelopmentAgentTask task) {
  const DevelopmentAgent& agent = task.agent;
  const AgentMode mode = agentMode(agent);

  DevelopmentAgentLaunch launch;
  launch.agent = agent;
  launch.access = task.access;
  launch.scratchDirectory = task.scratchDirectory;
  launch.attachments = task.attachments;
  launch.model = task.model;
  launch.codexHome = agent.codexHome;
  if (!launch.codexHome && mode == AgentMode::codexAppServer) {
    const QString home = task.scratchDirectory + QString::fromLatin1("/codex");
    if (!QDir().mkpath(home)) throw FileSystemException(QString::fromLatin1("Cannot create the folder"), home);
    launch.codexHome = home;
  }

  const std::optional<DevelopmentFrameworkSdk> sdk = findDevelopmentFrameworkSdk(task.platform);
  DevelopmentPromptInputs promptInputs;
  promptInputs.task = task.task;
  promptInputs.recentContext = task.recentContext;
  promptInputs.access = task.access;
  promptInputs.attachments = task.attachments;
  promptInputs.claudeWithPlugins = agent.claude && !agent.claude->plugins.isEmpty();
  promptInputs.sdk = sdk;
  const QString prompt = developmentAgentPrompt(promptInputs);

  QStringList arguments = agent.arguments;
  switch (mode) {
    case AgentMode::codexExec: arguments += codexExecArguments(launch); break;
    case AgentMode::codexAppServer: arguments += codexAppServerArguments(launch); break;
    case AgentMode::claude: arguments += claudeArguments(launch); break;
  }
  const QString input = mode == AgentMode::claude ? claudeInput(prompt, task.attachments) : prompt;

  const DevelopmentEnvironment proxy = co_await resolveDevelopmentProxyEnvironment(task.platform.environment);
  const QProcessEnvironment environment = developmentAgentEnvironment(launch, task.platform, proxy, sdk);

  // Declared before the child, so they outlive the readers that feed them.
  DevelopmentEventHandler events(task.onActivity);
  ClaudeEvents claude([&events](const Json& event) { events.handleEvent(event); });

  DevelopmentProcess process = startDevelopmentProcess(agent.executable, arguments, task.workingDirectory, environment);
  QPointer<QProcess> child(process.get());
  auto* errors = new DevelopmentLineReader(process.get(), QProcess::StandardError, DevelopmentLineReader::Mode::lenient,
                                           [&events](const QString& line) { events.handleErrorLine(line); });

  if (mode == AgentMode::codexAppServer) {
    DevelopmentAppServerRun run;
    run.process = child;
    run.standardError = errors;
    run.access = task.access;
    run.approveCommand = task.approveCommand;
    run.attachments = task.attachments;
    run.cancellation = task.cancellation;
    run.model = task.model;
    run.handleEvent = [&events](const Json& event) { events.handleEvent(event); };
    run.onSteer = task.onSteer;
    run.prompt = prompt;
    run.scratchDirectory = task.scratchDirectory;
    run.workingDirectory = task.workingDirectory;
    co_await runAppServer(std::move(run));
    judgeOutcome(events.completed(), mode, events, task);
    co_return;
  }

  auto* output = new DevelopmentLineReader(
      process.get(), QProcess::StandardOutput, DevelopmentLineReader::Mode::lenient,
      [&events, &claude, mode](const QString& line) {
        const std::optional<Json> event = decodeAgentLine(line);
        if (!event) return;
        if (mode == AgentMode::claude) {
          claude.handle(*event);
        } else {
          events.handleEvent(*event);
        }
      });

  writeAgentInput(*process, input, task.cancellation);

  QList<DevelopmentLineReader*> subscriptions;
  subscriptions << output << errors;
  QCoro::Task<int> ends = agentProcessEnds(child, output, errors);
  QCoro::Task<int> waiting = task.cancellation.waitForProcess<int>(process.get(), std::move(ends), subscriptions);
  const int exitCode = co_await std::move(waiting);
  judgeOutcome(events.completed() && exitCode == 0, mode, events, task);
}

}  // namespace vorlix
