#include "app/features/chat/chat_service.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <vector>

#include "app/core/net/api_request_exception.h"
#include "app/core/async/shared_future.h"
#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/core/net/byte_stream.h"
#include "app/core/net/sse_reader.h"
#include "app/core/net/uri_component.h"
#include "app/features/chat/chat_records.h"

namespace vorlix {

struct ChatService::AgenticAccessState {
  ApiSessionScope scope;
  SharedFuture<bool> inFlight;
  std::optional<bool> value;
  QDateTime expiresAt;
};

namespace {

constexpr char kModelsPath[] = "/api/models";
constexpr char kSessionsPath[] = "/api/assistant/sessions";
constexpr char kAgenticAccessPath[] = "/api/chat/agentic-access";
constexpr char kRoomsPath[] = "/api/chat/rooms";
constexpr char kWorkspacePath[] = "/api/chat/workspace";
constexpr char kNoApiClient[] = "chat_service_without_api_client";
constexpr char kReplyTooLarge[] = "assistant_reply_too_large";
constexpr char kModelsUnreadable[] = "model_list_failed";
// The longest legacy reply that is one JSON body rather than an event stream.
constexpr qsizetype kWholeReplyMaxBytes = 8 * 1024 * 1024;

ApiClient& requireApi(const QPointer<ApiClient>& api) {
  if (!api) throw StateError(QString::fromLatin1(kNoApiClient));
  return *api;
}

// The record helpers shared with the agentic operations.
using chat_records::member;
using chat_records::projectionFailed;
using chat_records::records;
using chat_records::requiredDateTime;
using chat_records::requiredString;

void sortNewestFirst(QList<AssistantSessionSummary>& list) {
  std::stable_sort(list.begin(), list.end(), [](const AssistantSessionSummary& a, const AssistantSessionSummary& b) {
    return a.updatedAt > b.updatedAt;
  });
}

bool isChatModelType(const Json* type) {
  if (!type || type->is_null()) return true;
  const QString text = type->is_string() ? jsonToQString(*type) : encodeJson(*type);
  const QString key = text.trimmed().toLower();
  return key.isEmpty() || key == QLatin1String("chat") || key == QLatin1String("text") ||
         key == QLatin1String("image");
}

QList<ChatModelInfo> modelsFromBody(const Json& body) {
  const Json* list = nullptr;
  if (body.is_array()) {
    list = &body;
  } else if (const Json* models = member(body, "models"); models && models->is_array()) {
    list = models;
  }
  QList<ChatModelInfo> out;
  if (!list) return out;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    if (const Json* enabled = member(entry, "enabled"); enabled && enabled->is_boolean() && !enabled->get<bool>()) {
      continue;
    }
    if (!isChatModelType(member(entry, "model_type"))) continue;
    ChatModelInfo model = ChatModelInfo::fromJson(entry);
    if (!model.id.isEmpty()) out.append(std::move(model));
  }
  return out;
}

bool textEquals(const Json* value, const char* expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

QList<AssistantSessionSummary> projectAgenticSessions(const Json& roomsBody, const Json& workspaceBody) {
  const Json* rooms = member(roomsBody, "rooms");
  if (!rooms || !rooms->is_array()) throw projectionFailed();
  QList<AssistantSessionSummary> out;
  QSet<QString> seen;
  for (const Json& room : records(rooms)) {
    AssistantSessionSummary summary;
    summary.id = agenticSessionId(requiredString(room, "roomId"), requiredString(room, "activeThreadId"));
    summary.title = requiredString(room, "displayTitle");
    summary.updatedAt = requiredDateTime(room, "updatedAt");
    summary.preview = QString(QLatin1String(""));
    seen.insert(summary.id);
    out.append(std::move(summary));
  }

  const Json* groups = member(workspaceBody, "groups");
  if (!groups || !groups->is_array()) throw projectionFailed();
  for (const Json& group : records(groups)) {
    const bool agentic = textEquals(member(group, "execution_kind"), "agentic");
    const bool defaultAssistant = !agentic && textEquals(member(group, "kind"), "default_assistant");
    if (!agentic && !defaultAssistant) continue;
    const Json* chatThreads = member(group, "chat_threads");
    const std::vector<Json> threads =
        records(chatThreads && !chatThreads->is_null() ? chatThreads : member(group, "threads"));
    for (const Json& thread : threads) {
      QString id;
      if (agentic) {
        id = agenticSessionId(requiredString(group, "id"), requiredString(thread, "id"));
      } else if (const Json* legacy = member(thread, "legacy_session_id");
                 legacy && legacy->is_string() && !legacy->get_ref<const std::string&>().empty()) {
        id = jsonToQString(*legacy);
      } else {
        id = requiredString(thread, "id");
      }
      if (seen.contains(id)) continue;
      seen.insert(id);
      AssistantSessionSummary summary;
      summary.id = id;
      summary.title = threads.size() == 1 ? requiredString(group, "name") : requiredString(thread, "title");
      const Json* preview = member(thread, "summary");
      summary.preview = preview && preview->is_string() ? jsonToQString(*preview) : QString(QLatin1String(""));
      summary.updatedAt = requiredDateTime(thread, "updated_at");
      out.append(std::move(summary));
    }
  }
  sortNewestFirst(out);
  return out;
}

QList<AssistantSessionSummary> mergeSessions(const QList<AssistantSessionSummary>& agentic, const Json& legacyBody,
                                             const Clock& clock) {
  const Json* sessions = member(legacyBody, "sessions");
  if (!sessions || !sessions->is_array()) return {};
  // Insertion order, with a later entry of the same id taking the earlier one's place.
  QList<AssistantSessionSummary> merged;
  QHash<QString, qsizetype> indexById;
  const auto put = [&](AssistantSessionSummary summary) {
    const auto known = indexById.constFind(summary.id);
    if (known != indexById.constEnd()) {
      merged[*known] = std::move(summary);
      return;
    }
    indexById.insert(summary.id, merged.size());
    merged.append(std::move(summary));
  };
  for (const AssistantSessionSummary& summary : agentic) put(summary);
  for (const Json& entry : *sessions) {
    if (!entry.is_object()) continue;
    AssistantSessionSummary summary = AssistantSessionSummary::fromJson(entry, clock);
    if (!summary.id.isEmpty()) put(std::move(summary));
  }
  sortNewestFirst(merged);
  return merged;
}

QCoro::Task<Json> getBody(QPointer<ApiClient> api, QString path) {
  ApiClient& client = requireApi(api);
  const ApiResponse reply = co_await client.get(path);
  co_return reply.data;
}

QCoro::Task<bool> fetchAccess(QPointer<ApiClient> api) {
  const Json body = co_await getBody(api, QString::fromLatin1(kAgenticAccessPath));
  const Json* enabled = member(body, "enabled");
  if (!enabled || !enabled->is_boolean()) throw projectionFailed();
  co_return enabled->get<bool>();
}

QCoro::Task<QList<AssistantSessionSummary>> agenticPart(QPointer<ChatService> service) {
  if (!service) co_return QList<AssistantSessionSummary>();
  const bool enabled = co_await service->agenticEnabled();
  if (!enabled || !service) co_return QList<AssistantSessionSummary>();
  co_return co_await service->loadAgenticSessions();
}
}  // namespace

QCoro::Task<bool> ChatService::refreshAccess(std::shared_ptr<AgenticAccessState> state, QPointer<ApiClient> api,
                                             const Clock* clock, std::chrono::milliseconds lifetime) {
  const bool enabled = co_await fetchAccess(api);
  state->value = enabled;
  state->expiresAt = clock->now().addMSecs(lifetime.count());
  co_return enabled;
}

ChatService::ChatService(ApiClient* apiClient, std::chrono::milliseconds imagePollInterval,
                         std::chrono::milliseconds imageGenerationTimeout,
                         std::chrono::milliseconds agenticAccessLifetime, const Clock* clock, QObject* parent,
                         std::chrono::milliseconds runReconnectDelay)
    : QObject(parent),
      api_(apiClient),
      imagePollInterval_(imagePollInterval),
      imageGenerationTimeout_(imageGenerationTimeout),
      agenticAccessLifetime_(agenticAccessLifetime),
      runReconnectDelay_(runReconnectDelay),
      clock_(clock ? clock : &SystemClock::instance()) {}

ChatService::~ChatService() = default;

ChatRequestScope ChatService::requestScope() const {
  if (!api_) return {};
  const ApiSessionScope scope = api_->sessionScope();
  return ChatRequestScope{scope.userId, scope.organizationId};
}

QCoro::Task<QList<ChatModelInfo>> ChatService::loadModels() {
  ApiClient& client = requireApi(api_);
  const ApiResponse reply = co_await client.get(QString::fromLatin1(kModelsPath));
  // A body that is not JSON at all (a proxy's page, a cut-off reply) is a failure, not "no models".
  if (reply.data.is_string() && !tryParseJson(reply.bytes)) {
    throw ApiRequestException(QString::fromLatin1(kModelsUnreadable));
  }
  co_return modelsFromBody(reply.data);
}

QCoro::Task<QList<AssistantSessionSummary>> ChatService::loadSessions() {
  const Clock* clock = clock_;
  const SharedFuture<QList<AssistantSessionSummary>> agentic =
      SharedFuture<QList<AssistantSessionSummary>>::start(agenticPart(QPointer<ChatService>(this)));
  const SharedFuture<Json> legacy = SharedFuture<Json>::start(getBody(api_, QString::fromLatin1(kSessionsPath)));
  // Both run to their end before either failure is passed on.
  co_await agentic.wait();
  co_await legacy.wait();
  const QList<AssistantSessionSummary> agenticSummaries = co_await agentic.get();
  const Json legacyBody = co_await legacy.get();
  co_return mergeSessions(agenticSummaries, legacyBody, *clock);
}

QCoro::Task<bool> ChatService::agenticEnabled() {
  const ApiSessionScope scope = api_ ? api_->sessionScope() : ApiSessionScope();
  if (!access_ || access_->scope != scope) {
    access_ = std::make_shared<AgenticAccessState>();
    access_->scope = scope;
  }
  const std::shared_ptr<AgenticAccessState> state = access_;
  if (state->value && clock_->now() < state->expiresAt) co_return *state->value;
  if (!state->inFlight.isValid() || state->inFlight.isFinished()) {
    state->inFlight = SharedFuture<bool>::start(refreshAccess(state, api_, clock_, agenticAccessLifetime_));
  }
  const SharedFuture<bool> flight = state->inFlight;
  co_return co_await flight.get();
}

QCoro::Task<bool> ChatService::fetchAgenticAccess() { return fetchAccess(api_); }

QCoro::Task<QList<AssistantSessionSummary>> ChatService::loadAgenticSessions() {
  const SharedFuture<Json> rooms = SharedFuture<Json>::start(getBody(api_, QString::fromLatin1(kRoomsPath)));
  const SharedFuture<Json> workspace = SharedFuture<Json>::start(getBody(api_, QString::fromLatin1(kWorkspacePath)));
  co_await rooms.wait();
  co_await workspace.wait();
  const Json roomsBody = co_await rooms.get();
  const Json workspaceBody = co_await workspace.get();
  co_return projectAgenticSessions(roomsBody, workspaceBody);
}

// ---- assistant sessions (the legacy back end) ---------------------------------------------------

namespace {

constexpr char kAssistantChatPath[] = "/api/assistant/chat";
constexpr char kFeedbackPath[] = "/api/assistant/chat/feedback";
constexpr char kGenerationsPath[] = "/api/media/generations";
constexpr char kPrepareFailed[] = "assistant_prepare_failed";
constexpr char kImageFailed[] = "Image generation failed";
constexpr char kNoImage[] = "No image returned";
constexpr char kImageTimedOut[] = "Image generation timed out";
constexpr char kRequestIdHeader[] = "x-client-request-id";
constexpr char kMalformedBody[] = "Invalid UTF-8 in response body";

ApiRequestException serviceFailure(const char* message, Json payload = nullptr) {
  return ApiRequestException(QString::fromLatin1(message), std::nullopt, std::move(payload));
}

bool nonEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

std::optional<QString> stringOf(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return jsonToQString(*value);
}

Json prepareBody(const ChatSendRequest& request) {
  Json body = Json::object();
  body["session_id"] = jsonString(request.sessionId);
  body["content"] = jsonString(request.content);
  body["prepare_only"] = true;
  if (nonEmpty(request.model)) body["model"] = jsonString(*request.model);
  return body;
}

// The prepare token of a prepare reply; fails unless "group_id" and "thread_id" are texts.
std::optional<QString> preparedToken(const Json& reply) {
  if (!stringOf(reply, "group_id") || !stringOf(reply, "thread_id")) throw serviceFailure(kPrepareFailed, reply);
  const Json* token = member(reply, "prepare_token");
  if (!token || token->is_null()) return std::nullopt;
  if (!token->is_string()) throw serviceFailure(kPrepareFailed, reply);
  return jsonToQString(*token);
}

Json streamBody(const ChatSendRequest& request, const std::optional<QString>& prepareToken) {
  Json body = Json::object();
  body["session_id"] = jsonString(request.sessionId);
  body["content"] = jsonString(request.content);
  if (nonEmpty(request.model)) body["model"] = jsonString(*request.model);
  if (nonEmpty(request.regenerateMessageId)) body["regenerate_message_id"] = jsonString(*request.regenerateMessageId);
  if (!request.attachments.isEmpty()) {
    Json list = Json::array();
    for (const ChatRequestAttachment& attachment : request.attachments) list.push_back(attachment.toJson());
    body["attachments"] = std::move(list);
    body["supports_rich_content"] = true;
  }
  body["execution_mode"] = "smart";
  if (prepareToken && request.attachments.isEmpty()) body["prepare_token"] = jsonString(*prepareToken);
  return body;
}

// One frame of the legacy reply as an event of the send stream.
ChatStreamEvent legacyEvent(const SseFrame& frame, const Clock& clock) {
  ChatStreamEvent event;
  const std::optional<Json> decoded = decodeJsonObject(frame.data);
  const Json payload = decoded ? *decoded : Json::object();
  const QString& name = frame.event;
  if (name == QLatin1String("pending")) {
    event.type = ChatStreamEventType::pending;
  } else if (name == QLatin1String("heartbeat")) {
    event.type = ChatStreamEventType::heartbeat;
  } else if (name == QLatin1String("run")) {
    event.type = ChatStreamEventType::run;
  } else if (name == QLatin1String("delta")) {
    event.type = ChatStreamEventType::delta;
    event.content = stringOf(payload, "content").value_or(frame.data);
  } else if (name == QLatin1String("progress")) {
    event.type = ChatStreamEventType::progress;
    event.content = stringOf(payload, "content");
  } else if (name == QLatin1String("reset")) {
    event.type = ChatStreamEventType::reset;
  } else if (name == QLatin1String("artifact_ready") || name == QLatin1String("file_ready")) {
    event.type = ChatStreamEventType::artifactReady;
  } else if (name == QLatin1String("done")) {
    event.type = ChatStreamEventType::done;
    event.response = ChatSendResponse::fromJson(payload, clock);
  } else if (name == QLatin1String("error")) {
    event.type = ChatStreamEventType::error;
    event.error = stringOf(payload, "error").value_or(frame.data);
  } else {
    event.type = ChatStreamEventType::unknown;
  }
  event.payload = payload;
  return event;
}

// A whole reply that is not an event stream: one done event when it is a JSON object.
std::optional<ChatStreamEvent> wholeReplyEvent(const QByteArray& body, const Clock& clock) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(body);
  if (decoder.hasError()) throw FormatException(QString::fromLatin1(kMalformedBody));
  const std::optional<Json> object = decodeJsonObject(text);
  if (!object) return std::nullopt;
  ChatStreamEvent event;
  event.type = ChatStreamEventType::done;
  event.response = ChatSendResponse::fromJson(*object, clock);
  event.payload = *object;
  return event;
}

// The image URLs of a finished generation: each element's trimmed "url", else its trimmed
// "b64_json" as a PNG data URL.
QStringList imageUrlsFromData(const Json& body) {
  QStringList urls;
  const Json* data = member(body, "data");
  if (!data || !data->is_array()) return urls;
  for (const Json& element : *data) {
    if (!element.is_object()) continue;
    if (const std::optional<QString> url = stringOf(element, "url"); url && !url->trimmed().isEmpty()) {
      urls.append(url->trimmed());
    } else if (const std::optional<QString> b64 = stringOf(element, "b64_json"); b64 && !b64->trimmed().isEmpty()) {
      urls.append(QStringLiteral("data:image/png;base64,") + b64->trimmed());
    }
  }
  return urls;
}

Json feedbackBase(const char* action, const QString& sessionId, const QString& targetId,
                  ChatFeedbackTargetType targetType) {
  Json body = Json::object();
  body["action"] = action;
  body["session_id"] = jsonString(sessionId);
  body["target_type"] = jsonString(wireName(targetType));
  body["target_id"] = jsonString(targetId);
  return body;
}

QCoro::Task<ChatFeedbackResult> postFeedback(QPointer<ApiClient> api, Json body) {
  ApiClient& client = requireApi(api);
  const QString path = QString::fromLatin1(kFeedbackPath);
  RequestBody requestBody(std::move(body));
  const ApiResponse reply = co_await client.post(path, std::move(requestBody));
  const Json result = reply.data.is_null() ? Json::object() : reply.data;
  co_return ChatFeedbackResult::fromJson(result);
}

}  // namespace

