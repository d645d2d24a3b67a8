#include "app/features/chat/livekit_session.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "tests/voice/voice_fixture.h"

namespace vorlix {
namespace {

using test::StandInVoiceSessionReply;
using test::VoiceTest;

// The fallback works key by key, so one record may mix both spellings, as the last row does. With
// neither key usable, the participant and room come back empty and the agent becomes
// "vorlix-voice"; server URL and token have no such default.
TEST(LiveKitSessionCredentialsTest, ReadsTheFirstKeyWithAUsableText) {
  struct Case {
    const char* json;
    const char* serverUrl;
    const char* token;
    const char* participant;
    const char* room;
    const char* agent;
  };
  const Case cases[] = {
      {R"({"server_url":"wss://a","participant_token":"t","participant_name":"Ann","room_name":"r","agent_name":"helper"})",
       "wss://a", "t", "Ann", "r", "helper"},
      // a blank snake_case value gives way to the camelCase one, trimmed
      {R"({"server_url":"","serverUrl":" wss://h ","participant_token":"t"})", "wss://h", "t", "", "", "vorlix-voice"},
      // a value that is not a text counts as missing
      {R"({"server_url":"wss://h","participant_token":"t","room_name":5,"roomName":"room-b","agent_name":7})",
       "wss://h", "t", "", "room-b", "vorlix-voice"},
      {R"({"serverUrl":"wss://h","participantToken":" tok ","participantName":" Bo ","agentName":"  "})", "wss://h",
       "tok", "Bo", "", "vorlix-voice"},
      // the snake_case key wins when both are usable
      {R"({"server_url":"wss://one","serverUrl":"wss://two","participant_token":"t","agentName":"camel"})",
       "wss://one", "t", "", "", "camel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const LiveKitSessionCredentials credentials = LiveKitSessionCredentials::fromJson(Json::parse(c.json));
    // Qt treats a null and an empty QString as equal, so a row expecting "" accepts either form
    // for the participant or the room.
    EXPECT_EQ(credentials.serverUrl, QString::fromUtf8(c.serverUrl));
    EXPECT_EQ(credentials.participantToken, QString::fromUtf8(c.token));
    EXPECT_EQ(credentials.participantName, QString::fromUtf8(c.participant));
    EXPECT_EQ(credentials.roomName, QString::fromUtf8(c.room));
    EXPECT_EQ(credentials.agentName, QString::fromUtf8(c.agent));
  }
}

// A token of just a tab is trimmed to nothing and refused like an absent one. Values of the wrong
// type, an empty object, null and a bare string end in the same exception, so callers have one
// failure to handle.
TEST(LiveKitSessionCredentialsTest, RefusesARecordWithoutServerUrlOrToken) {
  const char* cases[] = {
      R"({"server_url":"wss://h","participant_token":"\t"})",
      R"({"participant_token":"t"})",
      R"({"server_url":7,"participant_token":"t"})",
      R"({"server_url":"wss://h","participantToken":["t"]})",
      R"({})",
      R"(null)",
      R"("text")",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    try {
      LiveKitSessionCredentials::fromJson(Json::parse(json));
      // Reached only when fromJson returned normally. ADD_FAILURE records that without leaving the
      // test, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), QStringLiteral("LiveKit session response is invalid."));
    }
  }
}

// An absent value and an empty string are both left out of the body: the second row passes an
// empty model and sends just the locale, the third passes an empty conversation and sends just the
// model.
TEST_F(VoiceTest, CreateSessionSendsOnlyTheGivenValues) {
  struct Case {
    std::optional<QString> conversation;
    std::optional<QString> locale;
    std::optional<QString> model;
    const char* body;
  };
  const Case cases[] = {
      {QStringLiteral("s-1"), QStringLiteral("zh-CN"), QStringLiteral("gpt-4o"),
       R"({"conversation_session_id":"s-1","locale":"zh-CN","model":"gpt-4o"})"},
      {std::nullopt, QStringLiteral("en-US"), QString(), R"({"locale":"en-US"})"},
      {QString(), std::nullopt, QStringLiteral("m"), R"({"model":"m"})"},
      {std::nullopt, std::nullopt, std::nullopt, R"({})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Counted before the call, so the first pass expects one recorded request,
    // "vorlix-demo-room-1" and "standin-livekit-token-1".
    ++n;
    const LiveKitSessionCredentials credentials = test::await(service->createSession(c.conversation, c.locale, c.model));
    // Has to stop the test on a mismatch, because back() on an empty container is undefined. The
    // exact size also shows that one call sends one request.
    ASSERT_EQ(voice().sessionRequests.size(), static_cast<size_t>(n));
    // Compares encoded text, so key order and spacing count as well as the values.
    EXPECT_EQ(encodeJson(voice().sessionRequests.back()), QString::fromUtf8(c.body));
    EXPECT_EQ(credentials.roomName, QStringLiteral("vorlix-demo-room-%1").arg(n));
    EXPECT_EQ(credentials.agentName, QStringLiteral("vorlix-voice"));
    EXPECT_EQ(credentials.participantToken, QStringLiteral("standin-livekit-token-%1").arg(n));
    EXPECT_TRUE(credentials.serverUrl.startsWith(QStringLiteral("ws://127.0.0.1:")));
  }
  const test::StandInRequest* sent = platform.server().lastRequest("POST", QStringLiteral("/api/livekit/session"));
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(sent->header("authorization").startsWith("Bearer "));
}

TEST_F(VoiceTest, CreateSessionReadsCamelCaseCredentials) {
  voice().sessionReply = StandInVoiceSessionReply::camelCaseOnly;
  const LiveKitSessionCredentials credentials =
      test::await(service->createSession(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(credentials.serverUrl.startsWith(QLatin1Char(' ')));
  // The prefix check that follows would catch a leading blank by itself, but only this one notices
  // a blank left at the end of the address.
  EXPECT_FALSE(credentials.serverUrl.endsWith(QLatin1Char(' ')));
  EXPECT_TRUE(credentials.serverUrl.startsWith(QStringLiteral("ws://127.0.0.1:")));
  EXPECT_EQ(credentials.roomName, QStringLiteral("vorlix-demo-room-1"));
  EXPECT_EQ(credentials.agentName, QStringLiteral("vorlix-voice"));
}

// Two kinds of failure are kept apart: a reply that arrives but holds no usable credentials is a
// FormatException, while a refusal by the platform is an ApiRequestException carrying its status
// and text.
TEST_F(VoiceTest, CreateSessionFailsOnABadReplyOrARefusal) {
  voice().sessionReply = StandInVoiceSessionReply::bodiless;
  EXPECT_THROW(test::await(service->createSession(std::nullopt, std::nullopt, std::nullopt)), FormatException);
  voice().sessionReply = StandInVoiceSessionReply::blankToken;
  EXPECT_THROW(test::await(service->createSession(std::nullopt, std::nullopt, std::nullopt)), FormatException);
  voice().sessionReply = StandInVoiceSessionReply::unavailable;
  try {
    test::await(service->createSession(std::nullopt, std::nullopt, std::nullopt));
    ADD_FAILURE() << "no failure";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.statusCode(), 503);
    EXPECT_EQ(e.message(), QStringLiteral("Voice is not available right now"));
  }
}

// The room name travels in the body of the DELETE, under the snake_case key, and not in the path.
TEST_F(VoiceTest, EndSessionDeletesTheRoomByName) {
  test::await(service->endSession(QStringLiteral("vorlix-demo-room-9")));
  const test::StandInRequest* sent = platform.server().lastRequest("DELETE", QStringLiteral("/api/livekit/session"));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(QString::fromUtf8(sent->body), QStringLiteral(R"({"room_name":"vorlix-demo-room-9"})"));
  EXPECT_EQ(voice().endedRooms, QStringList{QStringLiteral("vorlix-demo-room-9")});
}

}  // namespace
}  // namespace vorlix
