/*
 * Translates between the studio's typed models and the HTTP API. A method builds a path and, where
 * needed, a query or JSON body and an idempotency key, awaits the API client, then unwraps the
 * reply into a model with the small helpers at the top. The hub load is different: it runs three
 * requests side by side and settles them through one shared failure record. No results are kept
 * between calls, so lock versions and head ids have to come back from the caller, taken from the
 * model it loaded last.
 */
#include "app/features/studio/studio_service.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/core/json/json_read.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/uri_component.h"
#include "app/core/text/white_space.h"
#include "app/platform/system/clock.h"

namespace vorlix {

namespace {

constexpr char kInvalidResponse[] = "Studio returned an invalid response";
constexpr char kCreationModesPath[] = "/api/studio/creation-modes";
constexpr char kProjectsPath[] = "/api/studio/projects";
constexpr char kCanvasesPath[] = "/api/studio/canvases";
constexpr int kPageSize = 12;

const Json& nullJson() {
  static const Json value = nullptr;
  return value;
}

// Looks a member up without throwing: a missing key and a parent that is not an object both give
// the shared static null. Otherwise the reference points into `object` and must not be kept longer
// than it; callers use it within one expression or hold the reply in a local.
const Json& at(const Json& object, const char* key) {
  if (!object.is_object()) return nullJson();
  const auto it = object.find(key);
  return it == object.end() ? nullJson() : *it;
}

// A reply without a body counts as an empty object.
Json replyOf(const ApiResponse& response) { return response.data.is_null() ? Json::object() : response.data; }

// The object under `key`, or the failure every caller shows.
Json requiredMap(const Json& reply, const char* key) {
  // Null, an array and a missing key fail alike here. The object is returned by value because
  // callers pass the temporary from replyOf(), which is gone at the end of their statement.
  const Json& value = at(reply, key);
  if (!value.is_object()) throw ApiRequestException(QString::fromLatin1(kInvalidResponse));
  return value;
}

template <typename T>
QList<T> mapList(const Json& value) {
  QList<T> out;
  for (const Json& element : json_read::listValue(value)) out.append(T::fromJson(element));
  return out;
}

std::optional<QString> cursorOf(const Json& reply) { return json_read::nullableString(at(reply, "nextCursor")); }

// An empty cursor is left out just like an absent one, so both ask for the first page.
Json pageQuery(const std::optional<QString>& cursor) {
  Json query = Json::object();
  query["status"] = "active";
  query["limit"] = kPageSize;
  if (cursor && !cursor->isEmpty()) query["cursor"] = cursor->toStdString();
  return query;
}

QString projectPath(const QString& projectId) {
  return QString::fromLatin1(kProjectsPath) + QLatin1Char('/') + encodeUriComponent(projectId);
}

QString canvasPath(const QString& canvasId) {
  return QString::fromLatin1(kCanvasesPath) + QLatin1Char('/') + encodeUriComponent(canvasId);
}

QString trimmed(const QString& text) { return trimWhiteSpace(text); }

// A missing head is sent as an explicit null rather than left out, so the request states that the
// caller saw none.
Json headIdOrNull(const StudioStoryWorkspace& workspace, const char* key) {
  const StudioRevisionHead* head = workspace.head(QString::fromLatin1(key));
  return head ? Json(head->id.toStdString()) : Json(nullptr);
}

ApiRequestOptions keyed(const QString& key) {
  ApiRequestOptions options;
  options.headers.set(QStringLiteral("idempotency-key"), key);
  return options;
}

// The first failure among concurrent requests, in the order they failed.
struct ConcurrentFailures {
  // Shared by the settle() calls of one load. The check and the write are not locked, so the tasks
  // sharing a record have to resume on one thread.
  std::exception_ptr first;
};

// Ends with nullopt instead of an exception, so the caller can await the sibling tasks to the end
// before it reports anything. The task is taken by value and lives in this coroutine's frame until
// it is done.
template <typename T>
QCoro::Task<std::optional<T>> settle(QCoro::Task<T> task, std::shared_ptr<ConcurrentFailures> failures) {
  std::exception_ptr error;
  try {
    co_return co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  // Completion decides, not the order of the requests: when the canvases fail first and the modes
  // later, the canvas error is kept and the modes error dropped.
  if (!failures->first) failures->first = error;
  co_return std::nullopt;
}

}  // namespace

StudioService::StudioService(ApiClient& api, const Clock& clock) : api_(&api), clock_(&clock) {}

StudioService::StudioService(ApiClient& api) : StudioService(api, SystemClock::instance()) {}

// Scope "studio-canvas", 5 microseconds and the values 1, 255, 0 and 0xABCDEF01 give
// "studio-canvas:5:00000001000000ff00000000abcdef01".
QString StudioService::formatIdempotencyKey(const QString& scope, qint64 micros,
                                            const std::array<quint32, 4>& values) {
  QString key = scope + QLatin1Char(':') + QString::number(micros) + QLatin1Char(':');
  // The padding keeps the values apart: without it 0x1, 0x23 and 0x12, 0x3 would both read "123".
  for (quint32 value : values) key += QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
  return key;
}

// Draws time and random words anew, so two calls with equal arguments carry different keys. A
// caller that repeats a write sends it as a new one.
QString StudioService::idempotencyKey(const QString& scope) const {
  return formatIdempotencyKey(scope, clock_->microsecondsSinceEpoch(), studioRandomWords());
}

StudioWorkflowService StudioService::workflow() const { return StudioWorkflowService(*api_, *clock_); }

// ---- hub and lists ----------------------------------------------------------------------------

QCoro::Task<StudioWorkspace> StudioService::loadWorkspace() {
  auto failures = std::make_shared<ConcurrentFailures>();
  const QString modesPath = QString::fromLatin1(kCreationModesPath);
  // Tasks start at once: all three requests are under way before any is awaited.
  QCoro::Task<std::optional<ApiResponse>> modesRequest = settle(api_->get(modesPath), failures);
  QCoro::Task<std::optional<StudioProjectPage>> projectsRequest = settle(loadProjectPage(), failures);
  QCoro::Task<std::optional<StudioCanvasPage>> canvasesRequest = settle(loadCanvasPage(), failures);
  // The three are awaited without a check in between; a failure is only looked at once no request
  // is left running.
  const std::optional<ApiResponse> modes = co_await std::move(modesRequest);
  const std::optional<StudioProjectPage> projects = co_await std::move(projectsRequest);
  const std::optional<StudioCanvasPage> canvases = co_await std::move(canvasesRequest);
  // Past this line the three optionals hold values, because settle() gives nullopt only after it
  // has recorded a failure. The dereferences below depend on that.
  if (failures->first) std::rethrow_exception(failures->first);
  StudioWorkspace workspace;
  workspace.modes = mapList<StudioCreationMode>(at(replyOf(*modes), "modes"));
  workspace.projects = projects->projects;
  workspace.projectCursor = projects->nextCursor;
  workspace.canvases = canvases->canvases;
  workspace.canvasCursor = canvases->nextCursor;
  co_return workspace;
}

QCoro::Task<StudioProjectPage> StudioService::loadProjectPage(std::optional<QString> cursor) {
  ApiRequestOptions options;
  options.queryParameters = pageQuery(cursor);
  const QString path = QString::fromLatin1(kProjectsPath);
  const ApiResponse response = co_await api_->get(path, std::move(options));
  const Json reply = replyOf(response);
  StudioProjectPage page;
  for (StudioProject& project : mapList<StudioProject>(at(reply, "projects"))) {
    // The filter runs after the server has cut the page, so a page can hold fewer than 12
    // projects, or none, while `nextCursor` is still set. Callers have to go by the cursor, not by
    // the count, to know whether more follows.
    if (project.creationMode != QLatin1String("story_creation")) continue;
    const Json& hubTab = at(project.metadata, "hubTab");
    // Projects without the key, or with a value that is not text, stay; only this exact string
    // drops one.
    if (hubTab.is_string() && hubTab.get_ref<const std::string&>() == "ai_novel") continue;
    page.projects.append(std::move(project));
  }
  page.nextCursor = cursorOf(reply);
  co_return page;
}

QCoro::Task<StudioCanvasPage> StudioService::loadCanvasPage(std::optional<QString> cursor) {
  ApiRequestOptions options;
  options.queryParameters = pageQuery(cursor);
  const QString path = QString::fromLatin1(kCanvasesPath);
  const ApiResponse response = co_await api_->get(path, std::move(options));
  const Json reply = replyOf(response);
  StudioCanvasPage page;
  page.canvases = mapList<StudioCanvas>(at(reply, "canvases"));
  page.nextCursor = cursorOf(reply);
  co_return page;
}

QCoro::Task<StudioProject> StudioService::createStoryProject(QString title) {
  Json body = Json::object();
  body["title"] = trimmed(title).toStdString();
  body["creationMode"] = "story_creation";
  ApiRequestOptions options = keyed(idempotencyKey(QStringLiteral("studio-project")));
  const QString path = QString::fromLatin1(kProjectsPath);
  const ApiResponse response = co_await api_->post(path, std::move(body), std::move(options));
  co_return StudioProject::fromJson(requiredMap(replyOf(response), "project"));
}

QCoro::Task<StudioCanvas> StudioService::createCanvas(QString locale, StudioCanvasTemplate templateKind,
                                                      QString title) {
  Json body = Json::object();
  body["title"] = trimmed(title).toStdString();
  body["template"] = apiValue(templateKind).toStdString();
  // The comparison is exact: "zh-CN" would send "en", so the region has to be cut off before the
  // call.
  body["locale"] = locale == QLatin1String("zh") ? "zh" : "en";
  ApiRequestOptions options = keyed(idempotencyKey(QStringLiteral("studio-canvas")));
  const QString path = QString::fromLatin1(kCanvasesPath);
  const ApiResponse response = co_await api_->post(path, std::move(body), std::move(options));
  co_return StudioCanvas::fromJson(requiredMap(replyOf(response), "canvas"));
}

QCoro::Task<StudioProjectDeletionSummary> StudioService::loadProjectDeletionSummary(QString projectId) {
  const QString path = projectPath(projectId) + QStringLiteral("/deletion-summary");
  const ApiResponse response = co_await api_->get(path);
  co_return StudioProjectDeletionSummary::fromJson(requiredMap(replyOf(response), "summary"));
}

QCoro::Task<void> StudioService::deleteProject(QString projectId) {
  ApiRequestOptions options = keyed(idempotencyKey(QStringLiteral("studio-project-delete")));
  const QString path = projectPath(projectId);
  RequestBody empty;
  co_await api_->del(path, std::move(empty), std::move(options));
}

QCoro::Task<void> StudioService::deleteCanvas(QString canvasId) {
  ApiRequestOptions options = keyed(idempotencyKey(QStringLiteral("studio-canvas-delete")));
  const QString path = canvasPath(canvasId);
  RequestBody empty;
  co_await api_->del(path, std::move(empty), std::move(options));
}

// ---- canvas -------------------------------------------------------------------------------------

QCoro::Task<StudioCanvasGraph> StudioService::loadCanvasGraph(QString canvasId) {
  const QString path = canvasPath(canvasId);
  const ApiResponse response = co_await api_->get(path);
  // The reply itself is the graph, with no wrapping member, so requiredMap() has no place here and
  // a reply without a body reaches fromJson() as an empty object.
  co_return StudioCanvasGraph::fromJson(replyOf(response));
}

// Sends the full node and edge lists, not a difference. The caller should go on with the returned
// graph, since the next save has to name the lock version it carries.
QCoro::Task<StudioCanvasGraph> StudioService::saveCanvasGraph(StudioCanvasGraph graph) {
  Json nodes = Json::array();
  for (const StudioCanvasNode& node : graph.nodes) nodes.push_back(node.toJson());
  Json edges = Json::array();
  for (const StudioCanvasEdge& edge : graph.edges) edges.push_back(edge.toJson());
  Json body = Json::object();
  body["nodes"] = std::move(nodes);
  body["edges"] = std::move(edges);
  body["viewport"] = graph.canvas.viewport.toJson();
  body["expectedLockVersion"] = graph.canvas.lockVersion;
  ApiRequestOptions options = keyed(idempotencyKey(QStringLiteral("studio-canvas-graph")));
  const QString path = canvasPath(graph.canvas.id) + QStringLiteral("/graph");
  const ApiResponse response = co_await api_->put(path, std::move(body), std::move(options));
  co_return StudioCanvasGraph::fromJson(replyOf(response));
}

// ---- project and story stage ----------------------------------------------------------------------

QCoro::Task<StudioProject> StudioService::loadProject(QString projectId) {
  const QString path = projectPath(projectId);
  const ApiResponse response = co_await api_->get(path);
  co_return StudioProject::fromJson(requiredMap(replyOf(response), "project"));
}

QCoro::Task<StudioProject> StudioService::updateProjectStage(StudioProject project, QString stageKey,
                                                             QString substageKey, std::optional<Json> metadataPatch) {
  Json body = Json::object();
  body["stageKey"] = stageKey.toStdString();
  body["substageKey"] = substageKey.toStdString();
  body["expectedLockVersion"] = project.lockVersion;
  // Without a patch the member is left out; a patch that is not an object is sent as an empty one.
  if (metadataPatch) body["metadataPatch"] = metadataPatch->is_object() ? *metadataPatch : Json::object();
  const QString path = projectPath(project.id);
  const ApiResponse response = co_await api_->patch(path, std::move(body));
  co_return StudioProject::fromJson(requiredMap(replyOf(response), "project"));
}

QCoro::Task<StudioStoryWorkspace> StudioService::loadStoryWorkspace(QString projectId) {
  const QString path = projectPath(projectId) + QStringLiteral("/story-workspace");
  const ApiResponse response = co_await api_->get(path);
  co_return StudioStoryWorkspace::fromJson(replyOf(response));
}

QCoro::Task<StudioStoryGenerationJob> StudioService::generateStory(
    std::optional<QString> expectedSourceHeadRevisionId, StudioStoryGenerationInput input, QString projectId) {
  // Drawn once and used twice, in the body and in the header. Drawing it at each place would give
  // the same request two different keys.
  const QString key = idempotencyKey(QStringLiteral("studio-story-generate"));
  Json body = Json::object();
  body["sourceText"] = trimmed(input.sourceText).toStdString();
  if (input.model) body["model"] = input.model->toStdString();
  body["sourceType"] = input.sourceType.toStdString();
  body["aspectRatio"] = input.aspectRatio.toStdString();
  body["videoResolution"] = input.videoResolution.toStdString();
  body["contentLocale"] = input.contentLocale.toStdString();
  body["idempotencyKey"] = key.toStdString();
  body["expectedSourceHeadRevisionId"] =
      expectedSourceHeadRevisionId ? Json(expectedSourceHeadRevisionId->toStdString()) : Json(nullptr);
  if (input.targetDurationSeconds) body["targetDurationSeconds"] = *input.targetDurationSeconds;
  const QString audience = trimmed(input.audience);
  // Text of nothing but white space counts as not given, so the member is left out instead of
  // being sent empty.
  if (!audience.isEmpty()) body["audience"] = audience.toStdString();
  const QString genre = trimmed(input.genre);
  if (!genre.isEmpty()) body["genre"] = genre.toStdString();
  ApiRequestOptions options = keyed(key);
  const QString path = projectPath(projectId) + QStringLiteral("/commands/generate-story");
  const ApiResponse response = co_await api_->post(path, std::move(body), std::move(options));
  co_return StudioStoryGenerationJob::fromJson(requiredMap(replyOf(response), "job"));
}

QCoro::Task<StudioStoryGenerationJob> StudioService::loadStoryGenerationJob(QString jobId, QString projectId) {
  const QString path = projectPath(projectId) + QStringLiteral("/story-generation-jobs/") + encodeUriComponent(jobId);
  const ApiResponse response = co_await api_->get(path);
  co_return StudioStoryGenerationJob::fromJson(requiredMap(replyOf(response), "job"));
}

QCoro::Task<void> StudioService::adoptStoryCandidate(QString candidateId, QString projectId,
                                                     StudioStoryWorkspace workspace) {
  // The heads come from the workspace the caller passes, so the request names the state the person
  // was looking at when adopting, not the newest one. Nothing is read again here.
  Json body = Json::object();
  body["expectedStoryPlanHead"] = headIdOrNull(workspace, "story.plan");
  body["expectedStoryFullHead"] = headIdOrNull(workspace, "story.full");
  body["expectedScriptHead"] = headIdOrNull(workspace, "story.script");
  ApiRequestOptions options = keyed(idempotencyKey(QStringLiteral("studio-story-adopt")));
  const QString path =
      projectPath(projectId) + QStringLiteral("/story-candidates/") + encodeUriComponent(candidateId) +
      QStringLiteral("/adopt");
  co_await api_->post(path, std::move(body), std::move(options));
}

}  // namespace vorlix
