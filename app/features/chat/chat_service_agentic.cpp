// The agentic side of ChatService: rooms, turns, the session model, runs and their resumable
// event streams. The legacy back end and the shared entry points live in chat_service.cpp.

#include "app/features/chat/chat_service.h"

#include <QElapsedTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <new>

#include "app/core/async/shared_future.h"
#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/byte_stream.h"
#include "app/core/net/http_transport.h"
#include "app/core/net/sse_reader.h"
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
constexpr char kStreamInterrupted[] = "agentic_chat_stream_interrupted";
constexpr char kTargetMissing[] = "target_agent_missing";
constexpr char kModelListFailed[] = "model_list_failed";
constexpr char kCatalogPath[] = "/api/chat/agent-activation-catalog";
constexpr char kDefaultExecutionAgent[] = "zedere";
constexpr char kAutoFreeModel[] = "vorlix-auto-free";
// Failed connection attempts in a row after which a run watch gives up.
constexpr int kRunWatchAttempts = 3;
// The longest reply text a run watch keeps (UTF-16 code units, 4 MB); a run that sends more
// ends its watch with the stream error instead of growing without end.
constexpr qsizetype kRunTextMaxLength = 2 * 1024 * 1024;
// How long a watch works through frames that are already buffered before it lets the event
// loop run; a burst then never freezes the page.
constexpr qint64 kRunWatchSliceMs = 8;
constexpr int kMessagePageLimit = 100;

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


// --- the run watch ------------------------------------------------------------------------------

Json valueOr(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value ? *value : Json(nullptr);
}

// What one watch knows of its run.
struct RunWatch {
  QString runId;
  QString roomId;
  QDateTime createdAt;
  Json participantId;
  Json viewerFeedback;
  qint64 sequence = 0;  // the last run event applied
  qint64 cursor = 0;    // the newest run event known to exist
  Json status;
  Json activity;
  std::optional<Json> progress;
  QString text;
  std::optional<QString> failureText;
  int failures = 0;  // failed attempts since the last applied event

  RunWatch(const Json& run, QString room)
      : runId(requiredString(run, "runId")),
        roomId(std::move(room)),
        createdAt(requiredDateTime(run, "createdAt")),
        participantId(valueOr(run, "participantId")),
        viewerFeedback(record(member(run, "viewerFeedback"))),
        status(valueOr(run, "status")),
        activity(valueOr(run, "activity")) {}

  bool caughtUp() const { return sequence >= cursor; }
  bool terminal() const { return terminalRun(status); }

  void applySnapshot(const Json& snapshot) {
    const std::string* id = stringMember(snapshot, "runId");
    const Json* eventCursor = member(snapshot, "eventCursor");
    if (!id || jsonToQString(*id) != runId || !eventCursor || !eventCursor->is_number_integer()) {
      throw projectionFailed();
    }
    cursor = std::max(cursor, eventCursor->get<qint64>());
    status = valueOr(snapshot, "status");
    activity = valueOr(snapshot, "activity");
    failureText = safeErrorMessage(snapshot);
  }

  void applyEvent(qint64 n, const Json& event) {
    const Json payload = record(member(event, "payload"));
    const std::string* typeText = stringMember(event, "type");
    const QString type = typeText ? jsonToQString(*typeText) : QString();
    sequence = n;
    cursor = std::max(cursor, n);
    if (!terminal()) {
      if (type == QLatin1String("accepted")) status = "queued";
      if (type == QLatin1String("claimed")) status = "running";
      if (const Json* next = member(payload, "status")) status = *next;
      if (const Json* next = member(payload, "activity")) activity = *next;
    }
    if (const Json* next = member(payload, "progress"); next && next->is_object()) progress = *next;
    if (type == QLatin1String("output_delta")) {
      if (const std::string* delta = stringMember(payload, "delta")) {
        const QString piece = jsonToQString(*delta);
        if (piece.size() > kRunTextMaxLength - text.size()) throw interrupted();
        text += piece;
      }
      activity = "streaming";
    } else if (type == QLatin1String("output_reset")) {
      text.clear();
      progress.reset();
      activity = "replying";
    } else if (terminalRun(type)) {
      status = jsonString(type);
      failureText = safeErrorMessage(payload);
    }
  }

