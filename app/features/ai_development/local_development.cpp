/*
 * Runs a coding agent on a project and turns what it changed into a patch that can be applied or
 * discarded later. With full access the agent works in the project itself; otherwise the project
 * is copied through a private git repository into a workspace, the agent works there, and the
 * difference becomes a review. Everything a run creates sits under one temporary root, which is
 * deleted on failure, when nothing changed, or when the review is discarded. Git, staging and
 * process control are coroutine steps, so waiting never blocks the caller's thread, and file
 * copying and deletion go to worker threads. A review's copies share one state, through which
 * apply and discard are kept from overlapping.
 */
#include "app/features/ai_development/local_development.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include "app/core/async/outside_work.h"
#include "app/core/errors.h"
#include "app/core/file_replace.h"
#include "app/platform/system/child_processes.h"
#include "app/platform/system/temporary_files.h"

namespace vorlix {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Texts.

DevelopmentException chooseExistingFolder() {
  return {QStringLiteral("Choose an existing project folder."), QStringLiteral("请选择已存在的项目文件夹。")};
}
DevelopmentException projectHoldsTemporaryFolder() {
  return {QStringLiteral("Choose a project folder that does not contain the system temporary directory."),
          QStringLiteral("请选择不包含系统临时目录的项目文件夹。")};
}
DevelopmentException previousProposalUnavailable() {
  return {QStringLiteral("The previous proposal is unavailable. Run the task again."),
          QStringLiteral("上一轮候选改动不可用，请重新运行任务。")};
}
DevelopmentException embeddedRepository() {
  return {QStringLiteral("A project snapshot cannot include embedded Git repositories."),
          QStringLiteral("项目快照暂不支持嵌套 Git 仓库。")};
}
DevelopmentException readOnlyChanged() {
  return {QStringLiteral("The read-only task produced changes. They were discarded."),
          QStringLiteral("只读任务产生了改动，改动已丢弃。")};
}
DevelopmentException linkLeavesProject(const QString& path) {
  return {QStringLiteral("A proposed link points outside the project and cannot be applied."),
          QStringLiteral("提议的链接指向项目之外，无法应用。"), path};
}
DevelopmentException patchTooLarge() {
  return {QStringLiteral("The patch exceeds 1 MB. Break the task into smaller changes."),
          QStringLiteral("补丁超过 1 MB，请把任务拆成更小的改动。")};
}
DevelopmentException modelUnavailable() {
  return {QStringLiteral("The selected model is no longer available on your Vorlix plan. Choose another model and retry."),
          QStringLiteral("当前 Vorlix 套餐已无法使用所选模型，请重新选择后重试。")};
}
// The detail is git's own error output; applySteps() takes it out again to explain why a patch no
// longer fits.
DevelopmentException gitFailed(const QString& detail) {
  return {QStringLiteral("Git could not complete the operation."), QStringLiteral("Git 操作失败。"), detail};
}
DevelopmentException proposalDiscarded() {
  return {QStringLiteral("This proposal has been discarded."), QStringLiteral("此候选改动已丢弃。")};
}
DevelopmentException projectMoved() {
  return {QStringLiteral("The project folder has moved. Reopen it and run the task again."),
          QStringLiteral("项目文件夹位置已变化，请重新打开项目并运行任务。")};
}
DevelopmentException patchMismatch(const QString& detail) {
  return {QStringLiteral("The patch no longer matches the project files. Run the task again from the latest files."),
          QStringLiteral("补丁与当前项目文件不匹配，请基于最新文件重新运行任务。"), detail};
}
DevelopmentException tooManyAttachments() {
  return {QStringLiteral("Attach up to 10 items."), QStringLiteral("最多添加 10 个附件。")};
}
DevelopmentException attachmentBudgetExceeded() {
  return {QStringLiteral("Attachments may contain up to 20 MB and 1,000 files or folders in total."),
          QStringLiteral("附件合计最多 20 MB、1,000 个文件或文件夹。")};
}
DevelopmentException attachmentHoldsTemporaryFolder() {
  return {QStringLiteral("Choose an attachment folder outside the system temporary directory hierarchy."),
          QStringLiteral("请勿添加包含系统临时目录的文件夹。")};
}
DevelopmentException attachmentUnsupported() {
  return {QStringLiteral("An attachment is unavailable or unsupported."), QStringLiteral("附件不可用或不受支持。")};
}
DevelopmentException attachmentIsLink() {
  return {QStringLiteral("An attachment is unavailable or is a symbolic link."),
          QStringLiteral("附件不可用或为符号链接。")};
}

// Compared with "greater than", so a patch of exactly 1,048,576 bytes is still accepted.
constexpr qint64 kPatchLimit = 1048576;
constexpr qint64 kAttachmentByteBudget = 20971520;
constexpr qint64 kAttachmentEntryBudget = 1000;
constexpr int kAttachmentLimit = 10;
// The committer of every snapshot: a fixed address in a reserved, non-resolvable domain.
constexpr char kSnapshotEmail[] = "snapshot@vorlix.invalid";
// Where the process id of a child is kept, so its group can still be stopped after it exited.

// ---------------------------------------------------------------------------------------------
// Files.

QString fromFsPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

FileSystemException fileSystemError(const std::error_code& error, const QString& path) {
  return FileSystemException(QString::fromStdString(error.message()), path);
}

// The path with every link resolved; the platform's file-system error when that fails.
QString resolvePath(const QString& path) {
  // Resolving needs an existing path, so a missing folder or a broken link ends in the exception
  // below.
  std::error_code error;
  const fs::path resolved = fs::canonical(fsPath(path), error);
  if (error) throw fileSystemError(error, path);
  return fromFsPath(resolved);
}

// Creates missing parents as well, and a folder that already exists is not an error.
void makeFolder(const QString& path) {
  std::error_code error;
  fs::create_directories(fsPath(path), error);
  if (error) throw fileSystemError(error, path);
}

// Deletes a folder tree without following links; an empty text when it worked.
QString removeTree(QString path) {
  std::error_code error;
  // A path that does not exist counts as removed, so deleting twice is harmless.
  fs::remove_all(fsPath(path), error);
  return error ? QString::fromStdString(error.message()) : QString();
}

// Deletes off the UI thread: a snapshot's git folder holds a whole project.
QCoro::Task<void> deleteTree(QString path) {
  QFuture<QString> removal = QtConcurrent::run(removeTree, path);
  const QString error = co_await removal;
  if (!error.isEmpty()) throw FileSystemException(error, path);
}

// The error text is dropped on purpose: this runs while another failure is being reported, and
// that one must reach the caller.
QCoro::Task<void> deleteTreeQuietly(QString path) {
  QFuture<QString> removal = QtConcurrent::run(removeTree, path);
  co_await removal;
}

// Ignores case because on a case-insensitive file system ".GIT" names the same folder.
bool isGitName(const QString& name) { return name.compare(QLatin1String(".git"), Qt::CaseInsensitive) == 0; }

// Whether `path` is `folder` itself or lies inside it.
bool isWithin(const QString& path, const QString& folder) {
  if (path == folder) return true;
  // The closing slash stops a sibling from matching: "/work/app2" is not within "/work/app". The
  // test compares text only, so both paths must have their links resolved beforehand.
  const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  return path.startsWith(prefix);
}

// ---------------------------------------------------------------------------------------------
// Git.

struct GitResult {
  // Set to -1 when git was killed or crashed, so that case can never pass for success or for a
  // tolerated exit code of 1.
  int exitCode = 0;
  QString standardOutput;
  QString standardError;
};

// The app's own git sees what an agent may see of the app's environment, no more: the run's
// repository is the agent's work and runs nothing with the app's secrets.
QProcessEnvironment gitEnvironment(const DevelopmentPlatform& platform) {
  QProcessEnvironment environment;
  // Starts from an empty environment and copies permitted names alone, matching them in upper
  // case. The settings after the loop come later so that they override anything copied.
  for (const QString& name : platform.environment.keys()) {
    if (developmentAllowedVariables().contains(name.toUpper())) environment.insert(name, platform.environment.value(name));
  }
  environment.insert(QStringLiteral("PATH"), developmentSearchPath(platform));
  // Keeps machine-wide and per-user git settings out, which makes a run depend on the options
  // given here and on the run's own repository.
  environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
  environment.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
  environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
  return environment;
}

// Whatever the run's repository configures, the app's git runs no hooks, no attribute file of
// the user's, no automatic housekeeping; the attributes inside the repository are sealed by
// sealGitFolder.
QStringList gitCommand(const QStringList& arguments) {
  // Options given with -c outrank the repository's configuration, and they must stand before the
  // subcommand, hence the arguments are appended last. Unquoted paths let names with non-ASCII
  // characters arrive as they are.
  const QString nowhere = QProcess::nullDevice();
  QStringList command = {QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"),
                         QStringLiteral("-c"), QStringLiteral("core.quotePath=false"),
                         QStringLiteral("-c"), QStringLiteral("core.hooksPath=") + nowhere,
                         QStringLiteral("-c"), QStringLiteral("core.attributesFile=") + nowhere,
                         QStringLiteral("-c"), QStringLiteral("gc.auto=0"),
                         QStringLiteral("-c"), QStringLiteral("maintenance.auto=false")};
  command += arguments;
  return command;
}

// The repository's own attributes name no filter, diff or merge driver for any path: its
// info/attributes (which wins over every .gitattributes) is the app's, written again before
// each use, so what an agent leaves in the tree or the git folder runs no command. Diff and
// merge go back to unspecified rather than unset, so text stays text and binary binary.
void sealGitFolder(const QString& gitDirectory) {
  const QString info = gitDirectory + QStringLiteral("/info");
  const QString attributes = info + QStringLiteral("/attributes");
  const QByteArray sealed = "* -filter !diff !merge\n";
  if (!QDir().mkpath(info)) throw FileSystemException(QStringLiteral("Cannot create the folder"), info);
  // Removing the entry first means a link left under this name is deleted itself, and the text
  // goes into a new file instead of the link's target.
  QFile::remove(attributes);
  QFile file(attributes);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(sealed) != sealed.size()) {
    throw FileSystemException(file.errorString(), attributes);
  }
}

