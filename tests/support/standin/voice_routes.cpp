#include "tests/support/standin/voice_routes.h"

namespace vorlix::test {

namespace {

const char kSessionPath[] = "/api/livekit/session";

// A reply the test lets go of later: headers now, the body on release.
StandInReply heldReply(StandInVoiceData& voice, const StandInJson& body) {
  auto channel = std::make_shared<StandInStreamChannel>();
  // The channel is shared with the returned reply, so releaseStalled() can still write to it after
  // the handler has returned.
  voice.hold(channel, encodeJsonUtf8(body));
  return StandInReply::chunked({}, 200, "application/json").withChannel(channel);
}

StandInReply createSession(StandInServer& server, StandInPlatformState& state, const StandInRequest& request) {
  const StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  StandInVoiceData& voice = state.feature<StandInVoiceData>();
  voice.sessionRequests.push_back(request.json);

  switch (voice.sessionReply) {
    case StandInVoiceSessionReply::unavailable:
      return StandInReply::error(503, QStringLiteral("livekit_unavailable"),
                                 QStringLiteral("Voice is not available right now"));
    case StandInVoiceSessionReply::bodiless:
      return StandInReply::bytes({}, "application/json", 200);
    // The other modes need the server URL, room or token built below, so they branch further down.
    default:
      break;
  }

  QString serverUrl = voice.serverUrl;
  if (serverUrl.isEmpty()) {
    QUrl url = server.baseUrl();
    url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/livekit"));
    serverUrl = url.toString();
  }
  // The number comes from the rooms issued so far: with one issued, this is room 2 with token 2.
  // The blankToken answer returns before the append below, so it uses up no number.
  const QString room = QStringLiteral("vorlix-demo-room-%1").arg(voice.issuedRooms.size() + 1);
  const QString token = QStringLiteral("standin-livekit-token-%1").arg(voice.issuedRooms.size() + 1);
  const QString participant =
      caller.account->displayName.isEmpty() ? caller.account->email : caller.account->displayName;

  if (voice.sessionReply == StandInVoiceSessionReply::blankToken) {
    return StandInReply::json({{"server_url", serverUrl.toStdString()}, {"participant_token", " \t "}});
  }
  voice.issuedRooms.append(room);
  if (voice.sessionReply == StandInVoiceSessionReply::camelCaseOnly) {
    return StandInReply::json({{"serverUrl", (QStringLiteral("  ") + serverUrl + QStringLiteral(" ")).toStdString()},
                               {"participantToken", token.toStdString()},
                               {"participantName", participant.toStdString()},
                               {"roomName", room.toStdString()}});
  }
  const StandInJson body = {{"server_url", serverUrl.toStdString()},
                            {"participant_token", token.toStdString()},
                            {"participant_name", participant.toStdString()},
                            {"room_name", room.toStdString()},
                            {"agent_name", "vorlix-voice"}};
  if (voice.sessionReply == StandInVoiceSessionReply::stall) return heldReply(voice, body);
  return StandInReply::json(body);
}

StandInReply endSession(StandInPlatformState& state, const StandInRequest& request) {
  const StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  StandInVoiceData& voice = state.feature<StandInVoiceData>();
  // A body that is no object counts as one without a room name and gets the 400 below, as does a
  // name that is not a string.
  const StandInJson& name = request.json.is_object() ? request.json.value("room_name", StandInJson()) : StandInJson();
  if (!name.is_string()) {
    return StandInReply::error(400, QStringLiteral("room_name_required"), QStringLiteral("room_name is required"));
  }
  voice.endedRooms.append(jsonToQString(name));
  const StandInJson body = {{"closed", true}};
  if (voice.stallSessionEnds) return heldReply(voice, body);
  return StandInReply::json(body);
}

}  // namespace

void StandInVoiceData::releaseStalled() {
  // Taking the list out first leaves held_ empty while the bodies are sent, so a reply held
  // meanwhile waits for the next release instead of changing the list being walked.
  auto held = std::move(held_);
  held_.clear();
  for (auto& [channel, body] : held) {
    channel->sendChunk(body);
    channel->finish();
  }
}

void registerVoiceRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers keep these plain pointers, so server and state must outlive the last request.
  StandInServer* srv = &server;
  StandInPlatformState* s = &state;
  server.route("POST", QString::fromLatin1(kSessionPath),
               [srv, s](const StandInRequest& r) { return createSession(*srv, *s, r); });
  server.route("DELETE", QString::fromLatin1(kSessionPath), [s](const StandInRequest& r) { return endSession(*s, r); });
}

}  // namespace vorlix::test