  ApiRequestException interrupted() const {
    return serviceFailure(kStreamInterrupted, Json::object({{"run_id", jsonString(runId)}, {"status", status}}));
  }

  static std::optional<QString> safeErrorMessage(const Json& object) {
    const Json* safeError = member(object, "safeError");
    const std::string* message = safeError ? stringMember(*safeError, "message") : nullptr;
    if (!message) return std::nullopt;
    return jsonToQString(*message);
  }

  // Before each emission: a run that ended otherwise than completed, without a safe error,
  // fails with its status as the text.
  void settleFailure() {
    if (caughtUp() && terminal() && status != "completed" && !failureText) failureText = jsonToQString(status);
  }

  ChatMessage message() const {
    ChatMessage reply;
    reply.id = runId;
    reply.role = ChatMessageRole::assistant;
    reply.content = text;
    reply.createdAt = createdAt;
    reply.isStreaming = caughtUp() ? !terminal() : true;
    if (caughtUp() && terminal()) reply.error = failureText;
    Json metadata = Json::object();
    metadata["agentic_run_id"] = jsonString(runId);
    metadata["agentic_room_id"] = jsonString(roomId);
    metadata["sender_participant_id"] = participantId;
    metadata["status"] = status;
    metadata["activity"] = activity;
    if (progress) metadata["progress"] = *progress;
    const Json* reported = member(viewerFeedback, "reported");
    metadata["viewer_reported"] = reported && json_read::isTrue(*reported);
    metadata["viewer_rating"] = valueOr(viewerFeedback, "rating");
    reply.metadata = std::move(metadata);
    return reply;
  }
};

bool isEventStream(const ApiResponse& response) {
  return response.stream && response.headers.value(QStringLiteral("content-type")).contains(QLatin1String("text/event-stream"));
}

// Whether a failure of one attempt ends the watch (an HTTP error, a reply that is not the
// run's stream, a programming fault) rather than counting as a broken connection.
bool endsTheWatch(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiRequestException& e) {
    return e.statusCode().has_value() || e.message() == QLatin1String(kProjectionFailed) ||
           e.message() == QLatin1String(kStreamInterrupted);
  } catch (const TransportFailure&) {
    return false;
  } catch (const FormatException&) {
    return false;
  } catch (const std::logic_error&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::exception&) {
    return false;
  } catch (...) {
    return true;
  }
}

bool isCancelled(const std::optional<CancelToken>& token) { return token && token->isCancelled(); }