// Runs one git command in `workingDirectory` and collects its output whole.
QCoro::Task<GitResult> git(DevelopmentPlatform platform, QString workingDirectory, QStringList arguments,
                           bool allowExitOne = false) {
  // Starts git, waits for its exit and decodes both outputs as UTF-8. Any exit code but 0 becomes
  // an exception carrying the error output; 1 is let through when the caller asks for it, as for
  // commands that use it to report differences.
  const QString program = developmentExecutable(QString::fromLatin1("git"), platform);
  DevelopmentProcess process =
      startDevelopmentProcess(program, gitCommand(arguments), workingDirectory, gitEnvironment(platform));
  // With its input closed, a git command that tries to read gets end of file instead of waiting
  // forever.
  process->closeWriteChannel();
  QPointer<QProcess> watched(process.get());
  co_await waitForExit(watched);
  GitResult result;
  result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  result.standardOutput = QString::fromUtf8(process->readAllStandardOutput());
  result.standardError = QString::fromUtf8(process->readAllStandardError());
  if (result.exitCode == 0 || (result.exitCode == 1 && allowExitOne)) co_return result;
  throw gitFailed(result.standardError.trimmed());
}

QString output(const GitResult& result) { return result.standardOutput.trimmed(); }

// Names the repository and the work tree explicitly, so one repository can serve two trees: the
// agent's workspace during the run and the real project for the snapshot and the later apply.
QStringList binding(const QString& gitDirectory, const QString& workTree) {
  return {QStringLiteral("--git-dir=") + gitDirectory, QStringLiteral("--work-tree=") + workTree};
}

QStringList withBinding(const QStringList& bindingArguments, const QStringList& arguments) {
  return bindingArguments + arguments;
}

// Refuses an index holding an embedded repository (a submodule or a nested repository).
QCoro::Task<void> checkNoGitlinks(DevelopmentPlatform platform, QString workingDirectory, QStringList bound) {
  QStringList arguments = withBinding(bound, {QString::fromLatin1("ls-files"), QString::fromLatin1("--stage"),
                                              QString::fromLatin1("-z")});
  const GitResult listed = co_await git(platform, workingDirectory, arguments);
  const QStringList records = listed.standardOutput.split(QChar(0), Qt::SkipEmptyParts);
  for (const QString& record : records) {
    // 160000 is the mode git records for a commit stored inside a tree. Such an entry holds a
    // commit id and no files, so a snapshot made with it would lack the nested content.
    if (record.startsWith(QLatin1String("160000 "))) throw embeddedRepository();
  }
}

