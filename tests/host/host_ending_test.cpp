// The program's end, however it comes, as a user meets it from outside: the real host entry
// (the `vorlix` program, and the probe that puts a coding-agent run into the same host) is
// started in its own home and temporary folder, work is begun, the program is ended, and what
// is left of it on the machine is looked at.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <signal.h>

#include <memory>

#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// Starts real host processes, makes them end and checks from outside what remains. EndingUser
// supplies the private folders and the environment, Program runs one executable and collects the
// trace it prints, and end() asks it to stop by signal or by a line on its standard input. Tests
// then compare that trace, the exit status, the processes in /proc and the entries of the
// temporary folder. A run has to be up before the end is requested, so startRun waits for the
// agent's grandchild and records its process group, which EndingUser kills when a test leaves it
// behind.
constexpr int kStartTimeoutMs = 20000;
// The host's bound on its end, and what a loaded machine may add to it for the process to go.
constexpr int kEndBoundMs = 5000;
// Most waits for an exit use both values, 5000 + 3000 = 8000 ms, while the time the host itself
// reports is compared with the 5000 ms alone.
constexpr int kExitSlackMs = 3000;

// VORLIX_BIN_DIR wins when it is set and not empty; otherwise the programs are looked for in
// ../bin, seen from the folder of the test binary.
QString binFile(const char* name) {
  QString dir = qEnvironmentVariable("VORLIX_BIN_DIR");
  if (dir.isEmpty()) dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin"));
  return QDir(dir).filePath(QString::fromLatin1(name));
}

// A file that cannot be opened reads as empty. The callers build on that: a missing stat file
// makes groupOf answer 0, and a pid file that is not there yet converts to 0.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first. The assertion ends only this helper, not the test that called
// it, and the owner's execute bit is added to the permissions the file already has.
void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
  file.close();
  if (executable) QFile::setPermissions(path, file.permissions() | QFileDevice::ExeOwner);
}

// The process group of a process, or 0 when it is gone (a zombie counts as gone).
qint64 groupOf(qint64 pid) {
  const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
  // The second field of stat is the command name in parentheses, which may itself hold spaces or a
  // ')', so the split starts after the last one. From "12 (a) b) S 1 12 ..." the rest is "S 1 12
  // ...": state, parent, process group, which makes the group field 2.
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return 0;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  if (fields.size() < 3 || fields.at(0) == "Z" || fields.at(0) == "X") return 0;
  return fields.at(2).toLongLong();
}

// A child that has exited but was not yet reaped is a zombie and already counts as dead here.
bool alive(qint64 pid) { return groupOf(pid) != 0; }

// The live processes of a group.
QList<qint64> membersOf(qint64 group) {
  // The group must not be 0: groupOf answers 0 for processes that are gone, so they would count as
  // members. The tests assert a non-zero group before they come here.
  QList<qint64> members;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    // Names such as "self" do not convert and are skipped. A process that vanishes between the
    // listing and this read answers 0 and so matches no real group.
    if (number && groupOf(pid) == group) members.append(pid);
  }
  return members;
}

// One user's world with a temporary folder of its own, so the instance folders are visible.
class EndingUser {
 public:
  EndingUser() {
    for (const char* name : {"home", "config", "data", "cache", "run", "tmp", "project", "agent"}) {
      QDir(root_.path()).mkpath(QString::fromLatin1(name));
    }
    // The XDG runtime folder is meant to be accessible to its owner alone, hence mode 0700.
    QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(path("project") + QStringLiteral("/README.md"), "project\n");
  }

  // Whatever a failed test left running is ended with the user.
  ~EndingUser() {
    for (qint64 group : groups_) {
      // startRun also records a group of 0 when the run did not come up. kill with -0 would signal
      // the test's own process group, so such entries are passed over.
      if (group > 0) ::kill(static_cast<pid_t>(-group), SIGKILL);
    }
  }

