// The room's conventions as LiveKit's protocol has them, on both sides of the app's room client
// and the stand-in's room: candidates name their m-line by the description's own mid, the
// microphone is announced with the track id its offer gives it, and ids have the protocol's
// forms (the app's client assumes none of them).

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "app/features/chat/livekit/livekit_agent_session.h"
#include "app/features/chat/livekit/webrtc_pipeline.h"
#include "tests/livekit/livekit_fixture.h"

namespace vorlix {
namespace {

using test::await;
using test::LiveKitTest;
using test::waitUntil;
using Request = livekit::SignalRequest;

constexpr int kMediaTimeoutMs = 30000;

QStringList midsOf(const QString& sdp) {
  QStringList mids;
  for (const SdpMedia& m : sdpMedia(sdp)) mids.append(m.mid);
  return mids;
}

QJsonObject candidateInit(const std::string& json) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

class LiveKitProtocolTest : public LiveKitTest {
 protected:
  void TearDown() override {
    if (voiceController) await(voiceController->end());
    voiceController.reset();
    if (room) {
      EXPECT_TRUE(waitUntil([&] { return room->runningMedia() == 0; }, kMediaTimeoutMs));
    }
    LiveKitTest::TearDown();
  }

  // A conversation whose media is up both ways.
  std::shared_ptr<LiveKitAgentSession> talk() {
    voiceController = controller();
    await(voiceController->start());
    std::shared_ptr<LiveKitAgentSession> session = sessions.last();
    EXPECT_TRUE(session && session->liveKitRoom().local());
    if (!session || !session->liveKitRoom().local()) return session;
    const QString sid = session->liveKitRoom().local()->details().sid;
    EXPECT_TRUE(waitUntil([&] { return room->opusPacketsFrom(sid) > 5; }, kMediaTimeoutMs));
    EXPECT_TRUE(waitUntil(
        [&] { return session->media()->counts(QString::fromLatin1(LiveKitAgentSession::kAgentVoiceOut)).nonSilentBuffers > 5; },
        kMediaTimeoutMs));
    return session;
  }

  // The app's descriptions as the room got them, by connection.
  QStringList sentDescriptions(livekit::SignalTarget target) const {
    QStringList sdps;
    for (const test::StandInSignalRequest& r : room->requests()) {
      if (target == livekit::PUBLISHER && r.request.has_offer()) sdps << QString::fromStdString(r.request.offer().sdp());
      if (target == livekit::SUBSCRIBER && r.request.has_answer()) sdps << QString::fromStdString(r.request.answer().sdp());
    }
    return sdps;
  }

