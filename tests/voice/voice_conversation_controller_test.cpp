#include "app/features/chat/livekit_client_session.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "tests/support/diagnostic_capture.h"
#include "tests/voice/voice_fixture.h"

namespace vorlix {
namespace {

using test::await;
using test::DiagnosticCapture;
using test::FakeAgentVoiceSession;
using test::StandInVoiceSessionReply;
using test::VoiceTest;
using test::waitUntil;
using Phase = VoiceConversationPhase;

const QString kSessionPath = QStringLiteral("/api/livekit/session");
// Each text belongs to one stage of cleanup, so counting them tells which stage failed: closing on
// the platform, leaving the room, or releasing the room's resources.
const QString kCloseFailed = QStringLiteral("[voice] Failed to close the server room.");
const QString kDisconnectFailed = QStringLiteral("[voice] Failed to disconnect cleanly from the room.");
const QString kReleaseFailed = QStringLiteral("[voice] Failed to release room resources.");

// Counts the controller's change notifications.
struct Changes {
  // The lambda keeps this object's address, so a Changes must stay in place for as long as the
  // controller may still emit. Passing the controller as context ends the connection when the
  // controller is destroyed.
  explicit Changes(VoiceConversationController& controller) {
    QObject::connect(&controller, &VoiceConversationController::changed, &controller, [this] { ++count; });
  }
  // Notifications sent before construction are not counted, so tests create a Changes right before
  // the step they want to measure.
  int count = 0;
};

TEST(VoiceConversationPhaseTest, TextFormNamesTheMember) {
  const std::pair<Phase, const char*> cases[] = {
      {Phase::idle, "VoiceConversationPhase.idle"},         {Phase::connecting, "VoiceConversationPhase.connecting"},
      {Phase::listening, "VoiceConversationPhase.listening"}, {Phase::thinking, "VoiceConversationPhase.thinking"},
      {Phase::speaking, "VoiceConversationPhase.speaking"}, {Phase::ended, "VoiceConversationPhase.ended"},
      {Phase::error, "VoiceConversationPhase.error"},
  };
  for (const auto& [phase, text] : cases) EXPECT_EQ(toString(phase), QString::fromLatin1(text));
}

// --- start ---------------------------------------------------------------------------------

TEST_F(VoiceTest, StartJoinsTheBrokeredRoomWithTheNamedAgent) {
  auto voiceController = controller(shortTimings(), QStringLiteral("session-7"), QStringLiteral("zh-CN"),
                                    QStringLiteral("gpt-4o"));
  EXPECT_EQ(voiceController->phase(), Phase::idle);
  EXPECT_TRUE(voiceController->isMicrophoneEnabled());
  EXPECT_FALSE(voiceController->isKeyboardVisible());
  Changes changes(*voiceController);

  await(voiceController->start());

  ASSERT_EQ(voice().sessionRequests.size(), 1u);
  EXPECT_EQ(encodeJson(voice().sessionRequests[0]),
            QStringLiteral(R"({"conversation_session_id":"session-7","locale":"zh-CN","model":"gpt-4o"})"));
  // Stops the test if no session was made, since last() is dereferenced on the next line.
  ASSERT_EQ(sessions.made.size(), 1u);
  FakeAgentVoiceSession& fake = *sessions.last();
  EXPECT_EQ(fake.agentName, QStringLiteral("vorlix-voice"));
  EXPECT_TRUE(fake.options.newRoom);
  EXPECT_FALSE(fake.options.preConnectAudio);
  EXPECT_EQ(fake.options.agentConnectTimeout, shortTimings().agentConnectTimeout);
  ASSERT_TRUE(fake.connectionDetails.has_value());
  EXPECT_EQ(fake.connectionDetails->participantToken, QStringLiteral("standin-livekit-token-1"));
  EXPECT_EQ(fake.connectionDetails->roomName, QStringLiteral("vorlix-demo-room-1"));
  EXPECT_TRUE(fake.connectionDetails->serverUrl.startsWith(QStringLiteral("ws://127.0.0.1:")));
  EXPECT_EQ(fake.connectionDetails->participantName, QStringLiteral("Vorlix Demo"));  // the demo account's name
  // Connected with the agent still initialising.
  EXPECT_EQ(voiceController->phase(), Phase::connecting);
  EXPECT_EQ(voiceController->errorText(), std::nullopt);
  EXPECT_TRUE(voiceController->isMicrophoneEnabled());
  // A lower bound, so the test does not pin down how many notifications a start sends on its way
  // into the room.
  EXPECT_GE(changes.count, 2);

  fake.setAgentState(AgentState::listening);
  EXPECT_EQ(voiceController->phase(), Phase::listening);
  fake.setAgentState(AgentState::speaking);
  EXPECT_EQ(voiceController->phase(), Phase::speaking);
  await(voiceController->end());
}

// Two overlapping starts share one session request and one room. A further start with the room
// present is a no-op, and so is one after the end, which leaves the phase at ended.
TEST_F(VoiceTest, StartIsSingleFlightAndDoesNothingOnceTheRoomExists) {
  auto voiceController = controller();
  voice().sessionReply = StandInVoiceSessionReply::stall;
  QCoro::Task<void> first = voiceController->start();
  QCoro::Task<void> second = voiceController->start();
  ASSERT_TRUE(waitUntil([&] { return voice().stalledCount() == 1; }));
  voice().releaseStalled();
  // A QCoro task can be moved but not copied, so the pending start is handed over to await.
  await(std::move(first));
  await(std::move(second));
  EXPECT_EQ(posts(), 1);
  EXPECT_EQ(sessions.made.size(), 1u);

  await(voiceController->start());
  EXPECT_EQ(posts(), 1);
  EXPECT_EQ(sessions.last()->starts, 1);
  await(voiceController->end());
  await(voiceController->start());
  EXPECT_EQ(posts(), 1);
  EXPECT_EQ(voiceController->phase(), Phase::ended);
}

// The shown text joins the exception's type to its message, with the status in brackets for a
// refusal, as in "ApiRequestException(503): ...". start() itself returns normally, and the failure
// is visible only through phase and errorText.
TEST_F(VoiceTest, AFailedSessionRequestShowsItsTextAndNeverJoins) {
  struct Case {
    StandInVoiceSessionReply reply;
    const char* text;
  };
  const Case cases[] = {
      {StandInVoiceSessionReply::blankToken, "FormatException: LiveKit session response is invalid."},
      {StandInVoiceSessionReply::bodiless, "FormatException: LiveKit session response is invalid."},
      {StandInVoiceSessionReply::unavailable, "ApiRequestException(503): Voice is not available right now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    voice().sessionReply = c.reply;
    // Each row needs its own controller, because one whose start has failed does not try again.
    auto voiceController = controller();
    await(voiceController->start());
    EXPECT_EQ(voiceController->phase(), Phase::error);
    EXPECT_EQ(voiceController->errorText(), QString::fromLatin1(c.text));
    EXPECT_TRUE(sessions.made.empty());
    // A failed start stays failed; ending closes nothing on the platform (no room name).
    await(voiceController->start());
    EXPECT_EQ(voiceController->phase(), Phase::error);
    await(voiceController->end());
    EXPECT_EQ(voiceController->phase(), Phase::ended);
    EXPECT_EQ(deletes(), 0);
  }
}

// Here the session request succeeds and the join fails. The fake's own failure text is shown
// without an exception type in front, and as the platform had already named a room, ending still
// closes it there.
TEST_F(VoiceTest, ARoomThatCannotConnectShowsTheSessionError) {
  sessions.configure = [](FakeAgentVoiceSession& fake) {
    fake.startBehaviour = FakeAgentVoiceSession::StartBehaviour::fail;
    fake.startFailure = QStringLiteral("Could not reach the media server");
  };
  auto voiceController = controller();
  await(voiceController->start());
  EXPECT_EQ(voiceController->phase(), Phase::error);
  EXPECT_EQ(voiceController->errorText(), QStringLiteral("Could not reach the media server"));
  // The room is kept until the end, which releases it.
  FakeAgentVoiceSession& fake = *sessions.last();
  EXPECT_EQ(fake.ends, 0);
  await(voiceController->end());
  EXPECT_EQ(fake.ends, 1);
  EXPECT_EQ(fake.disposals, 1);
  EXPECT_EQ(fake.fakeRoom().disposals, 1);
  EXPECT_EQ(voice().endedRooms, QStringList{QStringLiteral("vorlix-demo-room-1")});
}

// --- phase, error and transcript -------------------------------------------------------------

TEST_F(VoiceTest, PhaseFollowsErrorsFailuresConnectionAndAgent) {
  struct Case {
    const char* name;
    std::optional<QString> error;
    std::optional<AgentFailure> failure;
    AgentConnectionState connection;
    std::optional<AgentState> agent;
    Phase phase;
    std::optional<QString> errorText;
  };
  const QString roomError = QStringLiteral("Signal connection lost");
  const Case cases[] = {
      {"session error beats agent failure", roomError, AgentFailure::left, AgentConnectionState::connected,
       AgentState::listening, Phase::error, roomError},
      {"agent timeout", std::nullopt, AgentFailure::timeout, AgentConnectionState::connected, AgentState::listening,
       Phase::error, QStringLiteral("Agent did not connect")},
      {"agent failure beats a lost connection", std::nullopt, AgentFailure::left, AgentConnectionState::disconnected,
       std::nullopt, Phase::error, QStringLiteral("Agent left the room unexpectedly")},
      {"disconnected without error", std::nullopt, std::nullopt, AgentConnectionState::disconnected,
       AgentState::speaking, Phase::connecting, std::nullopt},
      {"reconnecting while listening", std::nullopt, std::nullopt, AgentConnectionState::reconnecting,
       AgentState::listening, Phase::listening, std::nullopt},
      {"connecting and thinking", std::nullopt, std::nullopt, AgentConnectionState::connecting, AgentState::thinking,
       Phase::thinking, std::nullopt},
      {"speaking", std::nullopt, std::nullopt, AgentConnectionState::connected, AgentState::speaking, Phase::speaking,
       std::nullopt},
      {"agent idle", std::nullopt, std::nullopt, AgentConnectionState::connected, AgentState::idle, Phase::connecting,
       std::nullopt},
      {"agent initialising", std::nullopt, std::nullopt, AgentConnectionState::connected, AgentState::initializing,
       Phase::connecting, std::nullopt},
      {"no agent", std::nullopt, std::nullopt, AgentConnectionState::connected, std::nullopt, Phase::connecting,
       std::nullopt},
  };
  auto voiceController = controller();
  await(voiceController->start());
  FakeAgentVoiceSession& fake = *sessions.last();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One controller serves the whole table, so every row sets all four inputs, including the
    // empty ones; otherwise an error from one row would still count in the next. The phase is read
    // only after the fourth.
    fake.setError(c.error);
    fake.setAgentFailure(c.failure);
    fake.setConnectionState(c.connection);
    fake.setAgentState(c.agent);
    // Comparing the text forms makes a mismatch print the phases by name.
    EXPECT_EQ(toString(voiceController->phase()), toString(c.phase));
    EXPECT_EQ(voiceController->errorText(), c.errorText);
  }
  // A later change that clears both returns to the agent's phase.
  fake.setError(roomError);
  fake.setAgentFailure(AgentFailure::timeout);
  EXPECT_EQ(voiceController->phase(), Phase::error);
  // A healthy connection and a thinking agent do not hide an error that still stands. The errors
  // are then cleared one at a time: without the session error the agent's timeout text comes
  // forward, and without that the phase becomes thinking.
  fake.setConnectionState(AgentConnectionState::connected);
  fake.setAgentState(AgentState::thinking);
  EXPECT_EQ(voiceController->phase(), Phase::error);
  fake.setError(std::nullopt);
  EXPECT_EQ(voiceController->errorText(), QStringLiteral("Agent did not connect"));
  fake.setAgentFailure(std::nullopt);
  EXPECT_EQ(voiceController->phase(), Phase::thinking);
  EXPECT_EQ(voiceController->errorText(), std::nullopt);
  await(voiceController->end());
}

// Messages are known by their id, and one whose text is blank holds its place without showing as a
// turn. So u1, blank at first and filled in last, appears between a1 and the typed text.
TEST_F(VoiceTest, TranscriptKeepsTheSessionOrderAndSkipsBlankMessages) {
  auto voiceController = controller();
  await(voiceController->start());
  FakeAgentVoiceSession& fake = *sessions.last();
  fake.putMessage(QStringLiteral("a1"), AgentMessageContentKind::agentTranscript, QStringLiteral("Hello, how can I help?"));
  fake.putMessage(QStringLiteral("u1"), AgentMessageContentKind::userTranscript, QStringLiteral(" \t "));
  fake.putMessage(QStringLiteral("a2"), AgentMessageContentKind::agentTranscript, QString());
  // The text is trimmed before sending, and one made only of blanks is not sent at all, so the two
  // calls leave a single entry in sentTexts.
  await(voiceController->sendText(QStringLiteral("  Book a table  ")));
  await(voiceController->sendText(QStringLiteral("   ")));
  // A message that grows keeps its first place.
  fake.putMessage(QStringLiteral("u1"), AgentMessageContentKind::userTranscript, QStringLiteral("I said something"));

  EXPECT_EQ(fake.sentTexts, QStringList{QStringLiteral("Book a table")});
  // The flag is true for the user's turns, spoken or typed, and false for the agent's. No turn
  // appears for a2 because its text stayed empty.
  const QList<VoiceConversationTurn> expected = {
      {QStringLiteral("a1"), false, QStringLiteral("Hello, how can I help?")},
      {QStringLiteral("u1"), true, QStringLiteral("I said something")},
      {QStringLiteral("input-1"), true, QStringLiteral("Book a table")},
  };
  EXPECT_EQ(voiceController->turns(), expected);

  // A failed send becomes the session's error.
  fake.failSend = true;
  await(voiceController->sendText(QStringLiteral("again")));
  EXPECT_EQ(voiceController->phase(), Phase::error);
  EXPECT_EQ(voiceController->errorText(), QStringLiteral("Could not send the message"));
  await(voiceController->end());
  await(voiceController->sendText(QStringLiteral("after the end")));
  // The two entries are "Book a table" and "again": the fake records a text even when its send
  // fails, while the one given after the end did not reach it.
  EXPECT_EQ(fake.sentTexts.size(), 2);
}

// Typing before start() does not open a room: no session is requested from the platform and none
// is made.
TEST_F(VoiceTest, SendTextBeforeTheRoomSendsNothing) {
  auto voiceController = controller();
  await(voiceController->sendText(QStringLiteral("hello")));
  EXPECT_TRUE(sessions.made.empty());
  EXPECT_EQ(posts(), 0);
}

// --- microphone and keyboard ------------------------------------------------------------------

TEST_F(VoiceTest, MicrophoneBeforeTheRoomIsAFlagThenTheActualState) {
  sessions.configure = [](FakeAgentVoiceSession& fake) {
    fake.startBehaviour = FakeAgentVoiceSession::StartBehaviour::hang;
  };
  auto voiceController = controller();
  QCoro::Task<void> starting = voiceController->start();
  // The emptiness check must come first, as last() has nothing to return until the session is
  // made. Waiting for starts to reach 1 puts the test inside the hanging room start.
  ASSERT_TRUE(waitUntil([&] { return !sessions.made.empty() && sessions.last()->starts == 1; }));
  FakeAgentVoiceSession& fake = *sessions.last();
  ASSERT_EQ(fake.local(), nullptr);
  Changes changes(*voiceController);

  // With no participant to ask, the change only moves the controller's flag, and it notifies once.
  await(voiceController->setMicrophoneEnabled(false));
  EXPECT_FALSE(voiceController->isMicrophoneEnabled());
  EXPECT_EQ(changes.count, 1);

  fake.finishStart();
  await(std::move(starting));
  // Starting published the microphone: the flag shows it, and nothing was asked of it.
  EXPECT_TRUE(voiceController->isMicrophoneEnabled());
  ASSERT_NE(fake.local(), nullptr);
  EXPECT_TRUE(fake.local()->microphoneRequests.isEmpty());

  await(voiceController->setMicrophoneEnabled(false));
  EXPECT_FALSE(voiceController->isMicrophoneEnabled());
  EXPECT_EQ(fake.local()->microphoneRequests, QList<bool>{false});
  // The room's own change of the microphone shows too.
  fake.local()->microphoneEnabled = true;
  fake.setConnectionState(AgentConnectionState::connected);
  EXPECT_TRUE(voiceController->isMicrophoneEnabled());

  await(voiceController->end());
  // Ignored after the end: the flag keeps its last value, true, and the participant's request list
  // still holds only the earlier false.
  await(voiceController->setMicrophoneEnabled(false));
  EXPECT_TRUE(voiceController->isMicrophoneEnabled());
  EXPECT_EQ(fake.local()->microphoneRequests, QList<bool>{false});
}

TEST_F(VoiceTest, KeyboardFlagNotifiesOnlyOnAChange) {
  auto voiceController = controller();
  Changes changes(*voiceController);
  voiceController->setKeyboardVisible(false);
  EXPECT_EQ(changes.count, 0);
  voiceController->setKeyboardVisible(true);
  EXPECT_TRUE(voiceController->isKeyboardVisible());
  EXPECT_EQ(changes.count, 1);
  voiceController->setKeyboardVisible(true);
  EXPECT_EQ(changes.count, 1);
  await(voiceController->end());
  // Ending may notify by itself, so the count is taken afterwards; the setter that follows must
  // then change neither the flag nor the count.
  const int afterEnd = changes.count;
  voiceController->setKeyboardVisible(false);
  EXPECT_TRUE(voiceController->isKeyboardVisible());
  EXPECT_EQ(changes.count, afterEnd);
}

// --- end ------------------------------------------------------------------------------------

TEST_F(VoiceTest, EndBeforeStartEndsAtOnceWithoutARequest) {
  auto voiceController = controller();
  Changes changes(*voiceController);
  await(voiceController->end());
  EXPECT_EQ(voiceController->phase(), Phase::ended);
  EXPECT_EQ(changes.count, 1);
  await(voiceController->start());
  EXPECT_EQ(voiceController->phase(), Phase::ended);
  EXPECT_EQ(posts(), 0);
  EXPECT_EQ(deletes(), 0);
}

// Two overlapping ends and a third one afterwards share a single cleanup, so the DELETE, the
// session's end and both disposals happen once.
TEST_F(VoiceTest, EndReleasesTheRoomAndClosesItOnThePlatformOnce) {
  auto voiceController = controller();
  await(voiceController->start());
  FakeAgentVoiceSession& fake = *sessions.last();
  fake.addRemoteAudioTrack();
  fake.setAgentState(AgentState::listening);
  // Created after the agent state is set, so the single notification expected below is the one for
  // ended.
  Changes changes(*voiceController);

  QCoro::Task<void> first = voiceController->end();
  QCoro::Task<void> second = voiceController->end();
  // Ending: nothing the room does shows any more, and the phase stays until the work is done.
  fake.setAgentState(AgentState::speaking);
  EXPECT_EQ(voiceController->phase(), Phase::listening);
  await(std::move(first));
  await(std::move(second));
  await(voiceController->end());

  EXPECT_EQ(voiceController->phase(), Phase::ended);
  EXPECT_EQ(changes.count, 1);
  EXPECT_EQ(deletes(), 1);
  EXPECT_EQ(voice().endedRooms, QStringList{QStringLiteral("vorlix-demo-room-1")});
  EXPECT_EQ(fake.trackStops(), 2);  // the microphone and the agent's audio
  EXPECT_EQ(fake.ends, 1);
  EXPECT_EQ(fake.disposals, 1);
  EXPECT_EQ(fake.fakeRoom().disposals, 1);
  // The room client asking for its credentials again now is refused.
  try {
    // Nothing is awaited here, so the refusal has to be thrown by the call itself.
    fake.tokenSource();
    ADD_FAILURE() << "credentials handed out after the end";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Voice conversation ended"));
  }
}

// Ending waits for the session request already under way, because the room's name is known only
// from its reply. Once the reply arrives, that room is closed on the platform and no room session
// is made.
TEST_F(VoiceTest, EndDuringTheSessionRequestClosesThatRoomAndNeverJoins) {
  LiveKitVoiceConversationTimings timings = shortTimings();
  timings.startWaitTimeout = std::chrono::seconds(10);
  auto voiceController = controller(timings);
  voice().sessionReply = StandInVoiceSessionReply::stall;
  QCoro::Task<void> starting = voiceController->start();
  ASSERT_TRUE(waitUntil([&] { return voice().stalledCount() == 1; }));
  QCoro::Task<void> ending = voiceController->end();
  EXPECT_EQ(voiceController->phase(), Phase::connecting);
  EXPECT_EQ(deletes(), 0);

  voice().releaseStalled();
  await(std::move(ending));
  await(std::move(starting));
  EXPECT_EQ(voiceController->phase(), Phase::ended);
  EXPECT_TRUE(sessions.made.empty());
  EXPECT_EQ(voice().endedRooms, QStringList{QStringLiteral("vorlix-demo-room-1")});
  EXPECT_EQ(deletes(), 1);
}

TEST_F(VoiceTest, AStalledPlatformCloseEndsAfterItsBound) {
  DiagnosticCapture diagnostics;
  voice().stallSessionEnds = true;
  auto voiceController = controller(shortCloseTimings());
  await(voiceController->start());
  await(voiceController->end());
  EXPECT_EQ(voiceController->phase(), Phase::ended);
  EXPECT_EQ(diagnostics.count(kCloseFailed), 1);
  EXPECT_TRUE(waitUntil([&] { return voice().stalledCount() == 1; }));
  EXPECT_EQ(sessions.last()->disposals, 1);
}

TEST_F(VoiceTest, AFailedPlatformCloseIsOnlyADiagnostic) {
  DiagnosticCapture diagnostics;
  auto voiceController = controller();
  await(voiceController->start());
  // Set for DELETE only, so it concerns the closing request and not the one that opened the
  // session.
  platform.server().injectFault("DELETE", kSessionPath, test::StandInFault::httpError(500));
  await(voiceController->end());
  EXPECT_EQ(voiceController->phase(), Phase::ended);
  EXPECT_EQ(diagnostics.count(kCloseFailed), 1);
  EXPECT_EQ(diagnostics.count(kDisconnectFailed), 0);
}

// Stopping tracks, ending the session and disposing it report under one shared diagnostic, so the
// row where all three fail still expects one line and not three. Releasing the room is reported
// separately. A failing step does not skip the later ones, which is why the stop, end and disposal
// counts are the same in every row.
TEST_F(VoiceTest, FailuresWhileReleasingTheRoomAreDiagnosticsAndTheEndGoesOn) {
  struct Case {
    const char* name;
    bool failStop;
    bool failEnd;
    bool failDispose;
    bool failRoom;
    int disconnectLines;
    int releaseLines;
  };
  const Case cases[] = {
      {"track stop", true, false, false, false, 1, 0},
      {"session end", false, true, false, false, 1, 0},
      {"session dispose", false, false, true, false, 1, 0},
      {"everything in the disconnect", true, true, true, false, 1, 0},
      {"room release", false, false, false, true, 0, 1},
      {"clean", false, false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each row counts only its own diagnostics.
    DiagnosticCapture diagnostics;
    auto voiceController = controller();
    await(voiceController->start());
    FakeAgentVoiceSession& fake = *sessions.last();
    // The added track is the one told to fail. The microphone is the second track, so trackStops()
    // reaches 2 whether or not this one fails.
    fake.addRemoteAudioTrack().failStop = c.failStop;
    fake.failEnd = c.failEnd;
    fake.failDispose = c.failDispose;
    fake.fakeRoom().failDispose = c.failRoom;
    await(voiceController->end());
    EXPECT_EQ(voiceController->phase(), Phase::ended);
    EXPECT_EQ(fake.trackStops(), 2);
    EXPECT_EQ(fake.ends, 1);
    EXPECT_EQ(fake.disposals, 1);
    EXPECT_EQ(fake.fakeRoom().disposals, 1);
    EXPECT_EQ(diagnostics.count(kDisconnectFailed), c.disconnectLines);
    EXPECT_EQ(diagnostics.count(kReleaseFailed), c.releaseLines);
    EXPECT_EQ(diagnostics.count(kCloseFailed), 0);
  }
}

// A room start that never ends must not hold up hanging up.
TEST_F(VoiceTest, EndDoesNotWaitForeverForARoomStart) {
  sessions.configure = [](FakeAgentVoiceSession& fake) {
    fake.startBehaviour = FakeAgentVoiceSession::StartBehaviour::hang;
  };
  auto voiceController = controller();
  QCoro::Task<void> starting = voiceController->start();
  ASSERT_TRUE(waitUntil([&] { return !sessions.made.empty() && sessions.last()->starts == 1; }));
  FakeAgentVoiceSession& fake = *sessions.last();

  // Returns although the room start is still pending. The room is nevertheless ended, disposed and
  // closed by name, since the session reply had arrived before the hang.
  await(voiceController->end());
  EXPECT_EQ(voiceController->phase(), Phase::ended);
  EXPECT_EQ(fake.ends, 1);
  EXPECT_EQ(fake.disposals, 1);
  EXPECT_EQ(fake.fakeRoom().disposals, 1);
  EXPECT_EQ(voice().endedRooms, QStringList{QStringLiteral("vorlix-demo-room-1")});

  // The start finishing late changes nothing and closes nothing twice.
  fake.finishStart();
  await(std::move(starting));
  EXPECT_EQ(voiceController->phase(), Phase::ended);
  EXPECT_EQ(fake.ends, 1);
  EXPECT_EQ(deletes(), 1);
}

// The opposite order to ending within the wait: end() gives up first and has no name to close, so
// no DELETE is sent. The start still pending then receives the name and has to close that room
// itself, without joining it and without leaving the ended phase.
TEST_F(VoiceTest, ASessionReplyAfterTheEndClosesItsRoom) {
  voice().sessionReply = StandInVoiceSessionReply::stall;
  auto voiceController = controller();
  QCoro::Task<void> starting = voiceController->start();
  ASSERT_TRUE(waitUntil([&] { return voice().stalledCount() == 1; }));

  await(voiceController->end());
  EXPECT_EQ(voiceController->phase(), Phase::ended);
  EXPECT_EQ(deletes(), 0);

  voice().releaseStalled();
  await(std::move(starting));
  ASSERT_TRUE(waitUntil([&] { return deletes() == 1; }));
  EXPECT_EQ(voice().endedRooms, QStringList{QStringLiteral("vorlix-demo-room-1")});
  EXPECT_TRUE(sessions.made.empty());
  EXPECT_EQ(voiceController->phase(), Phase::ended);
}

TEST_F(VoiceTest, ALateSessionReplyWhoseCloseStallsLeavesADiagnostic) {
  DiagnosticCapture diagnostics;
  voice().sessionReply = StandInVoiceSessionReply::stall;
  auto voiceController = controller(shortCloseTimings());
  QCoro::Task<void> starting = voiceController->start();
  ASSERT_TRUE(waitUntil([&] { return voice().stalledCount() == 1; }));
  await(voiceController->end());

  // Has to be set before the release, because the closing request follows the late reply and would
  // otherwise be answered normally.
  voice().stallSessionEnds = true;
  voice().releaseStalled();
  await(std::move(starting));
  ASSERT_TRUE(waitUntil([&] { return diagnostics.count(kCloseFailed) == 1; }));
  ASSERT_TRUE(waitUntil([&] { return voice().endedRooms.size() == 1; }));
  EXPECT_EQ(voice().endedRooms, QStringList{QStringLiteral("vorlix-demo-room-1")});
}

// --- dispose ---------------------------------------------------------------------------------

TEST_F(VoiceTest, NoNotificationAfterDisposeAlsoWhenClosingEndsLater) {
  voice().stallSessionEnds = true;
  // The bounds are long so that closing finishes when the stalled DELETE is released below and not
  // because a time limit ran out first.
  auto voiceController = controller(LiveKitVoiceConversationTimings{std::chrono::seconds(20), std::chrono::seconds(10),
                                                                    std::chrono::seconds(10)});
  await(voiceController->start());
  FakeAgentVoiceSession& fake = *sessions.last();
  Changes changes(*voiceController);

  // dispose() is not awaited; the closing it sets off goes on in the background. The agent change
  // and the keyboard change that follow would both notify on a live controller, and here they must
  // not.
  voiceController->dispose();
  fake.setAgentState(AgentState::listening);
  voiceController->setKeyboardVisible(true);
  ASSERT_TRUE(waitUntil([&] { return voice().stalledCount() == 1 && fake.disposals == 1; }));
  voice().releaseStalled();
  // The phase still reaches ended once the closing is done, but silently, as the count of 0 shows.
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::ended; }));
  EXPECT_EQ(changes.count, 0);
  EXPECT_FALSE(voiceController->isKeyboardVisible());
  await(voiceController->start());
  EXPECT_EQ(posts(), 1);
}

