#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/core/async/first_of.h"
#include "app/core/async/shared_future.h"
#include "app/core/json/json.h"
#include "app/core/net/cancel_token.h"
#include "app/features/ai_development/development_line_reader.h"
#include "app/features/ai_development/development_proxy.h"

namespace vorlix {

class OutsideWork;

// ---------------------------------------------------------------------------------------------
// Shared types of local development.

// The access mode of a task. The order matters: the second and third values select the
// read-only and full-access sandboxes.
enum class DevelopmentAccess { workspaceWrite, readOnly, fullAccess };

// The kind of an attachment; its name is also its text in prompts.
enum class DevelopmentAttachmentKind { file, image, folder };
QString developmentAttachmentKindName(DevelopmentAttachmentKind kind);

struct DevelopmentAttachment {
  // The file or folder on disk; for a pasted image, the label the composer gave it.
  QString path;
  // The display name (the last path segment for picked items).
  QString name;
  DevelopmentAttachmentKind kind = DevelopmentAttachmentKind::file;
  // The content of a pasted image; when present, `path` is not read.
  std::optional<QByteArray> bytes;
};

// The error of every local-development operation, in both languages.
class DevelopmentException : public std::runtime_error {
 public:
  DevelopmentException(QString english, QString chinese, QString detail = QString());

  const QString& english() const { return english_; }
  const QString& chinese() const { return chinese_; }
  const QString& detail() const { return detail_; }
  // The text in the chosen language, with the detail on its own line when there is one.
  QString message(bool chinese) const;

 private:
  QString english_;
  QString chinese_;
  QString detail_;
};

// A cancelled run was noticed. No error for the user: the page treats it as a stop.
class DevelopmentRunInterrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "DevelopmentRunInterrupted"; }
};

// A child process could not be started (a missing executable among them).
class ProcessStartException : public std::runtime_error {
 public:
  ProcessStartException(QString program, QString message);
  const QString& program() const { return program_; }
  const QString& message() const { return message_; }

 private:
  QString program_;
  QString message_;
};

// A file or folder operation failed.
class FileSystemException : public std::runtime_error {
 public:
  FileSystemException(QString message, QString path);
  const QString& message() const { return message_; }
  const QString& path() const { return path_; }

 private:
  QString message_;
  QString path_;
};

// The one-shot cancellation of a run, a dialog or a provisioning step. Copies share one state.
class DevelopmentRunCancellation {
 public:
  void cancel() { token_.cancel(); }
  bool isCancelled() const { return token_.isCancelled(); }
  // Raises DevelopmentRunInterrupted once cancelled.
  void check() const;
  const CancelToken& token() const { return token_; }

  // The value of `completion` (which is about `process`), unless the token is cancelled first
  // or by the time it ends: then the process is stopped, the subscriptions are cancelled and
  // the wait fails with DevelopmentRunInterrupted (or with the failure to stop). Any other
  // failure of `completion` passes through and stops nothing.
  template <typename T>
  QCoro::Task<T> waitForProcess(QProcess* process, QCoro::Task<T> completion,
                                QList<DevelopmentLineReader*> subscriptions = {}) const {
    QList<QPointer<DevelopmentLineReader>> held;
    for (DevelopmentLineReader* reader : subscriptions) held.append(reader);
    return waitFor<T>(*this, QPointer<QProcess>(process), std::move(completion), std::move(held));
  }

 private:
  template <typename T>
  static QCoro::Task<T> waitFor(DevelopmentRunCancellation self, QPointer<QProcess> process,
                                QCoro::Task<T> completion,
                                QList<QPointer<DevelopmentLineReader>> subscriptions);
  static QCoro::Task<void> interrupt(QPointer<QProcess> process,
                                     QList<QPointer<DevelopmentLineReader>> subscriptions);

  CancelToken token_;
};

// One file row of the staged numstat.
struct DevelopmentFileChange {
  QString path;  // relative to the project, with "/" as git prints it
  std::optional<qint64> added;    // none for binary files ("-")
  std::optional<qint64> removed;  // none for binary files ("-")
  // A symbolic link the change makes: where it points, as stored (always inside the project).
  std::optional<QString> linkTarget = std::nullopt;

  bool operator==(const DevelopmentFileChange&) const = default;
};

