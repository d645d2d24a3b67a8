// The room client's media against the stand-in voice room: the microphone's Opus packets reach
// the server, the agent's voice reaches the client's sink, transcripts and typed text travel on
// the data channel, mute stops the packets, and ending leaves nothing running.

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "app/features/chat/livekit/webrtc_pipeline.h"
#include "tests/livekit/livekit_fixture.h"

namespace vorlix {
namespace {

using test::await;
using test::LiveKitTest;
using test::StandInTranscript;
using test::waitUntil;
using Request = livekit::SignalRequest;

// Media takes a moment to connect (ICE, DTLS, SCTP) on a loaded machine.
const int kMediaTimeoutMs = 30000;

class VoiceRoomMediaTest : public LiveKitTest {
 protected:
  // The conversation closes its room through the platform service, which goes in the base's
  // tear-down: end it first.
  void TearDown() override {
    session.reset();
    if (voiceController) {
      await(voiceController->end());
      voiceController.reset();
    }
    LiveKitTest::TearDown();
  }

  // Starts a conversation and waits until the session is in the room.
  void startConversation() {
    voiceController = controller();
    QObject::connect(voiceController.get(), &VoiceConversationController::changed, voiceController.get(), [this] {
      if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThreadNotifications++;
    });
    await(voiceController->start());
    session = sessions.last();
    ASSERT_TRUE(session);
    ASSERT_NE(session->liveKitRoom().local(), nullptr);
    sid = session->liveKitRoom().local()->details().sid;
    QObject::connect(session.get(), &AgentVoiceSession::changed, session.get(), [this] {
      if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThreadNotifications++;
    });
  }

  // Starts a conversation whose sessions use these media elements.
  void startWithMedia(const LiveKitMediaOptions& media) {
    AgentVoiceSessionFactory factory = createLiveKitAgentSessionFactory(AppEnvironment::dev, clientTimings(), media);
    voiceController = createLiveKitVoiceConversationController(
        service.get(), QStringLiteral("session-1"), QStringLiteral("en-US"), std::nullopt,
        [this, factory](QString agent, AgentTokenSource source, AgentVoiceSessionOptions options) {
          auto made = factory(std::move(agent), std::move(source), options);
          session = std::static_pointer_cast<LiveKitAgentSession>(made);
          return made;
        },
        controllerTimings());
    await(voiceController->start());
  }

  quint64 packets() const { return room->opusPacketsFrom(sid); }
  quint64 agentVoice() const {
    return session->media()->counts(QString::fromLatin1(LiveKitAgentSession::kAgentVoiceOut)).nonSilentBuffers;
  }
  std::optional<VoiceConversationTurn> turn(const QString& id) const {
    for (const VoiceConversationTurn& t : voiceController->turns()) {
      if (t.id == id) return t;
    }
    return std::nullopt;
  }
  int indexOf(const QString& id) const {
    const QList<VoiceConversationTurn> turns = voiceController->turns();
    for (int i = 0; i < turns.size(); ++i) {
      if (turns[i].id == id) return i;
    }
    return -1;
  }