// Git prints "-" instead of a number for binary files; that, like any other text that is not a
// number, gives no count.
std::optional<qint64> numstatCount(const QString& text) {
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The rows of `diff --numstat -z`: added, tab, removed, tab, path; NUL between records.
QList<DevelopmentFileChange> readNumstat(const QString& text) {
  QList<DevelopmentFileChange> changes;
  for (const QString& record : text.split(QChar(0), Qt::SkipEmptyParts)) {
    // For a record of 3, tab, 1, tab, src/a.cpp this gives 3 added, 1 removed and the path
    // src/a.cpp. Just the first two tabs are separators, so a path that itself contains a tab
    // survives whole.
    const qsizetype first = record.indexOf(QLatin1Char('\t'));
    const qsizetype second = first < 0 ? -1 : record.indexOf(QLatin1Char('\t'), first + 1);
    DevelopmentFileChange change;
    if (first < 0) {
      change.added = numstatCount(record);
    } else {
      change.added = numstatCount(record.left(first));
      if (second < 0) {
        change.removed = numstatCount(record.mid(first + 1));
      } else {
        change.removed = numstatCount(record.mid(first + 1, second - first - 1));
        change.path = record.mid(second + 1);
      }
    }
    changes.append(change);
  }
  return changes;
}

// Whether a link at `path` (relative to the project) pointing at `target` stays inside it.
bool linkStaysInside(const QString& path, const QString& target) {
  // Absolute targets, backslash roots and drive forms such as "C:" are refused before any joining,
  // as is an empty target or one with a NUL.
  if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.startsWith(QLatin1Char('\\')) ||
      target.contains(QChar(0)) || (target.size() > 1 && target.at(1) == QLatin1Char(':'))) {
    return false;
  }
  // The target is read from the folder of the link, as the system does. For the link src/a,
  // "../lib" becomes "lib" and stays inside, while "../../lib" becomes "../lib" and is refused.
  // Nothing on disk is consulted.
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const QString folder = slash < 0 ? QString() : path.left(slash + 1);
  QString joined = folder + target;
  joined.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString clean = QDir::cleanPath(joined);
  return clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../")) && !clean.startsWith(QLatin1Char('/'));
}

