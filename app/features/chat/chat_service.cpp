#include "app/features/chat/chat_service.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

#include "app/core/net/api_request_exception.h"
#include "app/core/async/shared_future.h"
#include "app/core/errors.h"
#include "app/core/json/json_read.h"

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
constexpr char kProjectionFailed[] = "agentic_chat_projection_failed";
constexpr char kNoApiClient[] = "chat_service_without_api_client";

ApiRequestException projectionFailed() { return ApiRequestException(QString::fromLatin1(kProjectionFailed)); }

ApiClient& requireApi(const QPointer<ApiClient>& api) {
  if (!api) throw StateError(QString::fromLatin1(kNoApiClient));
  return *api;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// --- record helpers shared by the agentic operations ---

// The elements of a list that are maps, in order; nothing for anything else.
std::vector<Json> records(const Json* value) {
  std::vector<Json> out;
  if (!value || !value->is_array()) return out;
  for (const Json& element : *value) {
    if (element.is_object()) out.push_back(element);
  }
  return out;
}

// The value when it is a non-empty string; the projection fails otherwise.
QString requiredString(const Json& map, const char* key) {
  const Json* value = member(map, key);
  if (!value || !value->is_string()) throw projectionFailed();
  const QString text = jsonToQString(*value);
  if (text.isEmpty()) throw projectionFailed();
  return text;
}

// A required date-time: a non-empty string that must parse.
QDateTime requiredDateTime(const Json& map, const char* key) {
  const QString text = requiredString(map, key);
  const QDateTime parsed = json_read::parseIsoDateTime(text);
  if (!parsed.isValid()) throw FormatException(QStringLiteral("Invalid date-time: ") + text);
  return parsed;
}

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
  const Json body = co_await getBody(api_, QString::fromLatin1(kModelsPath));
  co_return modelsFromBody(body);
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

}  // namespace vorlix
