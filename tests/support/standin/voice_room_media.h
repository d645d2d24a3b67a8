#pragma once
// The stand-in LiveKit server's media side for one participant (see voice_room.h).

#include <QHash>
#include <QString>

#include <memory>

#include "app/features/chat/livekit/webrtc_pipeline.h"
#include "tests/support/standin/voice_room.h"

namespace vorlix::test {

struct StandInVoiceRoom::Media {
  QString participantSid;
  QString roomName;
  std::unique_ptr<WebRtcPipeline> pipeline;
  bool spoke = false;
  int replies = 0;
  // "lk.chat" streams being received: stream id -> text so far.
  QHash<QString, QString> chatStreams;
};

}  // namespace vorlix::test