ChatStreamEvent legacyStreamEvent(const SseFrame& frame, const Clock& clock) { return legacyEvent(frame, clock); }

QCoro::Task<ChatConfiguration> ChatService::loadConfiguration(std::optional<QString> sessionId) {
  if (sessionId) {
    if (const auto room = agenticSession(*sessionId)) co_return co_await loadAgenticConfiguration(*room);
    co_return co_await loadLegacyConfiguration();
  }
  // The access check suspends; the service may be gone when it answers (the app shutting down
  // under a page that is still loading).
  QPointer<ChatService> self(this);
  const bool agentic = co_await agenticEnabled();
  if (!self) throw StateError(QString::fromLatin1("The chat service was closed."));
  if (agentic) co_return co_await loadAgenticConfiguration(std::nullopt);
  co_return co_await loadLegacyConfiguration();
}

QCoro::Task<ChatConfiguration> ChatService::loadLegacyConfiguration() {
  ChatConfiguration configuration;
  configuration.models = co_await loadModels();
  configuration.isAgentic = false;
  configuration.isModelSealed = false;
  configuration.isTeamRoom = false;
  co_return configuration;
}

QCoro::Task<QList<ChatMessage>> ChatService::loadMessages(QString sessionId) {
  if (const auto room = agenticSession(sessionId)) co_return co_await loadAgenticMessages(room->first, room->second);
  const Clock* clock = clock_;
  ApiClient& client = requireApi(api_);
  ApiRequestOptions options;
  options.queryParameters = Json::object();
  options.queryParameters["session_id"] = jsonString(sessionId);
  const QString path = QString::fromLatin1(kAssistantChatPath);
  const ApiResponse reply = co_await client.get(path, std::move(options));
  QList<ChatMessage> messages;
  const Json* list = member(reply.data, "messages");
  if (!list || !list->is_array()) co_return messages;
  for (const Json& entry : *list) {
    if (entry.is_object()) messages.append(ChatMessage::fromJson(entry, *clock));
  }
  co_return messages;
}

