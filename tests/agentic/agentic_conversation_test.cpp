// An agentic conversation through the chat service: its configuration, its history, the live
// follow of unfinished runs and sending a message.

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "tests/agentic/agentic_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;

// Keeps the order of the list, so one comparison against it checks which models are offered and
// also where each stands.
QStringList modelIds(const ChatConfiguration& configuration) {
  QStringList ids;
  for (const ChatModelInfo& m : configuration.models) ids.append(m.id);
  return ids;
}

// Two forms of a room's identity are in use. ids() gives the room and thread pair that
// loadAgenticConfiguration() takes, while idOf() gives the single conversation id that
// watchMessages() and sendAgenticMessage() take. Passing "native-..." in place of idOf() means a
// conversation that is not yet a room.
class AgenticConversationTest : public test::AgenticTest {
 protected:
  // "METHOD path" of every agentic request, in arrival order.
  QStringList agenticRequests() {
    QStringList out;
    for (const test::StandInRequest& r : server().requests()) {
      // Requests outside /api/chat/ are dropped, so a check that this list is empty says nothing
      // about other traffic.
      if (!r.path.startsWith("/api/chat/")) continue;
      QString line = QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
      // Of the query, just "after" is kept, because it shows where the reading of a run's events
      // starts. Other parameters, such as the "limit" of the history pages, have to be checked on
      // the request itself.
      if (r.hasQuery("after")) line += "?after=" + r.queryValue("after");
      out.append(line);
    }
    return out;
  }
  std::pair<QString, QString> ids(const test::StandInAgenticRoom& room) { return {room.roomId, room.threadId}; }
};

// --- configuration ----------------------------------------------------------------------------

TEST_F(AgenticConversationTest, WithoutARoomTheDefaultProfileOfZedereServesWithAutoFreeFirst) {
  const ChatConfiguration configuration = test::await(service->loadAgenticConfiguration(std::nullopt));
  EXPECT_EQ(modelIds(configuration), QStringList({"vorlix-auto-free", "anthropic/claude-sonnet-4-5", "gpt-4o-mini"}));
  EXPECT_TRUE(configuration.models[0].isDefault);
  EXPECT_FALSE(configuration.models[1].isDefault);
  EXPECT_EQ(configuration.models[0].label, "Auto (Free)");
  EXPECT_EQ(configuration.models[2].label, "GPT-4o mini");
  EXPECT_EQ(configuration.models[2].modelType, "chat");
  EXPECT_TRUE(configuration.isAgentic);
  EXPECT_EQ(configuration.selectedModelId, "vorlix-auto-free");
  EXPECT_FALSE(configuration.isModelSealed);
  EXPECT_FALSE(configuration.isTeamRoom);
  // The whole list is compared: with no room given, the catalog is the one agentic request, and no
  // room is read. Nothing is cleared beforehand, so an agentic request left over from the
  // fixture's setup would fail this too.
  EXPECT_EQ(agenticRequests(), QStringList({"GET /api/chat/agent-activation-catalog"}));
}

TEST_F(AgenticConversationTest, ATeamRoomHasNoModelsAndAsksForNoCatalog) {
  test::StandInAgenticRoom& room = addRoom();
  room.shape = "team";
  const ChatConfiguration configuration = test::await(service->loadAgenticConfiguration(ids(room)));
  EXPECT_TRUE(configuration.models.isEmpty());
  EXPECT_TRUE(configuration.isAgentic);
  // A team room loads with no models and no selection. That differs from an ordinary conversation,
  // where an empty model list is the failure "model_list_failed".
  EXPECT_EQ(configuration.selectedModelId, std::nullopt);
  EXPECT_TRUE(configuration.isModelSealed);
  EXPECT_TRUE(configuration.isTeamRoom);
  EXPECT_EQ(server().countOf("GET", "/api/chat/agent-activation-catalog"), 0);
}

