#include <QFileInfo>

#include <gtest/gtest.h>

#include <signal.h>

#include "tests/appserver/appserver_fixture.h"

namespace vorlix::test {
namespace {

TEST(AppServerSteering, MessagesJoinTheTurnStagedUnderUpdateFolders) {
  AppServerHarness h;
  h.scenario(R"({"steerAnswers":["accept","refuse"],"steps":[{"awaitSteers":2},{"complete":"completed"}]})");
  writeText(h.sandbox.root() + "/picked/shot.png", "png");
  writeText(h.sandbox.root() + "/picked/notes.txt", "notes");
  const DevelopmentAttachment image{h.sandbox.root() + "/picked/shot.png", "shot.png",
                                    DevelopmentAttachmentKind::image, std::nullopt};
  const DevelopmentAttachment file{h.sandbox.root() + "/picked/notes.txt", "notes.txt",
                                   DevelopmentAttachmentKind::file, std::nullopt};

  auto outcome = start(converse(&h));
  ASSERT_TRUE(waitUntil([&] { return !h.steerings.isEmpty(); }, 20000));
  ASSERT_TRUE(h.steerings[0].has_value());
  const DevelopmentSteering steering = *h.steerings[0];
  EXPECT_TRUE(await(steering("first", {image}), 20000));
  EXPECT_FALSE(await(steering("second", {file}), 20000));
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 20000));
  EXPECT_FALSE(outcome->error);

  // Steering ends with the turn: none is handed out, and a late message stages nothing.
  ASSERT_EQ(h.steerings.size(), 2);
  EXPECT_FALSE(h.steerings[1].has_value());
  EXPECT_FALSE(await(steering("late", {image}), 20000));
  EXPECT_FALSE(QFileInfo::exists(h.scratch + "/update-2"));

  const QString stagedImage = h.scratch + "/update-0/attachments/0/shot.png";
  const QString stagedFile = h.scratch + "/update-1/attachments/0/notes.txt";
  EXPECT_TRUE(QFileInfo(stagedImage).isFile());
  EXPECT_TRUE(QFileInfo(stagedFile).isFile());
  const QString first = developmentAttachmentContext({{stagedImage, "shot.png", DevelopmentAttachmentKind::image, std::nullopt}}) + "first";
  const QString second = developmentAttachmentContext({{stagedFile, "notes.txt", DevelopmentAttachmentKind::file, std::nullopt}}) + "second";
  QStringList steers;
  for (const QString& text : h.receivedText()) {
    if (text.contains("\"turn/steer\"")) steers << text;
  }
  EXPECT_EQ(steers, (QStringList{
                        R"({"id":3,"method":"turn/steer","params":{"threadId":"thread-1","expectedTurnId":"turn-1","input":[{"type":"text","text":)" +
                            encodeJson(jsonString(first)) + R"(,"text_elements":[]},{"type":"localImage","path":")" +
                            stagedImage + R"("}]}})",
                        R"({"id":4,"method":"turn/steer","params":{"threadId":"thread-1","expectedTurnId":"turn-1","input":[{"type":"text","text":)" +
                            encodeJson(jsonString(second)) + R"(,"text_elements":[]}]}})"}));
}

TEST(AppServerSteering, AFailedStagingAnswersFalse) {
  AppServerHarness h;
  h.scenario(R"({"steps":[{"awaitSteers":1},{"complete":"completed"}]})");
  auto outcome = start(converse(&h));
  ASSERT_TRUE(waitUntil([&] { return !h.steerings.isEmpty(); }, 20000));
  const DevelopmentSteering steering = *h.steerings[0];
  const DevelopmentAttachment missing{h.sandbox.root() + "/nothing-here.txt", "nothing-here.txt",
                                      DevelopmentAttachmentKind::file, std::nullopt};
  EXPECT_FALSE(await(steering("look", {missing}), 20000));
  EXPECT_TRUE(await(steering("plain", {}), 20000));
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 20000));
  EXPECT_FALSE(outcome->error);
}

struct FailureCase {
  const char* name;
  const char* scenario;
  int requestTimeoutMs;
  const char* failure;
  const char* lastMethod;  // the last request the agent received
};

class AppServerFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(AppServerFailures, FailAfterTheShutdown) {
  const FailureCase& c = GetParam();
  AppServerHarness h;
  h.requestTimeoutMs = c.requestTimeoutMs;
  h.scenario(c.scenario);
  // A request cut short by the exit fails long before its time-out would.
  EXPECT_EQ(failureWithDetail(converse(&h), 20000), c.failure);
  QString last;
  for (const Json& message : h.received()) {
    if (message.contains("id")) last = jsonToQString(message.value("method", Json()));
  }
  EXPECT_EQ(last, c.lastMethod);
  EXPECT_FALSE(groupAlive(h.group));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppServerFailures,
    testing::Values(
        FailureCase{"exitDuringThreadStart", R"({"exitOn":"thread/start","exitCode":0})", 600000,
                    "The Codex app-server stopped responding.", "thread/start"},
        FailureCase{"exitDuringTurnStart", R"({"exitOn":"turn/start","exitCode":1})", 600000,
                    "The Codex app-server stopped responding.", "turn/start"},
        FailureCase{"threadWithoutTextId", R"({"threadResult":{"thread":{"id":7}}})", 600000,
                    "The Codex app-server stopped responding.", "thread/start"},
        FailureCase{"turnWithoutTurn", R"({"turnResult":{"turnId":"turn-1"}})", 600000,
                    "The Codex app-server stopped responding.", "turn/start"},
        FailureCase{"errorResponse", R"({"errors":{"turn/start":{"code":-32602,"message":"bad input"}}})", 600000,
                    "Codex could not accept the request. | {code: -32602, message: bad input}", "turn/start"},
        FailureCase{"resultNotAnObject", R"({"errors":{"initialize":"nope"}})", 600000,
                    "Codex could not accept the request. | nope", "initialize"},
        FailureCase{"noAnswerInTime", R"({"silentOn":["thread/start"]})", 300,
                    "The Codex app-server stopped responding.", "thread/start"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(AppServerShutdown, AChildThatIgnoresTheClosedInputIsStoppedWithItsGroup) {
  AppServerHarness h;
  h.shutdownWaitMs = 200;
  h.scenario(R"({"ignoreClose":true,"steps":[{"grandchild":true},{"complete":"completed"}]})");
  EXPECT_EQ(failureWithDetail(converse(&h)), "<no failure>");
  EXPECT_TRUE(h.events.completed());
  EXPECT_TRUE(stdinClosed(h.agents.codexFolder()));
  const qint64 grandchild = readText(h.agents.codexFolder() + "/grandchild.pid").toLongLong();
  EXPECT_GT(grandchild, 0);
  EXPECT_FALSE(groupAlive(h.group));
}

TEST(AppServerShutdown, CancellingTheRunStopsTheChild) {
  AppServerHarness h;
  h.scenario(R"({"ignoreClose":true,"steps":[{"awaitSteers":1}]})");
  auto outcome = start(converse(&h));
  ASSERT_TRUE(waitUntil([&] { return !h.steerings.isEmpty(); }, 20000));
  h.cancellation.cancel();
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }, 20000));
  ASSERT_TRUE(outcome->error);
  EXPECT_THROW(std::rethrow_exception(outcome->error), DevelopmentRunInterrupted);
  EXPECT_FALSE(h.steerings.last().has_value());
  EXPECT_FALSE(groupAlive(h.group));
}

struct OutcomeCase {
  const char* name;
  const char* scenario;
  const char* failure;
  QStringList replies;
};

class AppServerOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(AppServerOutcome, OnlyACompletedTurnSucceeds) {
  const OutcomeCase& c = GetParam();
  DevSandbox sandbox;
  AgentRun run(sandbox);
  run.task.agent = run.agents.codexAgent();
  run.task.agent.appServer = true;
  FakeAgents::writeScenario(run.agents.codexFolder(), parseJson(QByteArray("{\"appServer\":") + c.scenario + "}"));
  EXPECT_EQ(runFailure(runDevelopmentAgent(run.task)), c.failure);
  EXPECT_EQ(run.replies, c.replies);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppServerOutcome,
    testing::Values(
        OutcomeCase{"completedThoughExitCode3",
                    R"({"exitCode":3,"steps":[{"notify":"item/completed","params":{"item":{"type":"agentMessage","text":"all done"}}},{"complete":"completed"}]})",
                    "<no failure>", {"all done"}},
        OutcomeCase{"failedTurn", R"({"steps":[{"complete":"failed","error":{"message":"quota"}}]})",
                    "Codex did not complete the task. See the run log for details.", {}},
        OutcomeCase{"interruptedTurn", R"({"steps":[{"complete":"interrupted"}]})",
                    "Codex did not complete the task. See the run log for details.", {}},
        OutcomeCase{"exitDuringTheTurn",
                    R"({"steps":[{"notify":"item/completed","params":{"item":{"type":"agentMessage","text":"half"}}},{"exit":0}]})",
                    "Codex did not complete the task. See the run log for details.", {}}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlix::test
