/*
 * Carries the studio's project and job requests. Each public method packs the client, preferences
 * and timings into a Link and passes it, with its arguments by value, to a free coroutine that
 * builds the path and headers, awaits the client and parses the reply into a model. Saving has two
 * fallbacks: a three-way merge after a version conflict, and a resend without episode styles when
 * the server refuses them. Job submissions carry an idempotency key that is stored before the
 * request goes out and removed once the reply has been parsed, so a repeat after a failure finds
 * the same key.
 */
#include "app/features/studio/shared/tovaro/tovaro_service.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <exception>
#include <stdexcept>
#include <utility>

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/core/net/uri_component.h"
#include "app/features/studio/shared/tovaro/tovaro_project_merge.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/temporary_files.h"

namespace vorlix {

namespace {

using tovaro::field;
using tovaro::rowsOf;

const QString kBase = QStringLiteral("/api/studio/tovaro");
// Compared word for word with the server's error text in isReloadConflict; a different wording
// would turn off the merge in saveProject.
const QString kReloadConflict = QStringLiteral("Project changed; reload before saving");
const QString kPersistFailed = QStringLiteral("Unable to persist submission key");
// These three prefixes begin the names of stored preferences. Changing one would hide the keys of
// submissions still waiting for a retry, which would then go out under new keys.
const QString kSubmitEntry = QStringLiteral("tovaro-submit:");
const QString kOperationEntry = QStringLiteral("tovaro-operation:");
const QString kActionEntry = QStringLiteral("tovaro-action:");
const QString kCancelQueued = QStringLiteral("cancel-queued");
const QString kCloseUncertain = QStringLiteral("close-uncertain");
const QString kRetrySubtitles = QStringLiteral("retry-subtitles");
const QString kAdoptLook = QStringLiteral("adopt-look");
const QString kDeliveries = QStringLiteral("deliveries");
// QTemporaryDir replaces the six X's with random characters, so thumbnails loading at the same
// time get separate folders.
const QString kPosterFolder = QStringLiteral("tovaro-poster-XXXXXX");
const QString kPosterFile = QStringLiteral("poster.bin");
const QString kThumbnailKey = QStringLiteral("thumbnail:");
const QString kEpisodeStyleUpgrade = QStringLiteral("episode_style_server_upgrade_required");
const QString kInvalidPagination = QStringLiteral("invalid_job_pagination");
const QString kDownloadFailed = QStringLiteral("media_download_failed");
constexpr qint64 kMaxJobOffset = 1000000;

// What every call needs once the service may be gone: the client (checked after each wait,
// since the root may have destroyed it meanwhile) and the preferences, which live as long.
struct Link {
  QPointer<ApiClient> api;
  Preferences* preferences;
  TovaroServiceTimings timings;
};

// A client that is gone is reported as a cancelled request, so callers meet the same exception
// type as for other failed requests. The reference is for immediate use: it must be fetched again
// after a wait, not kept across one.
ApiClient& liveClient(const Link& link) {
  if (!link.api) {
    throw ApiRequestException(
        QStringLiteral("Request cancelled"), std::nullopt, nullptr,
        std::make_shared<TransportFailure>(TransportFailureKind::cancel, QStringLiteral("Request cancelled")));
  }
  return *link.api;
}

// ---- paths and headers -------------------------------------------------------------------

QString webProjectPath(const QString& projectId) {
  // Encoding keeps an id within one path segment: "a/b" becomes "a%2Fb". The project document, the
  // job list, submissions and the delivery manifest go through this "/web" branch.
  return kBase + QStringLiteral("/web/projects/") + encodeUriComponent(projectId);
}

QString projectPath(const QString& projectId) {
  return kBase + QStringLiteral("/projects/") + encodeUriComponent(projectId);
}

// Work on one existing job (control, workflow, recovery, thumbnail, download) goes through the
// branch without "/web".
QString jobPath(const QString& projectId, const QString& jobId) {
  return projectPath(projectId) + QStringLiteral("/jobs/") + encodeUriComponent(jobId);
}

QString basePath(const char* tail) { return kBase + QLatin1String(tail); }
QString webProjectPath(const QString& projectId, const char* tail) {
  return webProjectPath(projectId) + QLatin1String(tail);
}
// The tail is appended unencoded, so callers must pass a fixed or already checked word;
// postJobControl checks its action first.
QString jobPath(const QString& projectId, const QString& jobId, const QString& tail) {
  return jobPath(projectId, jobId) + QLatin1Char('/') + tail;
}

// The origin is read from the client, so building headers already throws when the client is gone,
// before a request is attempted.
HttpHeaders serviceHeaders(const Link& link, const QString& org) {
  HttpHeaders headers;
  headers.set(QStringLiteral("x-org-id"), org);
  headers.set(QStringLiteral("origin"), liveClient(link).origin());
  return headers;
}

ApiRequestOptions serviceOptions(const Link& link, const QString& org) {
  ApiRequestOptions options;
  options.headers = serviceHeaders(link, org);
  return options;
}

ApiRequestOptions queryOptions(const Link& link, const QString& org, const char* name, qint64 value) {
  ApiRequestOptions options = serviceOptions(link, org);
  options.queryParameters = Json::object();
  options.queryParameters[name] = value;
  return options;
}

// ---- replies -----------------------------------------------------------------------------

Json replyOf(const ApiResponse& response) { return tovaroMap(response.data); }

// The parsed reply is a temporary and field() refers into it, so the project has to be built
// within this one expression.
TovaroProject projectOf(const ApiResponse& response) {
  return TovaroProject::fromJson(field(replyOf(response), "project"));
}

TovaroJob jobOf(const ApiResponse& response) { return TovaroJob::fromJson(field(replyOf(response), "job")); }

std::vector<TovaroJob> jobRows(const Json& list) {
  std::vector<TovaroJob> jobs;
  for (const Json* row : rowsOf(list)) jobs.push_back(TovaroJob::fromJson(*row));
  return jobs;
}

// ---- idempotency entries -----------------------------------------------------------------

QString hashedEntry(const QString& prefix, const Json& inputs) { return prefix + sha256Hex(encodeJson(inputs)); }

// The key stored under `entry`, made and stored first when there is none. A key that cannot be
// stored must not be sent: a retry could not find it and would be charged again.
QString pendingKey(Preferences& preferences, const QString& entry) {
  // A key left by an earlier attempt is reused, so the server can recognise the retry as the same
  // submission.
  if (std::optional<QString> existing = preferences.getString(entry)) return *existing;
  const QString key = tovaroNewId();
  // The value is read back as well as written: a store that reports success but returns something
  // else also stops the submission.
  if (!preferences.setString(entry, key) || preferences.getString(entry) != key) throw StateError(kPersistFailed);
  return key;
}

// ---- save --------------------------------------------------------------------------------

// The error text of a refused request: a map payload's "detail", else the message.
std::optional<QString> errorText(const ApiRequestException& error) {
  // A map payload whose "detail" is missing or not a string gives no text at all, without falling
  // back to the message. A validation error with a list as its detail therefore cannot pass for a
  // reload conflict.
  if (error.payload().is_object()) {
    const Json& detail = field(error.payload(), "detail");
    if (!detail.is_string()) return std::nullopt;
    return jsonToQString(detail);
  }
  return error.message();
}

bool isReloadConflict(const ApiRequestException& error) {
  // Both the status and the exact text must match; any other 409 goes back to the caller instead
  // of starting a merge.
  return error.statusCode() == 409 && errorText(error) == kReloadConflict;
}

// A 422 whose every complaint is an episode row's "style" (a server that predates them).
bool refusesEpisodeStyles(const ApiRequestException& error) {
  if (error.statusCode() != 422 || !error.payload().is_object()) return false;
  const Json& detail = field(error.payload(), "detail");
  // An empty list names no complaint, so it must not pass as "every complaint is about a style".
  if (!detail.is_array() || detail.empty()) return false;
  // One complaint of another kind is enough to refuse, because dropping the styles would not cure
  // it. A matching item has the type "extra_forbidden" and a location such as ["body", "episodes",
  // 2, "style"], where 2 is the row's index.
  for (const Json& item : detail) {
    if (!item.is_object()) return false;
    const Json& type = field(item, "type");
    if (!type.is_string() || type.get_ref<const std::string&>() != "extra_forbidden") return false;
    const Json& loc = field(item, "loc");
    if (!loc.is_array() || loc.size() != 4) return false;
    if (!loc[0].is_string() || loc[0].get_ref<const std::string&>() != "body") return false;
    if (!loc[1].is_string() || loc[1].get_ref<const std::string&>() != "episodes") return false;
    if (!loc[2].is_number_integer()) return false;
    if (!loc[3].is_string() || loc[3].get_ref<const std::string&>() != "style") return false;
  }
  return true;
}

// Whether an episode has a style of its own that leaving the rows' styles out would lose.
bool hasOwnEpisodeStyle(const Json& document) {
  // A style that is null, empty or equal to the project's loses nothing when left out. With
  // project style "a", rows styled "a" and "" give false, while a row styled "b" gives true.
  const Json& projectStyle = field(document, "style");
  for (const Json* row : rowsOf(field(document, "episodes"))) {
    const Json& style = field(*row, "style");
    if (style.is_null()) continue;
    if (style.is_string() && style.get_ref<const std::string&>().empty()) continue;
    if (!tovaro::plainEquals(style, projectStyle)) return true;
  }
  return false;
}

// Works on its own copy of the body. The top-level "style" stays, and a body without an "episodes"
// list comes back unchanged.
Json withoutEpisodeStyles(Json body) {
  auto episodes = body.find("episodes");
  if (episodes == body.end() || !episodes->is_array()) return body;
  for (Json& row : *episodes) {
    if (row.is_object()) row.erase("style");
  }
  return body;
}

// An unknown action is an error in the calling code, hence std::invalid_argument rather than the
// FormatException used for bad data.
[[noreturn]] void throwInvalidAction(const QString& action) {
  throw std::invalid_argument(QStringLiteral("Invalid argument (action): \"%1\"").arg(action).toStdString());
}

// Unlike the hashed entries, this name is readable, for example
// "tovaro-action:o1:p1:j1:retry-subtitles". The body plays no part in it, so there is one pending
// key per job and action.
QString actionEntry(const QString& org, const QString& projectId, const QString& jobId, const QString& action) {
  return kActionEntry + org + QLatin1Char(':') + projectId + QLatin1Char(':') + jobId + QLatin1Char(':') + action;
}

// Only the subtitle retry gets a stored key. Closing an uncertain job sends the acknowledgement
// flag instead, and cancelling a queued one sends an empty object.
Json actionBody(Preferences& preferences, const QString& entry, const QString& action) {
  Json body = Json::object();
  if (action == kCloseUncertain) body["acknowledgeUncertainCharge"] = true;
  if (action == kRetrySubtitles) body["key"] = jsonString(pendingKey(preferences, entry));
  return body;
}

// A control reply lists the jobs it changed, or names the one job.
std::vector<TovaroJob> controlledJobs(const Json& reply) {
  // An empty "jobs" list is still a list and gives an empty result; the single "job" is read only
  // when "jobs" is not an array.
  const Json& list = field(reply, "jobs");
  if (list.is_array()) return jobRows(list);
  std::vector<TovaroJob> jobs;
  jobs.push_back(TovaroJob::fromJson(field(reply, "job")));
  return jobs;
}

Json flagBody(const char* name, bool value) {
  Json body = Json::object();
  body[name] = value;
  return body;
}

Json textBody(const char* name, const QString& value) {
  Json body = Json::object();
  body[name] = jsonString(value);
  return body;
}

// The key goes into a deep copy, so the caller's body stays as it was hashed. A "key" already in
// the body is replaced.
Json keyedBody(const Json& body, const QString& key) {
  Json sent = tovaro::copy(body);
  sent["key"] = jsonString(key);
  return sent;
}

TovaroStoryRecovery recoveryOf(const Json& reply) {
  TovaroStoryRecovery recovery;
  recovery.job = TovaroJob::fromJson(field(reply, "job"));
  const Json& unusable = field(reply, "unusable");
  // A missing or non-boolean "unusable" reads as false instead of failing the whole recovery.
  recovery.unusable = unusable.is_boolean() && unusable.get<bool>();
  return recovery;
}

// The file is closed when this returns, before loadThumbnail deletes the folder; Windows would
// refuse to delete a file that is still open.
QByteArray readPoster(const QString& file) {
  QFile poster(file);
  if (!poster.open(QIODevice::ReadOnly)) throw FormatException(kDownloadFailed);
  return poster.readAll();
}

// The next page's offset, which must move forward and stay in range.
qint64 nextJobOffset(const Json& next, qint64 offset) {
  // The strict increase is what ends the loop in loadJobs. After offset 50, a next offset of 100
  // is accepted, while 50, 40, 1000001 or a value that is not an integer is refused. Without the
  // check, a server repeating an offset would keep the loop fetching the same page.
  const std::optional<qint64> nextOffset = tovaro::integerValue(next);
  if (!nextOffset || *nextOffset <= offset || *nextOffset > kMaxJobOffset) throw FormatException(kInvalidPagination);
  return *nextOffset;
}

// The coroutines below take everything by value and reach the client only through the link,
// so a service that goes away meanwhile leaves nothing dangling.

QCoro::Task<TovaroProject> writeProject(Link link, QString org, QString projectId, Json document,
                                        qint64 version) {
  // The version goes into a copy and replaces any "version" the document holds. The server
  // compares it with its own to detect a save based on an older state.
  Json body = tovaro::copy(document);
  body["version"] = version;
  const QString path = webProjectPath(projectId);
  try {
    ApiRequestOptions options = serviceOptions(link, org);
    // The body is passed without being moved, because the fallback below still needs it.
    ApiResponse response = co_await liveClient(link).put(path, body, std::move(options));
    co_return projectOf(response);
  } catch (const ApiRequestException& error) {
    // The handler only decides whether to go on. C++ does not allow co_await inside a catch block,
    // so the second request has to follow after it.
    if (!refusesEpisodeStyles(error)) throw;
  }
  // Sending the rows without their styles would silently lose a style that differs from the
  // project's, so such a document fails with a code of its own and is not resent.
  if (hasOwnEpisodeStyle(document)) throw FormatException(kEpisodeStyleUpgrade);
  Json stripped = withoutEpisodeStyles(std::move(body));
  ApiRequestOptions options = serviceOptions(link, org);
  // This is the last attempt: an error here, including a version conflict, goes to the caller.
  // saveProject can still answer that conflict with a merge.
  ApiResponse retried = co_await liveClient(link).put(path, stripped, std::move(options));
  co_return projectOf(retried);
}

QCoro::Task<TovaroProject> loadProject(Link link, QString org, QString projectId) {
  const QString path = webProjectPath(projectId);
  ApiRequestOptions options = serviceOptions(link, org);
  ApiResponse response = co_await liveClient(link).get(path, std::move(options));
  co_return projectOf(response);
}

// Saves in up to two rounds. With a project loaded at version 4 while the server is at 6, the
// first write is refused, the reload brings version 6, and the merged document is sent with 6.
// Each round goes through writeProject, so the fallback for episode styles applies to both.
QCoro::Task<TovaroProject> saveProject(Link link, QString org, TovaroProject loaded, Json document) {
  try {
    TovaroProject saved = co_await writeProject(link, org, loaded.id, document, loaded.version);
    co_return saved;
  } catch (const ApiRequestException& error) {
    // Only a version conflict leads on to the merge. As in writeProject, the awaiting has to
    // happen outside the handler.
    if (!isReloadConflict(error)) throw;
  }
  TovaroProject reloaded = co_await loadProject(link, org, loaded.id);
  // The order is base, draft, server: the draft's "stage" wins over the server's, so swapping the
  // last two would change the result. Edits that cannot be combined throw "project_save_conflict"
  // here, before anything more is written.
  Json merged = mergeTovaroProjectDocuments(loaded.document, document, reloaded.document);
  // The reloaded version must be sent, since the loaded one has just been refused. If the project
  // changes yet again in between, the second conflict is thrown to the caller; there is no further
  // round.
  TovaroProject saved = co_await writeProject(link, org, loaded.id, std::move(merged), reloaded.version);
  co_return saved;
}

QCoro::Task<TovaroSession> loadSession(Link link, QString org) {
  const QString path = basePath("/session");
  ApiRequestOptions options = serviceOptions(link, org);
  ApiResponse response = co_await liveClient(link).get(path, std::move(options));
  co_return TovaroSession::fromJson(replyOf(response));
}

// Fetches a single page; the caller asks for the next one with the page's nextOffset. loadJobs, in
// contrast, follows its pages to the end.
QCoro::Task<TovaroProjectPage> loadProjects(Link link, QString org, qint64 offset) {
  const QString path = basePath("/projects");
  ApiRequestOptions options = queryOptions(link, org, "offset", offset);
  ApiResponse response = co_await liveClient(link).get(path, std::move(options));
  co_return TovaroProjectPage::fromJson(replyOf(response));
}

QCoro::Task<TovaroProject> createProject(Link link, QString org, Json document) {
  const QString path = basePath("/projects");
  ApiRequestOptions options = serviceOptions(link, org);
  ApiResponse response = co_await liveClient(link).post(path, document, std::move(options));
  co_return projectOf(response);
}

// Collects all pages into one list before returning. A failure on a later page fails the whole
// call, so a partial list is not mistaken for the full one.
QCoro::Task<std::vector<TovaroJob>> loadJobs(Link link, QString org, QString projectId) {
  const QString path = webProjectPath(projectId, "/jobs");
  std::vector<TovaroJob> result;
  qint64 offset = 0;
  for (;;) {
    ApiRequestOptions options = queryOptions(link, org, "offset", offset);
    ApiResponse response = co_await liveClient(link).get(path, std::move(options));
    const Json reply = replyOf(response);
    for (TovaroJob& job : jobRows(field(reply, "jobs"))) result.push_back(std::move(job));
    const Json& next = field(reply, "nextOffset");
    // A missing or null "nextOffset" marks the last page; its jobs have already been added above.
    if (next.is_null()) co_return result;
    offset = nextJobOffset(next, offset);
  }
}

// POSTs `body` plus the key kept under `entry`; the entry goes once the server took the job.
QCoro::Task<TovaroJob> postKeyed(Link link, QString org, QString path, QString entry, Json body,
                                 std::optional<int> receiveTimeoutMs) {
  // The key is stored before the request starts, so it survives the app closing while the reply is
  // awaited.
  Json sent = keyedBody(body, pendingKey(*link.preferences, entry));
  ApiRequestOptions options = serviceOptions(link, org);
  // Without a value, no receive timeout of its own is set for this request.
  options.receiveTimeoutMs = receiveTimeoutMs;
  ApiResponse response = co_await liveClient(link).post(path, sent, std::move(options));
  TovaroJob job = jobOf(response);
  // Reached only after the reply has been parsed into a job. A refusal, a lost reply or an
  // unreadable one throws earlier and leaves the entry, so the same call made again sends the same
  // key. Removing it sooner would give that retry a new key.
  link.preferences->remove(entry);
  co_return job;
}

QCoro::Task<TovaroJob> submitJob(Link link, QString org, TovaroProject project, Json jobRequest) {
  // The hash covers all that makes two submissions the same. The same request at version 7 and at
  // version 8 gives two entries and so two keys, while repeating it at version 7 after a failure
  // finds the first key again.
  const Json inputs = Json::array({jsonString(org), jsonString(project.id), project.version, jobRequest});
  const QString entry = hashedEntry(kSubmitEntry, inputs);
  const QString path = webProjectPath(project.id, "/jobs");
  const std::optional<int> timeoutMs = link.timings.submitReceiveTimeoutMs;
  TovaroJob job = co_await postKeyed(link, org, path, entry, jobRequest, timeoutMs);
  co_return job;
}

QCoro::Task<TovaroJob> webOperation(Link link, QString org, QString projectId, QString operation, Json body) {
  // The operation name is part of the hash, so equal bodies sent to two operations do not share a
  // key.
  const Json inputs = Json::array({jsonString(org), jsonString(projectId), jsonString(operation), body});
  const QString entry = hashedEntry(kOperationEntry, inputs);
  const QString path = webProjectPath(projectId) + QLatin1Char('/') + operation;
  const std::optional<int> timeoutMs = std::nullopt;
  TovaroJob job = co_await postKeyed(link, org, path, entry, body, timeoutMs);
  co_return job;
}

QCoro::Task<Json> loadDeliveryManifest(Link link, QString org, QString projectId, qint64 episodeNumber) {
  const QString path = webProjectPath(projectId, "/delivery-manifest");
  ApiRequestOptions options = queryOptions(link, org, "episodeNumber", episodeNumber);
  ApiResponse response = co_await liveClient(link).get(path, std::move(options));
  co_return replyOf(response);
}

QCoro::Task<std::vector<TovaroJob>> postJobControl(Link link, QString org, QString projectId, QString jobId,
                                                   QString action) {
  // Checked before a key is stored or a request sent, and needed because the action becomes part
  // of the URL as it stands.
  if (action != kCancelQueued && action != kCloseUncertain && action != kRetrySubtitles) throwInvalidAction(action);
  const QString entry = actionEntry(org, projectId, jobId, action);
  // For a subtitle retry this may write a new key to the preferences, or throw if it cannot be
  // stored.
  Json body = actionBody(*link.preferences, entry, action);
  const QString path = jobPath(projectId, jobId, action);
  ApiRequestOptions options = serviceOptions(link, org);
  ApiResponse response = co_await liveClient(link).post(path, body, std::move(options));
  std::vector<TovaroJob> jobs = controlledJobs(replyOf(response));
  // The entry is dropped after the reply has been read, as in postKeyed, so a failed subtitle
  // retry keeps its key.
  link.preferences->remove(entry);
  co_return jobs;
}

// The action travels in the body rather than the path and is passed on unchecked, leaving its
// validity to the server. No key is kept for it.
QCoro::Task<std::vector<TovaroJob>> postWorkflowControl(Link link, QString org, QString projectId, QString jobId,
                                                        QString action) {
  Json body = textBody("action", action);
  const QString path = jobPath(projectId, jobId) + QLatin1String("/workflow");
  ApiRequestOptions options = serviceOptions(link, org);
  ApiResponse response = co_await liveClient(link).post(path, body, std::move(options));
  co_return jobRows(field(replyOf(response), "jobs"));
}

// The flag is sent in both cases, so the server sees an explicit false rather than a missing
// field.
QCoro::Task<TovaroStoryRecovery> postStoryRecovery(Link link, QString org, QString projectId, QString jobId,
                                                   bool closeInvalidResponse) {
  Json body = flagBody("closeInvalidResponse", closeInvalidResponse);
  const QString path = jobPath(projectId, jobId) + QLatin1String("/recover-story");
  ApiRequestOptions options = serviceOptions(link, org);
  ApiResponse response = co_await liveClient(link).post(path, body, std::move(options));
  co_return recoveryOf(replyOf(response));
}

QCoro::Task<QByteArray> loadThumbnail(Link link, QString org, QString projectId, QString jobId) {
  // A folder of its own, so nothing of the poster stays on disk whatever happens.
  QTemporaryDir folder(QDir(instanceTemporaryFolder()).filePath(kPosterFolder));
  if (!folder.isValid()) throw FormatException(kDownloadFailed);
  const QString file = folder.filePath(kPosterFile);
  const QString path = jobPath(projectId, jobId) + QLatin1String("/thumbnail");
  // The prefix keeps the poster apart from the job's media, which downloadMedia and loadPlayback
  // cache under the bare job id.
  const QString cacheKey = kThumbnailKey + jobId;
  std::exception_ptr failure;
  QByteArray bytes;
  try {
    HttpHeaders headers = serviceHeaders(link, org);
    co_await liveClient(link).downloadCachedToFile(path, file, cacheKey, std::move(headers));
    bytes = readPoster(file);
  } catch (...) {
    // The error is held back so that the folder is removed on success and failure alike, then
    // thrown again unchanged.
    failure = std::current_exception();
  }
  folder.remove();
  if (failure) std::rethrow_exception(failure);
  co_return bytes;
}

QCoro::Task<void> downloadMedia(Link link, QString org, QString projectId, QString jobId, QString targetPath,
                                MediaProgressCallback onReceiveProgress) {
  const QString path = jobPath(projectId, jobId) + QLatin1String("/download");
  HttpHeaders headers = serviceHeaders(link, org);
  // The file goes to the caller's path and is left there; the progress callback is handed to the
  // client.
  co_await liveClient(link).downloadCachedToFile(path, targetPath, jobId, std::move(headers),
                                                 std::move(onReceiveProgress));
}

QCoro::Task<MediaPlaybackSource> loadPlayback(Link link, QString org, QString projectId, QString jobId) {
  const QString path = jobPath(projectId, jobId) + QLatin1String("/download");
  HttpHeaders headers = serviceHeaders(link, org);
  // Uses the same path and cache key as downloadMedia, so both name the same media to the client.
  MediaPlaybackSource source = co_await liveClient(link).mediaPlayback(path, jobId, std::move(headers));
  co_return source;
}

}  // namespace

TovaroService::TovaroService(ApiClient& api, Preferences& preferences, Timings timings)
    : api_(&api), preferences_(&preferences), timings_(timings) {}

// Builds a new Link for each call, so the running coroutine holds copies of these members and no
// pointer to the service.
#define VX_TOVARO_LINK (Link{QPointer<ApiClient>(api_), preferences_, timings_})

// Like the other public methods, this is a plain function that returns the inner coroutine's task.
// Were it a coroutine itself, its frame would hold "this" and could outlive the service.
QCoro::Task<TovaroSession> TovaroService::session(QString org) { return loadSession(VX_TOVARO_LINK, std::move(org)); }

QCoro::Task<TovaroProjectPage> TovaroService::projects(QString org, qint64 offset) {
  return loadProjects(VX_TOVARO_LINK, std::move(org), offset);
}

QCoro::Task<TovaroProject> TovaroService::create(QString org, Json document) {
  return createProject(VX_TOVARO_LINK, std::move(org), std::move(document));
}

QCoro::Task<TovaroProject> TovaroService::project(QString org, QString projectId) {
  return loadProject(VX_TOVARO_LINK, std::move(org), std::move(projectId));
}

// `loaded` must be the project as it was last received, not the edited one: its document is the
// merge base and its version is what the server checks.
QCoro::Task<TovaroProject> TovaroService::save(QString org, TovaroProject loaded, Json document) {
  return saveProject(VX_TOVARO_LINK, std::move(org), std::move(loaded), std::move(document));
}

QCoro::Task<std::vector<TovaroJob>> TovaroService::jobs(QString org, QString projectId) {
  return loadJobs(VX_TOVARO_LINK, std::move(org), std::move(projectId));
}

// A repeat after success is a new submission, because the accepted one has removed its key.
QCoro::Task<TovaroJob> TovaroService::submit(QString org, TovaroProject project, Json jobRequest) {
  return submitJob(VX_TOVARO_LINK, std::move(org), std::move(project), std::move(jobRequest));
}

// The version is part of the body and therefore of the hashed entry, so adopting the same job
// again after the project has changed uses a new key.
QCoro::Task<TovaroJob> TovaroService::adoptLook(QString org, TovaroProject project, QString jobId) {
  Json body = Json::object();
  body["jobId"] = jsonString(jobId);
  body["version"] = project.version;
  return webOperation(VX_TOVARO_LINK, std::move(org), project.id, kAdoptLook, std::move(body));
}

// The body is hashed as given, so a retry must pass the same content to find the pending key.
QCoro::Task<TovaroJob> TovaroService::deliver(QString org, QString projectId, Json body) {
  return webOperation(VX_TOVARO_LINK, std::move(org), std::move(projectId), kDeliveries, std::move(body));
}

QCoro::Task<Json> TovaroService::deliveryManifest(QString org, QString projectId, qint64 episodeNumber) {
  return loadDeliveryManifest(VX_TOVARO_LINK, std::move(org), std::move(projectId), episodeNumber);
}

// Accepts "cancel-queued", "close-uncertain" and "retry-subtitles"; any other action ends in
// std::invalid_argument.
QCoro::Task<std::vector<TovaroJob>> TovaroService::controlJob(QString org, QString projectId, QString jobId,
                                                              QString action) {
  return postJobControl(VX_TOVARO_LINK, std::move(org), std::move(projectId), std::move(jobId), std::move(action));
}

QCoro::Task<std::vector<TovaroJob>> TovaroService::controlWorkflow(QString org, QString projectId, QString jobId,
                                                                   QString action) {
  return postWorkflowControl(VX_TOVARO_LINK, std::move(org), std::move(projectId), std::move(jobId),
                             std::move(action));
}

QCoro::Task<TovaroStoryRecovery> TovaroService::recoverStory(QString org, QString projectId, QString jobId,
                                                             bool closeInvalidResponse) {
  return postStoryRecovery(VX_TOVARO_LINK, std::move(org), std::move(projectId), std::move(jobId),
                           closeInvalidResponse);
}

// Returns the poster's bytes in memory; the temporary file behind them is deleted before the task
// completes.
QCoro::Task<QByteArray> TovaroService::thumbnail(QString org, QString projectId, QString jobId) {
  return loadThumbnail(VX_TOVARO_LINK, std::move(org), std::move(projectId), std::move(jobId));
}

QCoro::Task<void> TovaroService::download(QString org, QString projectId, QString jobId, QString targetPath,
                                          MediaProgressCallback onReceiveProgress) {
  return downloadMedia(VX_TOVARO_LINK, std::move(org), std::move(projectId), std::move(jobId), std::move(targetPath),
                       std::move(onReceiveProgress));
}

QCoro::Task<MediaPlaybackSource> TovaroService::playback(QString org, QString projectId, QString jobId) {
  return loadPlayback(VX_TOVARO_LINK, std::move(org), std::move(projectId), std::move(jobId));
}

#undef VX_TOVARO_LINK

}  // namespace vorlix
