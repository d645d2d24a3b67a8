#include <gtest/gtest.h>

#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/support/standin/agentic_routes.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::waitUntil;
namespace drive = test::drive;

const QString kTurns = QStringLiteral("/api/chat/rooms/{room}/threads/{thread}/turns");

// A new chat in the demo account's "Agent Lab", whose conversations go to the agentic rooms.
class AgenticSendTest : public test::ChatPageTest {
 protected:
  void SetUp() override {
    test::ChatPageTest::SetUp();
    if (HasFatalFailure()) return;
    ChatSendShortcut::instance().resetForTesting(&shortcutStore);
    labId = test::seedAgentLab(env.platform.state(), env.demo->id);
    agentic().timing = test::StandInAgenticTiming{0, 0, 0, 0};
    test::await(env.session->loadProfile());
    test::await(env.session->switchOrg(labId));
    ASSERT_EQ(env.session->currentOrgId(), labId);
    ASSERT_TRUE(waitUntil([this] { return reported->remoteLoaded(); }));
    page = openPage();
    ASSERT_TRUE(waitUntil([this] { return page->modelsRequested() && !page->isLoadingModels(); }));
    ASSERT_TRUE(page->configuration() && page->configuration()->isAgentic);
  }
  test::StandInAgenticData& agentic() { return env.platform.state().feature<test::StandInAgenticData>(); }
  // Clicks into the composer, types the text (if any) and presses Enter.
  void typeAndSend(const QString& text, drive::Where where = drive::Where::current()) {
    drive::clickAndType(page->composer()->composer(), text, where);
    drive::key(Qt::Key_Return, {}, where);
  }
  bool idle() { return waitUntil([this] { return !page->isSending(); }, 10000); }
  // The "clientOperationId" of every turn posted, in order.
  QStringList turnOperationIds() {
    QStringList ids;
    for (const test::StandInRequest& r : env.platform.server().requests()) {
      if (r.method == "POST" && r.path.endsWith(QLatin1String("/turns"))) {
        auto it = r.json.find("clientOperationId");
        ids << (it != r.json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString());
      }
    }
    return ids;
  }

  MemoryPreferences shortcutStore;
  QString labId;
  ChatPage* page = nullptr;
};

TEST_F(AgenticSendTest, ThePendingEventMakesTheAgenticIdThePages) {
  typeAndSend(QStringLiteral("Hello lab"));
  ASSERT_TRUE(waitUntil([this] { return page->isSending(); }));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(page->sessionId());
  EXPECT_TRUE(page->sessionId()->startsWith(QLatin1String("agentic:")));
  EXPECT_GE(calls.conversationChanged, 2);  // the adopted id, the sealed model, the reply
  ASSERT_EQ(page->messages().size(), 2);
  EXPECT_FALSE(page->messages()[1].error);
  EXPECT_FALSE(page->messages()[1].content.isEmpty());
  EXPECT_TRUE(page->configuration()->isModelSealed);
  EXPECT_FALSE(page->isModelPickerEnabled());
}

TEST_F(AgenticSendTest, ResendingAfterARefusedTurnReusesItsOperationAndReplacesThePair) {
  env.platform.server().injectFault("POST", kTurns, StandInFault::httpError(500, {{"error", "turn_failed"}, {"message", "Turn failed"}}, 1));
  typeAndSend(QStringLiteral("Research the market"));
  ASSERT_TRUE(waitUntil([this] { return page->messages().size() == 2 && page->messages()[1].error.has_value(); }, 10000));
  ASSERT_TRUE(idle());
  EXPECT_EQ(page->messages()[1].error, QStringLiteral("Turn failed"));
  const std::optional<QString> operation = page->pendingClientOperationId();
  ASSERT_TRUE(operation);
  EXPECT_TRUE(operation->startsWith(QLatin1String("app-turn:request-")));
  EXPECT_EQ(page->composer()->composer()->toPlainText(), QStringLiteral("Research the market"));

  typeAndSend(QString());
  ASSERT_TRUE(waitUntil([this] { return page->isSending(); }));
  ASSERT_TRUE(idle());
  ASSERT_EQ(page->messages().size(), 2);
  EXPECT_EQ(page->messages()[0].content, QStringLiteral("Research the market"));
  EXPECT_FALSE(page->messages()[1].error);
  EXPECT_EQ(turnOperationIds(), (QStringList{*operation, *operation}));
}

TEST_F(AgenticSendTest, ResendingAfterAnAcceptedRunFailedAppendsANewPair) {
  agentic().timing = test::StandInAgenticTiming{0, 60000, 0, 0};
  typeAndSend(QStringLiteral("Summarise the quarter"));
  test::StandInAgenticRun* run = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    run = nullptr;
    for (auto& [id, candidate] : agentic().organization(labId).runs) {
      if (!candidate.isTerminal() && candidate.status != QLatin1String("queued")) run = &candidate;
    }
    return run && page->messages().size() == 2;
  }));
  run->plan.clear();
  run->plan.push_back({0, QStringLiteral("failed"), {{"safeError", {{"message", "The agent stopped"}}}}});
  agentic().publishNext(labId, run->runId);
  ASSERT_TRUE(waitUntil([this] { return !page->isSending() && page->messages().size() == 2 && page->messages()[1].error; }, 10000));
  EXPECT_FALSE(page->pendingClientOperationId());

  agentic().timing = test::StandInAgenticTiming{0, 0, 0, 0};
  typeAndSend(QString());
  ASSERT_TRUE(waitUntil([this] { return page->messages().size() == 4; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(page->messages()[2].content, QStringLiteral("Summarise the quarter"));
  EXPECT_FALSE(page->messages()[3].error);
  const QStringList operations = turnOperationIds();
  ASSERT_EQ(operations.size(), 2);
  EXPECT_NE(operations[0], operations[1]);
}

}  // namespace
}  // namespace vorlix