TEST_F(AgenticConversationTest, ARoomsSessionModelIsSelectedAndAMissingOneComesFirstUnavailable) {
  test::StandInAgenticRoom& room = addRoom("gpt-4o-mini");
  room.sessionModel->sealed = true;
  ChatConfiguration configuration = test::await(service->loadAgenticConfiguration(ids(room)));
  EXPECT_EQ(modelIds(configuration), QStringList({"vorlix-auto-free", "anthropic/claude-sonnet-4-5", "gpt-4o-mini"}));
  EXPECT_EQ(configuration.selectedModelId, "gpt-4o-mini");
  EXPECT_TRUE(configuration.isModelSealed);

  // This id is not in the catalog. The service has to put it in front as an extra entry, with the
  // label taken from the session model, so the three catalog models move from indexes 0-2 to 1-3.
  // The default flag stays with vorlix-auto-free, now at index 1, although the selection is the
  // retired model.
  room.sessionModel = test::StandInSessionModel{"retired-model", "Retired One", false, 3};
  configuration = test::await(service->loadAgenticConfiguration(ids(room)));
  EXPECT_EQ(modelIds(configuration),
            QStringList({"retired-model", "vorlix-auto-free", "anthropic/claude-sonnet-4-5", "gpt-4o-mini"}));
  EXPECT_TRUE(configuration.models[0].unavailable);
  EXPECT_EQ(configuration.models[0].label, "Retired One");
  EXPECT_FALSE(configuration.models[0].isDefault);
  EXPECT_TRUE(configuration.models[1].isDefault);
  EXPECT_EQ(configuration.selectedModelId, "retired-model");
}

TEST_F(AgenticConversationTest, TheRosterAgentsBindingChoosesTheProfile) {
  // The ids are laid out so that a wrong choice shows. For "writer" the default profile w2 stands
  // second, so taking the first one would give w-first instead of w-default. The profile w-made is
  // found just under creationProfiles, and it names vorlix-auto-free second, while the first case
  // expects it in front.
  const char* catalog = R"({"executionAgents":[
    {"id":"zedere","profiles":[{"id":"z1","isDefault":true,"logicalModels":[{"id":"z-model"}]}]},
    {"id":"writer","profiles":[{"id":"w1","logicalModels":[{"id":"w-first"}]},
                               {"id":"w2","isDefault":true,"logicalModels":[{"id":"w-default"}]}],
     "creationProfiles":[{"id":"w-made","logicalModels":[{"id":"w-made-model"},{"id":"vorlix-auto-free"}]}]}]})";
  // The room JSON leaves out roomId and activeThreadId; the loop fills them in, so each case holds
  // nothing but the roster and creator that decide the profile.
  struct Case {
    const char* name;
    const char* room;
    QStringList models;  // empty: no model at all
  };
  // Two steps are covered: finding the agent, by isDefaultAgent or by an agentId equal to
  // creatorAgentId, and then finding its profile. In the second case "ag" matches the creator,
  // "gone" matches none of w1, w2 and w-made, and the default w2 gives w-default. With scope
  // "platform" the same "gone" gives nothing. The last case names an existing profile, z1, but
  // nothing marks its agent as the default.
  const std::vector<Case> cases = {
      {"the bound creation profile",
       R"({"roster":[{"kind":"agent","isDefaultAgent":true,"agent":{"binding":{"executionAgent":{"id":"writer"},
           "profile":{"versionId":"w-made"}}}}]})",
       {"vorlix-auto-free", "w-made-model"}},
      {"an unknown profile of the creator's agent falls back to the default one",
       R"({"creatorAgentId":"ag","roster":[{"kind":"agent","agent":{"agentId":"ag","binding":{
           "executionAgent":{"id":"writer"},"profile":{"versionId":"gone"}}}}]})",
       {"w-default"}},
      {"a creator-scoped agent falls back to the default profile too",
       R"({"roster":[{"kind":"agent","isDefaultAgent":true,"agent":{"availabilityScope":"creator","binding":{
           "executionAgent":{"id":"writer"},"profile":{"versionId":"gone"}}}}]})",
       {"w-default"}},
      {"any other unknown profile gives nothing", R"({"roster":[{"kind":"agent","isDefaultAgent":true,"agent":{
           "availabilityScope":"platform","binding":{"executionAgent":{"id":"writer"},"profile":{"versionId":"gone"}}}}]})",
       {}},
      {"a room without a default agent gives nothing", R"({"roster":[{"kind":"agent","agent":{"binding":{
           "executionAgent":{"id":"zedere"},"profile":{"versionId":"z1"}}}}]})",
       {}},
  };
  server().reply("GET", "/api/chat/agent-activation-catalog", StandInReply::json(StandInJson::parse(catalog)));
  for (const Case& c : cases) {
    // Adds the case's name to each failure message in this pass, since all cases share the same
    // lines of checks.
    SCOPED_TRACE(c.name);
    StandInJson room = StandInJson::parse(c.room);
    // These must equal the pair passed to loadAgenticConfiguration() below, so that the answer
    // describes the room and thread asked for.
    room["roomId"] = "r";
    room["activeThreadId"] = "t";
    server().reply("GET", "/api/chat/rooms/{room}", StandInReply::json(room));
    // An empty expectation means the load fails as a whole rather than returning an empty
    // configuration. The rest of the pass is skipped because await() would throw on that failure
    // and front() needs at least one model.
    if (c.models.isEmpty()) {
      EXPECT_EQ(failureOf(service->loadAgenticConfiguration(std::make_pair(QString("r"), QString("t")))),
                "model_list_failed");
      continue;
    }
    const ChatConfiguration configuration =
        test::await(service->loadAgenticConfiguration(std::make_pair(QString("r"), QString("t"))));
    EXPECT_EQ(modelIds(configuration), c.models);
    EXPECT_EQ(configuration.selectedModelId, c.models.front());
  }
}