  // Symbolic links are resolved, because tests compare these paths as text with the folder the
  // program prints.
  QString path(const char* name) const { return QDir(QDir(root_.path()).canonicalPath()).filePath(QString::fromLatin1(name)); }
  // Process 4321 has the folder tmp/vorlix-4321, and its lock is tmp/vorlix-4321.lock beside the
  // folder, not inside it.
  QString instanceFolder(qint64 pid) const { return path("tmp") + QStringLiteral("/vorlix-%1").arg(pid); }
  QString instanceLock(qint64 pid) const { return instanceFolder(pid) + QStringLiteral(".lock"); }
  // Entries of the temporary folder that belong to instances.
  QStringList instanceEntries() const {
    // The pattern matches folders and lock files alike, so an empty list shows that both are gone.
    return QDir(path("tmp")).entryList({QStringLiteral("vorlix-*")}, QDir::AllEntries | QDir::Hidden);
  }
  // Adds the group to those the destructor kills; nothing is taken off the list.
  void forget(qint64 group) { groups_.append(group); }

  QProcessEnvironment environment() const {
    // Starts from the test's own environment, so PATH and the like stay, and then redirects the
    // folders. TMPDIR is what brings the instance folders into this user's tmp, where
    // instanceEntries looks.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), path("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
    env.insert(QStringLiteral("TMPDIR"), path("tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Asks the host for the trace lines on standard output that Program collects and the tests
    // wait for.
    env.insert(QStringLiteral("VORLIX_HOST_TRACE"), QStringLiteral("1"));
    return env;
  }

  // The fake Codex in the agent folder, hanging with a sleeping grandchild.
  QString hangingCodex() {
    // The scripts are copied so that the scenario file and the grandchild's pid file lie in this
    // user's own agent folder. QFile::copy does not overwrite, so a second call for the same user
    // keeps the first copies.
    const QString fakes = QStringLiteral(VORLIX_FAKE_AGENTS_DIR);
    for (const char* name : {"codex", "fake-agent-play.cjs", "fake-app-server.cjs"}) {
      const QString file = QString::fromLatin1(name);
      QFile::copy(fakes + QLatin1Char('/') + file, path("agent") + QLatin1Char('/') + file);
      QFile::setPermissions(path("agent") + QLatin1Char('/') + file, QFileInfo(fakes + QLatin1Char('/') + file).permissions());
    }
    writeFile(path("agent") + QStringLiteral("/scenario.json"), R"({"steps": [{"hang": true}]})");
    return path("agent") + QStringLiteral("/codex");
  }

  // An agent that ignores the request to end, as do the grandchild it starts.
  QString stubbornAgent() {
    const QString script = path("agent") + QStringLiteral("/stubborn");
    // A signal ignored through trap '' stays ignored in programs the shell starts, so the sleep
    // disregards SIGTERM as well. $! is the sleep's pid, which startRun reads from the file, and
    // wait keeps the shell alive as long as the sleep runs.
    writeFile(script,
              QStringLiteral("#!/bin/sh\ntrap '' TERM\n/bin/sleep 600 &\necho $! > '%1/grandchild.pid'\nwait\n")
                  .arg(path("agent"))
                  .toUtf8(),
              true);
    return script;
  }
  QString grandchildFile() const { return path("agent") + QStringLiteral("/grandchild.pid"); }

 private:
  QTemporaryDir root_;
  QList<qint64> groups_;
};

// A running host process with the trace lines it wrote so far.
class Program {
 public:
  // A program that fails to start is not reported here; it shows as a timeout of the first
  // waitForLine.
  Program(const QString& executable, const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    process_.start(executable, {});
  }
  // Kills without asking, so a failed test does not leave its host running. A Program declared in
  // a test body goes before the fixture's user_, so the host is dead before its run's group is
  // killed and the folders are removed.
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  QStringList lines() {
    // Reading drains the process's buffer, so the bytes are kept in output_ and decoded afresh as
    // a whole. A character or line that arrives in two pieces is therefore complete on a later
    // call.
    output_ += process_.readAllStandardOutput();
    return QString::fromUtf8(output_).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  bool waitForLine(const QString& line, int timeoutMs = kStartTimeoutMs) {
    // Compares whole lines, and a line printed before the call counts too, since earlier output is
    // kept.
    return test::waitUntil([&] { return lines().contains(line); }, timeoutMs);
  }
  QString lineStartingWith(const QString& prefix) {
    for (const QString& line : lines()) {
      if (line.startsWith(prefix)) return line;
    }
    // The empty result makes checks on the line's ending or content fail when the line was not
    // printed.
    return QString();
  }
  bool waitForExit(int timeoutMs) {
    return test::waitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
  }
  // The time the host says its end took.
  int endMs() {
    // "ended in 1730 ms unfinished=- forced=0" gives 1730; without such a line the answer is -1.
    static const QRegularExpression pattern(QStringLiteral("^ended in ([0-9]+) ms"));
    for (const QString& line : lines()) {
      const QRegularExpressionMatch match = pattern.match(line);
      if (match.hasMatch()) return match.captured(1).toInt();
    }
    return -1;
  }
  qint64 pid() const { return process_.processId(); }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
  QByteArray output_;
};

// The first three reach the program as signals, the last two as commands on its standard input.
enum class Ending { sigterm, sigint, sighup, closeWindow, quit };

// The names also become the suffixes of the parameterized tests, where GoogleTest accepts only
// unique names of letters, digits and underscores.
const char* nameOf(Ending ending) {
  switch (ending) {
    case Ending::sigterm: return "SIGTERM";
    case Ending::sigint: return "SIGINT";
    case Ending::sighup: return "SIGHUP";
    case Ending::closeWindow: return "close";
    case Ending::quit: return "quit";
  }
  return "?";
}

// Only requests the end and returns at once; the caller waits for the exit. The program must still
// be running, because QProcess reports pid 0 afterwards and kill with 0 addresses the test's own
// process group.
void end(Program& program, Ending ending) {
  switch (ending) {
    case Ending::sigterm: ::kill(static_cast<pid_t>(program.pid()), SIGTERM); break;
    case Ending::sigint: ::kill(static_cast<pid_t>(program.pid()), SIGINT); break;
    case Ending::sighup: ::kill(static_cast<pid_t>(program.pid()), SIGHUP); break;
    case Ending::closeWindow: program.process().write("close\n"); break;
    case Ending::quit: program.process().write("quit\n"); break;
  }
}

class HostEndingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing build shows as this
    // one message and not as timeouts.
    ASSERT_TRUE(QFileInfo(binFile("vorlix")).isExecutable());
    ASSERT_TRUE(QFileInfo(binFile("vorlix-host-probe")).isExecutable());
  }

  // The probe with a run of `agent` on the project, once its grandchild runs; answers the
  // run's process group.
  qint64 startRun(std::unique_ptr<Program>& program, const QString& agent, const QString& access = QString()) {
    // The checks here are EXPECT because a function that returns a value cannot use ASSERT. After
    // a failed start it still returns, usually with 0, so callers assert the group before going
    // on.
    QProcessEnvironment env = user_.environment();
    env.insert(QStringLiteral("VORLIX_PROBE_PROJECT"), user_.path("project"));
    env.insert(QStringLiteral("VORLIX_PROBE_AGENT"), agent);
    if (!access.isEmpty()) env.insert(QStringLiteral("VORLIX_PROBE_ACCESS"), access);
    // Tests that start several runs for one user would otherwise read the previous run's pid and
    // take it for the new grandchild.
    QFile::remove(user_.grandchildFile());
    program = std::make_unique<Program>(binFile("vorlix-host-probe"), env);
    EXPECT_TRUE(program->waitForLine(QStringLiteral("window shown")));
    EXPECT_TRUE(program->waitForLine(QStringLiteral("run started")));
    qint64 grandchild = 0;
    EXPECT_TRUE(test::waitUntil([&] {
      // The file may be missing or still empty at this moment; both convert to 0 and the wait goes
      // on.
      grandchild = readFile(user_.grandchildFile()).trimmed().toLongLong();
      return grandchild > 0 && alive(grandchild);
    }, kStartTimeoutMs)) << program->lines().join(QStringLiteral(" | ")).toStdString();
    const qint64 group = groupOf(grandchild);
    // Recorded before the checks below, so the group is cleaned up even when one of them fails.
    user_.forget(group);
    // The agent leads the group, and the group is not the program's own.
    EXPECT_NE(group, 0);
    EXPECT_NE(group, groupOf(program->pid()));
    // A group's id is the pid of its leader, so looking the group up as a pid tells whether the
    // leader itself still lives.
    EXPECT_TRUE(alive(group)) << "the group's leader is the agent";
    return group;
  }

  // The probe without a run, with `extra` in its environment, once its window shows.
  std::unique_ptr<Program> startProbe(const QList<std::pair<QString, QString>>& extra) {
    QProcessEnvironment env = user_.environment();
    // Inserted last, so an extra value replaces one that the user's environment already has.
    for (const auto& [name, value] : extra) env.insert(name, value);
    auto program = std::make_unique<Program>(binFile("vorlix-host-probe"), env);
    EXPECT_TRUE(program->waitForLine(QStringLiteral("window shown")));
    return program;
  }

  // Every process of the run's group and the agent's grandchild are gone.
  bool runGone(qint64 group) {
    const qint64 grandchild = readFile(user_.grandchildFile()).trimmed().toLongLong();
    // The grandchild is checked by its pid as well, because a process that moved to another group
    // would not show among the members. Without a readable pid only the group decides.
    return membersOf(group).isEmpty() && (grandchild <= 0 || !alive(grandchild));
  }

  EndingUser user_;
};

// Each way to end is a test of its own, with a fresh EndingUser.
class HostEndingWaysTest : public HostEndingTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(HostEndingWaysTest, EveryWayToEndStopsTheRunAndLeavesNoProcessOrFolder) {
  std::unique_ptr<Program> program;
  const qint64 group = startRun(program, user_.hangingCodex());
  ASSERT_NE(group, 0);
  const qint64 pid = program->pid();
  ASSERT_TRUE(QFileInfo(user_.instanceFolder(pid)).isDir());
  // Makes sure there is something to clean up; otherwise the empty temporary folder at the end
  // would prove nothing.
  ASSERT_FALSE(QDir(user_.instanceFolder(pid)).entryList({QStringLiteral("vorlix-dev-*")}, QDir::Dirs).isEmpty())
      << "the run's snapshot lives in the instance folder";