  std::unique_ptr<LiveKitVoiceConversationController> voiceController;
  std::shared_ptr<LiveKitAgentSession> session;
  QString sid;
  int offThreadNotifications = 0;
};

TEST_F(VoiceRoomMediaTest, TheMicrophoneReachesTheRoomAndTheAgentsVoiceIsPlayed) {
  startConversation();
  // Starting publishes the microphone.
  ASSERT_TRUE(waitUntil([&] { return session->liveKitRoom().local()->isMicrophoneEnabled(); }));
  EXPECT_EQ(room->countOf(Request::kAddTrack), 1);
  EXPECT_TRUE(voiceController->isMicrophoneEnabled());

  ASSERT_TRUE(waitUntil([&] { return packets() > 10; }, kMediaTimeoutMs));
  ASSERT_TRUE(waitUntil([&] { return agentVoice() > 5; }, kMediaTimeoutMs));

  // The microphone's publication carries its track; the agent's voice is published too.
  const QList<AgentAudioTrackPublication> mine = session->room().localParticipant()->audioTrackPublications();
  ASSERT_EQ(mine.size(), 1);
  EXPECT_NE(mine[0].track, nullptr);
  ASSERT_EQ(session->room().remoteParticipants().size(), 1);
  EXPECT_EQ(session->room().remoteParticipants()[0]->audioTrackPublications().size(), 1);
  EXPECT_EQ(session->error(), std::nullopt);
  EXPECT_EQ(offThreadNotifications, 0);
}

TEST_F(VoiceRoomMediaTest, TranscriptsBecomeTurnsInTheOrderTheyFirstArrived) {
  startConversation();
  // The agent speaks in three chunks and restates the user's segment once, interleaved.
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto agent = turn(QStringLiteral("SG_agent_1"));
        const auto user = turn(QStringLiteral("SG_user_1"));
        return agent && agent->text == QStringLiteral("Hello there, how can I help?") && user &&
               user->text == QStringLiteral("I want a poem");
      },
      kMediaTimeoutMs));
  const QList<VoiceConversationTurn> turns = voiceController->turns();
  ASSERT_EQ(turns.size(), 2);
  EXPECT_EQ(turns[0], (VoiceConversationTurn{QStringLiteral("SG_agent_1"), false, QStringLiteral("Hello there, how can I help?")}));
  EXPECT_EQ(turns[1], (VoiceConversationTurn{QStringLiteral("SG_user_1"), true, QStringLiteral("I want a poem")}));

  // An empty segment makes no turn; what follows it still does.
  ASSERT_TRUE(room->sendTranscript(sid, StandInTranscript{QStringLiteral("SG_empty"), false, {QString()}, true}));
  ASSERT_TRUE(room->sendTranscript(sid, StandInTranscript{QStringLiteral("SG_after"), false, {QStringLiteral("Done.")}, true}));
  ASSERT_TRUE(waitUntil([&] { return turn(QStringLiteral("SG_after")).has_value(); }, kMediaTimeoutMs));
  EXPECT_FALSE(turn(QStringLiteral("SG_empty")).has_value());
  EXPECT_EQ(voiceController->turns().size(), 3);

  // A closed segment takes no more text.
  ASSERT_TRUE(room->sendTranscript(sid, StandInTranscript{QStringLiteral("SG_after"), false, {QStringLiteral(" Again.")}, true}));
  ASSERT_TRUE(room->sendTranscript(sid, StandInTranscript{QStringLiteral("SG_last"), true, {QStringLiteral("Bye")}, true}));
  ASSERT_TRUE(waitUntil([&] { return turn(QStringLiteral("SG_last")).has_value(); }, kMediaTimeoutMs));
  EXPECT_EQ(turn(QStringLiteral("SG_after"))->text, QStringLiteral("Done."));
  EXPECT_TRUE(turn(QStringLiteral("SG_last"))->isUser);
  EXPECT_EQ(offThreadNotifications, 0);
}

TEST_F(VoiceRoomMediaTest, TypedTextGoesToTheAgentAndItAnswers) {
  startConversation();
  ASSERT_TRUE(waitUntil([&] { return session->media()->isChannelOpen(QStringLiteral("_reliable")); }, kMediaTimeoutMs));

  await(voiceController->sendText(QStringLiteral("hello")));
  // The user's turn is there at once, under the stream's id.
  const QList<AgentReceivedMessage> messages = session->messages();
  ASSERT_FALSE(messages.isEmpty());
  const AgentReceivedMessage mine = messages.back();
  EXPECT_EQ(mine.kind, AgentMessageContentKind::userInput);
  EXPECT_EQ(mine.text, QStringLiteral("hello"));
  const auto userTurn = turn(mine.id);
  ASSERT_TRUE(userTurn);
  EXPECT_TRUE(userTurn->isUser);

  ASSERT_TRUE(waitUntil([&] { return room->chatTexts() == QStringList{QStringLiteral("hello")}; }, kMediaTimeoutMs));
  ASSERT_TRUE(waitUntil([&] { return turn(QStringLiteral("SG_reply_1")).has_value(); }, kMediaTimeoutMs));
  EXPECT_EQ(turn(QStringLiteral("SG_reply_1"))->text, QStringLiteral("You said: hello"));
  EXPECT_FALSE(turn(QStringLiteral("SG_reply_1"))->isUser);
  EXPECT_LT(indexOf(mine.id), indexOf(QStringLiteral("SG_reply_1")));
  EXPECT_EQ(session->error(), std::nullopt);
}

TEST_F(VoiceRoomMediaTest, TextThatCannotBeSentBecomesTheSessionsError) {
  startConversation();
  ASSERT_TRUE(waitUntil([&] { return session->media()->isChannelOpen(QStringLiteral("_reliable")); }, kMediaTimeoutMs));
  // The media is gone (as after a failure): the text cannot travel.
  await(session->media()->stop());
  await(session->sendText(QStringLiteral("lost")));
  ASSERT_TRUE(session->error().has_value());
  EXPECT_EQ(session->error()->message, QStringLiteral("Could not send the message to the voice room."));
  for (const AgentReceivedMessage& m : session->messages()) EXPECT_NE(m.text, QStringLiteral("lost"));
}