TEST_F(AgenticConversationTest, NoModelsAtAllFailsTheConfiguration) {
  // The agent and its profile are there and just the model list is empty, so the error comes from
  // having nothing to offer and not from a missing catalog.
  lab().catalog = StandInJson::parse(R"({"executionAgents":[{"id":"zedere","profiles":[{"id":"p","logicalModels":[]}]}]})");
  EXPECT_EQ(failureOf(service->loadAgenticConfiguration(std::nullopt)), "model_list_failed");
}

// --- history ----------------------------------------------------------------------------------

TEST_F(AgenticConversationTest, HistoryPagesTheThreadAndListsEverythingOldestFirst) {
  test::StandInAgenticRoom& room = addRoom();
  // The earlier messages start a day before the server's clock and span 150 seconds, so they all
  // come before the turns added below, which fall at about the present. One second apart is enough
  // to keep them distinct, as Qt::ISODate writes whole seconds.
  const QDateTime start = env.platform.state().now().addDays(-1);
  for (int i = 0; i < 150; ++i) {
    room.messages.push_back({{"id", "old-" + std::to_string(i)},
                             {"role", i % 2 ? "assistant" : "user"},
                             {"content", "earlier " + std::to_string(i)},
                             {"created_at", start.addSecs(i).toString(Qt::ISODate).toStdString()}});
  }
  // Each turn also leaves a mirrored copy of its question and answer among the thread's messages,
  // so the same text reaches the service by two ways: through the turns and through the message
  // pages.
  agentic().addTurn(env.platform.state(), labId, room.roomId, "First question", true, "First answer");
  agentic().addTurn(env.platform.state(), labId, room.roomId, "Second question", true, "Second answer");

  const QList<ChatMessage> history = test::await(service->loadAgenticMessages(room.roomId, room.threadId));
  // 150 earlier messages plus two turns of a question and an answer each make 154. If the mirrored
  // copies were not dropped, the four of them would be listed twice and the size would be 158.
  ASSERT_EQ(history.size(), 154);
  EXPECT_EQ(history[0].id, "old-0");
  EXPECT_EQ(history[149].id, "old-149");
  EXPECT_EQ(history[150].content, "First question");
  EXPECT_EQ(history[150].role, ChatMessageRole::user);
  EXPECT_EQ(history[151].content, "First answer");
  EXPECT_FALSE(history[151].isStreaming);
  EXPECT_EQ(history[152].content, "Second question");
  EXPECT_EQ(history[153].content, "Second answer");
  // Equal times are allowed, so this checks that the order never goes backwards, not that each
  // message has a time of its own.
  for (qsizetype i = 1; i < history.size(); ++i) EXPECT_LE(history[i - 1].createdAt, history[i].createdAt) << i;

  const auto pages = server().requestsTo(
      "GET", "/api/chat/groups/" + room.roomId + "/threads/" + room.threadId + "/messages");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].queryValue("limit"), "100");
  EXPECT_FALSE(pages[0].hasQuery("before"));
  // The first page holds the newest 100 of the 154 stored messages, indexes 54 to 153, so its
  // cursor is c54. The second page then asks for the 54 before it and ends the paging.
  EXPECT_EQ(pages[1].queryValue("before"), "c54");  // 150 earlier + 4 mirrored turn messages
}

