// The agentic side of ChatService: rooms, turns, the session model, runs and their resumable
// event streams. The legacy back end and the shared entry points live in chat_service.cpp.

#include "app/features/chat/chat_service.h"

#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/uri_component.h"
#include "app/features/chat/chat_records.h"

namespace vorlix {

using namespace chat_records;

namespace {

constexpr char kDefaultRoomPath[] = "/api/chat/rooms/default";
constexpr char kSessionModelSealed[] = "agentic_chat_session_model_sealed";
constexpr char kScopeChanged[] = "request_scope_changed";
constexpr char kCancelUnconfirmed[] = "run_cancel_unconfirmed";
constexpr char kNoApiClient[] = "chat_service_without_api_client";

ApiClient& requireApi(const QPointer<ApiClient>& api) {
  if (!api) throw StateError(QString::fromLatin1(kNoApiClient));
  return *api;
}

ChatRequestScope identityOf(const QPointer<ApiClient>& api) {
  if (!api) return {};
  const ApiSessionScope scope = api->sessionScope();
  return ChatRequestScope{scope.userId, scope.organizationId};
}

// "newchat-room:" + the local id: the same new conversation always asks for the same room.
QString newChatRoomOperationId(const QString& sessionId) { return QStringLiteral("newchat-room:") + sessionId; }

bool isAgentKind(const Json& member) { return memberEquals(member, "kind", "agent"); }

// The default agent, or the agent the room's creator brought.
bool isDefaultOrCreatorAgent(const Json& member, const std::string* creatorAgentId) {
  if (const Json* flag = chat_records::member(member, "isDefaultAgent"); flag && json_read::isTrue(*flag)) return true;
  if (!creatorAgentId) return false;
  const Json* agent = chat_records::member(member, "agent");
  const std::string* agentId = agent ? stringMember(*agent, "agentId") : nullptr;
  return agentId && *agentId == *creatorAgentId;
}

QCoro::Task<Json> fetchRoom(QPointer<ApiClient> api, QString roomId, QString threadId) {
  ApiClient& client = requireApi(api);
  ApiRequestOptions options;
  options.queryParameters = Json::object({{"threadId", jsonString(threadId)}});
  const QString path = roomPath(roomId);
  const ApiResponse reply = co_await client.get(path, std::move(options));
  const Json body = reply.data.is_null() ? Json::object() : reply.data;
  const std::string* echoedRoom = stringMember(body, "roomId");
  const std::string* echoedThread = stringMember(body, "activeThreadId");
  if (!echoedRoom || jsonToQString(*echoedRoom) != roomId || !echoedThread ||
      jsonToQString(*echoedThread) != threadId) {
    throw projectionFailed();
  }
  co_return body;
}

QCoro::Task<std::vector<Json>> fetchTurns(QPointer<ApiClient> api, QString roomId, QString threadId) {
  ApiClient& client = requireApi(api);
  const QString path = turnsPath(roomId, threadId);
  const ApiResponse reply = co_await client.get(path);
  const Json* turns = member(reply.data, "turns");
  if (!turns || !turns->is_array()) throw projectionFailed();
  co_return records(turns);
}

// The room of a new conversation, made (or found again) by its operation id.
QCoro::Task<Json> createDefaultRoom(QPointer<ApiClient> api, QString sessionId, std::optional<QString> model,
                                    bool bindToSession) {
  ApiClient& client = requireApi(api);
  Json body = Json::object({{"clientOperationId", jsonString(newChatRoomOperationId(sessionId))}});
  if (model && !model->isEmpty()) body["logicalModelId"] = jsonString(*model);
  ApiRequestOptions options;
  options.bindToSession = bindToSession;
  const QString path = QString::fromLatin1(kDefaultRoomPath);
  RequestBody data = std::move(body);
  const ApiResponse reply = co_await client.post(path, std::move(data), std::move(options));
  Json room = record(member(reply.data, "room"));
  requiredString(room, "roomId");
  requiredString(room, "activeThreadId");
  co_return room;
}

// The body that moves a room's session model, guarded by the versions the client saw.
Json sessionModelChange(const QString& logicalModelId, const Json& room, const Json& sessionModel) {
  const Json* version = member(room, "version");
  const Json* revision = member(sessionModel, "revision");
  return Json::object({{"logicalModelId", jsonString(logicalModelId)},
                       {"expectedRoomVersion", version ? *version : Json(nullptr)},
                       {"expectedSelectionRevision", revision ? *revision : Json(nullptr)}});
}

QCoro::Task<QString> chooseSessionModel(QPointer<ApiClient> api, QString sessionId, QString logicalModelId) {
  const ChatRequestScope identity = identityOf(api);
  Json room;
  if (const auto ids = agenticSession(sessionId)) {
    room = co_await fetchRoom(api, ids->first, ids->second);
  } else {
    room = co_await createDefaultRoom(api, sessionId, logicalModelId, true);
  }
  if (identityOf(api) != identity) throw serviceFailure(kScopeChanged);
  const QString roomId = requiredString(room, "roomId");
  const QString conversationId = agenticSessionId(roomId, requiredString(room, "activeThreadId"));
  const Json sessionModel = record(member(room, "sessionModel"));
  const std::string* current = stringMember(sessionModel, "logicalModelId");
  if (current && jsonToQString(*current) == logicalModelId) co_return conversationId;
  if (const Json* sealed = member(sessionModel, "sealed"); sealed && json_read::isTrue(*sealed)) {
    throw serviceFailure(kSessionModelSealed);
  }

  ApiClient& client = requireApi(api);
  ApiRequestOptions options;
  options.bindToSession = true;
  const QString path = roomPath(roomId) + QStringLiteral("/session-model");
  RequestBody change = sessionModelChange(logicalModelId, room, sessionModel);
  const ApiResponse reply = co_await client.put(path, std::move(change), std::move(options));
  const Json& echo = reply.data;
  const std::string* echoedRoom = stringMember(echo, "roomId");
  const std::string* echoedModel = stringMember(echo, "logicalModelId");
  const Json* roomVersion = member(echo, "roomVersion");
  const Json* revision = member(echo, "revision");
  const Json* sealed = member(echo, "sealed");
  if (!echoedRoom || jsonToQString(*echoedRoom) != roomId || !echoedModel ||
      jsonToQString(*echoedModel) != logicalModelId || !roomVersion || !roomVersion->is_number_integer() ||
      !revision || !revision->is_number_integer() || !sealed || !sealed->is_boolean()) {
    throw projectionFailed();
  }
  co_return conversationId;
}

QCoro::Task<QString> requestCancel(QPointer<ApiClient> api, QString runId) {
  ApiClient& client = requireApi(api);
  ApiRequestOptions options;
  options.bindToSession = true;
  const QString path = runPath(runId) + QStringLiteral("/cancel");
  const ApiResponse reply = co_await client.post(path, RequestBody(), std::move(options));
  const std::string* echoedRun = stringMember(reply.data, "runId");
  const std::string* status = stringMember(reply.data, "status");
  if (!echoedRun || jsonToQString(*echoedRun) != runId || !status) throw serviceFailure(kCancelUnconfirmed);
  const QString confirmed = jsonToQString(*status);
  if (confirmed != QLatin1String("cancel_requested") && !terminalRun(confirmed)) {
    throw serviceFailure(kCancelUnconfirmed);
  }
  co_return confirmed;
}

}  // namespace

QCoro::Task<Json> ChatService::loadRoom(QString roomId, QString threadId) {
  return fetchRoom(api_, std::move(roomId), std::move(threadId));
}

QCoro::Task<std::vector<Json>> ChatService::loadAgenticTurns(QString roomId, QString threadId) {
  return fetchTurns(api_, std::move(roomId), std::move(threadId));
}

QCoro::Task<QString> ChatService::selectSessionModel(QString sessionId, QString logicalModelId) {
  return chooseSessionModel(api_, std::move(sessionId), std::move(logicalModelId));
}

std::optional<Json> ChatService::defaultAgenticTarget(const Json& room) {
  std::vector<Json> agents;
  for (const Json& entry : records(member(room, "roster"))) {
    if (isAgentKind(entry)) agents.push_back(entry);
  }
  if (const std::string* last = stringMember(room, "lastTargetParticipantId")) {
    for (const Json& agent : agents) {
      if (const std::string* id = stringMember(agent, "participantId"); id && *id == *last) return agent;
    }
  }
  const std::string* creator = stringMember(room, "creatorAgentId");
  for (const Json& agent : agents) {
    if (isDefaultOrCreatorAgent(agent, creator)) return agent;
  }
  if (agents.size() == 1) return agents.front();
  return std::nullopt;
}

QCoro::Task<QString> ChatService::cancelRun(QString runId) { return requestCancel(api_, std::move(runId)); }

}  // namespace vorlix