QCoro::AsyncGenerator<ChatStreamEvent> ChatService::sendMessageStream(ChatSendRequest request) {
  if (request.agentic || agenticSession(request.sessionId)) return agenticSendStream(std::move(request));
  return legacySendStream(api_, clock_, std::move(request));
}

QCoro::AsyncGenerator<ChatStreamEvent> ChatService::legacySendStream(QPointer<ApiClient> api, const Clock* clock,
                                                                     ChatSendRequest request) {
  const QString requestId = newChatOperationId();
  const QString path = QString::fromLatin1(kAssistantChatPath);
  const QString requestIdHeader = QString::fromLatin1(kRequestIdHeader);

  std::optional<QString> prepareToken;
  if (request.isNewSession && !nonEmpty(request.regenerateMessageId)) {
    ApiRequestOptions options;
    options.headers.set(requestIdHeader, requestId);
    // The prepare request is short and not cancelled: a stop meanwhile is seen below, and the
    // stream then ends without sending the message.
    RequestBody body(prepareBody(request));
    ApiClient& client = requireApi(api);
    const ApiResponse prepared = co_await client.post(path, std::move(body), std::move(options));
    prepareToken = preparedToken(prepared.data);
  }
  if (request.cancelToken && request.cancelToken->isCancelled()) co_return;

  HttpHeaders headers;
  headers.set(QString::fromLatin1("accept"), QString::fromLatin1("text/event-stream"));
  headers.set(requestIdHeader, requestId);
  Json body = streamBody(request, prepareToken);
  ApiClient& client = requireApi(api);
  ApiResponse response = co_await client.postStream(path, std::move(body), std::move(headers), request.cancelToken);
  if (!response.stream) co_return;

  std::shared_ptr<ChunkSource> source = byteStreamChunks(response.stream, request.cancelToken);
  response.stream.reset();
  const QString contentType = response.headers.value(QString::fromLatin1("content-type")).toLower();
  if (contentType.contains(QLatin1String("text/event-stream"))) {
    QCoro::AsyncGenerator<SseFrame> frames = readSseFrames(source);
    auto frame = co_await frames.begin();
    while (frame != frames.end()) {
      ChatStreamEvent event = legacyEvent(*frame, *clock);
      co_yield std::move(event);
      co_await ++frame;
    }
    co_return;
  }

  // One JSON reply: read whole, but never more than such a reply can sensibly be.
  QByteArray whole;
  for (;;) {
    std::optional<QByteArray> piece = co_await source->next();
    if (!piece) break;
    if (piece->size() > kWholeReplyMaxBytes - whole.size()) {
      source->cancel();
      throw ApiRequestException(QString::fromLatin1(kReplyTooLarge));
    }
    whole.append(*piece);
  }
  std::optional<ChatStreamEvent> done = wholeReplyEvent(whole, *clock);
  if (done) co_yield std::move(*done);
}