TEST_F(AgenticConversationTest, PagesThatRepeatACursorStopPaging) {
  const test::StandInAgenticRoom& room = addRoom();
  const QString path = "/api/chat/groups/{room}/threads/{thread}/messages";
  // Both pages claim that more follows and give the same cursor "A". Following it again would ask
  // for the same page without end, so a cursor already used has to stop the loop even though
  // has_more_before is true. Message "x" carries the agenticChat mark of a mirrored copy and must
  // not be listed.
  server().replySequence("GET", path,
                         {StandInReply::json(StandInJson::parse(R"({"messages":[
                              {"id":"b","content":"second","created_at":"2026-01-02T00:00:00Z"}],
                              "messages_page":{"has_more_before":true,"before_cursor":"A"}})")),
                          StandInReply::json(StandInJson::parse(R"({"messages":[
                              {"id":"a","content":"first","created_at":"2026-01-01T00:00:00Z"},
                              {"id":"x","content":"mirror","created_at":"2026-01-01T00:00:00Z","metadata":{"agenticChat":true}}],
                              "messages_page":{"has_more_before":true,"before_cursor":"A"}})"))});
  const QList<ChatMessage> history = test::await(service->loadAgenticMessages(room.roomId, room.threadId));
  QStringList seen;
  for (const ChatMessage& m : history) seen.append(m.id);
  // "b" arrived on the first page and "a" on the second, so the result is put in time order and
  // not left in order of arrival.
  EXPECT_EQ(seen, QStringList({"a", "b"}));
  EXPECT_EQ(server().countOf("GET", "/api/chat/groups/" + room.roomId + "/threads/" + room.threadId + "/messages"), 2);
}

TEST_F(AgenticConversationTest, ATurnWithoutItsRequiredMessageFailsTheHistory) {
  // The two answers in this test differ just in createdAt. When it is absent the load fails with
  // the projection error code; when it is present but not a date, as "someday" is, the parser's
  // FormatException comes through instead.
  server().reply("GET", "/api/chat/rooms/{room}/threads/{thread}/turns",
                 StandInReply::json(StandInJson::parse(R"({"turns":[{"message":{"messageId":"m","content":"hi"},"runs":[]}]})")));
  EXPECT_EQ(failureOf(service->loadAgenticMessages("r", "t")), "agentic_chat_projection_failed");
  server().reply("GET", "/api/chat/rooms/{room}/threads/{thread}/turns",
                 StandInReply::json(StandInJson::parse(
                     R"({"turns":[{"message":{"messageId":"m","content":"hi","createdAt":"someday"},"runs":[]}]})")));
  EXPECT_THROW(test::await(service->loadAgenticMessages("r", "t")), FormatException);
}

// --- live follow ------------------------------------------------------------------------------

TEST_F(AgenticConversationTest, WatchMessagesFollowsTheUnsettledRunsOneAfterAnother) {
  agentic().timing = test::StandInAgenticTiming{1, 1, 1, 2};
  test::StandInAgenticRoom& room = addRoom();
  // The flag after the question says whether the run has already finished. This one has, and the
  // next has not, so the first watch has exactly one run to follow.
  const QString finished = agentic().addTurn(env.platform.state(), labId, room.roomId, "Done", true, "old").runId;
  const QString live = agentic().addTurn(env.platform.state(), labId, room.roomId, "Now", false, "new reply").runId;

  // The last argument lists the runs the page still shows as streaming. It is empty here, so the
  // finished run must not appear, and the live run is found from the room itself.
  Drained<ChatMessage> seen = drain(service->watchMessages(idOf(room), std::nullopt, {}));
  ASSERT_TRUE(seen.failure().isEmpty()) << seen.failure().toStdString();
  ASSERT_FALSE(seen.values.empty());
  // Updates of one reply all carry its run id as the message id, so a growing reply replaces
  // itself instead of adding messages.
  for (const ChatMessage& m : seen.values) EXPECT_EQ(m.id, live);
  EXPECT_EQ(seen.values.back().content, "new reply");
  EXPECT_FALSE(seen.values.back().isStreaming);

  // Both have settled now: only the ones the page still shows streaming are read, in turn order.
  seen = drain(service->watchMessages(idOf(room), std::nullopt, {finished}));
  ASSERT_TRUE(seen.failure().isEmpty());
  ASSERT_FALSE(seen.values.empty());
  for (const ChatMessage& m : seen.values) EXPECT_EQ(m.id, finished);
  // The ids are given in the reverse of turn order on purpose: the finished run, from the earlier
  // turn, must still come first.
  seen = drain(service->watchMessages(idOf(room), std::nullopt, {live, finished}));
  EXPECT_EQ(seen.values.front().id, finished);
  EXPECT_EQ(seen.values.back().id, live);
  EXPECT_EQ(seen.values.back().content, "new reply");

  // Clears what the watches above sent, so the check below covers just the "native-5" call. Such a
  // conversation has no room to follow, so its stream ends at once without an agentic request.
  server().clearRequests();
  EXPECT_TRUE(drain(service->watchMessages("native-5", std::nullopt, {})).values.empty());
  EXPECT_TRUE(agenticRequests().isEmpty());
}