  QElapsedTimer clock;
  // Measures from the request until the exit is seen, so it includes more than the time the host
  // reports for its end.
  clock.start();
  end(*program, GetParam());
  ASSERT_TRUE(program->waitForExit(kEndBoundMs + kExitSlackMs)) << nameOf(GetParam());
  const qint64 took = clock.elapsed();
  EXPECT_EQ(program->process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program->process().exitCode(), 0);
  EXPECT_TRUE(program->lines().contains(QStringLiteral("run stopped")))
      << program->lines().join(QStringLiteral(" | ")).toStdString();
  // The dash stands where the trace otherwise names an owner that did not finish, and forced=0
  // means the agent went without being killed by force.
  EXPECT_TRUE(program->lineStartingWith(QStringLiteral("ended in ")).endsWith(QStringLiteral("unfinished=- forced=0")))
      << program->lineStartingWith(QStringLiteral("ended in ")).toStdString();
  EXPECT_LE(program->endMs(), kEndBoundMs);
  // Checked at once, without waiting: the run has to be gone by the time the program exits, not
  // some time later.
  EXPECT_TRUE(runGone(group)) << "a process of the run outlived the program";
  EXPECT_TRUE(user_.instanceEntries().isEmpty()) << user_.instanceEntries().join(QLatin1Char(' ')).toStdString();
  std::printf("[ end ] %s: the host's end took %d ms, the process was gone after %lld ms\n", nameOf(GetParam()),
              program->endMs(), static_cast<long long>(took));
}

INSTANTIATE_TEST_SUITE_P(Ways, HostEndingWaysTest,
                         ::testing::Values(Ending::sigterm, Ending::sigint, Ending::sighup, Ending::closeWindow,
                                           Ending::quit),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return std::string(nameOf(info.param));
                         });

