// The chat service's room controls calls against the stand-in.

#include <gtest/gtest.h>

#include "tests/roomcontrols/room_controls_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;

// Calls the service directly without opening a page, so results, failures and the exact requests
// can be checked apart from any widget.
class RoomControlsServiceTest : public test::RoomControlsTest {};

TEST_F(RoomControlsServiceTest, LoadsTheRoomThenItsMembersAndTurnsIntoOneCopy) {
  const test::StandInAgenticRoom& room = test::seedTeamRoom(env.platform.state(), labId);
  // The test indexes the request list from 0, so anything sent during set-up has to be cleared
  // first.
  server().clearRequests();
  const Json controls = test::await(service->loadRoomControls(idOf(room)));

  EXPECT_EQ(controls["roomId"], room.roomId.toStdString());
  EXPECT_EQ(controls["shape"], "team");
  EXPECT_EQ(controls["version"], room.version);
  // One entry for each of the three agents, keyed by participant id.
  EXPECT_EQ(controls["modelOptions"].size(), 3u);
  EXPECT_EQ(controls["modelOptions"]["participant-writer"][1], Json::parse(R"j({"id":"vorlix-auto-free","displayName":"Auto (Free)"})j"));
  ASSERT_EQ(controls["turns"].size(), 1u);
  ASSERT_EQ(controls["turns"][0]["runs"].size(), 2u);
  EXPECT_EQ(controls["turns"][0]["runs"][0]["status"], "running");
  EXPECT_EQ(controls["turns"][0]["runs"][1]["status"], "queued");

  // The room comes first; the members and the turns follow it, in the lab.
  const std::vector<test::StandInRequest>& sent = server().requests();
  // Stops here on a wrong count, since the lines below index all three requests.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, "/api/chat/rooms/" + room.roomId);
  EXPECT_EQ(sent[0].queryValue("threadId"), room.threadId);
  // The order of the members and turns requests is left open. Sorting makes the comparison steady,
  // with "members" ahead of "threads".
  QStringList rest{sent[1].path, sent[2].path};
  rest.sort();
  EXPECT_EQ(rest, QStringList({"/api/chat/rooms/" + room.roomId + "/members",
                               "/api/chat/rooms/" + room.roomId + "/threads/" + room.threadId + "/turns"}));
  // Each request has to name the lab, the last two as well as the first.
  for (const test::StandInRequest& request : sent) EXPECT_EQ(request.header("x-org-id"), labId.toUtf8());
}

TEST_F(RoomControlsServiceTest, IdsStandInTheMembersPathsAsOneEncodedComponent) {
  // The path parameter arrives decoded and goes back as the room id, while the thread matches the
  // "t/1" in the id asked for.
  server().route("GET", "/api/chat/rooms/{room}", [](const test::StandInRequest& r) {
    return StandInReply::json({{"roomId", r.pathParameter("room").toStdString()}, {"activeThreadId", "t/1"},
                               {"version", 1}, {"roster", StandInJson::array()}});
  });
  server().reply("GET", "/api/chat/rooms/{room}/members", StandInReply::json({{"modelOptions", StandInJson::object()}}));
  server().reply("GET", "/api/chat/rooms/{room}/threads/{thread}/turns", StandInReply::json({{"turns", StandInJson::array()}}));
  // The id splits into the room "a/b ü?" and the thread "t/1". The slash, space and question mark
  // would change the path if they were sent as they are.
  test::await(service->loadRoomControls(QString::fromUtf8("agentic:a/b ü?:t/1")));
  // The request is looked up by its decoded path, but the raw one is compared: the slash becomes
  // %2F, the space %20, the two UTF-8 bytes of ü %C3%BC and the question mark %3F.
  EXPECT_EQ(server().lastRequest("GET", QString::fromUtf8("/api/chat/rooms/a/b ü?/members"))->rawPath,
            "/api/chat/rooms/a%2Fb%20%C3%BC%3F/members");

  // Echoes the participant and gives the same thread and model as the call below, because a reply
  // that does not match the change is treated as a failure.
  server().route("PATCH", "/api/chat/rooms/{room}/members/{participant}", [](const test::StandInRequest& r) {
    return StandInReply::json({{"participantId", r.pathParameter("participant").toStdString()},
                               {"threadId", "t"},
                               {"logicalModelId", "m"}});
  });
  // Arguments run model, participant, room, version, thread. In the path, # becomes %23 so that it
  // does not start a fragment.
  test::await(service->selectMemberModel("m", "p#1/x", "r 1", 7, "t"));
  EXPECT_EQ(server().lastRequest("PATCH")->rawPath, "/api/chat/rooms/r%201/members/p%231%2Fx");
}

