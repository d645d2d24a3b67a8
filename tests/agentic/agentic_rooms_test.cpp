// Rooms, the session model, the default target and cancelling runs, against the stand-in.

#include <gtest/gtest.h>

#include "tests/agentic/agentic_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;
using test::StandInReply;

class AgenticRoomsTest : public test::AgenticTest {};

TEST_F(AgenticRoomsTest, LoadRoomAsksForTheThreadAndNeedsTheEcho) {
  const test::StandInAgenticRoom& room = addRoom();
  const Json loaded = test::await(service->loadRoom(room.roomId, room.threadId));
  EXPECT_EQ(loaded["roomId"], room.roomId.toStdString());
  const test::StandInRequest* sent = server().lastRequest("GET", "/api/chat/rooms/" + room.roomId);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->queryValue("threadId"), room.threadId);
  EXPECT_EQ(sent->header("x-org-id"), labId.toUtf8());

  // Another thread than the one asked for, or no body at all: not this room.
  EXPECT_EQ(failureOf(service->loadRoom(room.roomId, "thread-other")), "agentic_chat_projection_failed");
  // A 204 is a success for HTTP, so the failure that follows comes from the missing body and not
  // from the status.
  server().reply("GET", "/api/chat/rooms/{room}", StandInReply::empty(204));
  EXPECT_EQ(failureOf(service->loadRoom(room.roomId, room.threadId)), "agentic_chat_projection_failed");
}

TEST_F(AgenticRoomsTest, IdsStandInPathsAsOneEncodedComponent) {
  // The handler returns the room id as the server decoded it. loadRoom insists on getting its own
  // id back, so the call succeeds only if encoding and decoding cancel out.
  server().route("GET", "/api/chat/rooms/{room}", [](const test::StandInRequest& r) {
    return StandInReply::json({{"roomId", r.pathParameter("room").toStdString()}, {"activeThreadId", "t 1"}});
  });
  const Json loaded = test::await(service->loadRoom(QString::fromUtf8("a/b ü?#"), "t 1"));
  EXPECT_EQ(loaded["roomId"], "a/b ü?#");
  // The slash becomes %2F, the space %20, the two UTF-8 bytes of ü %C3%BC, and ? and # become %3F
  // and %23. Left raw, the slash would split the id into two segments and the ? would start a
  // query.
  EXPECT_EQ(server().lastRequest("GET")->rawPath, "/api/chat/rooms/a%2Fb%20%C3%BC%3F%23");

  server().reply("GET", "/api/chat/rooms/{room}/threads/{thread}/turns", StandInReply::json({{"turns", StandInJson::array()}}));
  test::await(service->loadAgenticTurns("r/1", "t/2"));
  EXPECT_EQ(server().lastRequest("GET")->rawPath, "/api/chat/rooms/r%2F1/threads/t%2F2/turns");
}

TEST_F(AgenticRoomsTest, TurnsMustBeAList) {
  const test::StandInAgenticRoom& room = addRoom();
  agentic().addTurn(env.platform.state(), labId, room.roomId, "Hello", true);
  const std::vector<Json> turns = test::await(service->loadAgenticTurns(room.roomId, room.threadId));
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0]["message"]["content"], "Hello");
  EXPECT_EQ(turns[0]["runs"][0]["status"], "completed");

  // The nested braces build the object {"a":1}, not an array, so "turns" is present but has the
  // wrong type.
  server().reply("GET", "/api/chat/rooms/{room}/threads/{thread}/turns", StandInReply::json({{"turns", {{"a", 1}}}}));
  EXPECT_EQ(failureOf(service->loadAgenticTurns(room.roomId, room.threadId)), "agentic_chat_projection_failed");
}

TEST(DefaultAgenticTargetTest, LastTargetThenDefaultOrCreatorThenTheOnlyAgent) {
  // Reduces the optional roster member to its participant id, or "none", so each rule below fits
  // in one comparison.
  const auto target = [](const char* room) -> std::string {
    const std::optional<Json> member = ChatService::defaultAgenticTarget(Json::parse(room));
    return member ? (*member)["participantId"].get<std::string>() : "none";
  };
  // The last target wins when it is still an agent of the roster.
  EXPECT_EQ(target(R"({"lastTargetParticipantId":"b","roster":[
      {"kind":"agent","participantId":"a","isDefaultAgent":true},{"kind":"agent","participantId":"b"}]})"),
            "b");
  // The last target "u" is in the roster but is a user, so the choice moves on to the default
  // agent "a".
  EXPECT_EQ(target(R"({"lastTargetParticipantId":"u","roster":[
      {"kind":"user","participantId":"u"},{"kind":"agent","participantId":"a","isDefaultAgent":true}]})"),
            "a");
  // The creator's agent counts as the default one; "isDefaultAgent" must be the boolean true.
  EXPECT_EQ(target(R"({"creatorAgentId":"ag-2","roster":[
      {"kind":"agent","participantId":"a","isDefaultAgent":"true"},
      {"kind":"agent","participantId":"b","agent":{"agentId":"ag-2"}}]})"),
            "b");
  EXPECT_EQ(target(R"({"roster":[{"kind":"user","participantId":"u"},{"kind":"agent","participantId":"solo"}]})"),
            "solo");
  // Two agents and nothing that marks either: no target is chosen, not even the first in the list.
  EXPECT_EQ(target(R"({"roster":[{"kind":"agent","participantId":"a"},{"kind":"agent","participantId":"b"}]})"),
            "none");
  // A roster that is not a list counts as having no agents and does not throw.
  EXPECT_EQ(target(R"({"roster":"nobody"})"), "none");
}