TEST_F(HostEndingTest, AFullAccessRunEndsTheSameWay) {
  std::unique_ptr<Program> program;
  // The other runs leave VORLIX_PROBE_ACCESS unset; this one sets it to "full" to show that the
  // wider access does not change the end.
  const qint64 group = startRun(program, user_.hangingCodex(), QStringLiteral("full"));
  ASSERT_NE(group, 0);
  end(*program, Ending::sigterm);
  ASSERT_TRUE(program->waitForExit(kEndBoundMs + kExitSlackMs));
  EXPECT_TRUE(membersOf(group).isEmpty());
  EXPECT_TRUE(user_.instanceEntries().isEmpty());
}

TEST_F(HostEndingTest, AnAgentThatIgnoresTheRequestToEndIsKilledWithinTheBound) {
  // One way by signal and one by command. Both rounds share the user, so the second also depends
  // on the first having left the temporary folder empty.
  for (const Ending ending : {Ending::sigterm, Ending::closeWindow}) {
    SCOPED_TRACE(nameOf(ending));
    std::unique_ptr<Program> program;
    const qint64 group = startRun(program, user_.stubbornAgent());
    ASSERT_NE(group, 0);
    QElapsedTimer clock;
    clock.start();
    end(*program, ending);
    ASSERT_TRUE(program->waitForExit(kEndBoundMs + kExitSlackMs));
    const qint64 took = clock.elapsed();
    // Having to force the agent does not count as a failure of the program itself.
    EXPECT_EQ(program->process().exitCode(), 0);
    // It was asked first and forced after the grace period, not at once.
    EXPECT_GE(program->endMs(), 1500) << program->lines().join(QStringLiteral(" | ")).toStdString();
    EXPECT_LE(program->endMs(), kEndBoundMs);
    EXPECT_TRUE(runGone(group));
    EXPECT_TRUE(user_.instanceEntries().isEmpty());
    std::printf("[ end ] stubborn agent, %s: the host's end took %d ms, the process was gone after %lld ms\n",
                nameOf(ending), program->endMs(), static_cast<long long>(took));
  }
}

