/*
 * Runs the whole path of a development task against real git repositories and folders, with a
 * scripted step in place of the agent. A run copies the project into a temporary root, lets the
 * step edit the copy, and turns the difference into a review that owns a git folder and a patch.
 * With full access the step edits the project itself and no review results. Steps report what they
 * saw through captured variables or a shared counter, which the tests read after the run. Most
 * tests end by checking that no temporary root is left, which for a finished review requires a
 * discard first.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

#include "tests/devrun/devrun_fixture.h"

namespace vorlix::test {
namespace {

// The working directory is the temporary copy in workspace and read-only runs, but the project
// itself under full access. A step using this helper therefore edits the real files in that mode.
QString inWorkspace(const DevelopmentAgentTask& task, const QString& name) {
  return task.workingDirectory + QLatin1Char('/') + name;
}

TEST(DevelopmentRun, SnapshotKeepsIgnoredFilesOutAndLeavesTheProjectRepositoryAlone) {
  DevSandbox sandbox;
  writeText(sandbox.project() + "/a.txt", "one\n");
  writeText(sandbox.project() + "/.gitignore", "secret.txt\n");
  writeText(sandbox.project() + "/secret.txt", "password\n");
  fixtureGit(sandbox.project(), {"init", "-q"});
  // secret.txt is left out of the commit and is ignored, so the project's own repository does not
  // know it either.
  fixtureGit(sandbox.project(), {"add", "a.txt", ".gitignore"});
  fixtureGit(sandbox.project(), {"commit", "-q", "-m", "first"});
  // Taken after the last git command of the setup, so any later difference comes from the run.
  const auto gitBefore = treeContents(sandbox.project() + "/.git");
  // Variables that would point git elsewhere never reach it.
  sandbox.platform().environment.insert("GIT_DIR", sandbox.root() + "/nowhere");
  sandbox.platform().environment.insert("git_index_file", sandbox.root() + "/nowhere/index");

  // Both flags start with the wrong answer, so a step that did not run would fail the checks.
  bool secretInWorkspace = true;
  bool fileInWorkspace = false;
  auto step = editingStep([&](const DevelopmentAgentTask& task) {
    secretInWorkspace = QFileInfo::exists(inWorkspace(task, "secret.txt"));
    fileInWorkspace = readText(inWorkspace(task, "a.txt")) == "one\n";
    writeText(inWorkspace(task, "a.txt"), "two\n");
    // An ignored file made by the step must stay out of the patch as well, not just out of the
    // snapshot.
    writeText(inWorkspace(task, "secret.txt"), "leaked\n");
  });
  const LocalDevelopmentProject project = sandbox.openProject();
  auto review = await(project.run("edit a", runOptions(DevelopmentAccess::workspaceWrite, step)), 60000);

  ASSERT_TRUE(review.has_value());
  EXPECT_FALSE(secretInWorkspace);
  EXPECT_TRUE(fileInWorkspace);
  // The numbers are lines added and removed: replacing one with two counts as 1 and 1.
  EXPECT_EQ(review->changes(), (QList<DevelopmentFileChange>{{"a.txt", 1, 1}}));
  EXPECT_TRUE(review->diff().contains("+two"));
  EXPECT_FALSE(review->diff().contains("secret"));
  // The review pairs its own git folder with the project as work tree, so git can apply the patch
  // there without using the project's .git.
  EXPECT_EQ(review->gitArguments(),
            (QStringList{"--git-dir=" + review->directory() + "/git", "--work-tree=" + project.path()}));
  EXPECT_EQ(readText(review->patchFile()), review->patch());
  // Only the git folder and the patch stay with the review.
  EXPECT_EQ(QDir(review->directory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{"git", "review.patch"}));
  EXPECT_EQ(treeContents(sandbox.project() + "/.git"), gitBefore);
  // The run by itself leaves the project's files as they were; the edit is still just a proposal.
  EXPECT_EQ(readText(sandbox.project() + "/a.txt"), "one\n");

  await(review->discard());
  EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
}

// Reads the author of the newest commit. A git that fails prints nothing to stdout, so the
// comparison in the caller fails instead of passing unnoticed.
QString snapshotCommitter(const QString& gitDirectory) {
  QProcess git;
  git.start("/usr/bin/git", {"--git-dir=" + gitDirectory, "log", "-1", "--format=%an <%ae>"});
  git.waitForFinished(30000);
  return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
}

TEST(DevelopmentRun, ReviewListsEveryChangedFileAsGitCountsIt) {
  DevSandbox sandbox;
  writeText(sandbox.project() + "/a.txt", "one\n");
  writeText(sandbox.project() + "/b.txt", "gone\nsoon\n");
  // Covers an added line, a deleted file of two lines, a new binary file and a new text file that
  // is not UTF-8. The path with a space and an ü also checks that names come back unquoted.
  auto step = editingStep([](const DevelopmentAgentTask& task) {
    writeText(inWorkspace(task, "a.txt"), "one\ntwo\n");
    QFile::remove(inWorkspace(task, "b.txt"));
    // The length is given because the data begins with a zero byte, where a plain C string would
    // end.
    writeText(inWorkspace(task, QString::fromUtf8("dir/\xC3\xBC name.bin")), QByteArray("\x00\x01\x02", 3));
    // A lone E9 byte is invalid UTF-8, but without a zero byte git still treats the file as text
    // and counts its line.
    writeText(inWorkspace(task, "latin.txt"), "caf\xE9\n");
  });
  const LocalDevelopmentProject project = sandbox.openProject();
  auto review = await(project.run("t", runOptions(DevelopmentAccess::workspaceWrite, step)), 60000);
  ASSERT_TRUE(review.has_value());
  // Git has no line counts for binary files, so both numbers are absent there, which is different
  // from 0.
  EXPECT_EQ(review->changes(), (QList<DevelopmentFileChange>{{"a.txt", 1, 0},
                                                             {"b.txt", 0, 2},
                                                             {QString::fromUtf8("dir/\xC3\xBC name.bin"), std::nullopt, std::nullopt},
                                                             {"latin.txt", 1, 0}}));
  // The display text survives bytes that are no UTF-8.
  EXPECT_TRUE(review->diff().contains(QString("+caf") + QChar(0xFFFD)));
  EXPECT_TRUE(review->diff().contains("GIT binary patch"));
  EXPECT_EQ(snapshotCommitter(review->directory() + "/git"), "Vorlix <snapshot@vorlix.invalid>");
  await(review->discard());
}

// Writes before it throws, so the run has to clean up a workspace that was already changed. The
// co_return after the throw keeps this a coroutine, whose exception reaches the run when it awaits
// the step.
QCoro::Task<void> failingStep(DevelopmentAgentTask task) {
  writeText(task.workingDirectory + "/a.txt", "half done\n");
  throw DevelopmentException(QString::fromLatin1("The agent failed."), QString::fromUtf8("\xE4\xBB\xA3\xE7\x90\x86\xE5\xA4\xB1\xE8\xB4\xA5\xE3\x80\x82"));
  co_return;
}

TEST(DevelopmentRun, AnAgentFailurePassesOnAndLeavesNothingBehind) {
  DevSandbox sandbox;
  writeText(sandbox.project() + "/a.txt", "one\n");
  const LocalDevelopmentProject project = sandbox.openProject();
  // One mode works in a copy and the other in the project itself; both must pass the failure on
  // and remove their temporary root.
  for (DevelopmentAccess access : {DevelopmentAccess::workspaceWrite, DevelopmentAccess::fullAccess}) {
    EXPECT_EQ(developmentFailure(project.run("t", runOptions(access, failingStep))), "The agent failed.");
    EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
  }
  // No git on the search path: the process-start error passes on.
  sandbox.platform().searchPath = sandbox.root() + "/empty";
  const LocalDevelopmentProject withoutGit = sandbox.openProject();
  EXPECT_THROW(await(withoutGit.run("t", runOptions(DevelopmentAccess::workspaceWrite, editingStep({})))),
               ProcessStartException);
  EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
}

TEST(DevelopmentRun, TheAgentStepGetsTheRunsInputsAndReportsThroughItsCallbacks) {
  DevSandbox sandbox;
  writeText(sandbox.project() + "/a.txt", "one\n");
  writeText(sandbox.root() + "/notes.md", "read me\n");
  QString preparedIn;
  std::optional<DevelopmentAgentTask> seen;
  bool scratchExisted = false;
  QByteArray stagedText;
  QList<DevelopmentActivity> activities;
  QStringList replies;
  // The step captures locals by reference, which holds because the run is awaited to its end
  // inside this test.
  DevelopmentRunOptions options = runOptions(DevelopmentAccess::workspaceWrite,
                                             editingStep([&](const DevelopmentAgentTask& task) {
                                               seen = task;
                                               // The folder and the staged copy are examined during
                                               // the step, since both are gone when the run
                                               // returns.
                                               scratchExisted = QFileInfo(task.scratchDirectory).isDir();
                                               stagedText = readText(task.attachments.value(0).path);
                                               task.onActivity({0, DevelopmentActivityKind::command, "ls", "", true});
                                               // The same id is reported twice, first without
                                               // details and then with them. Both reports must come
                                               // through, not one merged entry.
                                               task.onActivity({0, DevelopmentActivityKind::command, "ls", "a.txt"});
                                               task.onReply("Done.");
                                               writeText(inWorkspace(task, "a.txt"), "two\n");
                                             }));
  // Receives the same scratch folder that the step gets later, so whatever the preparation puts
  // there is within the step's reach.
  options.prepareAgent = [&preparedIn](QString scratch) {
    preparedIn = scratch;
    return readyAgent(testAgent());
  };
  options.attachments = {{sandbox.root() + "/notes.md", "notes.md", DevelopmentAttachmentKind::file, std::nullopt}};
  options.model = QString("model-a");
  options.recentContext = "earlier";
  options.onActivity = [&](const DevelopmentActivity& activity) { activities.append(activity); };
  options.onReply = [&](const QString& reply) { replies.append(reply); };
  const LocalDevelopmentProject project = sandbox.openProject();
  auto review = await(project.run("do it", options), 60000);

  ASSERT_TRUE(review.has_value());
  ASSERT_TRUE(seen.has_value());
  // The review keeps the root of the run, so the paths the step saw can be rebuilt from it.
  const QString root = review->directory();
  EXPECT_TRUE(QFileInfo(root).fileName().startsWith("vorlix-dev-"));
  EXPECT_EQ(seen->workingDirectory, root + "/workspace");
  EXPECT_EQ(seen->scratchDirectory, root + "/tmp");
  EXPECT_EQ(preparedIn, root + "/tmp");
  EXPECT_TRUE(scratchExisted);
  EXPECT_EQ(seen->task, "do it");
  EXPECT_EQ(seen->recentContext, "earlier");
  EXPECT_EQ(seen->model, QString("model-a"));
  EXPECT_EQ(seen->access, DevelopmentAccess::workspaceWrite);
  ASSERT_EQ(seen->attachments.size(), 1);
  // The step is given a staged copy below the run's root, not the path of the user's file.
  EXPECT_EQ(seen->attachments.at(0).path, root + "/attachments/0/notes.md");
  EXPECT_EQ(stagedText, "read me\n");
  EXPECT_EQ(seen->agent.defaultModel, "model-a");
  EXPECT_EQ(activities.size(), 2);
  EXPECT_EQ(activities.value(1).details, "a.txt");
  EXPECT_EQ(replies, QStringList{"Done."});
  // The scratch folder and the staged copies end with the run.
  EXPECT_FALSE(QFileInfo::exists(root + "/tmp"));
  EXPECT_FALSE(QFileInfo::exists(root + "/attachments"));
  await(review->discard());
}

TEST(DevelopmentRun, NestedRepositoryIsRefusedBeforeTheAgentStep) {
  DevSandbox sandbox;
  writeText(sandbox.project() + "/a.txt", "one\n");
  writeText(sandbox.project() + "/nested/b.txt", "inner\n");
  fixtureGit(sandbox.project() + "/nested", {"init", "-q"});
  fixtureGit(sandbox.project() + "/nested", {"add", "b.txt"});
  // With a commit in it, git would record the nested folder as a link to that commit and leave out
  // its files. The snapshot would then lack b.txt, hence the refusal.
  fixtureGit(sandbox.project() + "/nested", {"commit", "-q", "-m", "inner"});
  // Shared because the step is copied into the run options, and the count must still reach the
  // test.
  auto calls = std::make_shared<int>(0);
  const LocalDevelopmentProject project = sandbox.openProject();

  EXPECT_EQ(developmentFailure(project.run("t", runOptions(DevelopmentAccess::workspaceWrite, editingStep({}, calls)))),
            "A project snapshot cannot include embedded Git repositories.");
  EXPECT_EQ(*calls, 0);
  EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
}

TEST(DevelopmentRun, ProjectHoldingTheTemporaryFolderIsRefused) {
  DevSandbox sandbox;
  auto calls = std::make_shared<int>(0);
  // Opens the sandbox root instead of the project folder in it, so the project contains the place
  // where the run would make its copy. The rule holds even for a read-only run.
  const LocalDevelopmentProject project =
      await(LocalDevelopmentProject::open(sandbox.root(), sandbox.platform()));
  EXPECT_EQ(developmentFailure(project.run("t", runOptions(DevelopmentAccess::readOnly, editingStep({}, calls)))),
            "Choose a project folder that does not contain the system temporary directory.");
  EXPECT_EQ(*calls, 0);
  EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
}

// One run in a fresh sandbox whose a.txt holds one. The row gives the access, the edit and the
// model, then the expected failure, count of agent calls and final project file.
struct OutcomeCase {
  const char* name;
  DevelopmentAccess access;
  // Left empty in the rows where the agent runs but changes nothing.
  std::function<void(const DevelopmentAgentTask&)> edit;
  std::optional<QString> model;
  QString failure;  // empty: the run returns nothing
  // 0 means the run was refused before the agent step; 1 means the step ran, whatever became of
  // its result.
  int agentCalls;
  QByteArray projectFileAfter;
};

TEST(DevelopmentRun, OutcomesWithoutReview) {
  // A line has 63 characters and a newline, 64 bytes, so 17000 of them make 1,088,000 bytes. That
  // is over the limit whether 1 MB is read as 1,000,000 or 1,048,576 bytes.
  const QByteArray big = QByteArray("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n").repeated(17000);
  const std::vector<OutcomeCase> cases = {
      {"no change", DevelopmentAccess::workspaceWrite, {}, std::nullopt, {}, 1, "one\n"},
      {"full access edits the project", DevelopmentAccess::fullAccess,
       [](const DevelopmentAgentTask& task) { writeText(inWorkspace(task, "a.txt"), "full\n"); }, std::nullopt, {},
       1, "full\n"},
      {"read-only edit", DevelopmentAccess::readOnly,
       [](const DevelopmentAgentTask& task) { writeText(inWorkspace(task, "a.txt"), "two\n"); }, std::nullopt,
       "The read-only task produced changes. They were discarded.", 1, "one\n"},
      {"patch over 1 MB", DevelopmentAccess::workspaceWrite,
       [big](const DevelopmentAgentTask& task) { writeText(inWorkspace(task, "big.txt"), big); }, std::nullopt,
       "The patch exceeds 1 MB. Break the task into smaller changes.", 1, "one\n"},
      {"model not in the catalogue", DevelopmentAccess::workspaceWrite,
       [](const DevelopmentAgentTask& task) { writeText(inWorkspace(task, "a.txt"), "two\n"); },
       QString("retired-model"),
       "The selected model is no longer available on your Vorlix plan. Choose another model and retry.", 0,
       "one\n"},
      {"model in the catalogue, no change", DevelopmentAccess::readOnly, {}, QString("model-a"), {}, 1, "one\n"},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each row, because the full access row changes the project itself.
    DevSandbox sandbox;
    writeText(sandbox.project() + "/a.txt", "one\n");
    auto calls = std::make_shared<int>(0);
    DevelopmentRunOptions options = runOptions(c.access, editingStep(c.edit, calls));
    options.model = c.model;
    const LocalDevelopmentProject project = sandbox.openProject();
    // Without an expected failure the run must complete and return no review, because nothing
    // changed or because the changes are already in the project.
    if (c.failure.isEmpty()) {
      EXPECT_FALSE(await(project.run("t", options), 60000).has_value());
    } else {
      EXPECT_EQ(developmentFailure(project.run("t", options)), c.failure);
    }
    EXPECT_EQ(*calls, c.agentCalls);
    EXPECT_EQ(readText(sandbox.project() + "/a.txt"), c.projectFileAfter);
    // Holds for success and failure alike: with no review to own it, the temporary root must be
    // gone.
    EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
  }
}

TEST(DevelopmentRun, PendingReviewIsContinued) {
  DevSandbox sandbox;
  writeText(sandbox.project() + "/a.txt", "one\n");
  writeText(sandbox.project() + "/b.txt", "bee\n");
  const LocalDevelopmentProject project = sandbox.openProject();
  auto first = await(project.run("a", runOptions(DevelopmentAccess::workspaceWrite,
                                                editingStep([](const DevelopmentAgentTask& task) {
                                                  writeText(inWorkspace(task, "a.txt"), "two\n");
                                                }))),
                     60000);
  ASSERT_TRUE(first.has_value());

  // A write run holds the proposal and its own change together.
  QByteArray seen;
  DevelopmentRunOptions write = runOptions(DevelopmentAccess::workspaceWrite,
                                           editingStep([&](const DevelopmentAgentTask& task) {
                                             seen = readText(inWorkspace(task, "a.txt"));
                                             writeText(inWorkspace(task, "b.txt"), "bees\n");
                                           }));
  // The new workspace starts from the tree of the first proposal, so the step reads two although
  // the project still holds one.
  write.previousReview = first;
  auto second = await(project.run("b", write), 60000);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(seen, "two\n");
  // Measured against the project, so the second review carries both changes and can replace the
  // first.
  EXPECT_EQ(second->changes(), (QList<DevelopmentFileChange>{{"a.txt", 1, 1}, {"b.txt", 1, 1}}));
  EXPECT_TRUE(QFileInfo::exists(first->patchFile()));  // the page discards the old one

  // A read-only run is measured against the proposal's tree: the proposal is no change of its own.
  DevelopmentRunOptions look = runOptions(DevelopmentAccess::readOnly, editingStep({}));
  look.previousReview = first;
  // The workspace differs from the project in a.txt, yet the run must not fail as a read-only task
  // that produced changes.
  EXPECT_FALSE(await(project.run("look", look), 60000).has_value());

  // From here the first review has no files to continue from, so a run that names it is refused
  // before its agent step.
  await(first->discard());
  auto calls = std::make_shared<int>(0);
  DevelopmentRunOptions again = runOptions(DevelopmentAccess::workspaceWrite, editingStep({}, calls));
  again.previousReview = first;
  EXPECT_EQ(developmentFailure(project.run("again", again)), "The previous proposal is unavailable. Run the task again.");
  EXPECT_EQ(*calls, 0);

  await(second->discard());
  EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
}

// Takes its arguments by value because the coroutine is suspended long after the call that made
// it. The process is a local of the coroutine and lives as long as the wait. The process id is
// stored before the first suspension, so the test can see it while this is still waiting.
QCoro::Task<void> runGroupUntilStopped(DevelopmentAgentTask task, std::shared_ptr<qint64> group,
                                       DevelopmentPlatform platform) {
  QProcessEnvironment environment;
  environment.insert("PATH", developmentSearchPath(platform));
  QStringList arguments = {"-c", "sleep 600 & sleep 600"};
  DevelopmentProcess process =
      startDevelopmentProcess(developmentExecutable("sh", platform), arguments, task.workingDirectory, environment);
  *group = process->processId();
  QPointer<QProcess> watched(process.get());
  // The token is the one of the run, handed on in the task, so cancelling the run ends this wait
  // and the child's group.
  co_await task.cancellation.waitForProcess<void>(process.get(), waitForExit(watched));
}

TEST(DevelopmentRun, CancellingDuringTheAgentStopsItsProcessGroup) {
  DevSandbox sandbox;
  writeText(sandbox.project() + "/a.txt", "one\n");
  // Stays 0 until the child has been started, which the polling below relies on.
  auto group = std::make_shared<qint64>(0);
  const DevelopmentPlatform platform = sandbox.platform();
  DevelopmentRunOptions options = runOptions(DevelopmentAccess::workspaceWrite, [group, platform](DevelopmentAgentTask task) {
    return runGroupUntilStopped(std::move(task), group, platform);
  });
  // A copy taken before the options go into the run. Copies share one state, so cancelling this
  // one reaches the token inside the task.
  DevelopmentRunCancellation cancellation = options.cancellation;
  const LocalDevelopmentProject project = sandbox.openProject();
  // Starts the run without waiting for its end; it moves on while waitUntil polls below.
  auto running = start(project.run("t", options));
  // Both sleeps have started in the child's group.
  ASSERT_TRUE(waitUntil([&] {
    if (*group <= 0) return false;
    int members = 0;
    // The listing also has entries that are no processes, and a process may end between listing
    // and reading. Text without a closing parenthesis is passed over for that reason.
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QByteArray stat = readText("/proc/" + entry + "/stat");
      // The command name stands in parentheses and may itself contain spaces or parentheses, so
      // the fields are counted from the last closing one.
      const qsizetype close = stat.lastIndexOf(')');
      if (close < 0) continue;
      // What follows the name is state, parent and process group. From 812 (sleep) S 810 809 the
      // split gives S, 810 and 809, so index 2 is the group.
      const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
      // Matching the name leaves out the shell, which is in the group too.
      if (fields.size() > 2 && fields.at(2).toLongLong() == *group && stat.contains("(sleep)")) ++members;
    }
    // Cancelling before both sleeps exist would not show that the background one is stopped as
    // well.
    return members == 2;
  }, 10000));

  cancellation.cancel();
  // The sleeps last far longer than this limit, so the run can end in time only through the
  // cancellation.
  ASSERT_TRUE(waitUntil([&] { return running->done; }, 10000));
  ASSERT_TRUE(running->error);
  EXPECT_THROW(std::rethrow_exception(running->error), DevelopmentRunInterrupted);
  EXPECT_TRUE(waitUntil([&] { return !groupAlive(*group); }, 2000));
  // An interrupted run has to remove its temporary root just like a failed one.
  EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
}

TEST(DevelopmentProjectOpen, ResolvesLinksAndRefusesWhatIsNoFolder) {
  DevSandbox sandbox;
  QFile::link(sandbox.project(), sandbox.root() + "/link");
  writeText(sandbox.root() + "/file.txt", "x");
  // path() gives the target of the link, not the path passed in. Later comparisons with the
  // project's location depend on that resolved form.
  EXPECT_EQ(await(LocalDevelopmentProject::open(sandbox.root() + "/link", sandbox.platform())).path(),
            sandbox.project());
  EXPECT_EQ(developmentFailure(LocalDevelopmentProject::open(sandbox.root() + "/file.txt", sandbox.platform())),
            "Choose an existing project folder.");
  // A missing path is reported as a file system error, unlike an existing file, which gets the
  // message for the user above.
  EXPECT_THROW(await(LocalDevelopmentProject::open(sandbox.root() + "/missing", sandbox.platform())),
               FileSystemException);
}

}  // namespace
}  // namespace vorlix::test