TEST_F(AgenticRoomsTest, ANewConversationBecomesItsRoomWithTheChosenModel) {
  // Later checks are relative to this count, so they hold whatever rooms the lab starts with.
  const size_t roomsBefore = lab().rooms.size();
  const QString id = test::await(service->selectSessionModel("native-42", "gpt-4o-mini"));
  ASSERT_EQ(lab().rooms.size(), roomsBefore + 1);
  // Taking the last entry is only a way to reach the new room. The fatal check of its operation id
  // proves it is the right one before the other checks rely on it.
  const test::StandInAgenticRoom& room = lab().rooms.rbegin()->second;
  ASSERT_EQ(room.clientOperationId, "newchat-room:native-42");
  EXPECT_EQ(id, idOf(room));
  EXPECT_EQ(room.sessionModel->logicalModelId, "gpt-4o-mini");
  const test::StandInRequest* created = server().lastRequest("POST", "/api/chat/rooms/default");
  ASSERT_NE(created, nullptr);
  // The whole body is compared, so an extra field would fail too. The operation id is
  // "newchat-room:" followed by the local id, which is what lets a repeated call find the same
  // room.
  EXPECT_EQ(created->json, StandInJson::parse(R"({"clientOperationId":"newchat-room:native-42","logicalModelId":"gpt-4o-mini"})"));
  // The room already has that model: nothing more to write.
  EXPECT_EQ(server().countOf("PUT", "/api/chat/rooms/" + room.roomId + "/session-model"), 0);

  // The same local id finds the same room again.
  EXPECT_EQ(test::await(service->selectSessionModel("native-42", "gpt-4o-mini")), id);
  EXPECT_EQ(lab().rooms.size(), roomsBefore + 1);
}

TEST_F(AgenticRoomsTest, AnotherModelIsWrittenWithTheVersionsTheClientSaw) {
  test::StandInAgenticRoom& room = addRoom();
  const int version = room.version;
  EXPECT_EQ(test::await(service->selectSessionModel(idOf(room), "anthropic/claude-sonnet-4-5")), idOf(room));
  const test::StandInRequest* put = server().lastRequest("PUT", "/api/chat/rooms/" + room.roomId + "/session-model");
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->json, StandInJson({{"logicalModelId", "anthropic/claude-sonnet-4-5"},
                                    {"expectedRoomVersion", version},
                                    {"expectedSelectionRevision", 1}}));
  EXPECT_EQ(room.sessionModel->logicalModelId, "anthropic/claude-sonnet-4-5");

  // A stale version reaches the caller as the server's conflict.
  server().injectFault("PUT", "/api/chat/rooms/{room}/session-model",
                       StandInFault::httpError(409, {{"error", "room_version_conflict"}}, 1));
  // failureOf does not fit here: it expects an error without a status, while this one must carry
  // the server's 409.
  try {
    test::await(service->selectSessionModel(idOf(room), "gpt-4o-mini"));
    ADD_FAILURE() << "no conflict";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.statusCode(), 409);
  }
}

