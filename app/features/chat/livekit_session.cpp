/*
 * Asks the platform for a voice room and closes it again, with JSON requests to one path.
 * createSession() posts the values it was given and passes the reply's data to fromJson(), which
 * returns checked credentials or throws, so a caller never holds credentials without a URL and
 * token. endSession() sends a room name to the same path with DELETE. No state is kept between
 * calls; the caller has to keep the room name.
 */
#include "app/features/chat/livekit_session.h"

#include <initializer_list>

#include "app/core/errors.h"
#include "app/core/net/api_client.h"

namespace vorlix {
namespace {

const char kSessionPath[] = "/api/livekit/session";
const char kInvalidResponse[] = "LiveKit session response is invalid.";
const char kDefaultAgentName[] = "vorlix-voice";

// The first key holding a string that is not blank, trimmed; else empty.
QString usableText(const Json& object, std::initializer_list<const char*> keys) {
  // A blank or non-string value does not end the search: {"room_name": " ", "roomName": "r1"}
  // gives "r1".
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) continue;
    const QString text = jsonToQString(*it).trimmed();
    if (!text.isEmpty()) return text;
  }
  return QString();
}

// An absent or empty value leaves its key out, so the body holds neither null nor ""; with nothing
// given it is {}.
void putWhenGiven(Json& body, const char* key, const std::optional<QString>& value) {
  if (value && !value->isEmpty()) body[key] = jsonString(*value);
}

}  // namespace

LiveKitSessionCredentials LiveKitSessionCredentials::fromJson(const Json& object) {
  if (!object.is_object()) throw FormatException(QString::fromLatin1(kInvalidResponse));
  LiveKitSessionCredentials credentials;
  credentials.serverUrl = usableText(object, {"server_url", "serverUrl"});
  credentials.participantToken = usableText(object, {"participant_token", "participantToken"});
  credentials.participantName = usableText(object, {"participant_name", "participantName"});
  credentials.roomName = usableText(object, {"room_name", "roomName"});
  credentials.agentName = usableText(object, {"agent_name", "agentName"});
  // Tested after trimming, so a token of blanks counts as missing.
  if (credentials.serverUrl.isEmpty() || credentials.participantToken.isEmpty()) {
    throw FormatException(QString::fromLatin1(kInvalidResponse));
  }
  if (credentials.agentName.isEmpty()) credentials.agentName = QString::fromLatin1(kDefaultAgentName);
  return credentials;
}

// The parameters are taken by value, so the coroutine owns them while it waits for the reply.
QCoro::Task<LiveKitSessionCredentials> LiveKitSessionService::createSession(
    std::optional<QString> conversationSessionId, std::optional<QString> locale,
    std::optional<QString> model) {
  Json body = Json::object();
  putWhenGiven(body, "conversation_session_id", conversationSessionId);
  putWhenGiven(body, "locale", locale);
  putWhenGiven(body, "model", model);
  const QString path = QString::fromLatin1(kSessionPath);
  RequestBody data = std::move(body);
  const ApiResponse response = co_await api_->post(path, std::move(data));
  co_return LiveKitSessionCredentials::fromJson(response.data);
}

QCoro::Task<void> LiveKitSessionService::endSession(QString roomName) {
  Json body = Json::object();
  body["room_name"] = jsonString(roomName);
  const QString path = QString::fromLatin1(kSessionPath);
  RequestBody data = std::move(body);
  co_await api_->del(path, std::move(data));
}

}  // namespace vorlix