// --- sending ----------------------------------------------------------------------------------

TEST_F(AgenticConversationTest, ANewConversationsFirstSendMakesItsRoomThenTheTurnThenReadsTheRun) {
  server().clearRequests();
  const Drained<ChatStreamEvent> events =
      drain(service->sendAgenticMessage(std::nullopt, "app-turn:1", "Tell me about Mars", QString("vorlix-auto-free"),
                                        "native-1000"));
  ASSERT_TRUE(events.failure().isEmpty()) << events.failure().toStdString();
  const test::StandInAgenticRoom* room = nullptr;
  // The new room's id is not known in advance, so the room is found by its operation id, which the
  // service must build as "newchat-room:" followed by the conversation id it was given.
  for (auto& [id, candidate] : lab().rooms) {
    if (candidate.clientOperationId == "newchat-room:native-1000") room = &candidate;
  }
  ASSERT_NE(room, nullptr);
  const QString runId = room->turns.at(0).runIds.at(0);
  // The order matters as much as the requests: the turn's path needs the ids from the room's
  // answer, and the events path needs the run id from the turn's answer. Reading starts at after=0
  // so that no event of the new run is missed. No session model is set on this path.
  EXPECT_EQ(agenticRequests(),
            QStringList({"POST /api/chat/rooms/default", "POST /api/chat/rooms/" + room->roomId + "/threads/" +
                                                             room->threadId + "/turns",
                         "GET /api/chat/runs/" + runId + "/events?after=0"}));

  // Four is the least that works: pending, run, at least one progress and done. It has to be an
  // assertion, since the lines below index into the list.
  ASSERT_GE(events.values.size(), 4u);
  EXPECT_EQ(events.values[0].type, ChatStreamEventType::pending);
  // The pending event carries the id of the room just made, not "native-1000", so the caller
  // learns the lasting conversation id before the turn is posted.
  EXPECT_EQ(events.values[0].payload, Json({{"session_id", idOf(*room).toStdString()}}));
  EXPECT_EQ(events.values[1].type, ChatStreamEventType::run);
  EXPECT_EQ((*events.values[1].payload)["runId"], runId.toStdString());
  EXPECT_EQ((*events.values[1].payload)["model_sealed"], true);
  // Covers the events between the run event and the last one. Writing i + 1 < size() leaves out
  // the final event without subtracting from an unsigned size.
  for (size_t i = 2; i + 1 < events.values.size(); ++i) {
    EXPECT_EQ(events.values[i].type, ChatStreamEventType::progress) << i;
    EXPECT_TRUE(events.values[i].response.has_value());
    EXPECT_FALSE(events.values[i].payload.has_value());
  }
  const ChatStreamEvent& done = events.values.back();
  EXPECT_EQ(done.type, ChatStreamEventType::done);
  EXPECT_EQ(done.payload, Json::parse(R"({"accepted":true,"run_id":")" + runId.toStdString() + R"("})"));
  ASSERT_TRUE(done.response.has_value());
  EXPECT_FALSE(done.response->message.isStreaming);
  EXPECT_TRUE(done.response->message.content.startsWith("Here is what I found about \"Tell me about Mars\""));
  // The last progress event already holds the finished message; done repeats it, so a reader of
  // either one ends with the same text.
  EXPECT_EQ(events.values[events.values.size() - 2].response, done.response);

  const test::StandInRequest* turn = server().lastRequest("POST", "/api/chat/rooms/" + room->roomId + "/threads/" +
                                                                       room->threadId + "/turns");
  // The whole body is compared, so an added field fails too. The caller's operation id goes
  // through unchanged, and the target is the agent's participant id, not its agent id.
  EXPECT_EQ(turn->json, StandInJson::parse(R"({"content":"Tell me about Mars","targetMode":"explicit",
      "targetParticipantIds":["participant-zedere"],"clientOperationId":"app-turn:1"})"));
}