// What the development subsystem takes from the process it runs in, made once at first use.
// Every operation takes it, so tests can give their own search path and folders.
struct DevelopmentPlatform {
  QString searchPath;               // the PATH given to every child; empty when unset
  QProcessEnvironment environment;  // the app's own environment
  QString temporaryFolder;          // the system temporary folder (honours TMPDIR)
  QString supportFolder;            // the application support folder
  // Where runs and reviews register their folders and children, so the program's end stops
  // them and removes what they leave; null: nothing is registered.
  OutsideWork* outsideWork = nullptr;

  static const DevelopmentPlatform& current();
};

// The development search path: the text every child of the subsystem gets as PATH.
QString developmentSearchPath(const DevelopmentPlatform& platform = DevelopmentPlatform::current());

// The absolute path of an executable on the development search path: the first absolute entry
// holding a regular file of that name that may be executed. Relative entries are skipped.
// Fails with ProcessStartException "Executable not found".
QString developmentExecutable(const QString& name,
                              const DevelopmentPlatform& platform = DevelopmentPlatform::current());

// ---------------------------------------------------------------------------------------------
// Child processes.

// Deletes a child once control is back in the event loop (it may be inside its own signal),
// stopping it and its process group first when it still runs.
struct DevelopmentProcessDeleter {
  void operator()(QProcess* process) const;
};
using DevelopmentProcess = std::unique_ptr<QProcess, DevelopmentProcessDeleter>;

// Starts a child of the subsystem: the program with its argument list (never through a shell),
// in `workingDirectory`, with exactly `environment`, in a process group of its own so that
// stopping it reaches everything it started, and so that it dies with the program.
DevelopmentProcess startDevelopmentProcess(const QString& program, const QStringList& arguments,
                                           const QString& workingDirectory,
                                           const QProcessEnvironment& environment);

// Completes when the child has exited (at once when it is not running). Fails with
// ProcessStartException when it could not start.
QCoro::Task<void> waitForExit(QPointer<QProcess> process);

// Stops a child and its whole process group (forced), then kills the child itself and waits
// for its exit. While the program ends, the group is first asked to end and forced only after
// the grace period. A grandchild that made a session of its own escapes the group.
QCoro::Task<void> stopProcess(QPointer<QProcess> process);

// ---------------------------------------------------------------------------------------------
// Records of the agents (made by provisioning and the event conversion).

enum class DevelopmentActivityKind { command, fileAdded, fileEdited, fileRemoved, tool, message, diagnostic };
QString developmentActivityKindName(DevelopmentActivityKind kind);
std::optional<DevelopmentActivityKind> developmentActivityKindFromName(const QString& name);

// One activity row of a run. A later row with the same order replaces the earlier one.
struct DevelopmentActivity {
  int order = 0;
  DevelopmentActivityKind kind = DevelopmentActivityKind::message;
  QString title;
  QString details;
  bool running = false;
  bool failed = false;

  bool operator==(const DevelopmentActivity&) const = default;
};

// The Claude Code side of a prepared agent.
struct ClaudeDevelopmentConfig {
  QString baseUrl;
  QString credentialHelper;
  QString sessionsDirectory;
  QString pluginDirectory;
  QStringList plugins;
};

// A prepared agent runtime.
struct DevelopmentAgent {
  QString executable;
  QStringList arguments;
  QStringList extraArguments;
  // Model id to display name, in catalogue order (Codex entries first, then Claude entries).
  std::vector<std::pair<QString, QString>> models;
  QSet<QString> claudeModels;
  QString defaultModel;
  std::optional<QString> codexHome;
  bool appServer = false;
  std::optional<ClaudeDevelopmentConfig> claude;

  bool hasModel(const QString& id) const;
};

// ---------------------------------------------------------------------------------------------
// Staging.

// Copies the attachments under {stageRoot}/attachments/{i} within the shared budgets (10 items,
// 20 MiB and 1,000 files or folders per call) and answers the staged items, whose paths point
// at the copies. The copies run off the UI thread, one after another.
QCoro::Task<QList<DevelopmentAttachment>> stageAttachments(QString stageRoot,
                                                           QList<DevelopmentAttachment> attachments);

// ---------------------------------------------------------------------------------------------
// Projects, runs and reviews.

class DevelopmentReview;
class LocalDevelopmentProject;

// The proposal of one run: a patch against the project, applied or discarded by the user.
// Copies share one review.
class DevelopmentReview {
 public:
  const LocalDevelopmentProject& project() const;
  const QString& directory() const;
  const QStringList& gitArguments() const;
  const QString& patchFile() const;
  const QByteArray& patch() const;
  const QList<DevelopmentFileChange>& changes() const;
  // The patch as text, malformed sequences replaced.
  QString diff() const;
  bool isDiscarded() const;
  bool isApplying() const;

