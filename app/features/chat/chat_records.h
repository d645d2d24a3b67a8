#pragma once
// Small readers of the agentic back end's records, shared by the chat service's sources.
// Not part of the service's interface.

#include <QDateTime>
#include <QString>

#include <vector>

#include "app/core/json/json.h"
#include "app/core/net/api_request_exception.h"

namespace vorlix::chat_records {

inline constexpr char kProjectionFailed[] = "agentic_chat_projection_failed";

// A failure raised by the chat service itself: no status, a code as its message.
ApiRequestException serviceFailure(const char* code, Json payload = nullptr);
// "agentic_chat_projection_failed": a reply lacks what the client relies on.
ApiRequestException projectionFailed();

// The member of a map, or null when the value is no map or has no such key.
const Json* member(const Json& object, const char* key);
// The member when it is a string, else null.
const std::string* stringMember(const Json& object, const char* key);
// True when the member is exactly that string.
bool memberEquals(const Json& object, const char* key, const char* expected);

// The elements of a list that are maps, in order (others dropped); nothing for a non-list.
std::vector<Json> records(const Json* value);
inline std::vector<Json> records(const Json& value) { return records(&value); }
// A copy of the value when it is a map; an empty map otherwise.
Json record(const Json* value);
inline Json record(const Json& value) { return record(&value); }

// The member when it is a non-empty string; the projection fails otherwise.
QString requiredString(const Json& map, const char* key);
// A required ISO-8601 date-time; a text that does not parse is a FormatException.
QDateTime requiredDateTime(const Json& map, const char* key);

// "/api/chat/rooms/" + the room id as one path component.
QString roomPath(const QString& roomId);
// "/api/chat/runs/" + the run id as one path component.
QString runPath(const QString& runId);
// roomPath + "/threads/" + thread + "/turns".
QString turnsPath(const QString& roomId, const QString& threadId);

// One of the run statuses after which a run changes no more.
bool terminalRun(const Json& status);
bool terminalRun(const QString& status);

}  // namespace vorlix::chat_records
