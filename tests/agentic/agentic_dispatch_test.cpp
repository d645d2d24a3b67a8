// Which back end serves a conversation: the agentic one for agentic ids, and for a new
// conversation while the access check says enabled.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "tests/agentic/agentic_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;

class AgenticDispatchTest : public test::AgenticTest {
 protected:
  // Matches on the start of the path and ignores the method, so a single call covers a whole
  // family of endpoints.
  int requestsTo(const char* prefix) {
    int n = 0;
    for (const test::StandInRequest& r : server().requests()) n += r.path.startsWith(prefix) ? 1 : 0;
    return n;
  }
};

TEST_F(AgenticDispatchTest, ConfigurationFollowsTheIdAndTheAccessCheck) {
  // No id, agentic access: the agentic models of a conversation without a room.
  ChatConfiguration configuration = test::await(service->loadConfiguration(std::nullopt));
  EXPECT_TRUE(configuration.isAgentic);
  EXPECT_EQ(configuration.selectedModelId, "vorlix-auto-free");
  EXPECT_EQ(server().countOf("GET", "/api/chat/agentic-access"), 1);
  EXPECT_EQ(server().countOf("GET", "/api/models"), 0);

  // An agentic id: its room, without asking for access.
  const test::StandInAgenticRoom& room = addRoom("gpt-4o-mini");
  configuration = test::await(service->loadConfiguration(idOf(room)));
  EXPECT_TRUE(configuration.isAgentic);
  EXPECT_EQ(configuration.selectedModelId, "gpt-4o-mini");
  EXPECT_EQ(server().countOf("GET", "/api/chat/rooms/" + room.roomId), 1);

  // A "native-" id and a legacy id: the legacy models.
  for (const char* id : {"native-123", "legacy-session"}) {
    configuration = test::await(service->loadConfiguration(QString::fromLatin1(id)));
    EXPECT_FALSE(configuration.isAgentic) << id;
  }
  // Still the single check made for the conversation without an id: the agentic id and the two
  // legacy ids were decided from the id alone.
  EXPECT_EQ(server().countOf("GET", "/api/chat/agentic-access"), 1);

  // Without access, a new conversation is a legacy one.
  env.chat().organization(labId).agenticEnabled = false;
  // A second service is asked, so the answer cannot come from anything the first one learned while
  // access was still on.
  auto other = makeService();
  EXPECT_FALSE(test::await(other->loadConfiguration(std::nullopt)).isAgentic);
}

TEST_F(AgenticDispatchTest, MessagesOfAnAgenticIdComeFromItsThread) {
  const test::StandInAgenticRoom& room = addRoom();
  agentic().addTurn(env.platform.state(), labId, room.roomId, "Question", true, "Answer");
  const QList<ChatMessage> messages = test::await(service->loadMessages(idOf(room)));
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[0].content, "Question");
  EXPECT_EQ(messages[1].content, "Answer");
  EXPECT_EQ(requestsTo("/api/assistant/"), 0);
}

TEST_F(AgenticDispatchTest, AgenticSendsRefuseAttachmentsAndRegenerationBeforeAnyRequest) {
  const test::StandInAgenticRoom& room = addRoom();
  ChatSendRequest withAttachment;
  // The flag alone makes this send agentic, since a "native-" id does not. The second request
  // takes the other way in, through its id.
  withAttachment.agentic = true;
  withAttachment.sessionId = "native-1";
  withAttachment.content = "Look";
  withAttachment.attachments.append(
      ChatRequestAttachment::fromBytes("abc", "a1", ChatRequestAttachmentKind::file, "text/plain", "a.txt"));
  ChatSendRequest regenerate;
  regenerate.sessionId = idOf(room);  // agentic by its id alone
  regenerate.content = "Again";
  regenerate.regenerateMessageId = QStringLiteral("run-1");
  // Signing in has already produced requests; dropping them lets the final check cover just the
  // two refused sends.
  server().clearRequests();
  for (ChatSendRequest request : {withAttachment, regenerate}) {
    const Drained<ChatStreamEvent> events = drain(service->sendMessageStream(request));
    EXPECT_EQ(events.failure(), "agentic_chat_unsupported_request");
    // The refusal comes before the first event, so not even a pending one is yielded.
    EXPECT_TRUE(events.values.empty());
  }
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(AgenticDispatchTest, AnAgenticSendWithoutAnOperationIdGetsANewOne) {
  ChatSendRequest request;
  request.agentic = true;
  request.sessionId = "native-77";
  request.content = "Hello";
  request.isNewSession = true;
  const Drained<ChatStreamEvent> events = drain(service->sendMessageStream(request));
  ASSERT_TRUE(events.failure().isEmpty()) << events.failure().toStdString();
  EXPECT_EQ(events.values.front().type, ChatStreamEventType::pending);
  EXPECT_EQ(events.values.back().type, ChatStreamEventType::done);
  const test::StandInRequest* turn = nullptr;
  for (const test::StandInRequest& r : server().requests()) {
    if (r.method == "POST" && r.path.endsWith("/turns")) turn = &r;
  }
  ASSERT_NE(turn, nullptr);
  const QString operationId = QString::fromStdString(turn->json["clientOperationId"].get<std::string>());
  // The shape of a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                  .match(operationId)
                  .hasMatch())
      << operationId.toStdString();
  EXPECT_EQ(requestsTo("/api/assistant/"), 0);
}

}  // namespace
}  // namespace vorlix
