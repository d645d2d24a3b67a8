// The program's end as the development subsystem meets it: its children are asked to end and
// forced after a grace period, and the runs and reviews registered with the program's outside
// work stop and leave no folder.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/async/outside_work.h"
#include "app/platform/system/child_processes.h"
#include "tests/devrun/devrun_fixture.h"

namespace vorlix::test {
namespace {

// The ending state is the process's: each test leaves it as it found it.
class ProgramEndTest : public ::testing::Test {
 protected:
  void TearDown() override { setChildProcessesEnding(false); }

  DevelopmentProcess startShell(const QString& script) {
    QProcessEnvironment environment;
    environment.insert("PATH", developmentSearchPath(sandbox.platform()));
    return startDevelopmentProcess(developmentExecutable("sh", sandbox.platform()), {"-c", script}, sandbox.root(),
                                   environment);
  }

  // Whether the group has a process running `sleep` (the shell's grandchild has started).
  static bool sleeping(qint64 group) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QByteArray stat = readText("/proc/" + entry + "/stat");
      const qsizetype close = stat.lastIndexOf(')');
      if (close < 0 || !stat.contains("(sleep)")) continue;
      const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
      if (fields.size() > 2 && fields.at(2).toLongLong() == group) return true;
    }
    return false;
  }

  // The running processes named `vorlix-guard` in the session the child's group leads.
  static QList<qint64> guardsOf(qint64 group) {
    QList<qint64> guards;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QByteArray stat = readText("/proc/" + entry + "/stat");
      const qsizetype close = stat.lastIndexOf(')');
      if (close < 0 || !stat.contains("(vorlix-guard)")) continue;
      const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
      if (fields.size() > 3 && fields.at(3).toLongLong() == group && fields.at(0) != "Z") {
        // Outside the group itself, so nothing done to the group counts it.
        EXPECT_NE(fields.at(2).toLongLong(), group);
        guards.append(entry.toLongLong());
      }
    }
    return guards;
  }

  DevSandbox sandbox;
};

TEST_F(ProgramEndTest, EveryChildsGroupHasOneGuardThatLeavesWithTheGroup) {
  struct GuardCase {
    const char* name;
    const char* script;
    bool stop;  // stopped by the program; otherwise it ends by itself
  };
  const GuardCase cases[] = {
      {"stopped", "sleep 600 & wait", true},
      {"ends by itself, after what it started", "sleep 2 & wait", false},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    DevelopmentProcess process = startShell(QString::fromLatin1(c.script));
    const qint64 group = childProcessGroup(*process);
    ASSERT_GT(group, 0);
    ASSERT_TRUE(waitUntil([&] { return guardsOf(group).size() == 1; }, 5000));
    // The guard is no process of the group: the group's end is the shell's and its sleep's.
    if (c.stop) {
      ASSERT_TRUE(waitUntil([&] { return sleeping(group); }, 5000));
      await(stopProcess(process.get()), 10000);
    } else {
      await(waitForExit(process.get()), 10000);
      EXPECT_TRUE(waitUntil([&] { return !groupAlive(group); }, 5000));
    }
    EXPECT_FALSE(groupAlive(group));
    // It watches only as long as the group has a process: none is left behind.
    EXPECT_TRUE(waitUntil([&] { return guardsOf(group).isEmpty(); }, 3000));
  }
}

struct StopCase {
  const char* name;
  const char* script;  // %1: the file the child writes when asked to end
  bool asked;
  bool forced;  // whether the stop had to wait out the grace and force the group
};