TEST_F(HostEndingTest, AnOwnerWhoseEndNeverCompletesHoldsTheEndForItsBoundOnly) {
  for (const Ending ending : {Ending::sigterm, Ending::closeWindow}) {
    SCOPED_TRACE(nameOf(ending));
    // No run is started, so what holds up the end is the owner the probe adds for
    // VORLIX_PROBE_HANG.
    std::unique_ptr<Program> program = startProbe({{QStringLiteral("VORLIX_PROBE_HANG"), QStringLiteral("1")}});
    QElapsedTimer clock;
    clock.start();
    end(*program, ending);
    ASSERT_TRUE(program->waitForExit(kEndBoundMs + kExitSlackMs));
    const qint64 took = clock.elapsed();
    EXPECT_EQ(program->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->process().exitCode(), 0);
    // The end waited for it up to the bound, and no longer.
    EXPECT_GE(program->endMs(), kEndBoundMs) << program->lines().join(QStringLiteral(" | ")).toStdString();
    // With the check above this leaves a window of 5000 to 5500 ms: less would mean the owner was
    // not waited for, more that the bound did not hold.
    EXPECT_LE(program->endMs(), kEndBoundMs + 500);
    // The trace has to name the owner that was given up on, so a slow end can be traced to its
    // cause.
    EXPECT_TRUE(program->lineStartingWith(QStringLiteral("ended in ")).contains(QStringLiteral("unfinished=hanging owner")))
        << program->lineStartingWith(QStringLiteral("ended in ")).toStdString();
    EXPECT_TRUE(user_.instanceEntries().isEmpty());
    std::printf("[ end ] hanging owner, %s: the host's end took %d ms, the process was gone after %lld ms\n",
                nameOf(ending), program->endMs(), static_cast<long long>(took));
  }
}

