/*
 * Runs development agents against scripted fake Codex and Claude programs and checks both ends of
 * the exchange: what the child process received, and which rows, replies and failures came back.
 * The usual path is to write a scenario into the fake's folder, fill in the task of an AgentRun,
 * let runDevelopmentAgent start the child, then read the calls the fake recorded. The scenario and
 * the task settings have to be in place before the run starts, because the child acts on them at
 * once. Tests share no state, as each builds its own DevSandbox. A few go around this path: one
 * feeds a plain shell, one calls the argument builder directly, and one runs a whole project up to
 * its change review.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <signal.h>

#include "tests/devagent/devagent_fixture.h"

namespace vorlix::test {
namespace {

// The shortest run that counts as finished for Codex: one turn.completed event and exit code 0.
// Some tests also give it to the Claude fake, but those look only at what the child received and
// drop the run's outcome.
Json completedScenario() {
  return parseJson(R"({"steps":[{"stdout":{"type":"turn.completed"}}],"exitCode":0})");
}

// A staged image and a staged file in the run's attachment folder.
QList<DevelopmentAttachment> stagedAttachments(const QString& runRoot) {
  // The upper-case extension is deliberate input: the Claude test expects this file to be
  // announced as image/jpeg.
  writeText(runRoot + "/attachments/0/shot.JPG", "jpeg-bytes");
  writeText(runRoot + "/attachments/1/notes.txt", "notes");
  // The explicit length 6 keeps the leading zero byte; built from the literal alone, the array
  // would stop there and be empty.
  writeText(runRoot + "/attachments/2/pic.webp", QByteArray("\x00\xffwebp", 6));
  // The plain file sits between the two images, so code that passes on images has to skip index 1
  // and still keep their order.
  return {{runRoot + "/attachments/0/shot.JPG", "shot.JPG", DevelopmentAttachmentKind::image, std::nullopt},
          {runRoot + "/attachments/1/notes.txt", "notes.txt", DevelopmentAttachmentKind::file, std::nullopt},
          {runRoot + "/attachments/2/pic.webp", "pic.webp", DevelopmentAttachmentKind::image, std::nullopt}};
}

// One row of the argument table. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores. The flags both shape the task and select the
// expected arguments, so a new flag has to be handled in both halves of the test.
struct ArgumentCase {
  const char* name;
  bool claude;
  DevelopmentAccess access;
  bool codexHome;
  bool withModel;
  bool attachments;
  bool plugins;
};

class AgentArguments : public testing::TestWithParam<ArgumentCase> {};

// Builds the expected list by hand and compares it whole, so a missing, extra or reordered
// argument fails the row.
TEST_P(AgentArguments, ReachTheChildAsOneList) {
  const ArgumentCase& c = GetParam();
  DevSandbox sandbox;
  AgentRun run(sandbox);
  const QString runRoot = sandbox.root() + "/run";
  const QString sessions = sandbox.root() + "/support/sessions";
  // The space in the first folder shows that a path stays one argument and is not split on its way
  // to the child.
  const QStringList plugins = c.plugins ? QStringList{sandbox.root() + "/plugins/a b", sandbox.root() + "/plugins/c"}
                                        : QStringList{};
  run.task.agent = c.claude ? run.agents.claudeAgent(sessions, plugins) : run.agents.codexAgent();
  // The inner quotes belong to the value and must arrive unchanged; the list below expects this
  // pair right after --json.
  if (!c.claude) run.task.agent.extraArguments = {"-c", "model_provider=\"vorlix\""};
  if (c.codexHome) run.task.agent.codexHome = sandbox.root() + "/codex-home";
  run.task.access = c.access;
  if (c.withModel) run.task.model = c.claude ? "claude-test" : "gpt-test";
  if (c.attachments) run.task.attachments = stagedAttachments(runRoot);
  const QString agentFolder = c.claude ? run.agents.claudeFolder() : run.agents.codexFolder();
  // Each agent needs a successful ending in its own event format, since the run is expected to
  // report no failure.
  FakeAgents::writeScenario(agentFolder, c.claude ? parseJson(R"({"steps":[{"stdout":{"type":"result","subtype":"success","result":"ok"}}]})")
                                                  : completedScenario());

  EXPECT_EQ(runFailure(runDevelopmentAgent(run.task)), "<no failure>");

  const QList<Json> calls = FakeAgents::calls(agentFolder);
  // Stops here when nothing was recorded, before calls[0] would index an empty list.
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(jsonToQString(calls[0].at("cwd")), run.workspace);
  const QString scratch = run.scratch;
  // Only attachments 0 and 2 are expected behind --image; notes.txt, number 1, must not appear
  // there.
  const QString image0 = runRoot + "/attachments/0/shot.JPG";
  const QString image2 = runRoot + "/attachments/2/pic.webp";
  QStringList expected;
  if (!c.claude) {
    expected << "exec";
    // The user's configuration is shut out only when the agent brings no Codex home of its own.
    if (!c.codexHome) expected << "--ignore-user-config";
    expected << "--ignore-rules" << "--ephemeral" << "--json" << "-c" << "model_provider=\"vorlix\"";
    switch (c.access) {
      case DevelopmentAccess::fullAccess:
        expected << "--dangerously-bypass-approvals-and-sandbox" << "--skip-git-repo-check";
        break;
      case DevelopmentAccess::readOnly:
        expected << "--sandbox" << "read-only" << "-c" << "approval_policy=\"never\"";
        break;
      // The scratch folder lies outside the workspace, so this mode has to name it as a further
      // writable folder.
      case DevelopmentAccess::workspaceWrite:
        expected << "--sandbox" << "workspace-write" << "-c" << "approval_policy=\"never\"" << "--add-dir" << scratch;
        break;
    }
    if (c.withModel) expected << "--model" << "gpt-test";
    if (c.attachments) expected << "--image" << image0 << "--image" << image2;
    // These settings belong to the workspace-write sandbox alone and come after the model and the
    // images, which is why they are not part of the switch above.
    if (c.access == DevelopmentAccess::workspaceWrite) {
      expected << "-c" << "sandbox_workspace_write.network_access=false" << "-c"
               << "sandbox_workspace_write.exclude_slash_tmp=true" << "-c"
               << "sandbox_workspace_write.exclude_tmpdir_env_var=true";
    }
    // The double dash ends the options, and the single dash makes exec read its prompt from
    // standard input.
    expected << "--" << "-";
  } else {
    expected << "--bare";
    for (const QString& plugin : plugins) expected << "--plugin-dir" << plugin;
    // With plugins, an empty server list in strict mode keeps MCP servers from other configuration
    // out of the run.
    if (c.plugins) expected << "--strict-mcp-config" << "--mcp-config" << "{\"mcpServers\":{}}";
    // The model is expected in every Claude row, including those where withModel is false and the
    // test sets none on the task.
    expected << "--print" << "--verbose" << "--no-session-persistence" << "--input-format" << "stream-json"
             << "--output-format" << "stream-json" << "--model" << "claude-test" << "--permission-mode";
    // Cutting the last three parts off the fake's folder gives the place of helper.js:
    // "/a/b/c/d/e" becomes "/a/b". Both words are in single quotes because the helper setting is a
    // shell command line.
    const QString helper = "'/usr/bin/node' '" + run.agents.claudeFolder().section('/', 0, -4) + "/helper.js'";
    // The settings are compared as text, so key order and spacing count. The object opened here is
    // closed after the access branch, and encodeJson supplies the quoting of the command.
    QString settings = R"({"apiKeyHelper":)" + encodeJson(jsonString(helper));
    if (c.access == DevelopmentAccess::fullAccess) {
      expected << "bypassPermissions";
    } else {
      const bool write = c.access == DevelopmentAccess::workspaceWrite;
      expected << "dontAsk" << "--tools" << (write ? "Read,Glob,Grep,Edit,Write,MultiEdit" : "Read,Glob,Grep");
      settings += QString(R"x(,"permissions":{"allow":%1,"deny":["Read(/%2/**)","Read(/%3/**)","Read(~/.vorlix/**)"])x")
                      .arg(write ? R"x(["Edit(./**)"])x" : "[]", scratch, sessions);
      // This key is part of the permissions object, so it must be added before that object is
      // closed on the next line.
      if (c.attachments) settings += R"(,"additionalDirectories":[")" + runRoot + R"(/attachments"])";
      settings += "}";
    }
    settings += "}";
    expected << "--settings" << settings;
  }
  // Node runs the agent's leading argument, the launcher script, with the rest as its arguments.
  EXPECT_EQ(jsonToQString(calls[0].at("script")), c.claude ? run.agents.claudeScript() : run.agents.codexScript());
  EXPECT_EQ(FakeAgents::argv(calls[0]), expected);
}

// The rows combine agent, access, model, home, attachments and plugins without trying every mix.
// In claudeFullAccess the attachments are set although they leave no trace in the expected
// arguments, because full access has no permissions block.
INSTANTIATE_TEST_SUITE_P(
    Table, AgentArguments,
    testing::Values(
        ArgumentCase{"execReadOnly", false, DevelopmentAccess::readOnly, false, false, true, false},
        ArgumentCase{"execWorkspaceWrite", false, DevelopmentAccess::workspaceWrite, true, true, true, false},
        ArgumentCase{"execWorkspaceWriteNoHome", false, DevelopmentAccess::workspaceWrite, false, false, false, false},
        ArgumentCase{"execFullAccess", false, DevelopmentAccess::fullAccess, false, true, true, false},
        ArgumentCase{"claudeTwoPluginsWrite", true, DevelopmentAccess::workspaceWrite, false, false, true, true},
        ArgumentCase{"claudeReadOnlyNoAttachments", true, DevelopmentAccess::readOnly, false, true, false, false},
        ArgumentCase{"claudeFullAccess", true, DevelopmentAccess::fullAccess, false, false, true, true}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// The comparison covers the full set of names, so a variable that slips through fails the test as
// surely as one that is lost.
TEST(AgentEnvironment, OnlyTheAllowListAndTheRunsOwnVariablesArrive) {
  const struct {
    bool claude;
    bool codexHome;
  } cases[] = {{false, false}, {false, true}, {true, false}};
  for (const auto& c : cases) {
    DevSandbox sandbox;
    QProcessEnvironment parent;
    parent.insert("HOME", sandbox.root());
    parent.insert("USER", "tester");
    // The odd casing here and in https_proxy below shows that names are matched without regard to
    // case and passed on with their own spelling.
    parent.insert("Lang", "C.UTF-8");
    // This variable and the API key after it are on no list and must not reach the child.
    parent.insert("FOO", "bar");
    parent.insert("OPENAI_API_KEY", "sk-parent");
    parent.insert("https_proxy", "http://proxy.test:3128");
    parent.insert("NO_PROXY", "localhost");
    parent.insert("CODEX_HOME", "/parent/codex");
    parent.insert("PATH", "/parent/bin");
    parent.insert("TMPDIR", "/parent/tmp");
    sandbox.platform().environment = parent;
    AgentRun run(sandbox);
    run.task.agent = c.claude ? run.agents.claudeAgent(sandbox.root() + "/sessions") : run.agents.codexAgent();
    if (c.codexHome) run.task.agent.codexHome = sandbox.root() + "/codex-home";
    const QString folder = c.claude ? run.agents.claudeFolder() : run.agents.codexFolder();
    FakeAgents::writeScenario(folder, completedScenario());
    runFailure(runDevelopmentAgent(run.task));

    const QList<Json> calls = FakeAgents::calls(folder);
    ASSERT_EQ(calls.size(), 1);
    // TMP and TEMP are expected although the parent sets only TMPDIR, because the run defines all
    // three itself.
    QStringList names = {"CODEX_HOME", "HOME", "Lang", "NO_PROXY", "PATH", "TEMP", "TMP", "TMPDIR", "USER", "https_proxy"};
    if (c.claude) {
      names << "ANTHROPIC_BASE_URL" << "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"
            << "CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY" << "CLAUDE_CONFIG_DIR";
    }
    // The Claude names were appended at the end, so the list has to be sorted again before the
    // comparison.
    names.sort();
    EXPECT_EQ(FakeAgents::envNames(calls[0]), names);
    const Json& env = calls[0].at("env");
    // The agent's own home wins over the parent's; without one, the parent's value passes through,
    // for Claude as well.
    EXPECT_EQ(jsonToQString(env.at("CODEX_HOME")), c.codexHome ? sandbox.root() + "/codex-home" : "/parent/codex");
    // The parent's PATH is replaced, not extended.
    EXPECT_EQ(jsonToQString(env.at("PATH")), sandbox.bin());
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) EXPECT_EQ(jsonToQString(env.at(name)), run.scratch);
    if (c.claude) {
      EXPECT_EQ(jsonToQString(env.at("CLAUDE_CONFIG_DIR")), run.scratch + "/claude");
      EXPECT_EQ(env.at("ANTHROPIC_BASE_URL"), "http://127.0.0.1:1/api/anthropic");
      EXPECT_EQ(env.at("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), "1");
      EXPECT_EQ(env.at("CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY"), "1");
    }
  }
}

// Three runs compare the input formats: Claude with a plugin, Claude without one, and Codex exec.
TEST(AgentInput, ExecGetsThePromptClaudeOneLineWithImages) {
  DevSandbox sandbox;
  AgentRun run(sandbox);
  // A task that begins with a slash command shows where the task is placed in the prompt; the
  // command has to come first to be recognised as one.
  run.task.task = "/plug:skill go";
  run.task.attachments = stagedAttachments(sandbox.root() + "/run");
  run.task.agent = run.agents.claudeAgent(sandbox.root() + "/sessions", {sandbox.root() + "/plugins/p"});
  FakeAgents::writeScenario(run.agents.claudeFolder(), completedScenario());
  runFailure(runDevelopmentAgent(run.task));
  QList<Json> calls = FakeAgents::calls(run.agents.claudeFolder());
  ASSERT_EQ(calls.size(), 1);
  const QString stdinText = jsonToQString(calls[0].at("stdin"));
  ASSERT_TRUE(stdinText.endsWith('\n'));
  // Exactly one line break, at the very end: breaks inside the prompt must be escaped, because the
  // reader takes each line as one message.
  ASSERT_EQ(stdinText.count('\n'), 1);
  const Json line = parseJson(stdinText.toUtf8());
  EXPECT_EQ(line.at("type"), "user");
  EXPECT_EQ(line.at("message").at("role"), "user");
  const Json& content = line.at("message").at("content");
  // The prompt text comes first, then the two images in their staged order. The plain file gets no
  // block of its own and is only described in the prompt.
  ASSERT_EQ(content.size(), 3u);
  const QString prompt = jsonToQString(content[0].at("text"));
  EXPECT_TRUE(prompt.startsWith("/plug:skill go\n\n\n"));
  EXPECT_FALSE(prompt.contains("Task:"));
  EXPECT_TRUE(prompt.contains(R"("name":"notes.txt")"));
  EXPECT_EQ(encodeJson(content[1]),
            R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":")" +
                QString::fromLatin1(QByteArray("jpeg-bytes").toBase64()) + R"("}})");
  EXPECT_EQ(content[2].at("source").at("media_type"), "image/webp");
  // Decoding must return all 6 bytes, which shows that the zero byte and the byte 0xff survive the
  // trip.
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(content[2].at("source").at("data").get<std::string>())),
            QByteArray("\x00\xffwebp", 6));

  // The same agent without plugins: the command is just the task.
  DevSandbox other;
  AgentRun plain(other);
  plain.task.task = "/plug:skill go";
  plain.task.agent = plain.agents.claudeAgent(other.root() + "/sessions");
  FakeAgents::writeScenario(plain.agents.claudeFolder(), completedScenario());
  runFailure(runDevelopmentAgent(plain.task));
  calls = FakeAgents::calls(plain.agents.claudeFolder());
  ASSERT_EQ(calls.size(), 1);
  const Json plainLine = parseJson(QByteArray::fromStdString(calls[0].at("stdin").get<std::string>()));
  // Here the task stands at the end under its heading, where the run with a plugin had it at the
  // start and no heading.
  EXPECT_TRUE(jsonToQString(plainLine.at("message").at("content")[0].at("text")).endsWith("\nTask:\n/plug:skill go\n"));

  // Codex exec reads the prompt itself.
  DevSandbox third;
  AgentRun exec(third);
  exec.task.agent = exec.agents.codexAgent();
  FakeAgents::writeScenario(exec.agents.codexFolder(), completedScenario());
  runFailure(runDevelopmentAgent(exec.task));
  calls = FakeAgents::calls(exec.agents.codexFolder());
  ASSERT_EQ(calls.size(), 1);
  DevelopmentPromptInputs inputs;
  // The run above sets no task text, so the AgentRun's default must be this same text for the
  // prompts to match. The input adds one line break to the prompt.
  inputs.task = "do it";
  EXPECT_EQ(jsonToQString(calls[0].at("stdin")), developmentAgentPrompt(inputs) + "\n");
}

TEST(AgentInput, ACancelledTokenLeavesStandardInputEmptyAndClosed) {
  DevSandbox sandbox;
  const struct {
    bool cancelled;
    QStringList lines;
  } cases[] = {{false, {"the prompt", "end"}}, {true, {"end"}}};
  for (const auto& c : cases) {
    QProcessEnvironment environment;
    environment.insert("PATH", sandbox.bin());
    // The shell echoes each complete line and prints "end" once its input closes. Since read fails
    // on a last line without a line break, seeing "the prompt" also proves that writeAgentInput
    // adds one.
    DevelopmentProcess child = startDevelopmentProcess(developmentExecutable("sh", sandbox.platform()),
                                                       {"-c", "while read -r line; do echo \"$line\"; done; echo end"},
                                                       sandbox.root(), environment);
    QStringList lines;
    auto* reader = new DevelopmentLineReader(child.get(), QProcess::StandardOutput, DevelopmentLineReader::Mode::lenient,
                                             [&](const QString& line) { lines.append(line); });
    DevelopmentRunCancellation cancellation;
    // Cancelled before the write, the prompt must be held back, yet the input must still be
    // closed; otherwise the shell would wait on and the reader would not end in time.
    if (c.cancelled) cancellation.cancel();
    writeAgentInput(*child, "the prompt", cancellation);
    // The child sees the end of its input (and ends) without anyone stopping it.
    ASSERT_TRUE(waitUntil([&] { return reader->isEnded(); }, 10000));
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(AgentInput, ARunCancelledBeforeItsInputStopsTheAgent) {
  DevSandbox sandbox;
  AgentRun run(sandbox);
  run.task.agent = run.agents.codexAgent();
  FakeAgents::writeScenario(run.agents.codexFolder(), completedScenario());
  // The token is cancelled before the run begins, so the fake must not record a call and no row
  // may appear.
  run.task.cancellation.cancel();
  EXPECT_THROW(await(runDevelopmentAgent(run.task), 20000), DevelopmentRunInterrupted);
  EXPECT_TRUE(FakeAgents::calls(run.agents.codexFolder()).isEmpty());
  EXPECT_TRUE(run.rows.isEmpty());
}

TEST(AgentRunOutcome, SuccessGivesTheLastMessageAsReplyAndRowsInLineOrder) {
  DevSandbox sandbox;
  AgentRun run(sandbox);
  run.task.agent = run.agents.codexAgent();
  // Covers lines that must leave no row: plain text, thread.started and broken JSON. What remains
  // is the command's start and end, the warning and the first message, four rows in all.
  FakeAgents::writeScenario(run.agents.codexFolder(), parseJson(R"({"steps":[
      {"stdout":"Reading prompt from stdin..."},
      {"stdout":{"type":"thread.started","thread_id":"t"}},
      {"stdout":{"type":"item.started","item":{"id":"c","type":"command_execution","command":"ls","status":"in_progress"}}},
      {"stderr":"warning: slow disk"},
      {"delayMs":30},
      {"stdout":{"type":"item.completed","item":{"id":"c","type":"command_execution","command":"ls","aggregated_output":"a.txt\n","exit_code":0,"status":"completed"}}},
      {"stdout":{"type":"item.completed","item":{"id":"m1","type":"agent_message","text":"Looking."}}},
      {"stdout":"{not json"},
      {"stdout":{"type":"item.completed","item":{"id":"m2","type":"agent_message","text":"All done."}}},
      {"stdout":{"type":"turn.completed","usage":{}}}],"exitCode":0})"));
  EXPECT_EQ(runFailure(runDevelopmentAgent(run.task)), "<no failure>");
  using K = DevelopmentActivityKind;
  // Standard error arrives on its own stream: only its place among the others may differ.
  QList<DevelopmentActivity> rows = run.rows;
  ASSERT_EQ(rows.size(), 4);
  // The warning is found by its kind and taken out of the copied list, so the others can be
  // compared by position.
  const auto diagnostic = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.kind == K::diagnostic; });
  ASSERT_NE(diagnostic, rows.end());
  EXPECT_EQ(diagnostic->title, "warning: slow disk");
  rows.erase(diagnostic);
  // Both command rows carry order 0, so the finished one can take the place of the running one.
  // The message's order is copied from the row itself, because the warning may or may not have
  // used up a number before it.
  EXPECT_EQ(rows, (QList<DevelopmentActivity>{{0, K::command, "ls", "", true, false},
                                              {0, K::command, "ls", "a.txt\n[exit: 0]", false, false},
                                              {rows[2].order, K::message, "Looking.", "", false, false}}));
  // A message is held until it is known whether another follows: "Looking." became a row when "All
  // done." came, and the last one became the reply.
  EXPECT_EQ(run.replies, QStringList{"All done."});
}

TEST(AgentRunOutcome, FailuresKeepThePendingMessageAsARow) {
  // Success needs both the closing event and exit code 0. The rows break one at a time: exit 0
  // without turn.completed, turn.completed with exit 3, and a Claude success result with exit 1.
  const struct {
    const char* name;
    bool claude;
    const char* scenario;
    QString failure;
  } cases[] = {
      {"execWithoutTurnCompleted", false,
       R"({"steps":[{"stdout":{"type":"item.completed","item":{"type":"agent_message","text":"Half way."}}}],"exitCode":0})",
       "Codex did not complete the task. See the run log for details."},
      {"execNonZeroExit", false,
       R"({"steps":[{"stdout":{"type":"item.completed","item":{"type":"agent_message","text":"Half way."}}},{"stdout":{"type":"turn.completed"}}],"exitCode":3})",
       "Codex did not complete the task. See the run log for details."},
      {"claudeSuccessResultExitOne", true,
       R"({"steps":[{"stdout":{"type":"assistant","message":{"id":"m","content":[{"type":"text","text":"Half way."}]}}},{"stdout":{"type":"result","subtype":"success","is_error":false,"result":"Half way."}}],"exitCode":1})",
       "Claude Code did not complete the task. See the run log for details."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DevSandbox sandbox;
    AgentRun run(sandbox);
    run.task.agent = c.claude ? run.agents.claudeAgent(sandbox.root() + "/sessions") : run.agents.codexAgent();
    FakeAgents::writeScenario(c.claude ? run.agents.claudeFolder() : run.agents.codexFolder(),
                              parseJson(QByteArray(c.scenario)));
    EXPECT_EQ(runFailure(runDevelopmentAgent(run.task)), c.failure);
    EXPECT_TRUE(run.replies.isEmpty());
    // The held message must surface exactly once. In the Claude case the result event repeats the
    // same text, which must not add a second row.
    ASSERT_EQ(run.rows.size(), 1);
    EXPECT_EQ(run.rows[0].kind, DevelopmentActivityKind::message);
    EXPECT_EQ(run.rows[0].title, "Half way.");
  }
}

TEST(AgentRunOutcome, AMissingProgramFailsToStart) {
  DevSandbox sandbox;
  AgentRun run(sandbox);
  run.task.agent = run.agents.codexAgent();
  // Nothing exists at this path, so the failure comes from starting the process and arrives as its
  // own exception type, not as an agent failure.
  run.task.agent.executable = sandbox.root() + "/no-such-agent";
  EXPECT_THROW(await(runDevelopmentAgent(run.task), 20000), ProcessStartException);
}

// Reads the process state from Linux's /proc. A zombie counts as dead, because a killed process
// stays listed there until its parent collects it.
bool processAlive(qint64 pid) {
  const QByteArray stat = readText("/proc/" + QString::number(pid) + "/stat");
  if (stat == "<missing>") return false;
  // The program name stands in parentheses and may itself contain some, so the last one marks its
  // end. In "12 (sh) S 1" it is at index 6 and the state letter is two further, at 8.
  const qsizetype close = stat.lastIndexOf(')');
  return close > 0 && stat.mid(close + 2, 1) != "Z";
}

TEST(AgentRunOutcome, CancellingAHangingAgentStopsItsGrandchildren) {
  DevSandbox sandbox;
  AgentRun run(sandbox);
  run.task.agent = run.agents.codexAgent();
  FakeAgents::writeScenario(run.agents.codexFolder(), parseJson(R"({"steps":[{"stdout":{"type":"item.completed","item":{"type":"agent_message","text":"wait"}}},{"hang":true}]})"));
  auto running = start(runDevelopmentAgent(run.task));
  const QString pidFile = run.agents.codexFolder() + "/grandchild.pid";
  // The file can exist for a moment before the number is in it, so the wait asks for content too.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(pidFile) && !readText(pidFile).isEmpty(); }, 20000));
  const qint64 grandchild = readText(pidFile).toLongLong();
  // Without this check, the later wait for the process to disappear would pass even if it had
  // never run.
  ASSERT_TRUE(processAlive(grandchild));
  // The run is already under way, so this shows that the token kept in run.task still reaches it.
  run.task.cancellation.cancel();
  ASSERT_TRUE(waitUntil([&] { return running->done; }, 10000));
  ASSERT_TRUE(running->error);
  EXPECT_THROW(std::rethrow_exception(running->error), DevelopmentRunInterrupted);
  // Checked apart from the end of the run, with its own waiting time, since the grandchild may
  // vanish slightly later.
  EXPECT_TRUE(waitUntil([&] { return !processAlive(grandchild); }, 5000));
  // The fake had already sent the message "wait"; a cancelled run must not hand it out as a reply.
  EXPECT_TRUE(run.replies.isEmpty());
}

TEST(AgentCredentialHelper, ClaudeRunsItThroughTheShellWithEveryPathLiteral) {
  DevSandbox sandbox;
  AgentRun run(sandbox);
  // Holds a single quote, spaces, a variable, backticks and a backslash. Should the shell
  // interpret a single one of them, the path would no longer lead to helper.js.
  const QString odd = sandbox.root() + "/it's $HOME `echo x` \\ dir";
  writeText(odd + "/helper.js", "process.stdout.write('token-from-helper\\n');\n");
  run.task.agent = run.agents.claudeAgent(sandbox.root() + "/sessions");
  run.task.agent.claude->credentialHelper = odd + "/helper.js";
  // The apiKeyHelper step makes the fake run the configured command; its output is read from
  // helper-output.txt below.
  FakeAgents::writeScenario(run.agents.claudeFolder(), parseJson(R"({"steps":[{"apiKeyHelper":true},{"stdout":{"type":"result","subtype":"success","result":"ok"}}]})"));
  EXPECT_EQ(runFailure(runDevelopmentAgent(run.task)), "<no failure>");
  EXPECT_EQ(readText(run.agents.claudeFolder() + "/helper-output.txt"), "token-from-helper\n");
  EXPECT_EQ(run.replies, QStringList{"ok"});
}

// Goes through the whole project run instead of runDevelopmentAgent alone, with edits that the
// fake really makes on disk.
TEST(AgentProjectRun, AFakeExecAgentEditsTheSnapshotAndTheReviewNamesTheFile) {
  DevSandbox sandbox;
  writeText(sandbox.project() + "/readme.txt", "hello\n");
  FakeAgents agents(sandbox.root() + "/agents");
  FakeAgents::writeScenario(agents.codexFolder(), parseJson(R"({"steps":[
      {"write":"src/added.txt","content":"new\n"},
      {"write":"readme.txt","content":"hello\nworld\n"},
      {"stdout":{"type":"item.completed","item":{"type":"file_change","changes":[{"path":"src/added.txt","kind":"add"},{"path":"readme.txt","kind":"update"}]}}},
      {"stdout":{"type":"item.completed","item":{"type":"agent_message","text":"Added the file."}}},
      {"stdout":{"type":"turn.completed"}}],"exitCode":0})"));
  QList<DevelopmentActivity> rows;
  QStringList replies;
  DevelopmentRunOptions options;
  options.access = DevelopmentAccess::workspaceWrite;
  const DevelopmentAgent agent = agents.codexAgent();
  options.prepareAgent = [agent](QString) { return readyAgent(agent); };
  // These callbacks refer to local lists, which must outlive the run; awaiting it below makes sure
  // of that.
  options.onActivity = [&](const DevelopmentActivity& row) { rows.append(row); };
  options.onReply = [&](const QString& reply) { replies.append(reply); };
  const LocalDevelopmentProject project = sandbox.openProject();
  auto review = await(project.run("add a file", options), 60000);
  ASSERT_TRUE(review.has_value());
  // Line counts come from comparing contents: readme.txt gains "world" and loses nothing, so it
  // has 1 added and 0 removed. The order here differs from that of the events, which name
  // src/added.txt first.
  EXPECT_EQ(review->changes(),
            (QList<DevelopmentFileChange>{{"readme.txt", 1, 0}, {"src/added.txt", 1, 0}}));
  EXPECT_EQ(replies, QStringList{"Added the file."});
  // The single file_change event holds two changes and gives one row for each, in event order. The
  // message is the reply and therefore no row.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].kind, DevelopmentActivityKind::fileAdded);
  EXPECT_EQ(rows[1].title, "readme.txt");
  const QList<Json> calls = FakeAgents::calls(agents.codexFolder());
  ASSERT_EQ(calls.size(), 1);
  EXPECT_TRUE(jsonToQString(calls[0].at("cwd")).endsWith("/workspace"));
  // The agent worked in the copied workspace, so the project's own file must still have its old
  // content.
  EXPECT_EQ(readText(sandbox.project() + "/readme.txt"), "hello\n");
  await(review->discard());
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

TEST(AgentAppServer, ArgumentsAndAFreshCodexHomeWhenTheAgentHasNone) {
  DevelopmentAgentLaunch launch;
  launch.agent.extraArguments = {"-c", "model_provider=\"vorlix\""};
  // Both access levels must give the same list: for the app server, access is not expressed in the
  // arguments.
  for (const DevelopmentAccess access : {DevelopmentAccess::readOnly, DevelopmentAccess::fullAccess}) {
    launch.access = access;
    EXPECT_EQ(codexAppServerArguments(launch), (QStringList{"app-server", "--stdio", "-c", "model_provider=\"vorlix\""}));
  }

  // The run hands the started child to the app-server client; its Codex home is made first.
  DevSandbox sandbox;
  AgentRun run(sandbox);
  run.task.agent = run.agents.codexAgent();
  run.task.agent.appServer = true;
  // No scenario is written, so the way this run ends is left unchecked; only the folder created
  // before the hand-over matters.
  runFailure(runDevelopmentAgent(run.task));
  EXPECT_TRUE(QFileInfo(run.scratch + "/codex").isDir());
}

}  // namespace
}  // namespace vorlix::test