TEST_F(AgenticRoomsTest, SessionModelChangeMustBeEchoed) {
  const test::StandInAgenticRoom& room = addRoom();
  // Each reply breaks one rule: another room, another model, a version given as a string, a
  // fractional revision, and no "sealed" field. ROOM is replaced by the real room id in the loop,
  // so only the intended fault remains.
  const char* replies[] = {
      R"({"roomId":"other","logicalModelId":"gpt-4o-mini","roomVersion":2,"revision":2,"sealed":false})",
      R"({"roomId":"ROOM","logicalModelId":"vorlix-auto-free","roomVersion":2,"revision":2,"sealed":false})",
      R"({"roomId":"ROOM","logicalModelId":"gpt-4o-mini","roomVersion":"2","revision":2,"sealed":false})",
      R"({"roomId":"ROOM","logicalModelId":"gpt-4o-mini","roomVersion":2,"revision":2.5,"sealed":false})",
      R"({"roomId":"ROOM","logicalModelId":"gpt-4o-mini","roomVersion":2,"revision":2})",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    QString text = QString::fromLatin1(reply);
    text.replace("ROOM", room.roomId);
    server().reply("PUT", "/api/chat/rooms/{room}/session-model", StandInReply::json(StandInJson::parse(text.toStdString())));
    EXPECT_EQ(failureOf(service->selectSessionModel(idOf(room), "gpt-4o-mini")), "agentic_chat_projection_failed");
  }
}

TEST_F(AgenticRoomsTest, ASealedRoomKeepsItsModel) {
  test::StandInAgenticRoom& room = addRoom();
  room.sessionModel->sealed = true;
  // Asking for the model the room already has is no change, so the seal does not matter and the id
  // comes back.
  EXPECT_EQ(test::await(service->selectSessionModel(idOf(room), "vorlix-auto-free")), idOf(room));
  EXPECT_EQ(failureOf(service->selectSessionModel(idOf(room), "gpt-4o-mini")), "agentic_chat_session_model_sealed");
  // The client refuses by itself from the room it loaded; no write is attempted.
  EXPECT_EQ(server().countOf("PUT", "/api/chat/rooms/" + room.roomId + "/session-model"), 0);
}

TEST_F(AgenticRoomsTest, AnOrganisationSwitchDuringTheRoomRequestFailsTheChoice) {
  const test::StandInAgenticRoom& room = addRoom();
  // The switch happens while the server answers the room request.
  SharedFuture<void> switched;
  const QString personal = env.personalOrgId;
  AuthSessionController* session = env.session.get();
  test::StandInPlatformState* state = &env.platform.state();
  server().route("GET", "/api/chat/rooms/{room}", [&, session, personal, state](const test::StandInRequest& r) {
    // The switch starts before the reply leaves, so the service resumes from its room request in a
    // different organisation. The shared future keeps the switch so that the test can wait for it
    // later.
    switched = SharedFuture<void>::start(session->switchOrg(personal));
    // The reply is the correct room, so the expected failure can only come from the changed
    // organisation.
    return StandInReply::json(state->feature<test::StandInAgenticData>().room(labId, r.pathParameter("room"))->toJson());
  });
  EXPECT_EQ(failureOf(service->selectSessionModel(idOf(room), "gpt-4o-mini")), "request_scope_changed");
  // Lets the switch finish before the test ends, so it is not still running while the fixture is
  // torn down.
  test::await(switched.get());
  EXPECT_EQ(server().countOf("PUT", "/api/chat/rooms/" + room.roomId + "/session-model"), 0);

}

TEST_F(AgenticRoomsTest, CancelAnswersTheConfirmedStatus) {
  agentic().timing = test::StandInAgenticTiming{0, 60000, 0, 0};  // the run waits in its web search
  const test::StandInAgenticRoom& room = addRoom();
  const test::StandInAgenticRun& run = agentic().addTurn(env.platform.state(), labId, room.roomId, "Wait");
  ASSERT_TRUE(test::waitUntil([&] { return run.status == "running"; }));
  // The first answer only acknowledges the request; the run reaches "canceled" later, which is why
  // the next step waits for it.
  EXPECT_EQ(test::await(service->cancelRun(run.runId)), "cancel_requested");
  ASSERT_TRUE(test::waitUntil([&] { return run.status == "canceled"; }));
  const test::StandInRequest* sent = server().lastRequest("POST", "/api/chat/runs/" + run.runId + "/cancel");
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(sent->body.isEmpty());
  // A run that has ended answers its final status.
  EXPECT_EQ(test::await(service->cancelRun(run.runId)), "canceled");
}

TEST_F(AgenticRoomsTest, CancelThatIsNotConfirmedFails) {
  // In turn: the run is still running, the answer is about another run, the run id is missing, the
  // status is missing. Confirmation needs both the matching id and a cancelling status.
  const char* replies[] = {
      R"({"runId":"run-x","status":"running"})",
      R"({"runId":"other","status":"cancel_requested"})",
      R"({"status":"canceled"})",
      R"({"runId":"run-x"})",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    server().reply("POST", "/api/chat/runs/{run}/cancel", StandInReply::json(StandInJson::parse(reply)));
    EXPECT_EQ(failureOf(service->cancelRun("run-x")), "run_cancel_unconfirmed");
  }
}

}  // namespace
}  // namespace vorlix