QCoro::Task<ChatImageGenerationResult> ChatService::generateImage(QString model, QString prompt) {
  return runImageGeneration(api_, clock_, imagePollInterval_, imageGenerationTimeout_, std::move(model),
                            std::move(prompt));
}

QCoro::Task<ChatImageGenerationResult> ChatService::runImageGeneration(QPointer<ApiClient> api, const Clock* clock,
                                                                       std::chrono::milliseconds pollInterval,
                                                                       std::chrono::milliseconds timeout,
                                                                       QString model, QString prompt) {
  Json body = Json::object();
  body["model"] = jsonString(model);
  body["prompt"] = jsonString(prompt);
  const QString createPath = QString::fromLatin1(kGenerationsPath);
  RequestBody createBody(std::move(body));
  ApiClient& client = requireApi(api);
  const ApiResponse created = co_await client.post(createPath, std::move(createBody));
  const std::optional<QString> id = stringOf(created.data, "id");
  if (!nonEmpty(id)) throw serviceFailure(kImageFailed, created.data);

  const QString pollPath =
      createPath + QLatin1Char('/') + encodeUriComponent(*id);
  const QDateTime deadline = clock->now().addMSecs(timeout.count());
  while (clock->now() < deadline) {
    co_await QCoro::sleepFor(pollInterval);
    ApiClient& poller = requireApi(api);
    const ApiResponse polled = co_await poller.get(pollPath);
    const Json status = polled.data.is_null() ? Json::object() : polled.data;
    const std::optional<QString> state = stringOf(status, "status");
    if (state == QLatin1String("succeeded")) {
      const QStringList urls = imageUrlsFromData(status);
      if (urls.isEmpty()) throw serviceFailure(kNoImage, status);
      co_return ChatImageGenerationResult{*id, urls};
    }
    if (state == QLatin1String("failed") || state == QLatin1String("reconciling")) {
      const std::optional<QString> error = stringOf(status, "error");
      if (error) throw ApiRequestException(*error, std::nullopt, status);
      throw serviceFailure(kImageFailed, status);
    }
  }
  throw serviceFailure(kImageTimedOut);
}

QCoro::Task<ChatFeedbackResult> ChatService::rateMessage(std::optional<ChatFeedbackRating> rating, QString sessionId,
                                                         QString targetId, ChatFeedbackTargetType targetType) {
  Json body = feedbackBase("rate", sessionId, targetId, targetType);
  body["rating"] = rating ? jsonString(wireName(*rating)) : Json(nullptr);
  return postFeedback(api_, std::move(body));
}

QCoro::Task<ChatFeedbackResult> ChatService::reportMessage(std::optional<QString> details, ChatReportReason reason,
                                                           QString sessionId, QString targetId,
                                                           ChatFeedbackTargetType targetType) {
  Json body = feedbackBase("report", sessionId, targetId, targetType);
  body["reason"] = jsonString(wireName(reason));
  if (details && !details->trimmed().isEmpty()) body["details"] = jsonString(details->trimmed());
  return postFeedback(api_, std::move(body));
}

}  // namespace vorlix