  std::unique_ptr<LiveKitVoiceConversationController> voiceController;
};

TEST_F(LiveKitProtocolTest, EveryCandidateNamesItsMlineByTheMidOfItsDescription) {
  std::shared_ptr<LiveKitAgentSession> session = talk();
  ASSERT_TRUE(session);

  // What the app trickled: each candidate's sdpMid is a mid of the description it belongs to,
  // and its m-line index points at that mid.
  int checked = 0;
  for (const livekit::SignalTarget target : {livekit::PUBLISHER, livekit::SUBSCRIBER}) {
    SCOPED_TRACE(target == livekit::PUBLISHER ? "app's publisher" : "app's subscriber");
    const QStringList descriptions = sentDescriptions(target);
    ASSERT_FALSE(descriptions.isEmpty());
    for (const test::StandInSignalRequest& r : room->requests()) {
      if (!r.request.has_trickle() || r.request.trickle().target() != target) continue;
      const QJsonObject init = candidateInit(r.request.trickle().candidateinit());
      const QString mid = init.value(QStringLiteral("sdpMid")).toString();
      bool known = false;
      for (const QString& sdp : descriptions) {
        const QStringList mids = midsOf(sdp);
        known = known || (mids.contains(mid) && mids.indexOf(mid) == init.value(QStringLiteral("sdpMLineIndex")).toInt(-1));
      }
      EXPECT_TRUE(known) << mid.toStdString() << " in " << descriptions.join(QStringLiteral("\n")).toStdString();
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);

  // What the room trickled to the app: the same, against the room's own descriptions.
  const QString sid = session->liveKitRoom().local()->details().sid;
  const QStringList theirs = room->descriptionsTo(sid);
  ASSERT_FALSE(theirs.isEmpty());
  ASSERT_FALSE(room->tricklesTo(sid).isEmpty());
  for (const QString& json : room->tricklesTo(sid)) {
    const QJsonObject init = candidateInit(json.toStdString());
    const QString mid = init.value(QStringLiteral("sdpMid")).toString();
    bool known = false;
    for (const QString& sdp : theirs) known = known || midsOf(sdp).contains(mid);
    EXPECT_TRUE(known) << json.toStdString();
  }
}

TEST_F(LiveKitProtocolTest, TheMicrophoneIsAnnouncedWithTheTrackIdItsOfferGivesIt) {
  std::shared_ptr<LiveKitAgentSession> session = talk();
  ASSERT_TRUE(session);
  ASSERT_EQ(room->countOf(Request::kAddTrack), 1);
  QString cid;
  int addTrackAt = -1;
  int offerAt = -1;
  for (size_t i = 0; i < room->requests().size(); ++i) {
    const Request& r = room->requests()[i].request;
    if (r.has_add_track()) {
      cid = QString::fromStdString(r.add_track().cid());
      addTrackAt = static_cast<int>(i);
      EXPECT_EQ(r.add_track().type(), livekit::AUDIO);
      EXPECT_EQ(r.add_track().source(), livekit::MICROPHONE);
    }
    if (r.has_offer() && offerAt < 0) offerAt = static_cast<int>(i);
  }
  // Announced before the offer that carries it, with that offer's audio track id.
  EXPECT_LT(addTrackAt, offerAt);
  QStringList audioTracks;
  for (const SdpMedia& m : sdpMedia(sentDescriptions(livekit::PUBLISHER).value(0))) {
    if (m.kind == QLatin1String("audio")) audioTracks << m.trackId;
  }
  ASSERT_EQ(audioTracks.size(), 1);
  EXPECT_FALSE(cid.isEmpty());
  EXPECT_EQ(cid, audioTracks[0]);
  EXPECT_EQ(session->microphoneCid(), cid);
  // The room pairs the track it receives with the announcement.
  EXPECT_EQ(room->carriedTracks(session->liveKitRoom().local()->details().sid).size(), 1);
}

TEST_F(LiveKitProtocolTest, IdsHaveTheProtocolsForms) {
  std::shared_ptr<LiveKitAgentSession> session = talk();
  ASSERT_TRUE(session);
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == VoiceConversationPhase::listening; }));
  const LiveKitParticipantDetails& me = session->liveKitRoom().local()->details();
  EXPECT_TRUE(me.sid.startsWith(QStringLiteral("PA_"))) << me.sid.toStdString();
  ASSERT_EQ(me.tracks.size(), 1);
  EXPECT_TRUE(me.tracks[0].sid.startsWith(QStringLiteral("TR_"))) << me.tracks[0].sid.toStdString();
  ASSERT_EQ(session->liveKitRoom().remotes().size(), 1u);
  const LiveKitParticipantDetails& agent = session->liveKitRoom().remotes()[0]->details();
  EXPECT_TRUE(agent.agent);
  EXPECT_TRUE(agent.sid.startsWith(QStringLiteral("PA_"))) << agent.sid.toStdString();
  ASSERT_EQ(agent.tracks.size(), 1);
  EXPECT_TRUE(agent.tracks[0].sid.startsWith(QStringLiteral("TR_")));
  // The agent's audio goes out under the stream id "<participant sid>|<track sid>".
  QStringList streams;
  for (const QString& sdp : room->descriptionsTo(me.sid)) {
    for (const SdpMedia& m : sdpMedia(sdp)) {
      if (m.kind == QLatin1String("audio") && !m.streamId.isEmpty()) streams << m.streamId;
    }
  }
  EXPECT_TRUE(streams.contains(agent.sid + QLatin1Char('|') + agent.tracks[0].sid))
      << streams.join(QLatin1Char(' ')).toStdString() << "\n"
      << room->descriptionsTo(me.sid).join(QStringLiteral("\n")).toStdString();
  for (const test::StandInSignalConnection& c : room->connections()) EXPECT_EQ(c.path, QStringLiteral("/rtc"));
}

// The descriptions' parts the client reads, whatever the ids look like.
TEST(SdpMediaTest, MidsAndTrackIdsAreReadAsTheyStand) {
  const QString sdp = QStringLiteral(
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio0 1 data/x\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio0\r\na=ssrc:42 msid:user1@host-1 webrtctransceiver0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\na=msid:PA_x|TR_y TR_y\r\na=ssrc:43 msid:other other\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:data/x\r\n");
  const QList<SdpMedia> media = sdpMedia(sdp);
  ASSERT_EQ(media.size(), 3);
  EXPECT_EQ(media[0].mid, QStringLiteral("audio0"));
  EXPECT_EQ(media[0].kind, QStringLiteral("audio"));
  EXPECT_EQ(media[0].streamId, QStringLiteral("user1@host-1"));
  EXPECT_EQ(media[0].trackId, QStringLiteral("webrtctransceiver0"));
  EXPECT_EQ(media[1].mid, QStringLiteral("1"));
  EXPECT_EQ(media[1].streamId, QStringLiteral("PA_x|TR_y"));
  EXPECT_EQ(media[1].trackId, QStringLiteral("TR_y"));
  EXPECT_EQ(media[2].mid, QStringLiteral("data/x"));
  EXPECT_EQ(media[2].kind, QStringLiteral("application"));
  EXPECT_TRUE(media[2].trackId.isEmpty());
}

}  // namespace
}  // namespace vorlix