// Marks the links among the changes with their targets (from `diff --raw -z`: a header of
// modes, ids and status, then the path) and refuses a link that leaves the project.
QCoro::Task<void> markLinks(DevelopmentPlatform platform, QString workingDirectory, QStringList bound, QString base,
                            QList<DevelopmentFileChange>* changes) {
  QStringList arguments = withBinding(bound, {QString::fromLatin1("diff"), QString::fromLatin1("--cached"),
                                              QString::fromLatin1("--no-renames"), QString::fromLatin1("--raw"),
                                              QString::fromLatin1("--no-abbrev"), QString::fromLatin1("-z"), base,
                                              QString::fromLatin1("--")});
  const GitResult raw = co_await git(platform, workingDirectory, arguments);
  const QStringList fields = raw.standardOutput.split(QChar(0));
  // The fields come in pairs of header and path. The output ends with a NUL, so the split leaves
  // one empty field at the end, which the bound i + 1 skips.
  for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
    const QStringList header = fields.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString path = fields.at(i + 1);
    // The header lists old mode, new mode, old id, new id and status. 120000 is git's mode for a
    // symbolic link, and testing the new mode leaves out links that were removed or turned into
    // files.
    if (header.size() < 4 || header.at(1) != QLatin1String("120000")) continue;
    // Git stores a link's target as the content of its blob, so the target is read from the index
    // and not from the workspace.
    arguments = withBinding(bound, {QString::fromLatin1("cat-file"), QString::fromLatin1("blob"), header.at(3)});
    const GitResult blob = co_await git(platform, workingDirectory, arguments);
    const QString target = blob.standardOutput;
    if (!linkStaysInside(path, target)) throw linkLeavesProject(path);
    for (DevelopmentFileChange& change : *changes) {
      if (change.path == path) change.linkTarget = target;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Staging.

struct StageBudget {
  // What the attachments of one run may still use. It is handed to each staging step by value and
  // comes back in the result, so no two threads share it.
  qint64 bytes = kAttachmentByteBudget;
  qint64 entries = kAttachmentEntryBudget;
};

// The outcome of one staging step. An exception travels in it as a value from the worker thread,
// and stageAttachments() throws it again on its own side.
struct StageStep {
  StageBudget budget;
  DevelopmentAttachment staged;
  std::exception_ptr failure;
};

// A trailing slash does not matter: "/work/app/" gives "app". The root "/" has no segment and
// gives an empty text, which stageOne() refuses.
QString lastSegment(const QString& path) {
  const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return segments.isEmpty() ? QString() : segments.last();
}

// Copies one entry within the budgets: folders without ".git" and links, regular files only.
void copyEntry(const fs::path& source, const fs::path& target, StageBudget& budget) {
  // Every copied file or folder costs one entry, the top one included, so a folder with three
  // files costs four. Skipped links and git folders cost nothing. Charging before the copy stops a
  // deep tree as soon as the limit is passed.
  budget.entries -= 1;
  if (budget.entries < 0) throw attachmentBudgetExceeded();
  std::error_code error;
  // Looks at the entry itself and not at what a link points to, so a link handed in at the top
  // level fails the regular file test below.
  const fs::file_status status = fs::symlink_status(source, error);
  if (!error && fs::is_directory(status)) {
    fs::create_directory(target, error);
    if (error) throw fileSystemError(error, fromFsPath(target));
    fs::directory_iterator entries(source, error);
    if (error) throw fileSystemError(error, fromFsPath(source));
    for (const fs::directory_entry& entry : entries) {
      const fs::path name = entry.path().filename();
      if (isGitName(fromFsPath(name))) continue;
      std::error_code typeError;
      if (entry.is_symlink(typeError)) continue;
      copyEntry(entry.path(), target / name, budget);
    }
    return;
  }
  if (error || !fs::is_regular_file(status)) throw attachmentIsLink();
  const std::uintmax_t size = fs::file_size(source, error);
  if (error) throw fileSystemError(error, fromFsPath(source));
  // The size is charged before copying, so a file that exceeds the remaining budget is never
  // written.
  budget.bytes -= static_cast<qint64>(size);
  if (budget.bytes < 0) throw attachmentBudgetExceeded();
  fs::copy_file(source, target, error);
  if (error) throw fileSystemError(error, fromFsPath(target));
}

// Stages attachment number `index`; runs off the UI thread.
StageStep stageOne(QString stageRoot, int index, DevelopmentAttachment item, StageBudget budget) {
  StageStep step;
  try {
    // A folder per position keeps attachments with equal file names apart, for example
    // attachments/0/a.txt and attachments/1/a.txt.
    const QString folder = stageRoot + QStringLiteral("/attachments/") + QString::number(index);
    // Content held in memory has no source file to inspect; it is charged like one entry and
    // written under a fixed name, while the staged record keeps the name it came with.
    if (item.bytes) {
      budget.bytes -= item.bytes->size();
      budget.entries -= 1;
      if (budget.bytes < 0 || budget.entries < 0) throw attachmentBudgetExceeded();
      makeFolder(folder);
      const QString target = folder + QStringLiteral("/clipboard.png");
      QFile file(target);
      if (!file.open(QIODevice::WriteOnly) || file.write(*item.bytes) != item.bytes->size()) {
        throw FileSystemException(file.errorString(), target);
      }
      file.close();
      step.staged = DevelopmentAttachment{target, item.name, item.kind, std::nullopt};
    } else {
      std::error_code error;
      const fs::file_status status = fs::symlink_status(fsPath(item.path), error);
      // The type on disk must match the declared kind: a folder for the folder kind, a regular
      // file for the others. Links match neither, as the status does not follow them.
      const bool wanted = !error && (item.kind == DevelopmentAttachmentKind::folder
                                         ? fs::is_directory(status)
                                         : fs::is_regular_file(status));
      const QString name = lastSegment(item.path);
      // "." and ".." would lead the copy out of its numbered folder.
      const bool dotName = name == QLatin1String(".") || name == QLatin1String("..");
      if (!wanted || name.isEmpty() || dotName || isGitName(name)) throw attachmentUnsupported();
      // If the chosen folder held the staging root, the copy would descend into its own output.
      // The folder is resolved first because the comparison is textual.
      if (item.kind == DevelopmentAttachmentKind::folder && isWithin(stageRoot, resolvePath(item.path))) {
        throw attachmentHoldsTemporaryFolder();
      }
      makeFolder(folder);
      QString targetName = name;
      // Only the copy on disk is renamed: the image "a,b.png" is stored as "a_b.png", and its
      // record still shows "a,b.png".
      if (item.kind == DevelopmentAttachmentKind::image) targetName.replace(QLatin1Char(','), QLatin1Char('_'));
      const QString target = folder + QLatin1Char('/') + targetName;
      copyEntry(fsPath(item.path), fsPath(target), budget);
      step.staged = DevelopmentAttachment{target, name, item.kind, std::nullopt};
    }
  } catch (...) {
    step.failure = std::current_exception();
  }
  step.budget = budget;
  return step;
}

// ---------------------------------------------------------------------------------------------
// The agent step.

QCoro::Task<void> execute(DevelopmentPlatform platform, QString root, QString workingDirectory, QString task,
                          DevelopmentRunOptions options) {
  // Prepares the scratch folder, the attachments and the agent, then hands a complete task to the
  // runner. Cancellation is tested after every wait, so a run cancelled during provisioning never
  // starts the agent.
  const DevelopmentRunCancellation& token = options.cancellation;
  token.check();
  const QString scratch = root + QString::fromLatin1("/tmp");
  makeFolder(scratch);
  QList<DevelopmentAttachment> staged = co_await stageAttachments(root, options.attachments);
  token.check();
  if (!options.prepareAgent) throw StateError(QString::fromLatin1("No agent provisioning was given."));
  DevelopmentAgent agent = co_await options.prepareAgent(scratch);
  token.check();
  // The models are known only after provisioning, so the choice cannot be checked earlier. Without
  // a chosen model the task goes on with none set.
  if (options.model && !agent.hasModel(*options.model)) throw modelUnavailable();
  DevelopmentAgentTask agentTask;
  agentTask.platform = std::move(platform);
  agentTask.agent = std::move(agent);
  agentTask.workingDirectory = workingDirectory;
  agentTask.scratchDirectory = scratch;
  agentTask.task = task;
  agentTask.onActivity = options.onActivity;
  agentTask.onReply = options.onReply;
  agentTask.recentContext = options.recentContext;
  agentTask.access = options.access;
  agentTask.approveCommand = options.approveCommand;
  agentTask.attachments = std::move(staged);
  agentTask.cancellation = options.cancellation;
  agentTask.model = options.model;
  agentTask.onSteer = options.onSteer;
  // A runner passed in the options replaces the built-in one; both receive the same task.
  DevelopmentAgentRunner runner = options.runAgent ? options.runAgent : DevelopmentAgentRunner(runDevelopmentAgent);
  co_await runner(std::move(agentTask));
  // A runner may return normally after a cancellation. This check turns that into an interruption,
  // so its partial work never becomes a review.
  token.check();
}

QString createRunRoot(const DevelopmentPlatform& platform) {
  QTemporaryDir folder(platform.temporaryFolder + QStringLiteral("/vorlix-dev-XXXXXX"));
  if (!folder.isValid()) throw FileSystemException(folder.errorString(), platform.temporaryFolder);
  // The folder must outlast this helper object, whose destructor would delete it. From here on the
  // run or its review is responsible for the removal.
  folder.setAutoRemove(false);
  try {
    // The real path is returned because the run later compares it with the project's path, which
    // is resolved too.
    return resolvePath(folder.path());
  } catch (...) {
    // Nobody else knows the folder yet, so it has to be removed here when resolving fails.
    folder.remove();
    throw;
  }
}

// Wraps an exception in a task, so the caller meets it when awaiting, as with any other failed
// step. The co_return is never reached, but it is what makes this function a coroutine.
QCoro::Task<void> failWith(std::exception_ptr failure) {
  std::rethrow_exception(failure);
  co_return;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared types.

QString developmentAttachmentKindName(DevelopmentAttachmentKind kind) {
  switch (kind) {
    case DevelopmentAttachmentKind::file: return QStringLiteral("file");
    case DevelopmentAttachmentKind::image: return QStringLiteral("image");
    case DevelopmentAttachmentKind::folder: return QStringLiteral("folder");
  }
  return QString();
}

// The base class is initialised before the members, so it still reads the full texts here; the
// moves that empty the parameters come afterwards.
DevelopmentException::DevelopmentException(QString english, QString chinese, QString detail)
    : std::runtime_error(
          (detail.isEmpty() ? english : english + QLatin1Char('\n') + detail).toStdString()),
      english_(std::move(english)),
      chinese_(std::move(chinese)),
      detail_(std::move(detail)) {}

QString DevelopmentException::message(bool chinese) const {
  const QString& text = chinese ? chinese_ : english_;
  return detail_.isEmpty() ? text : text + QLatin1Char('\n') + detail_;
}

ProcessStartException::ProcessStartException(QString program, QString message)
    : std::runtime_error((message + QStringLiteral(": ") + program).toStdString()),
      program_(std::move(program)),
      message_(std::move(message)) {}

FileSystemException::FileSystemException(QString message, QString path)
    : std::runtime_error((message + QStringLiteral(", path = '") + path + QLatin1Char('\'')).toStdString()),
      message_(std::move(message)),
      path_(std::move(path)) {}

void DevelopmentRunCancellation::check() const {
  if (token_.isCancelled()) throw DevelopmentRunInterrupted();
}

// Stops the process first and cancels its readers even if that failed. The failure is kept until
// then and thrown at the end, so no reader stays connected because of it.
QCoro::Task<void> DevelopmentRunCancellation::interrupt(QPointer<QProcess> process,
                                                        QList<QPointer<DevelopmentLineReader>> subscriptions) {
  std::exception_ptr failure;
  try {
    co_await stopProcess(process);
  } catch (...) {
    failure = std::current_exception();
  }
  for (const QPointer<DevelopmentLineReader>& reader : subscriptions) {
    if (reader) reader->cancel();
  }
  if (failure) std::rethrow_exception(failure);
}

QString developmentActivityKindName(DevelopmentActivityKind kind) {
  switch (kind) {
    case DevelopmentActivityKind::command: return QStringLiteral("command");
    case DevelopmentActivityKind::fileAdded: return QStringLiteral("fileAdded");
    case DevelopmentActivityKind::fileEdited: return QStringLiteral("fileEdited");
    case DevelopmentActivityKind::fileRemoved: return QStringLiteral("fileRemoved");
    case DevelopmentActivityKind::tool: return QStringLiteral("tool");
    case DevelopmentActivityKind::message: return QStringLiteral("message");
    case DevelopmentActivityKind::diagnostic: return QStringLiteral("diagnostic");
  }
  return QString();
}

// The inverse of the function above, found by trying each kind in turn. It relies on the kinds
// being numbered from 0 without gaps and on the diagnostic kind staying last; a kind added after
// it would never be found.
std::optional<DevelopmentActivityKind> developmentActivityKindFromName(const QString& name) {
  for (int i = 0; i <= static_cast<int>(DevelopmentActivityKind::diagnostic); ++i) {
    const auto kind = static_cast<DevelopmentActivityKind>(i);
    if (developmentActivityKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

bool DevelopmentAgent::hasModel(const QString& id) const {
  for (const auto& [model, name] : models) {
    if (model == id) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Platform and executables.

const DevelopmentPlatform& DevelopmentPlatform::current() {
  // Built on first use and kept for the life of the program, so later changes to the environment
  // are not seen.
  static const DevelopmentPlatform platform = [] {
    DevelopmentPlatform made;
    made.searchPath = qEnvironmentVariable("PATH");
    made.environment = QProcessEnvironment::systemEnvironment();
    made.temporaryFolder = instanceTemporaryFolder();
    made.supportFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return made;
  }();
  return platform;
}

QString developmentSearchPath(const DevelopmentPlatform& platform) { return platform.searchPath; }

QString developmentExecutable(const QString& name, const DevelopmentPlatform& platform) {
  // The first match in path order wins, as in a shell. Relative entries are skipped, so "bin" in
  // the search path never finds a program that depends on the current folder.
  const QStringList entries = developmentSearchPath(platform).split(QLatin1Char(':'));
  for (const QString& entry : entries) {
    const QString candidate = entry + QLatin1Char('/') + name;
    if (!QDir::isAbsolutePath(candidate)) continue;
    const QFileInfo info(candidate);
    if (info.isFile() && info.isExecutable()) return candidate;
  }
  throw ProcessStartException(name, QStringLiteral("Executable not found"));
}

// ---------------------------------------------------------------------------------------------
// Child processes.

namespace {
// Asks for the forceful signal, the form stopProcess() uses when the grace period is over.
void killGroup(QProcess* process) { signalChildGroup(childProcessGroup(*process), true); }
}  // namespace

// Runs when the owner lets go, without waiting for the exit. The whole group is signalled before
// the program itself so that its children end too, and deletion is deferred because this may
// happen inside one of the process's own signals.
void DevelopmentProcessDeleter::operator()(QProcess* process) const {
  if (!process) return;
  // Nobody listens any more: no line may reach an owner that is gone.
  for (DevelopmentLineReader* reader : process->findChildren<DevelopmentLineReader*>()) reader->cancel();
  if (process->state() != QProcess::NotRunning) {
    killGroup(process);
    process->kill();
  }
  process->deleteLater();
}

DevelopmentProcess startDevelopmentProcess(const QString& program, const QStringList& arguments,
                                           const QString& workingDirectory,
                                           const QProcessEnvironment& environment) {
  DevelopmentProcess process(new QProcess);
  process->setProgram(program);
  process->setArguments(arguments);
  process->setWorkingDirectory(workingDirectory);
  process->setProcessEnvironment(environment);
  // A group of its own, so one signal stops all it started, and it dies with the program.
  prepareChildProcess(*process);
  QProcess* raw = process.get();
  // Registration is tried both on the started signal and directly after start(), so it does not
  // depend on which of the two comes first.
  QObject::connect(raw, &QProcess::started, raw, [raw] { adoptChildProcess(*raw); });
  process->start(QIODevice::ReadWrite);
  adoptChildProcess(*raw);
  return process;
}

QCoro::Task<void> waitForExit(QPointer<QProcess> process) {
  if (!process) co_return;
  // A process that has already ended sends no further signal, so waiting for one would never
  // finish. Its last error tells a normal end from a program that never started.
  if (process->state() == QProcess::NotRunning) {
    if (process->error() == QProcess::FailedToStart) {
      throw ProcessStartException(process->program(), process->errorString());
    }
    co_return;
  }
  SharedPromise<void> exited;
  // All connections are tied to this local object, so they vanish with the coroutine, however it
  // ends.
  QObject connections;
  QObject::connect(
      process, &QProcess::finished, &connections, [exited]() mutable { exited.complete(); },
      Qt::QueuedConnection);
  // Copied now because the process may be gone by the time the error is handled.
  const QString program = process->program();
  QObject::connect(
      process, &QProcess::errorOccurred, &connections,
      [exited, process, program](QProcess::ProcessError error) mutable {
        // Other errors, such as a crash, are followed by the finished signal or leave the process
        // running, so only a failed start has to end the wait here.
        if (error != QProcess::FailedToStart) return;
        const QString message = process ? process->errorString() : QString();
        exited.fail(std::make_exception_ptr(ProcessStartException(program, message)));
      },
      Qt::QueuedConnection);
  // Deleting the process also ends the wait; otherwise the coroutine would be suspended forever.
  QObject::connect(process, &QObject::destroyed, &connections, [exited]() mutable { exited.complete(); });
  SharedFuture<void> done = exited.future();
  co_await done.get();
}

// Ends the process together with everything in its group. Normally it forces the end at once;
// while the program itself is closing, the group first gets a gentle signal and some time to
// finish.
QCoro::Task<void> stopProcess(QPointer<QProcess> process) {
  if (!process) co_return;
  std::exception_ptr failure;
  // Read before any wait, because the process object may disappear while the group still has
  // members.
  const qint64 group = childProcessGroup(*process);
  if (childProcessesEnding() && childGroupAlive(group)) {
    // The program ends: the agent may still tidy up, within the grace period.
    signalChildGroup(group, false);
    const auto forceAt = std::chrono::steady_clock::now() + kChildEndGrace;
    // Checks every 25 milliseconds, so a group that ends early does not hold up the program for
    // the whole grace period.
    while (childGroupAlive(group) && std::chrono::steady_clock::now() < forceAt) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(25));
    }
    if (!process) co_return;
  }
  if (group > 0 && !signalChildGroup(group, true)) {
    // The error code is saved at once, since the check that follows may overwrite it.
    const int error = errno;
    // A group that is gone already needs no stopping.
    if (childGroupAlive(group)) {
      failure = std::make_exception_ptr(std::system_error(error, std::generic_category(), "kill"));
    }
  }
  if (process && process->state() != QProcess::NotRunning) {
    // Covers a process without a group of its own, and waits so that it has really ended when this
    // returns.
    process->kill();
    try {
      co_await waitForExit(process);
    } catch (const ProcessStartException&) {
      // Stopped while it was starting: nothing runs.
    }
  }
  // Reported last, so a group that could not be signalled does not prevent the wait for the
  // process.
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// Staging.

QCoro::Task<QList<DevelopmentAttachment>> stageAttachments(QString stageRoot,
                                                           QList<DevelopmentAttachment> attachments) {
  // Counted before anything is copied, so exactly ten attachments pass and an eleventh fails
  // without leaving files.
  if (attachments.size() > kAttachmentLimit) throw tooManyAttachments();
  QList<DevelopmentAttachment> staged;
  StageBudget budget;
  // One at a time, because each step starts with what the previous ones left. With two files of 12
  // MB the first leaves 8 MB and the second fails. Copies made before a failure stay until the
  // run's root is deleted.
  for (int i = 0; i < attachments.size(); ++i) {
    QFuture<StageStep> copying = QtConcurrent::run(stageOne, stageRoot, i, attachments.at(i), budget);
    StageStep step = co_await copying;
    if (step.failure) std::rethrow_exception(step.failure);
    budget = step.budget;
    staged.append(std::move(step.staged));
  }
  co_return staged;
}

// ---------------------------------------------------------------------------------------------
// Projects and runs.

struct DevelopmentReview::State {
  LocalDevelopmentProject project;
  QString directory;
  // Binds the run's repository to the real project, not to the workspace, which no longer exists
  // once a review does.
  QStringList gitArguments;
  QString patchFile;
  // The exact bytes of the patch file, for display and inspection. Applying uses the file itself.
  QByteArray patch;
  QList<DevelopmentFileChange> changes;
  // Set while an apply runs and cleared when it ends; calls that arrive in between join it.
  SharedFuture<void> applying;    // the apply in flight, if any
  SharedFuture<void> discarding;  // set by the first discard, never cleared
  // The program's end discards a review nobody applied or discarded: its folder goes.
  std::shared_ptr<void> programEnd;
};

// Stores the resolved path. Later comparisons rely on that: the test for a temporary folder inside
// the project, and the test for a moved project before applying.
QCoro::Task<LocalDevelopmentProject> LocalDevelopmentProject::open(QString path, DevelopmentPlatform platform) {
  const QString resolved = resolvePath(path);
  if (!QFileInfo(resolved).isDir()) throw chooseExistingFolder();
  co_return LocalDevelopmentProject(resolved, std::move(platform));
}

QCoro::Task<std::optional<DevelopmentReview>> LocalDevelopmentProject::run(QString task,
                                                                           DevelopmentRunOptions options) const {
  // The steps take the project by value: the caller's handle may go before the run ends.
  return runGuarded(*this, std::move(task), std::move(options));
}

QCoro::Task<std::optional<DevelopmentReview>> LocalDevelopmentProject::runGuarded(LocalDevelopmentProject project,
                                                                                  QString task,
                                                                                  DevelopmentRunOptions options) {
  const QString root = createRunRoot(project.platform_);
  // The program's end stops the run and waits until it has left nothing behind.
  SharedPromise<void> finished;
  // Kept in the coroutine's frame, so it lasts as long as the run, clean-up included.
  OutsideWork::Registration running;
  if (project.platform_.outsideWork) {
    running = project.platform_.outsideWork->add(
        QStringLiteral("development run"),
        [token = options.cancellation, done = finished.future()]() mutable -> QCoro::Task<void> {
          // Cancelling alone would return too early; the wait holds the program's end until the
          // run has completed its promise, which happens after the deletion on failure.
          token.cancel();
          const SharedFuture<void> waiting = done;
          co_await waiting.wait();
        });
  }
  // The exception is stored because co_await is not allowed inside a catch block and the clean-up
  // has to wait for a worker.
  std::exception_ptr failure;
  std::optional<DevelopmentReview> review;
  try {
    review = co_await runSteps(project, root, task, options);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Every failure leaves nothing behind; the failure itself passes on unchanged.
    co_await deleteTreeQuietly(root);
    // Completed after the deletion, so whoever waits for the run finds its folder already treated.
    finished.complete();
    std::rethrow_exception(failure);
  }
  finished.complete();
  co_return review;
}

// Takes a snapshot, lets the agent work and measures the difference. No value means there is
// nothing to review: the agent had full access or changed no file. Any exception is left to
// runGuarded(), which removes the root.
QCoro::Task<std::optional<DevelopmentReview>> LocalDevelopmentProject::runSteps(LocalDevelopmentProject project,
                                                                                QString root, QString task,
                                                                                DevelopmentRunOptions options) {
  const DevelopmentPlatform& platform = project.platform_;
  const DevelopmentRunCancellation token = options.cancellation;
  token.check();

  // Here the agent edits the project directly, so no snapshot is taken and no patch can undo its
  // work. The root holds just scratch files and attachments and goes right away.
  if (options.access == DevelopmentAccess::fullAccess) {
    co_await execute(platform, root, project.path_, task, options);
    co_await deleteTree(root);
    co_return std::nullopt;
  }

  // Otherwise the snapshot would take in the run's own folder and repository.
  if (isWithin(root, project.path_)) throw projectHoldsTemporaryFolder();

  const QString workspace = root + QString::fromLatin1("/workspace");
  const QString gitDirectory = root + QString::fromLatin1("/git");
  const QString patchFile = root + QString::fromLatin1("/review.patch");
  // The same repository is seen through two work trees: files enter the index from the project and
  // are written out to the workspace.
  const QStringList workspaceBinding = binding(gitDirectory, workspace);
  const QStringList projectBinding = binding(gitDirectory, project.path_);
  makeFolder(workspace);

  // The empty template option keeps sample files and hooks out, and the git folder lies beside the
  // workspace instead of inside it.
  QStringList arguments = {QString::fromLatin1("init"), QString::fromLatin1("--template="),
                           QString::fromLatin1("--separate-git-dir=") + gitDirectory};
  co_await git(platform, workspace, arguments);
  sealGitFolder(gitDirectory);
  // Adds the project's files to the run's index without touching a repository the project may
  // have. Files ignored by the project's own rules are not added, so the agent does not see them
  // and no patch contains them.
  arguments = withBinding(projectBinding, {QString::fromLatin1("add"), QString::fromLatin1("--all"),
                                           QString::fromLatin1("--"), QString::fromLatin1(".")});
  co_await git(platform, project.path_, arguments);
  co_await checkNoGitlinks(platform, workspace, workspaceBinding);
  // The identity is passed on the command line because user settings are switched off for these
  // commands. An empty project is allowed and still gives a commit to compare with.
  arguments = withBinding(workspaceBinding,
                          {QString::fromLatin1("-c"), QString::fromLatin1("user.name=Vorlix"), QString::fromLatin1("-c"),
                           QString::fromLatin1("user.email=") + QString::fromLatin1(kSnapshotEmail),
                           QString::fromLatin1("commit"), QString::fromLatin1("--allow-empty"), QString::fromLatin1("-m"),
                           QString::fromLatin1("Project snapshot")});
  co_await git(platform, workspace, arguments);
  arguments = withBinding(workspaceBinding, {QString::fromLatin1("rev-parse"), QString::fromLatin1("HEAD")});
  const GitResult head = co_await git(platform, workspace, arguments);
  QString base = output(head);
  // Writes the index out as the workspace's files. The index option also records their file times,
  // so git can tell later which ones changed.
  arguments = withBinding(workspaceBinding, {QString::fromLatin1("checkout-index"), QString::fromLatin1("--index"),
                                             QString::fromLatin1("--force"), QString::fromLatin1("--all")});
  co_await git(platform, workspace, arguments);

  // Continues from an earlier proposal by applying its patch to the fresh snapshot. The base stays
  // the plain snapshot, so the new patch holds both rounds: if the first added line A and this one
  // adds line B, the review shows A and B.
  if (options.previousReview) {
    const DevelopmentReview previous = *options.previousReview;
    if (previous.project().path() != project.path_ || previous.isDiscarded()) throw previousProposalUnavailable();
    arguments = withBinding(workspaceBinding, {QString::fromLatin1("apply"), QString::fromLatin1("--index"),
                                               QString::fromLatin1("--binary"),
                                               QString::fromLatin1("--whitespace=nowarn"), QString::fromLatin1("--"),
                                               previous.patchFile()});
    co_await git(platform, workspace, arguments);
    // A read-only task is judged by its own changes, so the base moves to the tree that already
    // includes the earlier proposal. Without this the old changes would be blamed on the new task.
    if (options.access == DevelopmentAccess::readOnly) {
      arguments = withBinding(workspaceBinding, {QString::fromLatin1("write-tree")});
      const GitResult tree = co_await git(platform, workspace, arguments);
      base = output(tree);
    }
  }

  co_await execute(platform, root, workspace, task, options);

  // The agent has run since the last sealing and may have altered the attributes, so they are
  // written again before git reads the workspace.
  sealGitFolder(gitDirectory);
  arguments = withBinding(workspaceBinding, {QString::fromLatin1("add"), QString::fromLatin1("--all"),
                                             QString::fromLatin1("--"), QString::fromLatin1(".")});
  co_await git(platform, workspace, arguments);
  // Repeated because the agent may have cloned or created a repository inside the workspace.
  co_await checkNoGitlinks(platform, workspace, workspaceBinding);

  // The options fix the patch format whatever the configuration says: full ids and binary content
  // so git can apply it again, and the usual a/ and b/ prefixes. Writing to a file avoids the
  // UTF-8 decoding that git() does, which would damage other encodings.
  arguments = withBinding(workspaceBinding,
                          {QString::fromLatin1("diff"), QString::fromLatin1("--cached"), QString::fromLatin1("--no-renames"),
                           QString::fromLatin1("--binary"), QString::fromLatin1("--full-index"),
                           QString::fromLatin1("--no-ext-diff"), QString::fromLatin1("--no-textconv"),
                           QString::fromLatin1("--no-color"), QString::fromLatin1("--src-prefix=a/"),
                           QString::fromLatin1("--dst-prefix=b/"), QString::fromLatin1("--output=") + patchFile, base,
                           QString::fromLatin1("--")});
  co_await git(platform, workspace, arguments);

  const qint64 patchSize = QFileInfo(patchFile).size();
  // An empty patch means nothing changed, so the root goes and there is no review. This is the
  // expected end of a read-only task.
  if (patchSize == 0) {
    co_await deleteTree(root);
    co_return std::nullopt;
  }
  if (options.access == DevelopmentAccess::readOnly) throw readOnlyChanged();
  if (patchSize > kPatchLimit) throw patchTooLarge();

  // Uses the same base and also disables renames, so its rows describe the same files as the
  // patch, with a moved file as one removal and one addition.
  arguments = withBinding(workspaceBinding, {QString::fromLatin1("diff"), QString::fromLatin1("--cached"),
                                             QString::fromLatin1("--no-renames"), QString::fromLatin1("--numstat"),
                                             QString::fromLatin1("-z"), base, QString::fromLatin1("--")});
  const GitResult numstat = co_await git(platform, workspace, arguments);
  QList<DevelopmentFileChange> changes = readNumstat(numstat.standardOutput);
  co_await markLinks(platform, workspace, workspaceBinding, base, &changes);

  // Puts the index back to the snapshot, which is the state the project had at the start. Applying
  // later compares the project's files with this index, so the agent's changes must not remain in
  // it.
  arguments = withBinding(workspaceBinding, {QString::fromLatin1("read-tree"), base});
  co_await git(platform, workspace, arguments);

  // From here on the repository and the patch file are enough, so the copies of the project and
  // the scratch data are not kept while the review waits.
  co_await deleteTree(workspace);
  co_await deleteTree(root + QString::fromLatin1("/tmp"));
  // This folder exists only if something was attached.
  if (!options.attachments.isEmpty()) co_await deleteTree(root + QString::fromLatin1("/attachments"));

  QFile patch(patchFile);
  if (!patch.open(QIODevice::ReadOnly)) throw FileSystemException(patch.errorString(), patchFile);
  const QByteArray bytes = patch.readAll();
  patch.close();

  auto state = std::make_shared<DevelopmentReview::State>();
  state->project = project;
  state->directory = root;
  state->gitArguments = projectBinding;
  state->patchFile = patchFile;
  state->patch = bytes;
  state->changes = std::move(changes);
  if (platform.outsideWork) {
    // The state owns this registration, so a strong pointer in the callback would keep the state
    // alive through itself. If the review is gone by then, there is nothing to discard.
    std::weak_ptr<DevelopmentReview::State> weak = state;
    state->programEnd = platform.outsideWork->add(QStringLiteral("development review"), [weak]() -> QCoro::Task<void> {
      const std::shared_ptr<DevelopmentReview::State> held = weak.lock();
      if (!held) co_return;
      co_await DevelopmentReview(held).discard();
    });
  }
  // A cancellation that arrives during the last steps still counts: it throws, and the finished
  // review is dropped along with its folder.
  token.check();
  co_return DevelopmentReview(std::move(state));
}

// ---------------------------------------------------------------------------------------------
// Reviews.


const LocalDevelopmentProject& DevelopmentReview::project() const { return state_->project; }
const QString& DevelopmentReview::directory() const { return state_->directory; }
const QStringList& DevelopmentReview::gitArguments() const { return state_->gitArguments; }
const QString& DevelopmentReview::patchFile() const { return state_->patchFile; }
const QByteArray& DevelopmentReview::patch() const { return state_->patch; }
const QList<DevelopmentFileChange>& DevelopmentReview::changes() const { return state_->changes; }
// For display: bytes that are not valid UTF-8 are replaced, so patch() is the one to use where
// exact content matters.
QString DevelopmentReview::diff() const { return QString::fromUtf8(state_->patch); }
// True from the moment a discard begins, not just when the folder is gone, so no new apply can
// start in between.
bool DevelopmentReview::isDiscarded() const { return state_->discarding.isValid(); }
bool DevelopmentReview::isApplying() const {
  return state_->applying.isValid() && !state_->applying.isFinished();
}

// Applies the patch to the project, with concurrent callers sharing one attempt. A call after a
// discard fails through the returned task. An attempt that is over before start() returns is
// cleared here, since there is no end left to wait for.
QCoro::Task<void> DevelopmentReview::apply() const {
  if (state_->discarding.isValid()) return failWith(std::make_exception_ptr(proposalDiscarded()));
  if (!isApplying()) {
    state_->applying = SharedFuture<void>::start(applySteps(state_));
    if (state_->applying.isFinished()) {
      SharedFuture<void> finished = state_->applying;
      state_->applying = SharedFuture<void>();
      return finished.get();
    }
    forgetApply(state_, state_->applying);
  }
  return state_->applying.get();
}

// Holds the state itself, so it works even if all review handles go during the apply. It clears
// the field just if it still contains this very attempt, so a newer one is not lost.
QCoro::Task<void> DevelopmentReview::forgetApply(std::shared_ptr<State> state, SharedFuture<void> apply) {
  co_await apply.wait();
  // Forgotten when it ends, successfully or not, so a failed apply can be tried again.
  if (state->applying == apply) state->applying = SharedFuture<void>();
}

QCoro::Task<void> DevelopmentReview::applySteps(std::shared_ptr<State> state) {
  const DevelopmentPlatform platform = state->project.platform();
  const QString projectPath = state->project.path();
  // If a link now stands somewhere along the stored path, it resolves to another place and the
  // patch would land in a different folder.
  if (resolvePath(projectPath) != projectPath) throw projectMoved();
  sealGitFolder(state->directory + QString::fromLatin1("/git"));
  // After the index was reset it has no file times, so git has to compare the project's files with
  // it once. Exit code 1 is accepted because it merely reports that some files differ; whether
  // those matter is decided by the check below.
  QStringList arguments = withBinding(state->gitArguments, {QString::fromLatin1("update-index"),
                                                            QString::fromLatin1("--refresh")});
  co_await git(platform, projectPath, arguments, true);
  // A dry run first. With the index option git demands that each file the patch touches equals the
  // snapshot, while edits to other files do not get in the way.
  arguments = withBinding(state->gitArguments,
                          {QString::fromLatin1("apply"), QString::fromLatin1("--index"), QString::fromLatin1("--binary"),
                           QString::fromLatin1("--whitespace=nowarn"), QString::fromLatin1("--check"),
                           QString::fromLatin1("--"), state->patchFile});
  // Git's refusal is translated into the message that asks for a new run, keeping git's text as
  // the detail.
  std::optional<QString> mismatch;
  try {
    co_await git(platform, projectPath, arguments);
  } catch (const DevelopmentException& failure) {
    mismatch = failure.detail();
  }
  if (mismatch) throw patchMismatch(*mismatch);
  // The real apply is the same command without the dry run option, so both test and act on
  // identical terms.
  arguments.removeAll(QString::fromLatin1("--check"));
  co_await git(platform, projectPath, arguments);
}

// The first call starts the deletion and every later one waits for the same result. As the field
// is never cleared, a failed discard stays failed and the review cannot be applied again.
QCoro::Task<void> DevelopmentReview::discard() const {
  if (!state_->discarding.isValid()) state_->discarding = SharedFuture<void>::start(discardSteps(state_));
  return state_->discarding.get();
}

QCoro::Task<void> DevelopmentReview::discardSteps(std::shared_ptr<State> state) {
  // An apply in flight ends first; its failure is not this call's.
  SharedFuture<void> applying = state->applying;
  // Deleting the folder under a running apply would take away the repository and patch it reads.
  // Waiting without asking for the result keeps an apply error out of the discard.
  if (applying.isValid()) co_await applying.wait();
  // A folder that has already been removed from outside counts as discarded.
  if (QFileInfo::exists(state->directory)) co_await deleteTree(state->directory);
}

}  // namespace vorlix
