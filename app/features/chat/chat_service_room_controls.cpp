// The chat service's side of the room controls page: one read of everything the page shows
// and the change of a member's model.

#include "app/features/chat/chat_service.h"

#include "app/core/async/shared_future.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/uri_component.h"
#include "app/features/chat/chat_records.h"

namespace vorlix {

using namespace chat_records;

namespace {

constexpr char kInvalidSession[] = "invalid_session";
constexpr char kScopeChanged[] = "request_scope_changed";
constexpr char kNoApiClient[] = "chat_service_without_api_client";
constexpr char kServiceGone[] = "chat_service_gone";

// The reference is only as good as the pointer at this moment, so callers fetch it right before
// the request and do not use it after the await.
ApiClient& requireApi(const QPointer<ApiClient>& api) {
  if (!api) throw StateError(QString::fromLatin1(kNoApiClient));
  return *api;
}

// A client that is gone yields the default scope instead of throwing, so loadRoomControls can
// still compare identities after its awaits.
ChatRequestScope identityOf(const QPointer<ApiClient>& api) {
  if (!api) return {};
  const ApiSessionScope scope = api->sessionScope();
  return ChatRequestScope{scope.userId, scope.organizationId};
}

QString membersPath(const QString& roomId) { return roomPath(roomId) + QStringLiteral("/members"); }
// The participant id is encoded so that it stays one path segment: "a/b" becomes "a%2Fb".
QString memberPath(const QString& roomId, const QString& participantId) {
  return membersPath(roomId) + QLatin1Char('/') + encodeUriComponent(participantId);
}

QCoro::Task<Json> fetchMembers(QPointer<ApiClient> api, QString roomId) {
  ApiClient& client = requireApi(api);
  const QString path = membersPath(roomId);
  const ApiResponse reply = co_await client.get(path);
  co_return reply.data;
}

bool isStringMember(const Json& object, const char* key) { return stringMember(object, key) != nullptr; }

// An object of lists of {"id", "displayName"} options (strings both), per participant.
bool isModelOptions(const Json* options) {
  // A missing "modelOptions" arrives as a null pointer and is refused; an empty object or a
  // participant with an empty list passes.
  if (!options || !options->is_object()) return false;
  for (const auto& [participant, list] : options->items()) {
    if (!list.is_array()) return false;
    for (const Json& option : list) {
      if (!option.is_object() || !isStringMember(option, "id") || !isStringMember(option, "displayName")) return false;
    }
  }
  return true;
}

// A key that is absent or not a string counts as a mismatch.
bool echoes(const Json& reply, const char* key, const QString& expected) {
  const std::string* value = stringMember(reply, key);
  return value && jsonToQString(*value) == expected;
}

}  // namespace

// Reads the room first, then its members and turns, and returns the room object with
// "modelOptions" and "turns" added. A failed check throws, so the page never gets a partial
// result.
QCoro::Task<Json> ChatService::loadRoomControls(QString conversationId) {
  const QPointer<ChatService> self(this);
  const QPointer<ApiClient> api = api_;
  // The identity is taken before the first await and compared after the last one.
  const ChatRequestScope scope = identityOf(api);
  const auto ids = agenticSession(conversationId);
  if (!ids) throw serviceFailure(kInvalidSession);
  const QString roomId = ids->first;
  const QString threadId = ids->second;

  Json room = co_await loadRoom(roomId, threadId);
  // The service may have been destroyed while the room was loading, and the next step calls a
  // member function, so this check must stay between them.
  if (!self) throw StateError(QString::fromLatin1(kServiceGone));

  // Both reads are started before either is awaited, so the turns do not wait for the members'
  // reply.
  const SharedFuture<Json> members = SharedFuture<Json>::start(fetchMembers(api, roomId));
  const SharedFuture<std::vector<Json>> turns = SharedFuture<std::vector<Json>>::start(loadAgenticTurns(roomId, threadId));
  co_await members.wait();
  co_await turns.wait();
  const Json membersReply = co_await members.get();
  const std::vector<Json> turnRecords = co_await turns.get();

  // If the user or organization changed during the reads, the parts may belong to different
  // sessions and are dropped.
  if (identityOf(api) != scope) throw serviceFailure(kScopeChanged);

  const Json* version = member(room, "version");
  const Json* roster = member(room, "roster");
  const Json* options = member(membersReply, "modelOptions");
  if (!version || !version->is_number_integer() || !roster || !roster->is_array() || !isModelOptions(options)) {
    throw projectionFailed();
  }
  // The options pointer refers into membersReply, not into room, so adding keys to room leaves it
  // valid.
  room["modelOptions"] = *options;
  Json turnList = Json::array();
  for (const Json& turn : turnRecords) turnList.push_back(turn);
  room["turns"] = std::move(turnList);
  co_return room;
}

// Success has no value; every failure is an exception.
QCoro::Task<void> ChatService::selectMemberModel(QString logicalModelId, QString participantId, QString roomId,
                                                 qint64 expectedRoomVersion, QString threadId) {
  ApiClient& client = requireApi(api_);
  Json body = Json::object({{"logicalModelId", jsonString(logicalModelId)},
                            {"threadId", jsonString(threadId)},
                            {"expectedRoomVersion", expectedRoomVersion}});
  ApiRequestOptions options;
  options.bindToSession = true;
  const QString path = memberPath(roomId, participantId);
  RequestBody data = std::move(body);
  const ApiResponse reply = co_await client.patch(path, std::move(data), std::move(options));
  // The reply must name the same participant, thread and model as the request. A mismatch throws
  // although the server has already answered the patch, so a caller can't take this error as proof
  // that nothing changed.
  if (!echoes(reply.data, "participantId", participantId) || !echoes(reply.data, "threadId", threadId) ||
      !echoes(reply.data, "logicalModelId", logicalModelId)) {
    throw projectionFailed();
  }
}

}  // namespace vorlix