TEST_F(RoomControlsServiceTest, AnIdThatIsNotAgenticIsAnInvalidSessionWithoutARequest) {
  // "agentic:only-room" has the right prefix but no thread part, so the prefix alone is not
  // enough.
  for (const char* id : {"native-abc", "legacy-7", "agentic:only-room", ""}) {
    SCOPED_TRACE(id);
    server().clearRequests();
    EXPECT_EQ(failureOf(service->loadRoomControls(id)), "invalid_session");
    EXPECT_EQ(chatRequests(), 0);
  }
}

TEST_F(RoomControlsServiceTest, AnythingButTheExpectedShapeFailsTheLoad) {
  // Each case varies the room or the members reply, not both, so a failure points at one field.
  struct Case {
    const char* name;
    const char* room;     // merged over a valid room; null keeps it
    const char* members;  // the members reply
    bool passes;
  };
  const Case cases[] = {
      {"no options at all", nullptr, R"({"modelOptions":{}})", true},
      {"options of two members", nullptr, R"({"modelOptions":{"a":[{"id":"x","displayName":"X"}],"b":[]}})", true},
      {"an option without displayName", nullptr, R"({"modelOptions":{"a":[{"id":"x"}]}})", false},
      {"a displayName that is no string", nullptr, R"({"modelOptions":{"a":[{"id":"x","displayName":3}]}})", false},
      {"an id that is no string", nullptr, R"({"modelOptions":{"a":[{"id":1,"displayName":"X"}]}})", false},
      {"an option that is no object", nullptr, R"({"modelOptions":{"a":["x"]}})", false},
      {"a member's options that are no list", nullptr, R"({"modelOptions":{"a":{"id":"x","displayName":"X"}}})", false},
      {"options that are a list", nullptr, R"({"modelOptions":[]})", false},
      {"no options key", nullptr, R"({})", false},
      {"a version sent as text", R"({"version":"3"})", R"({"modelOptions":{}})", false},
      {"a decimal version", R"({"version":3.5})", R"({"modelOptions":{}})", false},
      {"a roster that is no list", R"({"roster":{}})", R"({"modelOptions":{}})", false},
      {"no roster", R"({"roster":null})", R"({"modelOptions":{}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInJson room = {{"roomId", "r"}, {"activeThreadId", "t"}, {"version", 3}, {"roster", StandInJson::array()}};
    // A merge patch replaces the keys it names, and a null removes the key. So {"roster":null}
    // yields a room without a roster, not one whose roster is null.
    if (c.room) room.merge_patch(StandInJson::parse(c.room));
    server().reply("GET", "/api/chat/rooms/{room}", StandInReply::json(room));
    server().reply("GET", "/api/chat/rooms/{room}/members", StandInReply::json(StandInJson::parse(c.members)));
    server().reply("GET", "/api/chat/rooms/{room}/threads/{thread}/turns", StandInReply::json({{"turns", StandInJson::array()}}));
    // A passing load hands the options on unchanged, and an empty turns list stays an empty list.
    if (c.passes) {
      const Json controls = test::await(service->loadRoomControls("agentic:r:t"));
      EXPECT_EQ(controls["modelOptions"], Json::parse(c.members)["modelOptions"]);
      EXPECT_EQ(controls["turns"], Json::array());
    } else {
      // All malformed shapes end in the same code, whichever reply they came in.
      EXPECT_EQ(failureOf(service->loadRoomControls("agentic:r:t")), "agentic_chat_projection_failed");
    }
  }
}

TEST_F(RoomControlsServiceTest, AnOrganisationSwitchDuringTheLoadFailsIt) {
  const test::StandInAgenticRoom& room = test::seedTeamRoom(env.platform.state(), labId);
  // The members answer waits until the switch is done.
  auto channel = std::make_shared<test::StandInStreamChannel>();
  // Holding the answer open keeps the load unfinished across the switch.
  server().route("GET", "/api/chat/rooms/{room}/members", [channel](const test::StandInRequest&) {
    return StandInReply::chunked({}, 200, "application/json").withChannel(channel);
  });
  // Shared pointers, because a failed ASSERT returns from the test while the coroutine may still
  // write its result.
  auto outcome = std::make_shared<QString>();
  auto done = std::make_shared<bool>(false);
  // Everything is passed as a parameter and nothing captured: a coroutine's frame keeps its
  // parameters, while captures would die with this temporary lambda at the end of the statement.
  [](QCoro::Task<Json> task, std::shared_ptr<QString> out, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
    try {
      co_await std::move(task);
      *out = "succeeded";
    } catch (const ApiRequestException& e) {
      *out = e.message();
    }
    *finished = true;
  }(service->loadRoomControls(idOf(room)), outcome, done);
  // Once the members request has arrived, the load is surely under way, so the switch falls in the
  // middle of it.
  ASSERT_TRUE(server().waitForRequests("GET", "/api/chat/rooms/" + room.roomId + "/members"));
  test::await(env.session->switchOrg(env.personalOrgId));
  // The answer itself is valid, so only the switch can make the load fail.
  channel->sendChunk(R"({"modelOptions":{}})");
  channel->finish();
  ASSERT_TRUE(test::waitUntil([&] { return *done; }));
  EXPECT_EQ(*outcome, "request_scope_changed");
}

TEST_F(RoomControlsServiceTest, ChangingAMemberModelSendsTheGuardedChange) {
  test::StandInAgenticRoom& room = test::seedTeamRoom(env.platform.state(), labId);
  // The accepted change raises room.version, and this older number is needed again for the stale
  // attempt.
  const int version = room.version;
  test::await(service->selectMemberModel("vorlix-auto-free", "participant-reviewer", room.roomId, version, room.threadId));

  const test::StandInRequest* sent =
      server().lastRequest("PATCH", "/api/chat/rooms/" + room.roomId + "/members/participant-reviewer");
  ASSERT_NE(sent, nullptr);
  // Compared as bytes, which also fixes the order of the keys and that the version is sent as a
  // number and not as text.
  EXPECT_EQ(sent->body, QByteArray(R"({"logicalModelId":"vorlix-auto-free","threadId":")") + room.threadId.toUtf8() +
                            R"(","expectedRoomVersion":)" + QByteArray::number(version) + "}");
  EXPECT_EQ(sent->header("x-org-id"), labId.toUtf8());
  // The stand-in moved the member and the room's version.
  EXPECT_EQ(room.version, version + 1);
  EXPECT_EQ(room.roster[3]["memberModel"], StandInJson::parse(R"j({"logicalModelId":"vorlix-auto-free","displayName":"Auto (Free)"})j"));

  // The version the client saw no longer holds: the server's refusal, unchanged.
  try {
    // The server is now at version + 1, so sending the earlier version again must be refused.
    test::await(service->selectMemberModel("gpt-4o-mini", "participant-reviewer", room.roomId, version, room.threadId));
    // Records a failure without throwing, so the catch below cannot swallow it.
    ADD_FAILURE() << "a stale version was accepted";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.statusCode(), 409);
    EXPECT_EQ(e.message(), "The room changed while you were choosing. Try again.");
  }
}