TEST_F(ProgramEndTest, WhileTheProgramEndsAStopAsksFirstAndForcesAfterTheGrace) {
  const QString asked = sandbox.root() + "/asked";
  const StopCase cases[] = {
      {"leaves when asked", "trap 'echo asked > %1; exit 0' TERM; sleep 600 & wait", true, false},
      {"ignores the request", "trap '' TERM; sleep 600 & wait", false, true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(asked);
    DevelopmentProcess process = startShell(QString::fromLatin1(c.script).replace("%1", asked));
    const qint64 group = childProcessGroup(*process);
    ASSERT_GT(group, 0);
    ASSERT_TRUE(waitUntil([&] { return sleeping(group); }, 5000));
    setChildProcessesEnding(true);
    QElapsedTimer clock;
    clock.start();
    await(stopProcess(process.get()), 10000);
    const qint64 took = clock.elapsed();
    EXPECT_EQ(QFile::exists(asked), c.asked);
    // Only the side of the grace the stop ended on is checked: a loaded machine may be slow,
    // but a polite child never waits the grace out and a stubborn one is never forced early.
    const qint64 grace = kChildEndGrace.count();
    if (c.forced) {
      EXPECT_GE(took, grace);
    } else {
      EXPECT_LT(took, grace);
    }
    EXPECT_TRUE(waitUntil([&] { return !groupAlive(group); }, 2000));
    setChildProcessesEnding(false);
  }
}

TEST_F(ProgramEndTest, OutsideTheEndAStopForcesAtOnce) {
  DevelopmentProcess process = startShell("trap '' TERM; sleep 600 & wait");
  const qint64 group = childProcessGroup(*process);
  ASSERT_TRUE(waitUntil([&] { return sleeping(group); }, 5000));
  QElapsedTimer clock;
  clock.start();
  await(stopProcess(process.get()), 10000);
  EXPECT_LT(clock.elapsed(), kChildEndGrace.count());  // forced without waiting the grace
  EXPECT_TRUE(waitUntil([&] { return !groupAlive(group); }, 2000));
}

TEST_F(ProgramEndTest, EndingTheChildrenReachesEveryGroupAndWhatItStarted) {
  DevelopmentProcess polite = startShell("sleep 600 & sleep 600");
  DevelopmentProcess stubborn = startShell("trap '' TERM; sleep 600 & wait");
  const qint64 first = childProcessGroup(*polite);
  const qint64 second = childProcessGroup(*stubborn);
  ASSERT_TRUE(waitUntil([&] { return sleeping(first) && sleeping(second); }, 5000));
  EXPECT_TRUE(liveChildGroups().contains(first));
  EXPECT_TRUE(liveChildGroups().contains(second));

  QElapsedTimer clock;
  clock.start();
  await(endChildProcesses(std::chrono::milliseconds(600)), 10000);
  EXPECT_GE(clock.elapsed(), 500) << "the stubborn one is forced only after the grace";
  EXPECT_LT(clock.elapsed(), 4000);
  EXPECT_FALSE(groupAlive(first));
  EXPECT_FALSE(groupAlive(second));
  EXPECT_TRUE(liveChildGroups().isEmpty());
}

TEST_F(ProgramEndTest, TheProgramsEndStopsARunningRunAndRemovesItsFolder) {
  OutsideWork work;
  sandbox.platform().outsideWork = &work;
  writeText(sandbox.project() + "/a.txt", "one\n");
  auto group = std::make_shared<qint64>(0);
  const DevelopmentPlatform platform = sandbox.platform();
  DevelopmentRunOptions options = runOptions(DevelopmentAccess::workspaceWrite, [group, platform](DevelopmentAgentTask task) -> QCoro::Task<void> {
    QProcessEnvironment environment;
    environment.insert("PATH", developmentSearchPath(platform));
    DevelopmentProcess process = startDevelopmentProcess(developmentExecutable("sh", platform),
                                                         {"-c", "sleep 600 & sleep 600"}, task.workingDirectory,
                                                         environment);
    *group = childProcessGroup(*process);
    QPointer<QProcess> watched(process.get());
    co_await task.cancellation.waitForProcess<void>(process.get(), waitForExit(watched));
  });
  const LocalDevelopmentProject project = sandbox.openProject();
  auto running = start(project.run("t", options));
  ASSERT_TRUE(waitUntil([&] { return *group > 0 && sleeping(*group); }, 10000));
  EXPECT_EQ(work.unfinished(), QStringList{"development run"});
  EXPECT_EQ(sandbox.leftoverRoots().size(), 1);

  const SharedFuture<void> ended = work.endAll();
  ASSERT_TRUE(waitUntil([&] { return ended.isFinished(); }, 10000));
  EXPECT_TRUE(running->done);
  ASSERT_TRUE(running->error);
  EXPECT_THROW(std::rethrow_exception(running->error), DevelopmentRunInterrupted);
  EXPECT_FALSE(groupAlive(*group));
  EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
  EXPECT_TRUE(work.unfinished().isEmpty());
}

TEST_F(ProgramEndTest, TheProgramsEndDiscardsAReviewNobodyAppliedOrDiscarded) {
  OutsideWork work;
  sandbox.platform().outsideWork = &work;
  writeText(sandbox.project() + "/a.txt", "one\n");
  const LocalDevelopmentProject project = sandbox.openProject();
  const std::optional<DevelopmentReview> review = await(project.run(
      "t", runOptions(DevelopmentAccess::workspaceWrite,
                      editingStep([](const DevelopmentAgentTask& task) { writeText(task.workingDirectory + "/a.txt", "two\n"); }))), 60000);
  ASSERT_TRUE(review);
  ASSERT_TRUE(QDir(review->directory()).exists());
  EXPECT_EQ(work.unfinished(), QStringList{"development review"});

  const SharedFuture<void> ended = work.endAll();
  ASSERT_TRUE(waitUntil([&] { return ended.isFinished(); }, 10000));
  EXPECT_TRUE(review->isDiscarded());
  EXPECT_FALSE(QDir(review->directory()).exists());
  EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
  EXPECT_EQ(readText(sandbox.project() + "/a.txt"), "one\n");
}

TEST_F(ProgramEndTest, WorkThatEndedByItselfHoldsNothingUp) {
  OutsideWork work;
  auto calls = std::make_shared<int>(0);
  OutsideWork::Registration gone = work.add("gone", [calls]() -> QCoro::Task<void> {
    ++*calls;
    co_return;
  });
  gone.reset();
  SharedPromise<void> release;
  OutsideWork::Registration slow = work.add("slow", [calls, done = release.future()]() -> QCoro::Task<void> {
    ++*calls;
    const SharedFuture<void> waiting = done;
    co_await waiting.wait();
  });
  const SharedFuture<void> ended = work.endAll();
  EXPECT_FALSE(ended.isFinished());
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(work.unfinished(), QStringList{"slow"});
  // Work added once the end began is asked at once.
  OutsideWork::Registration late = work.add("late", [calls]() -> QCoro::Task<void> {
    ++*calls;
    throw std::runtime_error("could not");
  });
  EXPECT_EQ(*calls, 2);
  release.complete();
  ASSERT_TRUE(waitUntil([&] { return ended.isFinished(); }, 2000));
  EXPECT_TRUE(work.unfinished().isEmpty());
  EXPECT_FALSE(ended.hasError());
}

}  // namespace
}  // namespace vorlix::test
