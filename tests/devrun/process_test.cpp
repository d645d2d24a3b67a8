/*
 * Checks how child output is cut into lines, how a program is looked up on the search path and how
 * a wait for a child ends on exit, failure or cancellation. The splitter is fed bytes in memory;
 * the process tests mostly run real sh children in a sandbox folder. There the lookup gives the
 * program, the start gives a process handle, readers attach to that handle, and a wait spins until
 * the exit. Cancellation tests keep the child's process id as the id of its group, so that they
 * can also look for background children that outlive the shell.
 */
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/errors.h"
#include "tests/devrun/devrun_fixture.h"

namespace vorlix::test {
namespace {

using Mode = DevelopmentLineSplitter::Mode;

// One splitter takes the chunks in order, and lines is the joined result of the feeds and the
// finish. A row therefore does not say which call delivered a line.
struct SplitCase {
  const char* name;
  Mode mode;
  QList<QByteArray> chunks;
  QStringList lines;
  bool malformed;
};

TEST(DevelopmentLineSplitter, SplitsDecodedLines) {
  // Cut at different places, these bytes give the chunk cases: x E2, then 82, then AC and a
  // newline must decode to one character, while the first two bytes alone are an unfinished one.
  const QByteArray euro = "\xE2\x82\xAC";  // "€", three bytes
  // The literal with FF is written in two pieces because a hex escape takes in the hex digits
  // after it, and the b that follows is one.
  const std::vector<SplitCase> cases = {
      {"lines, CR LF and a last line without newline", Mode::lenient, {"a\nb\r\nc"}, {"a", "b", "c"}, false},
      {"a character split across chunks", Mode::strict, {"x" + euro.left(1), euro.mid(1, 1), euro.mid(2) + "\n"},
       {QString("x") + QChar(0x20AC)}, false},
      {"a line split across chunks", Mode::lenient, {"ab", "c\nd", "e\n"}, {"abc", "de"}, false},
      {"empty lines are lines; a lone CR stays", Mode::lenient, {"\n\na\rb\n"}, {"", "", "a\rb"}, false},
      {"lenient replaces a malformed byte", Mode::lenient, {"a\xFF" "b\n"}, {QString("a") + QChar(0xFFFD) + "b"}, false},
      {"strict stops at a malformed byte", Mode::strict, {"ok\n", "a\xFF" "b\n", "more\n"}, {"ok"}, true},
      {"lenient ends an unfinished character with a replacement", Mode::lenient, {"a" + euro.left(2)},
       {QString("a") + QChar(0xFFFD)}, false},
      {"strict fails on an unfinished character at the end", Mode::strict, {"ok\na" + euro.left(2)}, {"ok"}, true},
      {"a trailing CR of the last line is dropped", Mode::lenient, {"end\r"}, {"end"}, false},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, because an unfinished line, a partial character and the malformed
    // flag all carry over between feeds.
    DevelopmentLineSplitter splitter(c.mode);
    QStringList lines;
    for (const QByteArray& chunk : c.chunks) lines += splitter.feed(chunk);
    // A last line without a newline is known to be complete only here: in the first row a and b
    // end at newlines, c at the finish.
    lines += splitter.finish();
    EXPECT_EQ(lines, c.lines);
    // The flag tells a strict stop from a normal end. In both failing rows the lines before the
    // bad bytes are still delivered, here ok.
    EXPECT_EQ(splitter.isMalformed(), c.malformed);
  }
}

QProcessEnvironment searchEnvironment(const DevelopmentPlatform& platform) {
  QProcessEnvironment environment;
  environment.insert("PATH", developmentSearchPath(platform));
  return environment;
}

TEST(DevelopmentLineReader, DeliversBothStreamsOfAChildLineByLine) {
  DevSandbox sandbox;
  QStringList out;
  QStringList err;
  // The doubled backslashes leave the escapes for the shell's printf to turn into newlines. The
  // script covers a CR LF ending, a line on stderr and a last line with no newline at all.
  DevelopmentProcess process = startDevelopmentProcess(
      developmentExecutable("sh", sandbox.platform()),
      {"-c", "printf 'one\\ntwo\\r\\n'; printf 'warn\\n' >&2; printf 'last'"}, sandbox.root(),
      searchEnvironment(sandbox.platform()));
  // The callbacks hold out and err by reference. Both lists are declared before the process and so
  // are destroyed after it.
  auto* stdoutReader = new DevelopmentLineReader(process.get(), QProcess::StandardOutput, Mode::strict,
                                                 [&](const QString& line) { out.append(line); });
  new DevelopmentLineReader(process.get(), QProcess::StandardError, Mode::lenient,
                            [&](const QString& line) { err.append(line); });
  // The reader is checked right after this with no further waiting, so the exit wait must not
  // complete before stdout has been read to its end.
  await(waitForExit(process.get()));
  EXPECT_TRUE(stdoutReader->isEnded());
  EXPECT_EQ(out, (QStringList{"one", "two", "last"}));
  EXPECT_EQ(err, (QStringList{"warn"}));
}

TEST(DevelopmentLineReader, AReaderMadeAfterTheExitStillEnds) {
  DevSandbox sandbox;
  QStringList out;
  DevelopmentProcess process = startDevelopmentProcess(developmentExecutable("sh", sandbox.platform()),
                                                       {"-c", "printf 'late'"}, sandbox.root(),
                                                       searchEnvironment(sandbox.platform()));
  // Once this returns the finished signal has already gone out. A reader made afterwards has to
  // find the buffered output and the end of the stream by itself.
  await(waitForExit(process.get()));
  auto* reader = new DevelopmentLineReader(process.get(), QProcess::StandardOutput, Mode::lenient,
                                           [&](const QString& line) { out.append(line); });
  ASSERT_TRUE(waitUntil([&] { return reader->isEnded(); }));
  EXPECT_EQ(out, (QStringList{"late"}));
}

TEST(DevelopmentExecutable, LooksOnlyInAbsoluteEntriesForExecutableFiles) {
  DevSandbox sandbox;
  const QString root = sandbox.root();
  writeText(root + "/plain/tool", "#!/bin/sh\n");  // not executable
  QDir().mkpath(root + "/dir/tool");                // a folder
  writeText(root + "/rel/tool", "#!/bin/sh\n");
  // With the execute bit set, the relative folder is the sole reason to pass this file over.
  QFile::setPermissions(root + "/rel/tool", QFile::permissions(root + "/rel/tool") | QFileDevice::ExeOwner);
  writeText(root + "/abs/tool", "#!/bin/sh\n");
  QFile::setPermissions(root + "/abs/tool", QFile::permissions(root + "/abs/tool") | QFileDevice::ExeOwner);
  const QString previous = QDir::currentPath();
  // From here the entry rel would lead to a real executable. The current folder belongs to the
  // whole test process, so the test puts it back at the end.
  QDir::setCurrent(root);

  DevelopmentPlatform platform = sandbox.platform();
  // In order: a relative entry, a file without the execute bit, a folder named tool, the empty
  // entry between the two colons, and at last the match.
  platform.searchPath = "rel:" + root + "/plain:" + root + "/dir::" + root + "/abs";
  EXPECT_EQ(developmentExecutable("tool", platform), root + "/abs/tool");
  platform.searchPath = "rel:./rel:" + root + "/plain";
  try {
    developmentExecutable("tool", platform);
    ADD_FAILURE() << "a relative entry was used";
  } catch (const ProcessStartException& e) {
    EXPECT_EQ(e.message(), "Executable not found");
    EXPECT_EQ(e.program(), "tool");
  }
  platform.searchPath.clear();
  EXPECT_THROW(developmentExecutable("tool", platform), ProcessStartException);
  QDir::setCurrent(previous);
}

// Starts `sh -c script` from the sandbox's search path.
DevelopmentProcess startShell(DevSandbox& sandbox, const QString& script) {
  // The same platform serves the lookup of sh and the PATH handed to the child.
  return startDevelopmentProcess(developmentExecutable("sh", sandbox.platform()), {"-c", script}, sandbox.root(),
                                 searchEnvironment(sandbox.platform()));
}

TEST(DevelopmentWaitForProcess, CancellationStopsTheWholeGroup) {
  DevSandbox sandbox;
  // The first sleep runs in the background, so ending the shell alone would leave it alive.
  DevelopmentProcess process = startShell(sandbox, "sleep 600 & sleep 600");
  // Read while the child runs, since QProcess reports 0 once it has ended.
  const qint64 group = process->processId();
  ASSERT_GT(group, 0);
  QStringList lines;
  auto* reader = new DevelopmentLineReader(process.get(), QProcess::StandardOutput, Mode::lenient,
                                           [&](const QString& line) { lines.append(line); });
  DevelopmentRunCancellation cancellation;
  // The reader is handed to the wait, which cancels it together with the process.
  auto waiting = start(cancellation.waitForProcess<void>(process.get(), waitForExit(process.get()), {reader}));
  ASSERT_TRUE(waitUntil([&] { return process->state() == QProcess::Running; }));
  cancellation.cancel();
  ASSERT_TRUE(waitUntil([&] { return waiting->done; }, 5000));
  ASSERT_TRUE(waiting->error);
  EXPECT_THROW(std::rethrow_exception(waiting->error), DevelopmentRunInterrupted);
  // Checked without waiting: the child has to be gone before the wait completes. The rest of the
  // group gets a little longer below.
  EXPECT_EQ(process->state(), QProcess::NotRunning);
  EXPECT_TRUE(reader->isCancelled());
  EXPECT_TRUE(waitUntil([&] { return !groupAlive(group); }, 2000));
}

TEST(DevelopmentWaitForProcess, CancellationWinsOverAnExitAtTheSameMoment) {
  DevSandbox sandbox;
  // The shell exits at once, but the sleep stays behind in its group.
  DevelopmentProcess process = startShell(sandbox, "sleep 600 & exit 0");
  const qint64 group = process->processId();
  // The handler below cancels a copy, which works because copies share one state. It is connected
  // before the wait begins, so it runs ahead of slots the wait connects to the same signal.
  DevelopmentRunCancellation cancellation;
  // The child ends and the token is cancelled in the same moment, before the wait hears of either.
  QObject::connect(process.get(), &QProcess::finished, [cancellation]() mutable { cancellation.cancel(); });
  auto waiting = start(cancellation.waitForProcess<void>(process.get(), waitForExit(process.get())));
  ASSERT_TRUE(waitUntil([&] { return waiting->done; }, 10000));
  ASSERT_TRUE(waiting->error);
  EXPECT_THROW(std::rethrow_exception(waiting->error), DevelopmentRunInterrupted);
  // The group outlived its leader and was stopped too.
  EXPECT_TRUE(waitUntil([&] { return !groupAlive(group); }, 2000));
}

// Cancels as its last act and then returns normally, so the wait finds a result and a cancelled
// token together. The result 0 must give way to the interruption.
QCoro::Task<int> exitThenCancel(QPointer<QProcess> process, DevelopmentRunCancellation cancellation) {
  co_await waitForExit(process);
  cancellation.cancel();
  co_return 0;
}

TEST(DevelopmentWaitForProcess, ACancellationThatCameWithTheCompletionStillWins) {
  DevSandbox sandbox;
  DevelopmentProcess process = startShell(sandbox, "exit 0");
  DevelopmentRunCancellation cancellation;
  EXPECT_THROW(await(cancellation.waitForProcess<int>(process.get(), exitThenCancel(process.get(), cancellation))),
               DevelopmentRunInterrupted);
}

// The unreachable co_return makes this a coroutine. Without it the exception would leave the call
// itself instead of arriving when the task is awaited.
QCoro::Task<int> failingCompletion() {
  throw FormatException(QString::fromLatin1("bad output"));
  co_return 0;
}

// The process may be destroyed while this is suspended, so the pointer is tested again after the
// wait; -1 stands for a process that is gone.
QCoro::Task<int> answer(QPointer<QProcess> process) {
  co_await waitForExit(process);
  co_return process ? process->exitCode() : -1;
}

TEST(DevelopmentWaitForProcess, OtherOutcomesPassThrough) {
  DevSandbox sandbox;
  DevelopmentRunCancellation cancellation;
  {
    DevelopmentProcess process = startShell(sandbox, "exit 3");
    EXPECT_EQ(await(cancellation.waitForProcess<int>(process.get(), answer(process.get()))), 3);
  }
  {
    // A failure that is no interruption stops nothing.
    DevelopmentProcess process = startShell(sandbox, "sleep 600");
    EXPECT_THROW(await(cancellation.waitForProcess<int>(process.get(), failingCompletion())), FormatException);
    EXPECT_NE(process->state(), QProcess::NotRunning);
  }
  {
    // A token cancelled before the wait stops the child at once.
    DevelopmentRunCancellation cancelled;
    cancelled.cancel();
    DevelopmentProcess process = startShell(sandbox, "sleep 600");
    EXPECT_THROW(await(cancelled.waitForProcess<int>(process.get(), answer(process.get()))),
                 DevelopmentRunInterrupted);
    EXPECT_EQ(process->state(), QProcess::NotRunning);
    EXPECT_THROW(cancelled.check(), DevelopmentRunInterrupted);
  }
  // Two waits have used this token, one ending in a result and one in a failure, and neither may
  // leave it cancelled.
  EXPECT_NO_THROW(cancellation.check());
}

TEST(DevelopmentProcesses, AProgramThatCannotStartFailsWithAProcessStartError) {
  DevSandbox sandbox;
  // An absolute path skips the lookup, and the start call itself does not throw. The failure
  // arrives through the exit wait.
  DevelopmentProcess process = startDevelopmentProcess(sandbox.root() + "/no-such-program", {}, sandbox.root(),
                                                       searchEnvironment(sandbox.platform()));
  EXPECT_THROW(await(waitForExit(process.get())), ProcessStartException);
}

TEST(DevelopmentException, MessageInEitherLanguageWithItsDetail) {
  const DevelopmentException plain("English.", "中文。");
  EXPECT_EQ(plain.message(false), "English.");
  // The flag picks the language: true gives the Chinese text, false the English one. A detail
  // follows either on a new line, and what() uses the English form.
  EXPECT_EQ(plain.message(true), "中文。");
  const DevelopmentException detailed("English.", "中文。", "stderr text");
  EXPECT_EQ(detailed.message(false), "English.\nstderr text");
  EXPECT_STREQ(detailed.what(), "English.\nstderr text");
  // Pins the numeric values, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(DevelopmentAccess::readOnly), 1);
  EXPECT_EQ(static_cast<int>(DevelopmentAccess::fullAccess), 2);
  EXPECT_EQ(developmentAttachmentKindName(DevelopmentAttachmentKind::folder), "folder");
  EXPECT_EQ(developmentActivityKindFromName("fileEdited"), DevelopmentActivityKind::fileEdited);
  EXPECT_EQ(developmentActivityKindFromName("nothing"), std::nullopt);
}

}  // namespace
}  // namespace vorlix::test