  // Puts the patch into the project folder (files and index). Concurrent calls share one
  // apply; a failed apply can be tried again.
  QCoro::Task<void> apply() const;
  // Deletes the review's folder, after an apply in flight. Every call shares the first one.
  QCoro::Task<void> discard() const;

  bool operator==(const DevelopmentReview& other) const { return state_ == other.state_; }

 private:
  friend class LocalDevelopmentProject;
  struct State;
  explicit DevelopmentReview(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static QCoro::Task<void> applySteps(std::shared_ptr<State> state);
  static QCoro::Task<void> discardSteps(std::shared_ptr<State> state);
  static QCoro::Task<void> forgetApply(std::shared_ptr<State> state, SharedFuture<void> apply);

  std::shared_ptr<State> state_;
};

// Asked when the agent wants to run a command: command, working folder, reason, and a future
// that completes when the turn ends; answers whether to allow it.
using DevelopmentApproveCommand = std::function<QCoro::Task<bool>(
    QString command, std::optional<QString> workingDirectory, std::optional<QString> reason,
    SharedFuture<void> turnEnded)>;
// Adds a message (with attachments) to a running turn; answers whether the agent took it.
using DevelopmentSteering =
    std::function<QCoro::Task<bool>(QString text, QList<DevelopmentAttachment> attachments)>;

// Everything the agent step gets for one run.
struct DevelopmentAgentTask {
  DevelopmentPlatform platform;  // the project's
  DevelopmentAgent agent;
  QString workingDirectory;  // {root}/workspace, or the project itself with full access
  QString scratchDirectory;  // {root}/tmp
  QString task;
  std::function<void(const DevelopmentActivity&)> onActivity;
  std::function<void(const QString&)> onReply;
  QString recentContext;
  DevelopmentAccess access = DevelopmentAccess::workspaceWrite;
  DevelopmentApproveCommand approveCommand;
  QList<DevelopmentAttachment> attachments;  // the staged copies
  DevelopmentRunCancellation cancellation;
  std::optional<QString> model;
  std::function<void(std::optional<DevelopmentSteering>)> onSteer;
};

// Runs the coding agent of one run to its end.
using DevelopmentAgentRunner = std::function<QCoro::Task<void>(DevelopmentAgentTask)>;

// The inputs of `LocalDevelopmentProject::run` besides the task text.
struct DevelopmentRunOptions {
  DevelopmentAccess access = DevelopmentAccess::workspaceWrite;
  DevelopmentApproveCommand approveCommand;
  QList<DevelopmentAttachment> attachments;
  DevelopmentRunCancellation cancellation;
  QString recentContext;
  std::optional<QString> model;
  std::function<void(const DevelopmentActivity&)> onActivity;
  std::function<void(const QString&)> onReply;
  std::function<void(std::optional<DevelopmentSteering>)> onSteer;
  // Provisions the agent, given the scratch folder.
  std::function<QCoro::Task<DevelopmentAgent>(QString scratchDirectory)> prepareAgent;
  std::optional<DevelopmentReview> previousReview;
  // The agent step; the coding-agent runner (`runDevelopmentAgent`) when empty.
  DevelopmentAgentRunner runAgent;
};

// ---------------------------------------------------------------------------------------------
// Agent events.

// The generic text form of a JSON value: texts as they are, objects as {key: value, ...} in
// key order, lists as [item, ...], texts inside them unquoted.
QString developmentGenericText(const Json& value);

// The JSON object of one output line of an agent; none for anything else (not JSON, or JSON
// that is not an object).
std::optional<Json> decodeAgentLine(const QString& line);

// Turns the common events of one run (the dialect of Codex exec) into activity rows. It keeps
// the order counter, the orders of started items, the pending message (the latest message,
// held back because the last one becomes the reply) and whether a turn completed.
class DevelopmentEventHandler {
 public:
  explicit DevelopmentEventHandler(std::function<void(const DevelopmentActivity&)> onActivity);

  void handleEvent(const Json& event);
  // A non-blank standard error line of the agent becomes a diagnostic row.
  void handleErrorLine(const QString& line);