TEST_F(AgenticConversationTest, ARoomRequestCutOffOnceIsSentAgainAndMakesOneRoom) {
  // Counted before the send, so rooms the fixture may already hold do not affect the result.
  const size_t roomsBefore = lab().rooms.size();
  server().injectFault("POST", "/api/chat/rooms/default", test::StandInFault::drop(0, 1));
  const Drained<ChatStreamEvent> events =
      drain(service->sendAgenticMessage(std::nullopt, "op", "Hi", std::nullopt, "native-55"));
  ASSERT_TRUE(events.failure().isEmpty()) << events.failure().toStdString();
  EXPECT_EQ(events.values.back().type, ChatStreamEventType::done);
  // Two requests but one more room: the request that was cut off is counted as well, and the retry
  // must not leave a second room behind.
  EXPECT_EQ(server().countOf("POST", "/api/chat/rooms/default"), 2);
  EXPECT_EQ(lab().rooms.size(), roomsBefore + 1);
}

TEST_F(AgenticConversationTest, AnotherModelIsSetBeforeTheTurnUnlessTheRoomIsSealed) {
  test::StandInAgenticRoom& room = addRoom();
  Drained<ChatStreamEvent> events =
      drain(service->sendAgenticMessage(std::nullopt, "op-1", "Hi", QString("gpt-4o-mini"), idOf(room)));
  ASSERT_TRUE(events.failure().isEmpty()) << events.failure().toStdString();
  EXPECT_EQ(events.values.back().type, ChatStreamEventType::done);
  const QStringList sent = agenticRequests();
  const qsizetype put = sent.indexOf("PUT /api/chat/rooms/" + room.roomId + "/session-model");
  const qsizetype turn = sent.indexOf("POST /api/chat/rooms/" + room.roomId + "/threads/" + room.threadId + "/turns");
  // indexOf() gives -1 for a request that was not sent. This rules that out for the PUT, and a
  // missing turn would then fail the comparison below, as no index from 0 up is less than -1.
  ASSERT_GE(put, 0);
  EXPECT_LT(put, turn);
  EXPECT_EQ(room.sessionModel->logicalModelId, "gpt-4o-mini");
  EXPECT_TRUE(room.sessionModel->sealed);  // its first run sealed it

  // Sealed now: the same model goes on, another one fails after the conversation id is known.
  events = drain(service->sendAgenticMessage(std::nullopt, "op-2", "Again", QString("gpt-4o-mini"), idOf(room)));
  EXPECT_TRUE(events.failure().isEmpty());
  // Cleared so that the list at the end shows the refused send alone: the room is read, found
  // sealed, and neither the model change nor the turn is sent.
  server().clearRequests();
  events = drain(service->sendAgenticMessage(std::nullopt, "op-3", "Other", QString("vorlix-auto-free"), idOf(room)));
  EXPECT_EQ(events.failure(), "agentic_chat_session_model_sealed");
  ASSERT_EQ(events.values.size(), 1u);
  EXPECT_EQ(events.values[0].type, ChatStreamEventType::pending);
  EXPECT_EQ(agenticRequests(), QStringList({"GET /api/chat/rooms/" + room.roomId}));
}

TEST_F(AgenticConversationTest, TheTurnMustStartExactlyOneRun) {
  const test::StandInAgenticRoom& room = addRoom();
  // The answer is well formed but names two runs. The service cannot choose one to follow, so the
  // send fails after the pending event and before any run event.
  server().reply("POST", "/api/chat/rooms/{room}/threads/{thread}/turns",
                 StandInReply::json(StandInJson::parse(R"({"runs":[{"runId":"a"},{"runId":"b"}]})")));
  const Drained<ChatStreamEvent> events =
      drain(service->sendAgenticMessage(std::nullopt, "op", "Hi", std::nullopt, idOf(room)));
  EXPECT_EQ(events.failure(), "agentic_chat_projection_failed");
  ASSERT_EQ(events.values.size(), 1u);
  EXPECT_EQ(events.values[0].type, ChatStreamEventType::pending);
}

