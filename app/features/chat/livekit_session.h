#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

class ApiClient;

// What the platform hands out for one voice room.
struct LiveKitSessionCredentials {
  QString serverUrl;         // never empty
  QString participantToken;  // never empty
  QString participantName;   // may be empty
  QString roomName;          // may be empty
  QString agentName;         // never empty; "vorlix-voice" when the reply names none

  // Each field from the first of its keys (snake_case first, then camelCase) that holds a
  // string with something other than white space, trimmed; else empty. Throws FormatException
  // "LiveKit session response is invalid." without a server URL or token.
  static LiveKitSessionCredentials fromJson(const Json& object);

  bool operator==(const LiveKitSessionCredentials&) const = default;
};

// The platform's side of a voice conversation: brokering a LiveKit room and closing it.
class LiveKitSessionService {
 public:
  // `apiClient` must outlive the service.
  explicit LiveKitSessionService(ApiClient* apiClient) : api_(apiClient) {}

  ApiClient* apiClient() const { return api_; }

  // POST "/api/livekit/session" with the three values that are given and not empty. A reply
  // without a body, URL or token throws FormatException; request failures are the API
  // client's exceptions.
  QCoro::Task<LiveKitSessionCredentials> createSession(std::optional<QString> conversationSessionId,
                                                       std::optional<QString> locale,
                                                       std::optional<QString> model);
  // DELETE "/api/livekit/session" {"room_name"}; the reply is not read.
  QCoro::Task<void> endSession(QString roomName);

 private:
  ApiClient* api_;
};

}  // namespace vorlix