TEST_F(VoiceRoomMediaTest, MutingStopsThePacketsAndUnmutingResumesThem) {
  startConversation();
  ASSERT_TRUE(waitUntil([&] { return packets() > 10; }, kMediaTimeoutMs));

  await(voiceController->setMicrophoneEnabled(false));
  EXPECT_FALSE(voiceController->isMicrophoneEnabled());
  EXPECT_FALSE(session->room().localParticipant()->isMicrophoneEnabled());
  ASSERT_TRUE(waitUntil([&] { return room->countOf(Request::kMute) == 1; }));
  const Request* mute = nullptr;
  for (const test::StandInSignalRequest& r : room->requests()) {
    if (r.request.has_mute()) mute = &r.request;
  }
  ASSERT_NE(mute, nullptr);
  EXPECT_TRUE(mute->mute().muted());
  EXPECT_EQ(QString::fromStdString(mute->mute().sid()),
            session->room().localParticipant()->audioTrackPublications().value(0).sid);

  // Packets already on their way still land: wait until none has come while the agent's voice
  // played 100 buffers (two seconds: a loaded machine can hold queued buffers that long); then
  // none comes while it plays 50 more.
  quint64 lastCount = packets();
  quint64 quietSince = agentVoice();
  ASSERT_TRUE(waitUntil(
      [&] {
        if (packets() != lastCount) {
          lastCount = packets();
          quietSince = agentVoice();
        }
        return agentVoice() > quietSince + 100;
      },
      kMediaTimeoutMs));
  const quint64 afterDrain = packets();
  const quint64 voiceAfterDrain = agentVoice();
  ASSERT_TRUE(waitUntil([&] { return agentVoice() > voiceAfterDrain + 50; }, kMediaTimeoutMs));
  EXPECT_EQ(packets(), afterDrain);

  await(voiceController->setMicrophoneEnabled(true));
  EXPECT_TRUE(voiceController->isMicrophoneEnabled());
  ASSERT_TRUE(waitUntil([&] { return room->countOf(Request::kMute) == 2; }));
  ASSERT_TRUE(waitUntil([&] { return packets() > afterDrain + 10; }, kMediaTimeoutMs));
}

TEST_F(VoiceRoomMediaTest, StoppingTheTracksSilencesEachSide) {
  startConversation();
  ASSERT_TRUE(waitUntil([&] { return packets() > 5 && agentVoice() > 5; }, kMediaTimeoutMs));
  AgentRemoteParticipant* agent = session->room().remoteParticipants().value(0);
  ASSERT_NE(agent, nullptr);
  const QList<AgentAudioTrackPublication> voice = agent->audioTrackPublications();
  ASSERT_EQ(voice.size(), 1);
  ASSERT_NE(voice[0].track, nullptr);

  // The agent's voice stops; the microphone goes on (the clock here: 50 more packets, after two
  // seconds without any voice, since a loaded machine can hold queued buffers that long).
  await(voice[0].track->stop());
  quint64 lastVoice = agentVoice();
  quint64 quietSince = packets();
  ASSERT_TRUE(waitUntil(
      [&] {
        if (agentVoice() != lastVoice) {
          lastVoice = agentVoice();
          quietSince = packets();
        }
        return packets() > quietSince + 100;
      },
      kMediaTimeoutMs));
  const quint64 voiceAfterDrain = agentVoice();
  const quint64 packetsAfterDrain = packets();
  ASSERT_TRUE(waitUntil([&] { return packets() > packetsAfterDrain + 50; }, kMediaTimeoutMs));
  EXPECT_EQ(agentVoice(), voiceAfterDrain);

  // Stopping the microphone's track mutes it.
  const QList<AgentAudioTrackPublication> mine = session->room().localParticipant()->audioTrackPublications();
  ASSERT_EQ(mine.size(), 1);
  ASSERT_NE(mine[0].track, nullptr);
  await(mine[0].track->stop());
  EXPECT_FALSE(session->room().localParticipant()->isMicrophoneEnabled());
  ASSERT_TRUE(waitUntil([&] { return room->countOf(Request::kMute) == 1; }));
}

TEST_F(VoiceRoomMediaTest, EndingLeavesAndStopsEveryPipeline) {
  startConversation();
  ASSERT_TRUE(waitUntil([&] { return packets() > 5 && agentVoice() > 0; }, kMediaTimeoutMs));
  ASSERT_TRUE(session->media()->isRunning());
  EXPECT_GE(WebRtcPipeline::runningThreads(), 2);  // the client's and the room's

  await(voiceController->end());
  EXPECT_EQ(room->countOf(Request::kLeave), 1);
  // The session's pipeline reached NULL and its thread is gone.
  EXPECT_TRUE(session->media()->reachedNull());
  EXPECT_FALSE(session->media()->isRunning());
  // The room stops its side on the leave; then no media thread is left.
  ASSERT_TRUE(waitUntil([&] { return room->runningMedia() == 0; }, kMediaTimeoutMs));
  EXPECT_EQ(WebRtcPipeline::runningThreads(), 0);
}