  // A row; without an order it takes the next value of the order counter.
  DevelopmentActivity entry(DevelopmentActivityKind kind, const QString& title, const QString& details = QString(),
                            bool failed = false, std::optional<int> order = std::nullopt, bool running = false);

  bool completed() const { return completed_; }
  const std::optional<DevelopmentActivity>& pendingMessage() const { return pendingMessage_; }
  std::optional<DevelopmentActivity> takePendingMessage();

 private:
  int itemOrder(const Json& item, bool started);
  void report(const DevelopmentActivity& row) const;
  void handleItem(const Json& item, bool started);

  std::function<void(const DevelopmentActivity&)> onActivity_;
  int counter_ = 0;
  QMap<QString, int> itemOrders_;
  std::optional<DevelopmentActivity> pendingMessage_;
  bool completed_ = false;
};

// Converts the stream-JSON events of one Claude Code run into common events for `sink`.
class ClaudeEvents {
 public:
  explicit ClaudeEvents(std::function<void(const Json&)> sink);
  void handle(const Json& event);

 private:
  void send(const char* type, Json item) const;

  std::function<void(const Json&)> sink_;
  std::vector<std::pair<QString, Json>> startedTools_;  // tool-use id to the started item
  QSet<QString> seenTexts_;                             // message id and text, encoded
  bool sawText_ = false;
};

// One app-server item in the common form: exec's item type names and member names.
Json normalizeAppServerItem(const Json& item);
// The common event of an app-server notification that passed the thread and turn filter, or
// none when it carries none.
std::optional<Json> appServerNotificationEvent(const QString& method, const Json& params);

// ---------------------------------------------------------------------------------------------
// The coding-agent processes.

// An installed SDK of a UI framework that the agent may read: its root, and the variable the
// agent's environment names it by.
struct DevelopmentFrameworkSdk {
  QString root;
  QString variable;
};
// The SDK of the UI framework the agents are pointed at. No framework is configured in this
// build, so there is no candidate and no SDK.
std::optional<DevelopmentFrameworkSdk> findDevelopmentFrameworkSdk(const DevelopmentPlatform& platform);

// The attachment paragraph of a prompt: empty without attachments.
QString developmentAttachmentContext(const QList<DevelopmentAttachment>& attachments);

// The whole prompt of a run.
struct DevelopmentPromptInputs {
  QString task;
  QString recentContext;
  DevelopmentAccess access = DevelopmentAccess::workspaceWrite;
  QList<DevelopmentAttachment> attachments;
  bool claudeWithPlugins = false;  // Claude Code with at least one enabled plugin
  std::optional<DevelopmentFrameworkSdk> sdk;
};
QString developmentAgentPrompt(const DevelopmentPromptInputs& inputs);

// Whether the task starts with a plugin skill command ("/plugin:skill", then a blank or the end).
bool startsWithClaudeSkill(const QString& task);

// Claude Code's one standard-input line: the prompt and the image attachments in Base64.
QString claudeInput(const QString& prompt, const QList<DevelopmentAttachment>& attachments);
// The media type Claude Code is told for an image path.
QString claudeImageMediaType(const QString& path);

// The Claude Code arguments for plugin folders.
QStringList claudePluginArguments(const QStringList& plugins);

// What the argument lists and the environment of one run depend on.
struct DevelopmentAgentLaunch {
  DevelopmentAgent agent;
  DevelopmentAccess access = DevelopmentAccess::workspaceWrite;
  QString scratchDirectory;
  QList<DevelopmentAttachment> attachments;
  std::optional<QString> model;
  std::optional<QString> codexHome;  // the run's Codex home
};
// The mode's arguments (after `DevelopmentAgent::arguments`).
QStringList codexExecArguments(const DevelopmentAgentLaunch& launch);
QStringList codexAppServerArguments(const DevelopmentAgentLaunch& launch);
QStringList claudeArguments(const DevelopmentAgentLaunch& launch);
// The path form of Claude Code's permission rules: "/" separators, a drive "C:/" as "/c/".
QString claudeRulePath(const QString& path);
// A word for /bin/sh: single-quoted, every quote as '\''.
QString posixShellQuote(const QString& text);

// The names (upper case) of the app's own environment variables that an agent child, and the
// app's git in a run's folder, may see.
const QStringList& developmentAllowedVariables();

// The whole environment of an agent child: the allow-listed variables of the app's own
// environment, the proxy variables, the run's Codex home, the SDK root, Claude Code's variables,
// PATH and the temporary-folder variables.
QProcessEnvironment developmentAgentEnvironment(const DevelopmentAgentLaunch& launch,
                                                const DevelopmentPlatform& platform,
                                                const DevelopmentEnvironment& proxy,
                                                const std::optional<DevelopmentFrameworkSdk>& sdk);

// Writes the input line to a started agent unless the run is already cancelled, then closes its
// standard input either way.
void writeAgentInput(QProcess& process, const QString& input, const DevelopmentRunCancellation& cancellation);

// What the Codex app-server client gets from the run that started it.
struct DevelopmentAppServerRun {
  QPointer<QProcess> process;
  QPointer<DevelopmentLineReader> standardError;
  DevelopmentAccess access = DevelopmentAccess::workspaceWrite;
  DevelopmentApproveCommand approveCommand;
  QList<DevelopmentAttachment> attachments;
  DevelopmentRunCancellation cancellation;
  std::optional<QString> model;
  std::function<void(const Json&)> handleEvent;
  std::function<void(std::optional<DevelopmentSteering>)> onSteer;
  QString prompt;
  QString scratchDirectory;
  QString workingDirectory;
  // How long one request waits for its response.
  int requestTimeoutMs = 30000;
  // How long the shutdown waits for standard input to close, and then for the exit code.
  int shutdownWaitMs = 2000;
};
// The Codex app-server conversation of one run: a thread and one turn with the prompt, steering
// handed out through `onSteer`, command approvals answered through `approveCommand`, and the
// notifications of the turn handed to `handleEvent`. Ends when the turn has ended and the child
// has been shut down; fails, after the same shutdown, when the conversation failed.
QCoro::Task<void> runAppServer(DevelopmentAppServerRun run);
// The input of a turn or a steering message: the text, then every image as a local image.
Json appServerInput(const QString& text, const QList<DevelopmentAttachment>& attachments);

// Runs the coding agent of one run to its end: Claude Code, Codex app-server or Codex exec as a
// child process. Fails with the agent's "did not complete" text when it did not finish the
// task, and with DevelopmentRunInterrupted when cancelled.
QCoro::Task<void> runDevelopmentAgent(DevelopmentAgentTask task);

// A project folder on this machine: its absolute path with every link resolved.
class LocalDevelopmentProject {
 public:
  LocalDevelopmentProject() = default;

