#include <QFileInfo>

#include <gtest/gtest.h>

#include "tests/appserver/appserver_fixture.h"

namespace vorlix::test {
namespace {

struct ConversationCase {
  const char* name;
  DevelopmentAccess access;
  bool withModel;
  bool image;
  const char* approvalPolicy;
  const char* sandbox;
  const char* sandboxPolicy;  // %1 the working folder, %2 the scratch folder
};

class AppServerConversationOrder : public testing::TestWithParam<ConversationCase> {};

TEST_P(AppServerConversationOrder, InitializeThreadAndTurnReachTheAgentInOrder) {
  const ConversationCase& c = GetParam();
  DevSandbox sandbox;
  AgentRun run(sandbox);
  run.task.agent = run.agents.codexAgent();
  run.task.agent.appServer = true;
  run.task.access = c.access;
  if (c.withModel) run.task.model = "gpt-test";
  if (c.image) {
    writeText(sandbox.root() + "/run/attachments/0/shot.png", "png");
    writeText(sandbox.root() + "/run/attachments/1/notes.txt", "notes");
    run.task.attachments = {
        {sandbox.root() + "/run/attachments/0/shot.png", "shot.png", DevelopmentAttachmentKind::image, std::nullopt},
        {sandbox.root() + "/run/attachments/1/notes.txt", "notes.txt", DevelopmentAttachmentKind::file, std::nullopt}};
  }
  EXPECT_EQ(runFailure(runDevelopmentAgent(run.task)), "<no failure>");

  DevelopmentPromptInputs prompt;
  prompt.task = run.task.task;
  prompt.access = c.access;
  prompt.attachments = run.task.attachments;
  QString input = R"([{"type":"text","text":)" + encodeJson(jsonString(developmentAgentPrompt(prompt))) +
                  R"(,"text_elements":[]})";
  if (c.image) input += R"(,{"type":"localImage","path":")" + sandbox.root() + R"(/run/attachments/0/shot.png"})";
  input += "]";
  const QString model = c.withModel ? R"("model":"gpt-test",)" : "";
  const QStringList expected = {
      R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"vorlix_desktop","title":"Vorlix Desktop","version":"1.0.0"}}})",
      R"({"method":"initialized"})",
      QString(R"({"id":1,"method":"thread/start","params":{"cwd":"%1","ephemeral":true,"approvalPolicy":"%2",%3"sandbox":"%4"}})")
          .arg(run.workspace, c.approvalPolicy, model, c.sandbox),
      QString(R"({"id":2,"method":"turn/start","params":{"threadId":"thread-1","input":%1,"sandboxPolicy":%2}})")
          .arg(input, c.access == DevelopmentAccess::workspaceWrite
                                  ? QString(c.sandboxPolicy).arg(run.workspace, run.scratch)
                                  : QString(c.sandboxPolicy).arg("", "")),
  };
  EXPECT_EQ(receivedTexts(run.agents.codexFolder()), expected);
  EXPECT_TRUE(stdinClosed(run.agents.codexFolder()));
  const QList<Json> calls = FakeAgents::calls(run.agents.codexFolder());
  ASSERT_FALSE(calls.isEmpty());
  EXPECT_EQ(FakeAgents::argv(calls[0]), (QStringList{"app-server", "--stdio"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppServerConversationOrder,
    testing::Values(
        ConversationCase{"workspaceWriteWithModel", DevelopmentAccess::workspaceWrite, true, false, "on-request",
                         "workspace-write",
                         R"({"type":"workspaceWrite","writableRoots":["%1","%2"],"networkAccess":false,"excludeTmpdirEnvVar":true,"excludeSlashTmp":true})"},
        ConversationCase{"workspaceWriteWithImage", DevelopmentAccess::workspaceWrite, false, true, "on-request",
                         "workspace-write",
                         R"({"type":"workspaceWrite","writableRoots":["%1","%2"],"networkAccess":false,"excludeTmpdirEnvVar":true,"excludeSlashTmp":true})"},
        ConversationCase{"readOnly", DevelopmentAccess::readOnly, false, false, "never", "read-only",
                         R"({"type":"readOnly","networkAccess":false%1%2})"},
        ConversationCase{"fullAccessWithModel", DevelopmentAccess::fullAccess, true, false, "never",
                         "danger-full-access", R"({"type":"dangerFullAccess"%1%2})"}),
    [](const testing::TestParamInfo<ConversationCase>& info) { return std::string(info.param.name); });

TEST(AppServerRouting, ForeignNotificationsAreIgnoredAndUnknownRequestsRefused) {
  DevSandbox sandbox;
  AgentRun run(sandbox);
  run.task.agent = run.agents.codexAgent();
  run.task.agent.appServer = true;
  FakeAgents::writeScenario(run.agents.codexFolder(), parseJson(R"({"appServer":{"steps":[
    {"notify":"item/completed","params":{"threadId":"thread-other","item":{"id":"m0","type":"agentMessage","text":"foreign thread"}}},
    {"notify":"item/completed","params":{"turnId":"turn-other","item":{"id":"m0","type":"agentMessage","text":"foreign turn"}}},
    {"notify":"item/started","params":{"item":{"id":"c1","type":"commandExecution","command":"ls","status":"inProgress"}}},
    {"complete":"completed","turnId":"turn-other"},
    {"notify":"thread/tokenUsage","params":{}},
    {"unknownRequest":"item/tool/call"},
    {"notify":"item/completed","params":{"item":{"id":"c1","type":"commandExecution","command":"ls","status":"completed","exitCode":0,"aggregatedOutput":"a.txt\n"}}},
    {"notify":"error","params":{"error":{"message":"slow down"}}},
    {"notify":"item/completed","params":{"item":{"id":"m1","type":"agentMessage","text":"done"}}},
    {"complete":"completed"}]}})"));

  EXPECT_EQ(runFailure(runDevelopmentAgent(run.task)), "<no failure>");

  const QList<DevelopmentActivity> expected = {
      {0, DevelopmentActivityKind::command, "ls", "", true, false},
      {0, DevelopmentActivityKind::command, "ls", "a.txt\n[exit: 0]", false, false},
      {1, DevelopmentActivityKind::diagnostic, "{message: slow down}", "", false, true},
  };
  EXPECT_EQ(run.rows, expected);
  EXPECT_EQ(run.replies, QStringList{"done"});
  EXPECT_TRUE(receivedTexts(run.agents.codexFolder())
                  .contains(R"({"id":"unknown-1","error":{"code":-32601,"message":"Unsupported client request"}})"));
}