QCoro::AsyncGenerator<ChatMessage> watchRun(QPointer<ApiClient> api, std::chrono::milliseconds reconnectDelay,
                                            Json run, QString roomId, std::optional<CancelToken> cancelToken,
                                            bool live) {
  RunWatch watch(run, std::move(roomId));
  const QString eventsPath = runPath(watch.runId) + QStringLiteral("/events");
  while (!isCancelled(cancelToken)) {
    std::exception_ptr failure;
    try {
      ApiClient& client = requireApi(api);
      Json query = Json::object({{"after", watch.sequence}});
      const ApiResponse response = co_await client.getStream(eventsPath, std::move(query), cancelToken);
      if (!isEventStream(response)) throw projectionFailed();
      QCoro::AsyncGenerator<SseFrame> frames = readSseFrames(byteStreamChunks(response.stream, cancelToken));
      QElapsedTimer slice;
      slice.start();
      auto it = co_await frames.begin();
      while (it != frames.end()) {
        if (isCancelled(cancelToken)) co_return;
        if (slice.elapsed() >= kRunWatchSliceMs) {
          // Buffered frames come back to back without the event loop: let it run between them.
          co_await QCoro::sleepFor(std::chrono::milliseconds(0));
          slice.restart();
          if (isCancelled(cancelToken)) co_return;
        }
        const SseFrame& frame = *it;
        const Json data = decodeJsonObject(frame.data).value_or(Json::object());
        bool changed = false;
        bool broken = false;
        if (frame.event == QLatin1String("snapshot")) {
          watch.applySnapshot(data);
          changed = true;
        } else if (frame.event == QLatin1String("run_event")) {
          const Json* sequence = member(data, "sequence");
          if (sequence && sequence->is_number_integer()) {
            const qint64 n = sequence->get<qint64>();
            if (n > watch.sequence + 1) {
              broken = true;  // a gap: read again from the last applied event
            } else if (n == watch.sequence + 1) {
              watch.applyEvent(n, data);
              watch.failures = 0;
              changed = true;
            }
          }
        } else if (frame.event == QLatin1String("error")) {
          broken = true;
        }
        if (broken) break;
        if (changed) {
          watch.settleFailure();
          co_yield watch.message();
          if (watch.caughtUp() && !(live && !watch.terminal())) co_return;
        }
        co_await ++it;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && endsTheWatch(failure) && !isCancelled(cancelToken)) std::rethrow_exception(failure);
    // The attempt failed: the body ended early, a gap, an "error" frame, or the connection.
    if (isCancelled(cancelToken)) co_return;
    const int attempts = watch.failures + 1;
    if (attempts >= kRunWatchAttempts) throw watch.interrupted();
    co_await QCoro::sleepFor(reconnectDelay);
    watch.failures = attempts;
  }
}

// The last message of a watch, or nothing when it ended without one.
QCoro::Task<std::optional<ChatMessage>> settledReply(QCoro::AsyncGenerator<ChatMessage> watch) {
  std::optional<ChatMessage> last;
  auto it = co_await watch.begin();
  while (it != watch.end()) {
    last = *it;
    co_await ++it;
  }
  co_return last;
}

ChatMessage turnMessage(const Json& turn) {
  const Json message = record(member(turn, "message"));
  ChatMessage out;
  out.id = requiredString(message, "messageId");
  out.role = ChatMessageRole::user;
  out.content = requiredString(message, "content");
  out.createdAt = requiredDateTime(message, "createdAt");
  out.isStreaming = false;
  return out;
}

QCoro::Task<QList<ChatMessage>> fetchThreadMessages(QPointer<ApiClient> api, const Clock* clock,
                                                     std::chrono::milliseconds reconnectDelay, QString roomId,
                                                     QString threadId) {
  const std::vector<Json> turns = co_await fetchTurns(api, roomId, threadId);
  // Every run of every turn is read at once; each reply keeps its place after its turn's
  // message. The turns are read whole first, so a bad one starts no watch.
  QList<ChatMessage> turnMessages;
  std::vector<std::pair<qsizetype, Json>> runs;
  for (const Json& turn : turns) {
    turnMessages.append(turnMessage(turn));
    for (const Json& run : records(member(turn, "runs"))) {
      runs.emplace_back(turnMessages.size(), run);
      turnMessages.append(ChatMessage());
    }
  }
  std::vector<SharedFuture<std::optional<ChatMessage>>> replies;
  replies.reserve(runs.size());
  for (const auto& [index, run] : runs) {
    replies.push_back(SharedFuture<std::optional<ChatMessage>>::start(
        settledReply(watchRun(api, reconnectDelay, run, roomId, std::nullopt, false))));
  }
  for (const auto& reply : replies) co_await reply.wait();
  QList<qsizetype> unsettled;
  for (size_t i = 0; i < replies.size(); ++i) {
    const std::optional<ChatMessage> settled = co_await replies[i].get();
    if (settled) {
      turnMessages[runs[i].first] = *settled;
    } else {
      unsettled.append(runs[i].first);
    }
  }
  for (auto i = unsettled.size() - 1; i >= 0; --i) turnMessages.removeAt(unsettled[i]);

  QList<ChatMessage> paged;
  QSet<QString> usedCursors;
  std::optional<QString> before;
  const QString pagesPath = QStringLiteral("/api/chat/groups/") + encodeUriComponent(roomId) +
                            QStringLiteral("/threads/") + encodeUriComponent(threadId) + QStringLiteral("/messages");
  for (;;) {
    ApiClient& client = requireApi(api);
    ApiRequestOptions options;
    options.queryParameters = Json::object({{"limit", kMessagePageLimit}});
    if (before) options.queryParameters["before"] = jsonString(*before);
    const ApiResponse reply = co_await client.get(pagesPath, std::move(options));
    for (const Json& message : records(member(reply.data, "messages"))) {
      const Json* metadata = member(message, "metadata");
      const Json* agentic = metadata ? member(*metadata, "agenticChat") : nullptr;
      if (agentic && json_read::isTrue(*agentic)) continue;  // a turn's own message, listed above
      paged.append(ChatMessage::fromJson(message, *clock));
    }
    const Json page = record(member(reply.data, "messages_page"));
    const Json* more = member(page, "has_more_before");
    const std::string* cursor = stringMember(page, "before_cursor");
    if (!more || !json_read::isTrue(*more) || !cursor) break;
    const QString next = jsonToQString(*cursor);
    if (usedCursors.contains(next)) break;
    usedCursors.insert(next);
    before = next;
  }

  QList<ChatMessage> all = paged + turnMessages;
  std::stable_sort(all.begin(), all.end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.createdAt < b.createdAt; });
  co_return all;
}