TEST_F(AgenticConversationTest, ARoomWithoutAnAgentHasNoTarget) {
  test::StandInAgenticRoom& room = addRoom();
  // Replaces the roster with a single user, so there is no agent participant to address. The
  // conversation id is still announced first, which is why one event is expected along with the
  // failure.
  room.roster = StandInJson::parse(R"([{"kind":"user","participantId":"u"}])");
  const Drained<ChatStreamEvent> events =
      drain(service->sendAgenticMessage(std::nullopt, "op", "Hi", std::nullopt, idOf(room)));
  EXPECT_EQ(events.failure(), "target_agent_missing");
  EXPECT_EQ(events.values.size(), 1u);
}

TEST_F(AgenticConversationTest, AFailedRunEndsTheSendWithAnErrorEvent) {
  const test::StandInAgenticRoom& room = addRoom();
  server().reply("GET", "/api/chat/runs/{run}/events",
                 StandInReply::events({test::StandInEvent::json({{"runId", "run-f"}, {"eventCursor", 1}}, 0, "snapshot"),
                                       test::StandInEvent::json({{"sequence", 1},
                                                                 {"type", "failed"},
                                                                 {"payload", {{"safeError", {{"message", "Quota reached"}}}}}},
                                                                0, "run_event")}));
  // The run id here must match the one in the snapshot above, since the send goes on from this
  // answer to read that run's events.
  server().reply("POST", "/api/chat/rooms/{room}/threads/{thread}/turns",
                 StandInReply::json(StandInJson::parse(
                     R"({"runs":[{"runId":"run-f","createdAt":"2026-01-15T09:00:00Z","status":"queued"}]})")));
  const Drained<ChatStreamEvent> events =
      drain(service->sendAgenticMessage(std::nullopt, "op", "Hi", std::nullopt, idOf(room)));
  // A failed run is not a failure of the stream: the send ends normally and its last event reports
  // the error, with the text taken from safeError.message. The payload still says accepted,
  // because the turn itself was taken.
  ASSERT_TRUE(events.failure().isEmpty());
  const ChatStreamEvent& last = events.values.back();
  EXPECT_EQ(last.type, ChatStreamEventType::error);
  EXPECT_EQ(last.error, "Quota reached");
  EXPECT_EQ(last.payload, Json::parse(R"({"accepted":true,"run_id":"run-f"})"));
}

TEST_F(AgenticConversationTest, ACancelledTokenEndsTheSendWithoutAFinalEvent) {
  CancelToken cancelled;
  cancelled.cancel();
  server().clearRequests();
  // A token cancelled beforehand stops the send before its first step, so not even the pending
  // event comes and no room is made for "native-9".
  EXPECT_TRUE(drain(service->sendAgenticMessage(cancelled, "op", "Hi", std::nullopt, "native-9")).values.empty());
  EXPECT_TRUE(agenticRequests().isEmpty());

  // Cancelled once the conversation id is known: no turn is posted.
  const test::StandInAgenticRoom& room = addRoom();
  CancelToken token;
  // Shared with the coroutine below, which would otherwise write to a dead local if the wait timed
  // out and the test returned first.
  auto seen = std::make_shared<Drained<ChatStreamEvent>>();
  // The stream is read by hand because the token has to be cancelled between two events. The
  // lambda captures nothing and takes all it needs by value: its closure object is gone at the end
  // of this statement, while the parameters live in the coroutine's frame until it finishes.
  [](QCoro::AsyncGenerator<ChatStreamEvent> stream, CancelToken t,
     std::shared_ptr<Drained<ChatStreamEvent>> out) -> QCoro::Task<void> {
    try {
      auto it = co_await stream.begin();
      while (it != stream.end()) {
        out->values.push_back(*it);
        // Cancelling here, before the next step is requested, hits the moment when the
        // conversation id is known and the turn is not yet posted. It works through a copy, so
        // copies of a token must share one state.
        if (out->values.back().type == ChatStreamEventType::pending) t.cancel();
        co_await ++it;
      }
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }(service->sendAgenticMessage(token, "op", "Hi", std::nullopt, idOf(room)), token, seen);
  ASSERT_TRUE(test::waitUntil([&] { return seen->done; }));
  // Cancelling ends the stream quietly: no exception, and no done or error event after the pending
  // one.
  EXPECT_FALSE(seen->error);
  ASSERT_EQ(seen->values.size(), 1u);
  EXPECT_EQ(server().countOf("POST", "/api/chat/rooms/" + room.roomId + "/threads/" + room.threadId + "/turns"), 0);
}

}  // namespace
}  // namespace vorlix
