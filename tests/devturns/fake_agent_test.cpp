// The whole road with the coding-agent runner itself: a request typed in the composer runs the
// fake Codex agent in a snapshot, its rows and reply show under the message, and the review it
// leaves is applied to the project.

#include <QFileInfo>

#include "tests/devagent/devagent_fixture.h"
#include "tests/devturns/devturns_fixture.h"

namespace vorlix {
namespace {

class DevFakeAgentTest : public test::DevTurnsFixture {};

TEST_F(DevFakeAgentTest, ARequestRunsTheFakeCodexAndItsReviewIsApplied) {
  test::FakeAgents agents(folders.path() + QStringLiteral("/agents"));
  test::FakeAgents::writeScenario(agents.codexFolder(), parseJson(R"({"steps":[
      {"write":"readme.txt","content":"hello\nworld\n"},
      {"stdout":{"type":"item.completed","item":{"type":"file_change","changes":[{"path":"readme.txt","kind":"update"}]}}},
      {"stdout":{"type":"item.completed","item":{"type":"agent_message","text":"Added a line."}}},
      {"stdout":{"type":"turn.completed"}}],"exitCode":0})"));
  catalogue = agents.codexAgent();
  runAgent = nullptr;  // the real runner
  const QString project = openWithProject(QStringLiteral("fake-codex"));
  writeFile(project + QStringLiteral("/readme.txt"), "hello\n");
  const ProjectWorkspacePtr c = chat();
  send(QStringLiteral("add a line"));
  ASSERT_TRUE(test::waitUntil([&] { return !c->turns.empty() && idle(c); }, 60000));
  EXPECT_EQ(c->error.value_or(QString()), QString());
  ASSERT_EQ(c->turns.size(), 1u);
  const DevelopmentTurnPtr turn = c->turns[0];
  EXPECT_EQ(turn->reply, QStringLiteral("Added a line."));
  EXPECT_EQ(turn->gatewayModel.value_or(QString()), QStringLiteral("GPT Test"));
  ASSERT_EQ(turn->activity.size(), 1u);
  EXPECT_EQ(turn->activity.begin()->second.title, QStringLiteral("readme.txt"));
  const QList<Json> calls = test::FakeAgents::calls(agents.codexFolder());
  ASSERT_EQ(calls.size(), 1);
  EXPECT_TRUE(jsonToQString(calls[0].at("stdin")).contains(QStringLiteral("add a line")));

  test::pumpEvents(20);
  auto* reply = page->view()->messageList()->findChild<QLabel*>(QStringLiteral("ai-development-reply"));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->text(), QStringLiteral("Added a line."));
  DevelopmentReviewCard* card = page->view()->reviewCard();
  ASSERT_TRUE(card->isVisible());
  EXPECT_EQ(card->header()->text(), QStringLiteral("1 changed file  +1  \u22120"));
  test::drive::click(card->applyButton());
  test::drive::click(shownButton("ai-development-apply-yes"));
  ASSERT_TRUE(test::waitUntil([&] { return c->notice.has_value() && idle(c); }, 20000));
  EXPECT_EQ(*c->notice, QStringLiteral("Changes applied to the project."));
  EXPECT_EQ(readFile(project + QStringLiteral("/readme.txt")), QByteArray("hello\nworld\n"));
}

TEST_F(DevFakeAgentTest, ClosingThePageStopsARunningAgent) {
  test::FakeAgents agents(folders.path() + QStringLiteral("/agents"));
  test::FakeAgents::writeScenario(agents.codexFolder(), parseJson(R"({"steps":[{"hang":true}]})"));
  catalogue = agents.codexAgent();
  runAgent = nullptr;
  openWithProject(QStringLiteral("closing"));
  const ProjectWorkspacePtr c = chat();
  send(QStringLiteral("never ends"));
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(agents.codexFolder() + QStringLiteral("/grandchild.pid")); }, 30000));
  ASSERT_EQ(c->turns.size(), 1u);
  const DevelopmentTurnPtr turn = c->turns[0];
  EXPECT_FALSE(turn->done);
  window.reset();  // the page goes with its window
  page = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return turn->done; }, 20000));
  EXPECT_TRUE(turn->interrupted);
  EXPECT_TRUE(test::waitUntil([&] { return !c->cancellation; }, 20000));
}

}  // namespace
}  // namespace vorlix