QCoro::AsyncGenerator<ChatMessage> followThread(QPointer<ApiClient> api, std::chrono::milliseconds reconnectDelay,
                                                QString sessionId, std::optional<CancelToken> cancelToken,
                                                QSet<QString> streamingRunIds) {
  const auto ids = agenticSession(sessionId);
  if (!ids) co_return;
  const std::vector<Json> turns = co_await fetchTurns(api, ids->first, ids->second);
  for (const Json& turn : turns) {
    for (const Json& run : records(member(turn, "runs"))) {
      const std::string* runId = stringMember(run, "runId");
      const bool shown = runId && streamingRunIds.contains(jsonToQString(*runId));
      if (terminalRun(valueOr(run, "status")) && !shown) continue;
      QCoro::AsyncGenerator<ChatMessage> watch = watchRun(api, reconnectDelay, run, ids->first, cancelToken, true);
      auto it = co_await watch.begin();
      while (it != watch.end()) {
        co_yield *it;
        co_await ++it;
      }
    }
  }
}

// --- sending ------------------------------------------------------------------------------------

ChatStreamEvent streamEvent(ChatStreamEventType type) {
  ChatStreamEvent event;
  event.type = type;
  return event;
}

QCoro::AsyncGenerator<ChatStreamEvent> sendToRoom(QPointer<ApiClient> api, std::chrono::milliseconds reconnectDelay,
                                                  std::optional<CancelToken> cancelToken, QString clientOperationId,
                                                  QString content, std::optional<QString> model, QString sessionId) {
  if (isCancelled(cancelToken)) co_return;
  Json room;
  if (const auto ids = agenticSession(sessionId)) {
    room = co_await fetchRoom(api, ids->first, ids->second);
  } else {
    room = co_await createDefaultRoom(api, sessionId, model, false);
  }
  if (isCancelled(cancelToken)) co_return;
  const QString roomId = requiredString(room, "roomId");
  const QString threadId = requiredString(room, "activeThreadId");

  ChatStreamEvent pending = streamEvent(ChatStreamEventType::pending);
  pending.payload = Json::object({{"session_id", jsonString(agenticSessionId(roomId, threadId))}});
  co_yield pending;

  const std::optional<Json> target = ChatService::defaultAgenticTarget(room);
  if (!target) throw serviceFailure(kTargetMissing);

  const Json sessionModel = record(member(room, "sessionModel"));
  if (model && !model->isEmpty() && !sessionModel.empty()) {
    const std::string* current = stringMember(sessionModel, "logicalModelId");
    if (!current || jsonToQString(*current) != *model) {
      if (const Json* sealed = member(sessionModel, "sealed"); sealed && json_read::isTrue(*sealed)) {
        throw serviceFailure(kSessionModelSealed);
      }
      if (isCancelled(cancelToken)) co_return;
      ApiClient& client = requireApi(api);
      const QString path = roomPath(roomId) + QStringLiteral("/session-model");
      RequestBody change = sessionModelChange(*model, room, sessionModel);
      co_await client.put(path, std::move(change));
    }
  }

  if (isCancelled(cancelToken)) co_return;
  Json targets = Json::array();
  targets.push_back(jsonString(requiredString(*target, "participantId")));
  RequestBody turn = Json::object({{"content", jsonString(content)},
                                   {"targetMode", "explicit"},
                                   {"targetParticipantIds", std::move(targets)},
                                   {"clientOperationId", jsonString(clientOperationId)}});
  ApiClient& client = requireApi(api);
  const QString path = turnsPath(roomId, threadId);
  const ApiResponse posted = co_await client.post(path, std::move(turn));
  const std::vector<Json> runs = records(member(posted.data, "runs"));
  if (runs.size() != 1) throw projectionFailed();

  ChatStreamEvent started = streamEvent(ChatStreamEventType::run);
  Json runPayload = runs.front();
  runPayload["model_sealed"] = true;
  started.payload = std::move(runPayload);
  co_yield started;

  QCoro::AsyncGenerator<ChatMessage> watch = watchRun(api, reconnectDelay, runs.front(), roomId, cancelToken, true);
  auto it = co_await watch.begin();
  while (it != watch.end()) {
    const ChatMessage message = *it;
    ChatStreamEvent progress = streamEvent(ChatStreamEventType::progress);
    progress.response = ChatSendResponse{message};
    co_yield progress;
    if (!message.isStreaming) {
      ChatStreamEvent last = streamEvent(message.error ? ChatStreamEventType::error : ChatStreamEventType::done);
      last.error = message.error;
      last.response = ChatSendResponse{message};
      last.payload = Json::object({{"accepted", true}, {"run_id", jsonString(message.id)}});
      co_yield last;
      co_return;
    }
    co_await ++it;
  }
}