TEST_F(HostEndingTest, TheAppsTemporaryFoldersLiveInTheInstanceFolderAndUnfinishedFilesGoAtTheEnd) {
  // A download's unfinished copy beside where the user saves it, outside every temporary folder.
  const QString partial = user_.path("home") + QStringLiteral("/Downloads/report.pdf.0a1b2c.tmp");
  // Only the folder is made here. The file has to come from the probe, which gets its path through
  // the environment.
  QDir().mkpath(QFileInfo(partial).absolutePath());
  std::unique_ptr<Program> program = startProbe({{QStringLiteral("VORLIX_PROBE_PARTIAL"), partial}});
  EXPECT_EQ(program->lineStartingWith(QStringLiteral("probe temporary ")),
            QStringLiteral("probe temporary ") + user_.instanceFolder(program->pid()));
  // Without this check a file that was never written would pass for one that was removed.
  ASSERT_TRUE(QFileInfo::exists(partial));
  end(*program, Ending::sigterm);
  ASSERT_TRUE(program->waitForExit(kEndBoundMs + kExitSlackMs));
  EXPECT_FALSE(QFileInfo::exists(partial));
  EXPECT_TRUE(program->lines().contains(QStringLiteral("partial files removed 1")));
  EXPECT_TRUE(QFileInfo(QFileInfo(partial).absolutePath()).isDir()) << "only the unfinished file goes";
  EXPECT_TRUE(user_.instanceEntries().isEmpty());
}

TEST_F(HostEndingTest, ASecondSignalDuringTheEndKillsTheProgramAtOnce) {
  std::unique_ptr<Program> program;
  const qint64 group = startRun(program, user_.stubbornAgent());
  ASSERT_NE(group, 0);
  end(*program, Ending::sigterm);
  // Waits until the first signal has been handled. Two pending signals of the same number can
  // merge into one, and then there would be no second signal to test.
  ASSERT_TRUE(program->waitForLine(QStringLiteral("signal %1").arg(SIGTERM), kEndBoundMs));
  QElapsedTimer clock;
  clock.start();
  ::kill(static_cast<pid_t>(program->pid()), SIGTERM);
  ASSERT_TRUE(program->waitForExit(kEndBoundMs));
  // Below the 1500 ms that an orderly end with this agent takes at least, so the exit cannot be
  // the first request completing.
  EXPECT_LT(clock.elapsed(), 1500);
  // QProcess reports CrashExit for a process that a signal killed, in contrast to the normal exit
  // of an orderly end.
  EXPECT_EQ(program->process().exitStatus(), QProcess::CrashExit);
  // Killed mid-end: the agent still goes with it (the kernel's parent-death signal), and what
  // it started with it (its group's guard).
  EXPECT_TRUE(test::waitUntil([&] { return runGone(group); }, kEndBoundMs));
}

TEST_F(HostEndingTest, AfterAKillTheAgentEndsByItselfAndTheNextStartRemovesTheFolder) {
  std::unique_ptr<Program> program;
  const qint64 group = startRun(program, user_.hangingCodex());
  ASSERT_NE(group, 0);
  // Kept now, since QProcess no longer knows the pid once the process has exited, and the folder's
  // name is built from it.
  const qint64 pid = program->pid();
  const qint64 grandchild = readFile(user_.grandchildFile()).trimmed().toLongLong();
  ASSERT_TRUE(alive(grandchild));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_TRUE(program->waitForExit(kEndBoundMs));
  // The agent, the program's direct child, dies with it, and so does everything it started.
  EXPECT_TRUE(test::waitUntil([&] { return runGone(group); }, kEndBoundMs))
      << "left: " << membersOf(group).size() << " of the group, grandchild alive " << alive(grandchild);
  EXPECT_FALSE(alive(grandchild));
  ASSERT_TRUE(QFileInfo(user_.instanceFolder(pid)).isDir()) << "a killed program leaves its folder";
  ASSERT_FALSE(QDir(user_.instanceFolder(pid)).entryList({QStringLiteral("vorlix-dev-*")}, QDir::Dirs).isEmpty());

  // The plain program this time, not the probe; it shares the same TMPDIR and so finds the dead
  // instance's folder.
  Program next(binFile("vorlix"), user_.environment());
  ASSERT_TRUE(next.waitForLine(QStringLiteral("window shown")));
  // Checked as soon as the window shows, so the cleanup has to be done by then.
  EXPECT_FALSE(QFileInfo::exists(user_.instanceFolder(pid)));
  EXPECT_FALSE(QFileInfo::exists(user_.instanceLock(pid)));
  EXPECT_TRUE(QFileInfo(user_.instanceFolder(next.pid())).isDir());
  ::kill(static_cast<pid_t>(next.pid()), SIGTERM);
  ASSERT_TRUE(next.waitForExit(kEndBoundMs + kExitSlackMs));
  EXPECT_TRUE(user_.instanceEntries().isEmpty()) << user_.instanceEntries().join(QLatin1Char(' ')).toStdString();
}

