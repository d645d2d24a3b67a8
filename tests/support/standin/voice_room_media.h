#pragma once
// The stand-in LiveKit server's media side for one participant (see voice_room.h).

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "app/features/chat/livekit/livekit_signal.pb.h"
#include "app/features/chat/livekit/webrtc_pipeline.h"
#include "tests/support/standin/voice_room.h"

namespace vorlix::test {

struct StandInVoiceRoom::Room {
  QString name;
  QString sid;
  std::vector<::vorlix::livekit::ParticipantInfo> participants;
  QString agentSid;
  bool agentScheduled = false;
  // The room heard of the agent (a greeting may come before), and that is on its way.
  bool agentAnnounced = false;
  bool announceScheduled = false;

  ::vorlix::livekit::ParticipantInfo* find(const QString& sid) {
    for (::vorlix::livekit::ParticipantInfo& p : participants) {
      if (QString::fromStdString(p.sid()) == sid) return &p;
    }
    return nullptr;
  }
  void remove(const QString& sid) {
    std::erase_if(participants, [&](const ::vorlix::livekit::ParticipantInfo& p) { return QString::fromStdString(p.sid()) == sid; });
  }
};

struct StandInVoiceRoom::Media {
  QString participantSid;
  QString roomName;
  std::unique_ptr<WebRtcPipeline> pipeline;
  bool spoke = false;
  int replies = 0;
  // "lk.chat" streams being received: stream id -> text so far, and their senders.
  QHash<QString, QString> chatStreams;
  QHash<QString, QString> chatStreamSenders;
  // The mids of each connection's local and remote descriptions, by m-line.
  QHash<QString, QStringList> localMids;
  QHash<QString, QStringList> remoteMids;
  // The track ids the participant's latest publisher offer announces.
  QStringList offeredTrackIds;
  // Its microphone tracks that are carried to the others (their cid is in the offer).
  QStringList carried;
  // Its tracks as announced: track sid -> the cid of the announcement.
  QHash<QString, QString> announced;
  // The tracks (by sid) this participant's subscriber is sent.
  QStringList forwarded;
  // What the server sent it: trickles and descriptions.
  QStringList trickles;
  QStringList descriptions;
  // The user's words the agent is to say it heard before the participant has a microphone track:
  // a live agent transcribes only what it hears, so they wait for the track.
  std::vector<StandInTranscript> unheard;
};

}  // namespace vorlix::test