struct Asked {
  int count = 0;
  QString command;
  std::optional<QString> cwd;
  std::optional<QString> reason;
};

QCoro::Task<bool> answerApproval(Asked* asked, QString command, std::optional<QString> cwd,
                                 std::optional<QString> reason, int behaviour) {
  asked->count += 1;
  asked->command = command;
  asked->cwd = cwd;
  asked->reason = reason;
  if (behaviour == 2) throw std::runtime_error("dialog gone");
  co_return behaviour == 1;
}

QCoro::Task<bool> approveOnceTheTurnEnds(Asked* asked, SharedFuture<void> turnEnded) {
  asked->count += 1;
  co_await turnEnded.wait();
  co_return true;
}

struct ApprovalCase {
  const char* name;
  DevelopmentAccess access;
  int behaviour;  // 0 refuse, 1 accept, 2 throw
  const char* extra;  // more approval params
  bool asked;
  const char* decision;
};

class AppServerApprovals : public testing::TestWithParam<ApprovalCase> {};

TEST_P(AppServerApprovals, OnlyAWorkspaceWriteTurnAsksAndEveryRequestIsAnswered) {
  const ApprovalCase& c = GetParam();
  AppServerHarness h;
  h.access = c.access;
  Asked asked;
  const int behaviour = c.behaviour;
  h.approveCommand = [&asked, behaviour](QString command, std::optional<QString> cwd, std::optional<QString> reason,
                                         SharedFuture<void>) {
    return answerApproval(&asked, std::move(command), std::move(cwd), std::move(reason), behaviour);
  };
  h.scenario(QByteArray(R"({"steps":[{"approval":{"command":"rm -rf build","cwd":"/w","reason":"clean up")") +
             c.extra + R"(},"await":true},{"complete":"completed"}]})");

  EXPECT_EQ(failureWithDetail(converse(&h)), "<no failure>");
  EXPECT_EQ(asked.count, c.asked ? 1 : 0);
  if (c.asked) {
    EXPECT_EQ(asked.command, "rm -rf build");
    EXPECT_EQ(asked.cwd, std::optional<QString>("/w"));
    EXPECT_EQ(asked.reason, std::optional<QString>("clean up"));
  }
  EXPECT_TRUE(h.receivedText().contains(QString(R"({"id":"approval-1","result":{"decision":"%1"}})").arg(c.decision)))
      << h.receivedText().join('\n').toStdString();
  EXPECT_TRUE(h.events.completed());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppServerApprovals,
    testing::Values(ApprovalCase{"writeAccepted", DevelopmentAccess::workspaceWrite, 1, "", true, "accept"},
                    ApprovalCase{"writeDeclined", DevelopmentAccess::workspaceWrite, 0, "", true, "decline"},
                    ApprovalCase{"writeCallbackThrows", DevelopmentAccess::workspaceWrite, 2, "", true, "decline"},
                    ApprovalCase{"writeCommandKind", DevelopmentAccess::workspaceWrite, 1, R"(,"kind":"command")", true,
                                 "accept"},
                    ApprovalCase{"writeOtherTurn", DevelopmentAccess::workspaceWrite, 1, R"(,"turnId":"turn-9")", false,
                                 "decline"},
                    ApprovalCase{"writeOtherKind", DevelopmentAccess::workspaceWrite, 1, R"(,"kind":"network")", false,
                                 "decline"},
                    ApprovalCase{"writeOtherThread", DevelopmentAccess::workspaceWrite, 1, R"(,"threadId":"thread-9")", false,
                                 "decline"},
                    ApprovalCase{"readOnly", DevelopmentAccess::readOnly, 1, "", false, "decline"},
                    ApprovalCase{"fullAccess", DevelopmentAccess::fullAccess, 1, "", false, "decline"}),
    [](const testing::TestParamInfo<ApprovalCase>& info) { return std::string(info.param.name); });

TEST(AppServerApprovalsAtTheEnd, AQuestionStillOpenWhenTheTurnEndsGetsNoAnswer) {
  AppServerHarness h;
  Asked asked;
  h.approveCommand = [&asked](QString, std::optional<QString>, std::optional<QString>, SharedFuture<void> turnEnded) {
    return approveOnceTheTurnEnds(&asked, std::move(turnEnded));
  };
  h.scenario(R"({"steps":[{"approval":{"command":"make"}},{"complete":"completed"}]})");

  EXPECT_EQ(failureWithDetail(converse(&h)), "<no failure>");
  EXPECT_EQ(asked.count, 1);
  for (const Json& message : h.received()) EXPECT_NE(message.value("id", Json()), Json("approval-1"));
  EXPECT_TRUE(stdinClosed(h.agents.codexFolder()));
}

}  // namespace
}  // namespace vorlix::test