// --- configuration and deliverables -----------------------------------------------------------

// The profile marked default, else the first; nothing without profiles.
std::optional<Json> defaultProfile(const std::vector<Json>& profiles) {
  for (const Json& profile : profiles) {
    if (const Json* flag = member(profile, "isDefault"); flag && json_read::isTrue(*flag)) return profile;
  }
  if (profiles.empty()) return std::nullopt;
  return profiles.front();
}

ChatConfiguration teamRoomConfiguration() {
  ChatConfiguration configuration;
  configuration.isAgentic = true;
  configuration.isModelSealed = true;
  configuration.isTeamRoom = true;
  return configuration;
}

ChatConfiguration configurationFrom(const std::optional<Json>& room, const Json& catalog) {
  const Json sessionModel = room ? record(member(*room, "sessionModel")) : Json::object();
  const std::vector<Json> executionAgents = records(member(catalog, "executionAgents"));
  const std::string* creatorAgentId = room ? stringMember(*room, "creatorAgentId") : nullptr;

  std::optional<Json> rosterAgent;
  if (room) {
    for (const Json& entry : records(member(*room, "roster"))) {
      if (isAgentKind(entry) && isDefaultOrCreatorAgent(entry, creatorAgentId)) {
        rosterAgent = entry;
        break;
      }
    }
  }
  const Json agent = rosterAgent ? record(member(*rosterAgent, "agent")) : Json::object();
  const Json binding = record(member(agent, "binding"));

  std::optional<std::string> executionAgentId;
  if (!room) {
    executionAgentId = kDefaultExecutionAgent;
  } else if (const Json* bound = member(binding, "executionAgent")) {
    if (const std::string* id = stringMember(*bound, "id")) executionAgentId = *id;
  }
  std::optional<Json> executionAgent;
  if (executionAgentId) {
    for (const Json& candidate : executionAgents) {
      if (const std::string* id = stringMember(candidate, "id"); id && *id == *executionAgentId) {
        executionAgent = candidate;
        break;
      }
    }
  }
  const std::vector<Json> profiles = executionAgent ? records(member(*executionAgent, "profiles")) : std::vector<Json>();

  std::optional<Json> profile;
  if (!room) {
    profile = defaultProfile(profiles);
  } else {
    const Json* boundProfile = member(binding, "profile");
    const std::string* versionId = boundProfile ? stringMember(*boundProfile, "versionId") : nullptr;
    std::vector<Json> candidates = profiles;
    if (executionAgent) {
      for (const Json& creation : records(member(*executionAgent, "creationProfiles"))) candidates.push_back(creation);
    }
    if (versionId) {
      for (const Json& candidate : candidates) {
        if (const std::string* id = stringMember(candidate, "id"); id && *id == *versionId) {
          profile = candidate;
          break;
        }
      }
    }
    if (!profile && (creatorAgentId || memberEquals(agent, "availabilityScope", "creator"))) {
      profile = defaultProfile(profiles);
    }
  }

  std::vector<Json> logicalModels = profile ? records(member(*profile, "logicalModels")) : std::vector<Json>();
  std::stable_partition(logicalModels.begin(), logicalModels.end(),
                        [](const Json& model) { return memberEquals(model, "id", kAutoFreeModel); });
  QList<ChatModelInfo> models;
  for (size_t i = 0; i < logicalModels.size(); ++i) {
    const Json& logical = logicalModels[i];
    const Json* modelType = member(logical, "modelType");
    const Json entry = Json::object({{"name", valueOr(logical, "id")},
                                     {"display_name", valueOr(logical, "displayName")},
                                     {"model_type", modelType && !modelType->is_null() ? *modelType : Json("chat")},
                                     {"is_default", i == 0}});
    ChatModelInfo model = ChatModelInfo::fromJson(entry);
    if (!model.id.isEmpty()) models.append(std::move(model));
  }

  std::optional<QString> selected;
  if (const std::string* id = stringMember(sessionModel, "logicalModelId"); id && !id->empty()) {
    selected = jsonToQString(*id);
  }
  if (selected && std::none_of(models.begin(), models.end(), [&](const ChatModelInfo& m) { return m.id == *selected; })) {
    const Json entry = Json::object({{"name", jsonString(*selected)},
                                     {"display_name", valueOr(sessionModel, "displayName")},
                                     {"model_type", "chat"},
                                     {"unavailable", true}});
    models.prepend(ChatModelInfo::fromJson(entry));
  }
  if (models.isEmpty()) throw serviceFailure(kModelListFailed);

  ChatConfiguration configuration;
  configuration.models = std::move(models);
  configuration.isAgentic = true;
  configuration.selectedModelId = selected ? selected : std::optional<QString>(configuration.models.front().id);
  const Json* sealed = member(sessionModel, "sealed");
  configuration.isModelSealed = sealed && json_read::isTrue(*sealed);
  configuration.isTeamRoom = false;
  return configuration;
}