TEST_F(VoiceRoomMediaTest, ADisposedConversationStopsItsMediaToo) {
  startConversation();
  ASSERT_TRUE(waitUntil([&] { return packets() > 5; }, kMediaTimeoutMs));
  std::weak_ptr<LiveKitAgentSession> weak = session;
  session.reset();
  voiceController->dispose();
  voiceController.reset();
  ASSERT_TRUE(waitUntil([&] { return room->countOf(Request::kLeave) == 1 && room->runningMedia() == 0; },
                        kMediaTimeoutMs));
  ASSERT_TRUE(waitUntil([&] { return WebRtcPipeline::runningThreads() == 0; }, kMediaTimeoutMs));
}

// A microphone that cannot be opened is the session's error; the room stays joined.
TEST(VoiceRoomMediaFailureTest, AMicrophoneThatCannotBeBuiltIsTheSessionsError) {
  test::StandInVoiceRoom room([](const QString& token) -> std::optional<QString> {
    if (token == QLatin1String("token")) return QStringLiteral("room");
    return std::nullopt;
  });
  ASSERT_TRUE(room.start());
  room.script.agent = test::StandInAgentScript::absent;
  LiveKitMediaOptions media = test::testMedia();
  media.microphoneSource = QStringLiteral("no-such-microphone-element");
  const QString url = room.url().toString();
  LiveKitAgentSession session(
      QStringLiteral("vorlix-voice"), [url] { return AgentConnectionDetails{url, QStringLiteral("token"), {}, {}}; },
      AgentVoiceSessionOptions{}, AppEnvironment::dev, LiveKitAgentSessionTimings{}, media);
  await(session.start());
  EXPECT_EQ(session.connectionState(), AgentConnectionState::connected);
  ASSERT_TRUE(waitUntil([&] { return session.error().has_value(); }, kMediaTimeoutMs));
  EXPECT_TRUE(session.error()->message.startsWith(QStringLiteral("The voice room's audio failed: ")));
  // The pipeline that could not be built stopped on its own.
  ASSERT_TRUE(waitUntil([&] { return session.media()->reachedNull(); }, kMediaTimeoutMs));
  await(session.end());
}

// A speaker that cannot be opened costs the agent's voice alone: no error, the words still come.
TEST_F(VoiceRoomMediaTest, ASpeakerThatCannotBeOpenedLeavesTheTranscript) {
  LiveKitMediaOptions media = test::testMedia();
  media.speakerSink = QStringLiteral("pulsesink server=unix:/nonexistent/vorlix-no-sound-card");
  startWithMedia(media);
  ASSERT_TRUE(session);
  ASSERT_TRUE(waitUntil([&] { return session->speakerFailed(); }, kMediaTimeoutMs));
  ASSERT_TRUE(waitUntil([&] { return turn(QStringLiteral("SG_agent_1")).has_value(); }, kMediaTimeoutMs));
  EXPECT_EQ(turn(QStringLiteral("SG_agent_1"))->text, QStringLiteral("Hello there, how can I help?"));
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == VoiceConversationPhase::listening; }, kMediaTimeoutMs));
  EXPECT_EQ(voiceController->errorText(), std::nullopt);
  EXPECT_EQ(session->error(), std::nullopt);
  // The microphone is not touched by it.
  EXPECT_TRUE(session->liveKitRoom().local()->isMicrophoneAvailable());
  const QString mine = session->liveKitRoom().local()->details().sid;
  EXPECT_TRUE(waitUntil([&] { return room->opusPacketsFrom(mine) > 5; }, kMediaTimeoutMs));
}

// The system's own microphone (none on a machine without a sound card): the automatic source
// drops the device it failed to open, and the errors that device had queued come after it left
// the pipeline. They cost the microphone at most, never the conversation.
TEST_F(VoiceRoomMediaTest, TheSystemMicrophoneFailingToOpenIsNoErrorOfTheConversation) {
  LiveKitMediaOptions media = test::testMedia();
  media.microphoneSource = QStringLiteral("autoaudiosrc");
  startWithMedia(media);
  ASSERT_TRUE(session);
  const QString mine = session->liveKitRoom().local()->details().sid;
  // Either the device opened and sends, or it failed and the microphone is off.
  ASSERT_TRUE(waitUntil([&] { return !session->liveKitRoom().local()->isMicrophoneAvailable() || room->opusPacketsFrom(mine) > 5; },
                        kMediaTimeoutMs));
  ASSERT_TRUE(waitUntil([&] { return turn(QStringLiteral("SG_agent_1")).has_value(); }, kMediaTimeoutMs));
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == VoiceConversationPhase::listening; }, kMediaTimeoutMs));
  EXPECT_EQ(session->error(), std::nullopt);
  EXPECT_EQ(voiceController->errorText(), std::nullopt);
}

}  // namespace
}  // namespace vorlix
