/*
 * Reads fields out of JSON replies and builds the paths of chat requests. The lenient readers rest
 * on member() and answer a wrong shape with null, false or an empty container; the required ones
 * throw instead. Path builders encode each id, and terminalRun() tells which run statuses are
 * final.
 */
#include "app/features/chat/chat_records.h"

#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/core/net/uri_component.h"

namespace vorlix::chat_records {

ApiRequestException serviceFailure(const char* code, Json payload) {
  return ApiRequestException(QString::fromLatin1(code), std::nullopt, std::move(payload));
}

ApiRequestException projectionFailed() { return serviceFailure(kProjectionFailed); }

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The pointer aims into the given object, so it holds only while that object lives unchanged.
const std::string* stringMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool memberEquals(const Json& object, const char* key, const char* expected) {
  const std::string* text = stringMember(object, key);
  return text && *text == expected;
}

std::vector<Json> records(const Json* value) {
  std::vector<Json> out;
  if (!value || !value->is_array()) return out;
  for (const Json& element : *value) {
    if (element.is_object()) out.push_back(element);
  }
  return out;
}

Json record(const Json* value) {
  if (value && value->is_object()) return *value;
  return Json::object();
}

QString requiredString(const Json& map, const char* key) {
  const std::string* text = stringMember(map, key);
  if (!text || text->empty()) throw projectionFailed();
  return jsonToQString(*text);
}

// Two failures are possible: a missing, empty or non-string member throws the projection failure,
// while a text that is present but does not parse throws FormatException.
QDateTime requiredDateTime(const Json& map, const char* key) {
  const QString text = requiredString(map, key);
  const QDateTime parsed = json_read::parseIsoDateTime(text);
  if (!parsed.isValid()) throw FormatException(QStringLiteral("Invalid date-time: ") + text);
  return parsed;
}

// Encoding keeps an id within its own path segment: a slash inside it doesn't start a new one.
QString roomPath(const QString& roomId) { return QStringLiteral("/api/chat/rooms/") + encodeUriComponent(roomId); }

QString runPath(const QString& runId) { return QStringLiteral("/api/chat/runs/") + encodeUriComponent(runId); }

QString turnsPath(const QString& roomId, const QString& threadId) {
  return roomPath(roomId) + QStringLiteral("/threads/") + encodeUriComponent(threadId) + QStringLiteral("/turns");
}

bool terminalRun(const QString& status) {
  return status == QLatin1String("completed") || status == QLatin1String("failed") ||
         status == QLatin1String("canceled") || status == QLatin1String("reconciliation_required");
}

// A status that is missing or no string counts as not final.
bool terminalRun(const Json& status) { return status.is_string() && terminalRun(jsonToQString(status)); }

}  // namespace vorlix::chat_records