TEST_F(HostEndingTest, AStartRemovesTheFoldersOfInstancesThatNoLongerRunAndKeepsTheOthers) {
  // One left without a lock, one whose lock names a process that is gone, and one of a running
  // instance (this test holds its lock).
  const QString tmp = user_.path("tmp");
  // Linux pids do not go beyond 4194304, so numbers like 999999991 cannot belong to a running
  // process.
  writeFile(tmp + QStringLiteral("/vorlix-999999991/vorlix-dev-abc/workspace/file.txt"), "left\n");
  writeFile(tmp + QStringLiteral("/vorlix-999999992/thumbnail.png"), "left\n");
  // Written by hand in the layout of QLockFile: the pid, the application's name and an empty host
  // name.
  writeFile(tmp + QStringLiteral("/vorlix-999999992.lock"), "999999992\nvorlix\n\n");
  QProcess gone;
  gone.start(QStringLiteral("/bin/true"), {});
  ASSERT_TRUE(gone.waitForFinished());
  // The test's own pid certainly belongs to a living process, and the lock stays held until the
  // test returns.
  const qint64 running = QCoreApplication::applicationPid();
  QLockFile held(tmp + QStringLiteral("/vorlix-%1.lock").arg(running));
  ASSERT_TRUE(held.tryLock(0));
  writeFile(tmp + QStringLiteral("/vorlix-%1/in-use.txt").arg(running), "mine\n");
  // Not an instance's: left alone.
  writeFile(tmp + QStringLiteral("/vorlix-dev-unrelated/file.txt"), "other\n");

  Program program(binFile("vorlix"), user_.environment());
  ASSERT_TRUE(program.waitForLine(QStringLiteral("window shown")));
  EXPECT_FALSE(QFileInfo::exists(tmp + QStringLiteral("/vorlix-999999991")));
  EXPECT_FALSE(QFileInfo::exists(tmp + QStringLiteral("/vorlix-999999992")));
  EXPECT_FALSE(QFileInfo::exists(tmp + QStringLiteral("/vorlix-999999992.lock")));
  EXPECT_TRUE(QFileInfo::exists(tmp + QStringLiteral("/vorlix-%1/in-use.txt").arg(running)));
  // The name starts with "vorlix-" but no pid follows, so a cleanup that went by the prefix alone
  // would fail here.
  EXPECT_TRUE(QFileInfo::exists(tmp + QStringLiteral("/vorlix-dev-unrelated/file.txt")));
  EXPECT_EQ(program.lineStartingWith(QStringLiteral("temporary ")),
            QStringLiteral("temporary ") + user_.instanceFolder(program.pid()));

  ::kill(static_cast<pid_t>(program.pid()), SIGTERM);
  ASSERT_TRUE(program.waitForExit(kEndBoundMs + kExitSlackMs));
  EXPECT_FALSE(QFileInfo::exists(user_.instanceFolder(program.pid())));
  EXPECT_FALSE(QFileInfo::exists(user_.instanceLock(program.pid())));
  // Checked again after the exit: the end may remove the program's own folder but not that of
  // another running instance.
  EXPECT_TRUE(QFileInfo::exists(tmp + QStringLiteral("/vorlix-%1/in-use.txt").arg(running)));
  std::printf("[ end ] vorlix without outside work: the host's end took %d ms\n", program.endMs());
}

}  // namespace
}  // namespace vorlix
