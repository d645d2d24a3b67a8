// The voice page over the real room client in the stand-in's LiveKit room: the agent's greeting
// that arrives before the room names the agent, a conversation on a machine without a sound
// card, and the program's end during a call.
#include <QPlainTextEdit>
#include <QToolButton>

#include "app/core/async/outside_work.h"
#include "app/features/chat/livekit/livekit_agent_session.h"
#include "app/features/chat/livekit/webrtc_pipeline.h"
#include "app/features/chat/livekit_client_session.h"
#include "app/features/chat/livekit_session.h"
#include "tests/support/standin/voice_room.h"
#include "tests/support/standin/voice_routes.h"
#include "tests/voice/voice_page_fixture.h"

namespace vorlix {
namespace {

using test::await;
using test::waitUntil;
namespace drive = test::drive;
using Request = livekit::SignalRequest;

// Media connects in a moment, more on a loaded machine (ICE, DTLS, SCTP).
constexpr int kMediaTimeoutMs = 30000;

// A microphone as a machine gives it: a tone, or one of the ways a missing sound card fails.
LiveKitMediaOptions media(const QString& microphone) {
  LiveKitMediaOptions options;
  options.microphoneSource = microphone;
  options.speakerSink = QStringLiteral("appsink sync=false drop=true max-buffers=1");
  return options;
}
const char kTone[] = "audiotestsrc is-live=true wave=sine freq=330 volume=0.4";

class VoiceRoomPageTest : public test::VoicePageTest {
 protected:
  void SetUp() override {
    VoicePageTest::SetUp();
    if (HasFatalFailure()) return;
    room = std::make_unique<test::StandInVoiceRoom>(test::voiceRoomTokensOf(rooms()));
    ASSERT_TRUE(room->start());
    room->script.agentJoinDelay = std::chrono::milliseconds(20);
    room->script.agentReadyDelay = std::chrono::milliseconds(20);
    rooms().serverUrl = room->url().toString();
    liveKit = std::make_unique<LiveKitSessionService>(env.api.get());
  }

  void TearDown() override {
    // The conversation ends before the room goes, and nothing of its media is left running.
    if (voicePage && voicePage->controller()) await(voicePage->controller()->end());
    if (room) {
      EXPECT_TRUE(waitUntil([&] { return room->runningMedia() == 0; }, kMediaTimeoutMs));
    }
    EXPECT_TRUE(waitUntil([] { return WebRtcPipeline::runningThreads() == 0; }, kMediaTimeoutMs));
    rooms().releaseStalled();
    VoicePageTest::TearDown();
  }

  test::StandInVoiceData& rooms() { return env.platform.state().feature<test::StandInVoiceData>(); }

  // The voice page over a conversation with the real room client, shown.
  VoiceConversationPage* openRoomPage(const QString& microphone, OutsideWork* work = nullptr) {
    if (!base) pushBase();
    LiveKitAgentSessionTimings timings;
    timings.connectTimeout = std::chrono::seconds(10);
    LiveKitVoiceConversationTimings bounds;
    bounds.agentConnectTimeout = std::chrono::seconds(20);
    bounds.closeServerRoomTimeout = std::chrono::seconds(5);
    bounds.startWaitTimeout = std::chrono::seconds(5);
    auto made = createLiveKitVoiceConversationController(
        liveKit.get(), QStringLiteral("session-1"), QStringLiteral("en-US"), std::nullopt,
        [this, timings, microphone](QString agent, AgentTokenSource source, AgentVoiceSessionOptions options) {
          auto s = std::make_shared<LiveKitAgentSession>(std::move(agent), std::move(source), options,
                                                         AppEnvironment::dev, timings, media(microphone));
          session = s;
          return std::static_pointer_cast<AgentVoiceSession>(s);
        },
        bounds);
    if (work) made->endWithProgram(*work);
    auto* page = new VoiceConversationPage(std::move(made));
    navigator->pushRoute(page);
    voicePage = page;
    return page;
  }

  QString bubbleText(const QString& turnId) const {
    QWidget* row = voicePage ? voicePage->bubble(turnId) : nullptr;
    auto* label = row ? row->findChild<QLabel*>(QStringLiteral("voice-conversation-bubble-text")) : nullptr;
    return label && label->isVisible() ? label->text() : QString();
  }
  QString status() const { return voicePage->statusLabel()->text(); }
  QString participantSid() const {
    const std::shared_ptr<LiveKitAgentSession> s = session.lock();
    return s && s->liveKitRoom().local() ? s->liveKitRoom().local()->details().sid : QString();
  }