QCoro::Task<ChatConfiguration> fetchConfiguration(QPointer<ApiClient> api,
                                                  std::optional<std::pair<QString, QString>> roomAndThread) {
  std::optional<Json> room;
  if (roomAndThread) room = co_await fetchRoom(api, roomAndThread->first, roomAndThread->second);
  if (room && memberEquals(*room, "shape", "team")) co_return teamRoomConfiguration();
  ApiClient& client = requireApi(api);
  const QString path = QString::fromLatin1(kCatalogPath);
  const ApiResponse catalog = co_await client.get(path);
  co_return configurationFrom(room, catalog.data);
}

ChatArtifact artifactFrom(const QString& roomId, const Json& deliverable) {
  ChatArtifact artifact;
  artifact.id = requiredString(deliverable, "deliverableId");
  artifact.title = requiredString(deliverable, "name");
  if (const std::string* mediaType = stringMember(deliverable, "mediaType")) artifact.mimeType = jsonToQString(*mediaType);
  const Json* downloadable = member(deliverable, "downloadAvailable");
  const std::string* artifactId = stringMember(deliverable, "artifactId");
  const std::string* versionId = stringMember(deliverable, "versionId");
  if (memberEquals(deliverable, "status", "ready") && memberEquals(deliverable, "verification", "verified") &&
      downloadable && json_read::isTrue(*downloadable) && artifactId && versionId) {
    artifact.contentUrl = roomPath(roomId) + QStringLiteral("/workspace/artifacts/") +
                          encodeUriComponent(jsonToQString(*artifactId)) + QStringLiteral("/versions/") +
                          encodeUriComponent(jsonToQString(*versionId)) + QStringLiteral("/content");
  }
  artifact.raw = deliverable;
  return artifact;
}