// Cleanup must not depend on the controller object: it is deleted here while a room start hangs,
// and the room still has to be ended, disposed and closed on the platform.
TEST_F(VoiceTest, TheClosingWorkOutlivesTheController) {
  sessions.configure = [](FakeAgentVoiceSession& fake) {
    fake.startBehaviour = FakeAgentVoiceSession::StartBehaviour::hang;
  };
  auto voiceController = controller();
  // The returned task is dropped on purpose. A QCoro task runs as soon as it is called, and
  // destroying its handle does not cancel it.
  voiceController->start();
  ASSERT_TRUE(waitUntil([&] { return !sessions.made.empty() && sessions.last()->starts == 1; }));
  // Shared ownership keeps the fake usable for the checks and for finishStart() after the
  // controller has gone.
  std::shared_ptr<FakeAgentVoiceSession> fake = sessions.made.back();

  voiceController.reset();  // the page went: dispose, then delete
  ASSERT_TRUE(waitUntil([&] { return fake->fakeRoom().disposals == 1; }));
  EXPECT_EQ(fake->ends, 1);
  EXPECT_EQ(fake->disposals, 1);
  ASSERT_TRUE(waitUntil([&] { return voice().endedRooms.size() == 1; }));
  // The start now resumes with its controller already deleted, so it must not touch it. It has to
  // run to its end without sending a second DELETE.
  fake->finishStart();
  ASSERT_TRUE(waitUntil([&] { return fake->startFinished; }));
  EXPECT_EQ(deletes(), 1);
}

}  // namespace
}  // namespace vorlix