  std::unique_ptr<test::StandInVoiceRoom> room;
  std::unique_ptr<LiveKitSessionService> liveKit;
  std::weak_ptr<LiveKitAgentSession> session;
};

TEST_F(VoiceRoomPageTest, TheAgentsGreetingThatArrivesBeforeTheAgentIsNamedIsShown) {
  // The greeting travels on the data channel; the update that names its sender as the agent
  // comes a while after it.
  room->script.greetBeforeAnnouncing = true;
  room->script.agentAnnounceDelay = std::chrono::milliseconds(400);
  openRoomPage(QString::fromLatin1(kTone));

  ASSERT_TRUE(waitUntil([&] { return bubbleText(QStringLiteral("SG_agent_1")) == QStringLiteral("Hello there, how can I help?"); },
                        kMediaTimeoutMs))
      << bubbleText(QStringLiteral("SG_agent_1")).toStdString();
  ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Listening"); }, kMediaTimeoutMs));
  // The greeting keeps the place it arrived in: first, before the user's words.
  const QList<VoiceConversationTurn> turns = voicePage->controller()->turns();
  ASSERT_GE(turns.size(), 2);
  EXPECT_EQ(turns[0].id, QStringLiteral("SG_agent_1"));
  EXPECT_FALSE(turns[0].isUser);
  EXPECT_EQ(turns[1], (VoiceConversationTurn{QStringLiteral("SG_user_1"), true, QStringLiteral("I want a poem")}));
  EXPECT_FALSE(voicePage->hintLabel()->isVisible());
  EXPECT_FALSE(voicePage->errorLabel()->isVisible());
}

TEST_F(VoiceRoomPageTest, WithoutASoundCardTheConversationGoesOnTyped) {
  const struct {
    const char* name;
    const char* microphone;
  } cases[] = {
      // No sound server to open: the device fails as the pipeline starts.
      {"no device to open", "pulsesrc server=unix:/nonexistent/vorlix-no-sound-card"},
      // A device that fails once it runs (as an audio source on a machine without a card does).
      {"a device that fails while running", "audiotestsrc is-live=true ! identity error-after=20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceConversationPage* page = openRoomPage(QString::fromLatin1(c.microphone));

    ASSERT_TRUE(waitUntil([&] { return page->noMicrophoneLabel()->isVisible(); }, kMediaTimeoutMs))
        << status().toStdString() << " / " << page->errorLabel()->text().toStdString();
    EXPECT_EQ(page->noMicrophoneLabel()->text(), QStringLiteral("No microphone: type instead"));
    // The conversation follows the agent, not the missing device.
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Listening"); }, kMediaTimeoutMs)) << status().toStdString();
    EXPECT_FALSE(page->errorLabel()->isVisible()) << page->errorLabel()->text().toStdString();
    EXPECT_FALSE(page->controller()->isMicrophoneEnabled());
    EXPECT_EQ(page->muteButton()->toolTip(), QStringLiteral("Unmute microphone"));
    // The transcript still comes, and the composer is open for typing.
    ASSERT_TRUE(waitUntil([&] { return !bubbleText(QStringLiteral("SG_agent_1")).isEmpty(); }, kMediaTimeoutMs));
    ASSERT_TRUE(page->composer()->isVisible());

    // A press of the microphone cannot turn on a microphone that is not there.
    int refreshes = 0;
    const QMetaObject::Connection counting =
        QObject::connect(page, &VoiceConversationPage::refreshed, page, [&refreshes] { ++refreshes; });
    clickCentre(page->muteButton());
    ASSERT_TRUE(waitUntil([&] { return refreshes > 0; }));
    QObject::disconnect(counting);
    EXPECT_FALSE(page->controller()->isMicrophoneEnabled());
    EXPECT_FALSE(page->errorLabel()->isVisible());

    // Typed text reaches the agent, which answers.
    const int chats = static_cast<int>(room->chatTexts().size());
    drive::clickAndType(page->composerField(), QStringLiteral("a poem, please"));
    auto* send = page->composer()->findChild<QToolButton*>(QStringLiteral("voice-conversation-send"));
    ASSERT_NE(send, nullptr);
    clickCentre(send);
    ASSERT_TRUE(waitUntil([&] { return room->chatTexts().size() == chats + 1; }, kMediaTimeoutMs));
    EXPECT_EQ(room->chatTexts().back(), QStringLiteral("a poem, please"));
    ASSERT_TRUE(waitUntil([&] { return !bubbleText(QStringLiteral("SG_reply_1")).isEmpty(); }, kMediaTimeoutMs));
    EXPECT_EQ(bubbleText(QStringLiteral("SG_reply_1")), QStringLiteral("You said: a poem, please"));
    EXPECT_EQ(status(), QStringLiteral("Listening"));

    // A later failure of the agent is still shown.
    room->removeAgent();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Could not start the voice conversation"); }, kMediaTimeoutMs));
    EXPECT_EQ(page->errorLabel()->text(), QStringLiteral("Agent left the room unexpectedly"));
    EXPECT_TRUE(page->noMicrophoneLabel()->isVisible());

    clickCentre(page->endButton());
    ASSERT_TRUE(waitUntil([&] { return !voicePageOpen(); }, kMediaTimeoutMs));
    ASSERT_TRUE(waitUntil([&] { return room->runningMedia() == 0; }, kMediaTimeoutMs));
  }
}

TEST_F(VoiceRoomPageTest, QuittingDuringACallLeavesTheRoomAndClosesTheSession) {
  // What the root state does on the way out: every owner of outside work ends, bounded.
  OutsideWork work;
  openRoomPage(QString::fromLatin1(kTone), &work);
  ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Listening"); }, kMediaTimeoutMs));
  const QString sid = participantSid();
  ASSERT_FALSE(sid.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return room->opusPacketsFrom(sid) > 5; }, kMediaTimeoutMs));
  ASSERT_EQ(work.unfinished(), QStringList{QStringLiteral("voice conversation")});

  const SharedFuture<void> ended = work.endAll();
  ASSERT_TRUE(waitUntil([&] { return ended.isFinished(); }, 5000)) << "the end takes at most its bound";

  EXPECT_EQ(room->countOf(Request::kLeave), 1) << "the room was left";
  for (const test::StandInSignalRequest& r : room->requests()) {
    if (r.request.has_leave()) {
      EXPECT_EQ(r.request.leave().reason(), livekit::CLIENT_INITIATED);
    }
  }
  EXPECT_EQ(rooms().endedRooms, QStringList{rooms().issuedRooms.value(0)}) << "the session was closed";
  EXPECT_TRUE(waitUntil([&] { return room->openConnections() == 0; }, 5000));
  EXPECT_TRUE(work.unfinished().isEmpty());
  EXPECT_EQ(voicePage->controller()->phase(), VoiceConversationPhase::ended);
}

}  // namespace
}  // namespace vorlix
