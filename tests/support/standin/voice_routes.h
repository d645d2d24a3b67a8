#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// How POST "/api/livekit/session" answers.
enum class StandInVoiceSessionReply {
  credentials,    // snake_case credentials of a new room
  camelCaseOnly,  // the same under camelCase keys only, blanks around the URL, no agent name
  blankToken,     // a server URL and a token of white space only
  bodiless,       // 200 without a body
  unavailable,    // 503 {"error": "livekit_unavailable"}
  stall,          // the credentials, held back until releaseStalled()
};

// The stand-in's voice rooms (state.feature<StandInVoiceData>()).
struct StandInVoiceData {
  StandInVoiceSessionReply sessionReply = StandInVoiceSessionReply::credentials;
  // The LiveKit server the credentials name; empty: "ws://127.0.0.1:<port>/livekit" of this server.
  QString serverUrl;
  // DELETE "/api/livekit/session" holds its answer until releaseStalled().
  bool stallSessionEnds = false;

  // What arrived: the bodies of the session requests, and the room names closed, in order.
  std::vector<StandInJson> sessionRequests;
  QStringList endedRooms;
  // The rooms handed out so far ("vorlix-demo-room-<n>", n from 1).
  QStringList issuedRooms;

  // Answers every held reply now.
  void releaseStalled();
  int stalledCount() const { return static_cast<int>(held_.size()); }

  // (internal) a held reply and the body it will send
  void hold(std::shared_ptr<StandInStreamChannel> channel, QByteArray body) {
    held_.emplace_back(std::move(channel), std::move(body));
  }

 private:
  std::vector<std::pair<std::shared_ptr<StandInStreamChannel>, QByteArray>> held_;
};

// The voice session endpoints (a signed-in caller only):
//   POST   "/api/livekit/session"  records the body; answers as `sessionReply` says:
//          {"server_url","participant_token","participant_name","room_name":"vorlix-demo-room-<n>",
//           "agent_name":"vorlix-voice"}
//   DELETE "/api/livekit/session"  records "room_name"; answers {"closed": true}
void registerVoiceRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