TEST_F(RoomControlsServiceTest, AReplyThatDoesNotEchoTheChangeFails) {
  // In order: the model missing, another model, another participant, another thread, a thread that
  // is no string, and a reply that is no object.
  const char* replies[] = {
      R"({"participantId":"p","threadId":"t"})",
      R"({"participantId":"p","threadId":"t","logicalModelId":"other"})",
      R"({"participantId":"q","threadId":"t","logicalModelId":"m"})",
      R"({"participantId":"p","threadId":"t2","logicalModelId":"m"})",
      R"({"participantId":"p","threadId":1,"logicalModelId":"m"})",
      R"([])",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    server().reply("PATCH", "/api/chat/rooms/{room}/members/{participant}", StandInReply::json(StandInJson::parse(reply)));
    EXPECT_EQ(failureOf(service->selectMemberModel("m", "p", "r", 2, "t")), "agentic_chat_projection_failed");
  }
  // Keys beyond the three echoed ones are allowed, so a server that adds a field does not break
  // the change.
  server().reply("PATCH", "/api/chat/rooms/{room}/members/{participant}",
                 StandInReply::json(StandInJson::parse(R"({"participantId":"p","threadId":"t","logicalModelId":"m","extra":1})")));
  test::await(service->selectMemberModel("m", "p", "r", 2, "t"));
}

}  // namespace
}  // namespace vorlix
