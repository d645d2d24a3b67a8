// The tool runner: lines, input, time limits under a token and without, strict output.
#include "tests/devruntime/devruntime_fixture.h"

namespace vorlix::test {
namespace {

DevelopmentToolRun shell(DevSandbox& sandbox, const QString& script, int limitMs = 15000) {
  DevelopmentToolRun run;
  run.executable = QStringLiteral("/bin/sh");
  run.arguments = {QStringLiteral("-c"), script};
  run.environment = sandbox.platform().environment;
  run.timeLimitMs = limitMs;
  run.workingDirectory = sandbox.root();
  return run;
}

TEST(RunTool, GivesTheExitCodeTheLinesAndTheErrorLines) {
  DevSandbox sandbox;
  DevelopmentToolRun run = shell(sandbox, QStringLiteral("read line; echo \"got $line\"; echo oops >&2; pwd; exit 3"));
  run.standardInput = QStringLiteral("hello");
  QStringList seen;
  QStringList errors;
  run.onOutputLine = [&seen](const QString& line) { seen.append(line); };
  run.onErrorLine = [&errors](const QString& line) { errors.append(line); };
  const DevelopmentToolResult result = await(runDevelopmentTool(run));
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.output, (QStringList{QStringLiteral("got hello"), sandbox.root()}));
  EXPECT_EQ(seen, result.output);
  EXPECT_EQ(errors, QStringList{QStringLiteral("oops")});
}

TEST(RunTool, ATimeOutUnderATokenCancelsItAndSaysSo) {
  DevSandbox sandbox;
  DevelopmentRunCancellation token;
  DevelopmentToolRun run = shell(sandbox, QStringLiteral("echo started; exec sleep 600"), 300);
  run.cancellation = token;
  try {
    await(runDevelopmentTool(run));
    FAIL() << "no time-out";
  } catch (const DevelopmentException& error) {
    EXPECT_EQ(error.english(), QStringLiteral("Vorlix CLI setup timed out. Please try again."));
    EXPECT_EQ(error.chinese(), QStringLiteral("Vorlix CLI 配置超时，请重试。"));
  }
  EXPECT_TRUE(token.isCancelled());
}

TEST(RunTool, ATimeOutWithoutATokenKillsTheChildAndThrowsItsOwnError) {
  DevSandbox sandbox;
  DevelopmentToolRun run = shell(sandbox, QStringLiteral("exec sleep 600"), 200);
  run.timeoutError = DevelopmentException(QStringLiteral("Own"), QStringLiteral("自己"));
  try {
    await(runDevelopmentTool(run));
    FAIL() << "no time-out";
  } catch (const DevelopmentException& error) {
    EXPECT_EQ(error.english(), QStringLiteral("Own"));
  }
}

TEST(RunTool, AMalformedOutputByteFailsTheRun) {
  DevSandbox sandbox;
  DevelopmentToolRun run = shell(sandbox, QStringLiteral("printf 'fine\\n\\377\\n'; exec sleep 600"));
  EXPECT_THROW(await(runDevelopmentTool(run)), FormatException);
  // Malformed error output is only replaced.
  DevelopmentToolRun lenient = shell(sandbox, QStringLiteral("printf 'bad \\377\\n' >&2; echo ok"));
  QStringList errors;
  lenient.onErrorLine = [&errors](const QString& line) { errors.append(line); };
  EXPECT_EQ(await(runDevelopmentTool(lenient)).output, QStringList{QStringLiteral("ok")});
  EXPECT_EQ(errors, QStringList{QStringLiteral("bad \uFFFD")});
}

TEST(RunTool, ACancelledTokenStopsTheChildAndAnUnknownProgramFailsToStart) {
  DevSandbox sandbox;
  DevelopmentRunCancellation token;
  DevelopmentToolRun run = shell(sandbox, QStringLiteral("echo started; exec sleep 600"));
  run.cancellation = token;
  run.onOutputLine = [token](const QString&) mutable { token.cancel(); };
  EXPECT_THROW(await(runDevelopmentTool(run)), DevelopmentRunInterrupted);
  EXPECT_THROW(await(runDevelopmentTool(run)), DevelopmentRunInterrupted);  // already cancelled

  DevelopmentToolRun missing = shell(sandbox, QString());
  missing.executable = sandbox.root() + QStringLiteral("/no-such-program");
  EXPECT_THROW(await(runDevelopmentTool(missing)), ProcessStartException);
}

}  // namespace
}  // namespace vorlix::test