QCoro::Task<QList<ChatArtifact>> fetchArtifacts(QPointer<ApiClient> api, QString roomId, QString runId) {
  ApiClient& client = requireApi(api);
  const QString path = runPath(runId) + QStringLiteral("/artifacts");
  const ApiResponse reply = co_await client.get(path);
  const Json* deliverables = member(reply.data, "deliverables");
  if (!deliverables || !deliverables->is_array()) throw projectionFailed();
  QList<ChatArtifact> artifacts;
  for (const Json& deliverable : records(deliverables)) artifacts.append(artifactFrom(roomId, deliverable));
  co_return artifacts;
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

namespace vorlix {

namespace {

constexpr char kUnsupportedRequest[] = "agentic_chat_unsupported_request";

// A stream that fails on its first read, before any request.
QCoro::AsyncGenerator<ChatStreamEvent> refusedSend(QString code) {
  throw ApiRequestException(code);
  co_return;
}

}  // namespace

QCoro::AsyncGenerator<ChatStreamEvent> ChatService::agenticSendStream(ChatSendRequest request) {
  const bool regenerates = request.regenerateMessageId && !request.regenerateMessageId->isEmpty();
  if (!request.attachments.isEmpty() || regenerates) return refusedSend(QString::fromLatin1(kUnsupportedRequest));
  QString operationId = request.clientOperationId && !request.clientOperationId->isEmpty()
                            ? *request.clientOperationId
                            : newChatOperationId();
  return sendAgenticMessage(std::move(request.cancelToken), std::move(operationId), std::move(request.content),
                            std::move(request.model), std::move(request.sessionId));
}

QCoro::Task<ChatConfiguration> ChatService::loadAgenticConfiguration(
    std::optional<std::pair<QString, QString>> roomAndThread) {
  return fetchConfiguration(api_, std::move(roomAndThread));
}

QCoro::Task<QList<ChatMessage>> ChatService::loadAgenticMessages(QString roomId, QString threadId) {
  return fetchThreadMessages(api_, clock_, runReconnectDelay_, std::move(roomId), std::move(threadId));
}

QCoro::AsyncGenerator<ChatMessage> ChatService::watchMessages(QString sessionId, std::optional<CancelToken> cancelToken,
                                                              QSet<QString> streamingRunIds) {
  return followThread(api_, runReconnectDelay_, std::move(sessionId), std::move(cancelToken),
                      std::move(streamingRunIds));
}

QCoro::AsyncGenerator<ChatStreamEvent> ChatService::sendAgenticMessage(std::optional<CancelToken> cancelToken,
                                                                       QString clientOperationId, QString content,
                                                                       std::optional<QString> model,
                                                                       QString sessionId) {
  return sendToRoom(api_, runReconnectDelay_, std::move(cancelToken), std::move(clientOperationId), std::move(content),
                    std::move(model), std::move(sessionId));
}

QCoro::AsyncGenerator<ChatMessage> ChatService::watchAgenticRun(Json run, QString roomId,
                                                                std::optional<CancelToken> cancelToken, bool live) {
  return watchRun(api_, runReconnectDelay_, std::move(run), std::move(roomId), std::move(cancelToken), live);
}

QCoro::Task<QList<ChatArtifact>> ChatService::loadRunArtifacts(QString agenticRoomId, QString runId) {
  return fetchArtifacts(api_, std::move(agenticRoomId), std::move(runId));
}

}  // namespace vorlix