  const QString& path() const { return path_; }
  const DevelopmentPlatform& platform() const { return platform_; }

  // The project at `path` resolved through links; it must be an existing folder.
  static QCoro::Task<LocalDevelopmentProject> open(
      QString path, DevelopmentPlatform platform = DevelopmentPlatform::current());

  // Lets the agent work on the task: on a snapshot copy (a review of its change, or nothing
  // when it changed nothing) or, with full access, on the project itself (always nothing).
  QCoro::Task<std::optional<DevelopmentReview>> run(QString task, DevelopmentRunOptions options) const;

 private:
  LocalDevelopmentProject(QString path, DevelopmentPlatform platform)
      : path_(std::move(path)), platform_(std::move(platform)) {}
  static QCoro::Task<std::optional<DevelopmentReview>> runSteps(LocalDevelopmentProject project,
                                                                QString root, QString task,
                                                                DevelopmentRunOptions options);
  static QCoro::Task<std::optional<DevelopmentReview>> runGuarded(LocalDevelopmentProject project,
                                                                  QString task,
                                                                  DevelopmentRunOptions options);

  QString path_;
  DevelopmentPlatform platform_;
};

// ---------------------------------------------------------------------------------------------

template <typename T>
QCoro::Task<T> DevelopmentRunCancellation::waitFor(DevelopmentRunCancellation self,
                                                   QPointer<QProcess> process,
                                                   QCoro::Task<T> completion,
                                                   QList<QPointer<DevelopmentLineReader>> subscriptions) {
  std::optional<TaskValue<T>> value;
  bool interrupted = self.isCancelled();
  if (!interrupted) {
    try {
      value = co_await firstOf<T>(std::move(completion), self.token_.notifier(),
                                  &detail::CancelTokenState::cancelRequested);
      // A cancellation that came together with the completion still wins.
      if (!value || self.isCancelled()) interrupted = true;
    } catch (const DevelopmentRunInterrupted&) {
      interrupted = true;
    }
  }
  if (interrupted) {
    co_await interrupt(process, std::move(subscriptions));
    throw DevelopmentRunInterrupted();
  }
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

}  // namespace vorlix
