#include "app/features/storage/storage_service.h"

#include <QFileInfo>

#include <exception>
#include <utility>

#include "app/core/async/outside_work.h"
#include "app/core/json/json_read.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/multipart_form.h"
#include "app/core/net/uri_component.h"

namespace vorlix {

namespace jr = json_read;

namespace {

constexpr char kArtifactsPath[] = "/api/artifacts";
constexpr char kTrashPath[] = "/api/artifacts/trash";
constexpr char kUsagePath[] = "/api/artifacts/storage-usage";
constexpr char kCollectionsPath[] = "/api/artifact-collections";
constexpr char kUploadsPath[] = "/api/artifacts/uploads";
constexpr char kUploadSessionsPath[] = "/api/artifacts/upload-sessions";

constexpr char kFileRequired[] = "file_required";
constexpr char kReservationFailed[] = "upload_reservation_failed";
constexpr char kFinalizeFailed[] = "artifact_finalize_failed";
constexpr char kUsageUnavailable[] = "artifact_storage_usage_unavailable";
constexpr char kNotFound[] = "artifact_not_found";
constexpr char kUpdateFailed[] = "artifact_update_failed";
constexpr char kStateUpdateFailed[] = "artifact_state_update_failed";
constexpr char kCollectionCreateFailed[] = "artifact_collection_create_failed";
constexpr char kContentUnavailable[] = "artifact_content_unavailable";
constexpr char kShareLinkCreateFailed[] = "share_link_create_failed";

// Progress of a session upload stops short of the end until the session is complete.
constexpr double kPartsShare = 0.96;
constexpr double kSingleUploadStart = 0.05;

const Json& nullJson() {
  static const Json value = nullptr;
  return value;
}

const Json& at(const Json& object, const char* key) {
  if (!object.is_object()) return nullJson();
  auto it = object.find(key);
  return it == object.end() ? nullJson() : *it;
}

// A missing or null body counts as an empty object.
Json bodyOf(const ApiResponse& response) {
  return response.data.is_null() ? Json::object() : response.data;
}

std::string utf8(const QString& text) { return text.toStdString(); }

[[noreturn]] void raise(const char* code, Json payload = nullptr) {
  throw ApiRequestException(QString::fromLatin1(code), std::nullopt, std::move(payload));
}

QString artifactPath(const QString& id, const char* tail = nullptr) {
  QString path = QLatin1String(kArtifactsPath) + QLatin1Char('/') + encodeUriComponent(id);
  if (tail) path += QLatin1Char('/') + QLatin1String(tail);
  return path;
}

QString artifactSubPath(const QString& id, const char* collection, const QString& itemId) {
  return artifactPath(id, collection) + QLatin1Char('/') + encodeUriComponent(itemId);
}

QString collectionPath(const QString& collectionId) {
  return QLatin1String(kCollectionsPath) + QLatin1Char('/') + encodeUriComponent(collectionId);
}

QString collectionMemberPath(const QString& collectionId, const QString& artifactId) {
  return collectionPath(collectionId) + QStringLiteral("/artifacts/") + encodeUriComponent(artifactId);
}

QString sessionPath(const QString& sessionId, const char* tail = nullptr) {
  QString path = QLatin1String(kUploadSessionsPath) + QLatin1Char('/') + encodeUriComponent(sessionId);
  if (tail) path += QLatin1Char('/') + QLatin1String(tail);
  return path;
}

Json isoOrNull(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return nullptr;
  return utf8(time->toUTC().toString(Qt::ISODateWithMs));
}

// The "artifact" object of a reply read as an artifact, or the fixed failure.
StorageArtifact artifactOf(const Json& body, const char* failure) {
  const Json& artifact = at(body, "artifact");
  if (!artifact.is_object()) raise(failure, body);
  return StorageArtifact::fromJson(artifact);
}

StorageUploadResult uploadResultFrom(const Json& body, std::optional<QString> sessionId) {
  StorageUploadResult result;
  if (const Json& artifact = at(body, "artifact"); artifact.is_object()) {
    result.artifact = StorageArtifact::fromJson(artifact);
    result.artifactId = result.artifact->id;
  } else {
    result.artifactId = jr::trimmedNullableText(at(body, "artifactId"));
  }
  if (!result.artifact && !result.artifactId) raise(kFinalizeFailed, body);
  result.pending = jr::trimmedText(at(body, "scanStatus")) == QLatin1String("pending");
  result.sessionId = std::move(sessionId);
  return result;
}

template <typename T>
QList<T> readList(const Json& list, bool (*keep)(const T&)) {
  QList<T> out;
  const Json maps = jr::listValue(list);
  for (const Json& element : maps) {
    T item = T::fromJson(element);
    if (keep(item)) out.append(std::move(item));
  }
  return out;
}

template <typename T>
bool hasId(const T& item) {
  return !item.id.isEmpty();
}

bool hasIdAndContent(const StorageArtifactEntry& entry) {
  return !entry.id.isEmpty() && !entry.contentUrl.isEmpty();
}

void report(const StorageService::ProgressCallback& onProgress, double value) {
  if (onProgress) onProgress(value);
}

Json artifactQuery(StorageView view, StorageSortField sort, StorageSortDirection direction, int limit,
                   const QString& query, const std::optional<QString>& collectionId,
                   const std::optional<QString>& cursor) {
  Json params = Json::object();
  params["view"] = utf8(wireValue(view));
  params["limit"] = limit;
  params["sort"] = utf8(wireValue(sort));
  params["direction"] = utf8(wireValue(direction));
  const QString q = query.trimmed();
  if (!q.isEmpty()) params["q"] = utf8(q);
  if (collectionId && !collectionId->isEmpty()) params["collectionId"] = utf8(*collectionId);
  if (cursor && !cursor->isEmpty()) params["cursor"] = utf8(*cursor);
  return params;
}

Json sessionRequestBody(const QString& filename, const QString& mimeType, qint64 length,
                        const std::optional<QString>& replaceArtifactId) {
  Json body = Json::object();
  body["filename"] = utf8(filename);
  body["mimeType"] = utf8(mimeType);
  body["bytes"] = length;
  body["title"] = utf8(filename);
  if (replaceArtifactId && !replaceArtifactId->isEmpty()) body["replaceArtifactId"] = utf8(*replaceArtifactId);
  return body;
}

MultipartForm partForm(qint64 number, const QString& path, qint64 offset, qint64 length,
                       const QString& filename, const QString& mimeType) {
  MultipartForm form;
  form.addField(QStringLiteral("partNumber"), QString::number(number));
  form.addFileRangeFromPath(QStringLiteral("part"), path, offset, length, filename, mimeType.toUtf8());
  return form;
}

// Steps after the session id is known: the part size check, the parts one after another, the
// completion. Whatever fails here makes the caller cancel the session.
QCoro::Task<StorageUploadResult> sendSession(ApiClient* api, Json reservation, QString sessionId,
                                             QString path, QString filename, QString mimeType,
                                             qint64 length, StorageService::ProgressCallback onProgress) {
  const qint64 partSize = jr::intValue(at(reservation, "partSize"));
  if (partSize <= 0) raise(kReservationFailed, reservation);
  qint64 offset = 0;
  qint64 number = 1;
  while (offset < length) {
    const qint64 end = std::min(offset + partSize, length);
    MultipartForm form = partForm(number, path, offset, end - offset, filename, mimeType);
    const QString partsPath = sessionPath(sessionId, "parts");
    co_await api->post(partsPath, std::move(form));
    offset = end;
    ++number;
    report(onProgress, static_cast<double>(end) / static_cast<double>(length) * kPartsShare);
  }
  const QString completePath = sessionPath(sessionId, "complete");
  const ApiResponse completed = co_await api->post(completePath);
  report(onProgress, 1.0);
  co_return uploadResultFrom(bodyOf(completed), sessionId);
}

}  // namespace

StorageService::StorageService(ApiClient& api) : api_(&api) {}

// ---- artifacts ---------------------------------------------------------------------------------

QCoro::Task<StorageArtifactPage> StorageService::loadArtifacts(StorageView view, StorageSortField sort,
                                                               StorageSortDirection direction, int limit,
                                                               QString query,
                                                               std::optional<QString> collectionId,
                                                               std::optional<QString> cursor) {
  ApiRequestOptions options;
  options.queryParameters = artifactQuery(view, sort, direction, limit, query, collectionId, cursor);
  const QString path = QLatin1String(kArtifactsPath);
  const ApiResponse response = co_await api_->get(path, std::move(options));
  StorageArtifactPage page = StorageArtifactPage::fromJson(bodyOf(response));
  // A page is never longer than asked for, whatever the server sends.
  if (limit >= 0 && page.artifacts.size() > limit) page.artifacts.resize(limit);
  co_return page;
}

QCoro::Task<StorageArtifact> StorageService::loadArtifact(QString id) {
  const QString path = artifactPath(id);
  const ApiResponse response = co_await api_->get(path);
  co_return artifactOf(bodyOf(response), kNotFound);
}

QCoro::Task<StorageArtifact> StorageService::renameArtifact(StorageArtifact artifact, QString title) {
  Json body = Json::object();
  body["title"] = utf8(title.trimmed());
  const QString path = artifactPath(artifact.id);
  const ApiResponse response = co_await api_->patch(path, std::move(body));
  co_return artifactOf(bodyOf(response), kUpdateFailed);
}

QCoro::Task<StorageArtifact> StorageService::updateArtifactDetails(StorageArtifact artifact,
                                                                   QString accessScope,
                                                                   QString description,
                                                                   QStringList tags, QString title) {
  Json tagList = Json::array();
  for (const QString& tag : tags) tagList.push_back(utf8(tag));
  Json body = Json::object();
  body["title"] = utf8(title.trimmed());
  body["description"] = utf8(description.trimmed());
  body["tags"] = std::move(tagList);
  body["accessScope"] = accessScope == QLatin1String("tenant") ? "tenant" : "owner";
  const QString path = artifactPath(artifact.id);
  const ApiResponse response = co_await api_->patch(path, std::move(body));
  co_return artifactOf(bodyOf(response), kUpdateFailed);
}

QCoro::Task<StorageArtifact> StorageService::setLifecycle(StorageArtifact artifact, QString state) {
  Json body = Json::object();
  body["lifecycleState"] = utf8(state);
  const QString path = artifactPath(artifact.id);
  const ApiResponse response = co_await api_->patch(path, std::move(body));
  co_return artifactOf(bodyOf(response), kUpdateFailed);
}

QCoro::Task<StorageArtifactUserState> StorageService::setFavorite(StorageArtifact artifact, bool favorited) {
  Json body = Json::object();
  body["favorited"] = favorited;
  const QString path = artifactPath(artifact.id, "state");
  const ApiResponse response = co_await api_->put(path, std::move(body));
  const Json reply = bodyOf(response);
  const Json& state = at(reply, "state");
  if (!state.is_object()) raise(kStateUpdateFailed, reply);
  co_return StorageArtifactUserState::fromJson(state);
}

QCoro::Task<void> StorageService::deleteArtifact(QString id) {
  const QString path = artifactPath(id);
  co_await api_->del(path);
}

QCoro::Task<void> StorageService::restoreArtifact(QString id) {
  const QString path = artifactPath(id, "restore");
  co_await api_->post(path);
}

QCoro::Task<qint64> StorageService::emptyTrash() {
  const QString path = QLatin1String(kTrashPath);
  const ApiResponse response = co_await api_->del(path);
  co_return jr::intValue(at(bodyOf(response), "purged"));
}

QCoro::Task<QList<StorageArtifactVersionHistory>> StorageService::loadVersions(QString id) {
  const QString path = artifactPath(id, "versions");
  const ApiResponse response = co_await api_->get(path);
  co_return readList<StorageArtifactVersionHistory>(at(bodyOf(response), "versions"), &hasId);
}

QCoro::Task<QList<StorageArtifactEntry>> StorageService::loadEntries(QString id) {
  const QString path = artifactPath(id, "entries");
  const ApiResponse response = co_await api_->get(path);
  co_return readList<StorageArtifactEntry>(at(bodyOf(response), "entries"), &hasIdAndContent);
}

QCoro::Task<StorageUsage> StorageService::loadUsage() {
  const QString path = QLatin1String(kUsagePath);
  const ApiResponse response = co_await api_->get(path);
  const Json body = bodyOf(response);
  const Json& usage = at(body, "usage");
  if (!usage.is_object()) raise(kUsageUnavailable, body);
  co_return StorageUsage::fromJson(usage);
}

// ---- content and downloads ---------------------------------------------------------------------

QCoro::Task<QByteArray> StorageService::loadContent(StorageArtifact artifact) {
  if (!artifact.contentUrl || artifact.contentUrl->isEmpty()) raise(kContentUnavailable);
  const QString url = *artifact.contentUrl;
  const ApiResponse response = co_await api_->getBytes(url);
  co_return response.bytes;
}

QCoro::Task<QByteArray> StorageService::loadUrlBytes(QString url) {
  const ApiResponse response = co_await api_->getBytes(url);
  co_return response.bytes;
}

QCoro::Task<void> StorageService::downloadContentToFile(StorageArtifact artifact, QString filePath) {
  if (!artifact.contentUrl || artifact.contentUrl->isEmpty()) raise(kContentUnavailable);
  const QString url = withDownloadMarker(*artifact.contentUrl);
  const QString keyPart = contentCacheKeyPart(artifact);
  co_await api_->downloadCachedToFile(url, filePath, keyPart);
}

QCoro::Task<void> StorageService::downloadUrlToFile(QString url, QString filePath, QString cacheKeyPart) {
  const QString marked = withDownloadMarker(url);
  co_await api_->downloadCachedToFile(marked, filePath, cacheKeyPart);
}

// ---- collections -------------------------------------------------------------------------------

QCoro::Task<QList<StorageCollection>> StorageService::loadCollections() {
  const QString path = QLatin1String(kCollectionsPath);
  const ApiResponse response = co_await api_->get(path);
  co_return readList<StorageCollection>(at(bodyOf(response), "collections"), &hasId);
}

QCoro::Task<StorageCollection> StorageService::createCollection(QString name, QString ownerType) {
  Json body = Json::object();
  body["name"] = utf8(name.trimmed());
  body["ownerType"] = ownerType == QLatin1String("tenant") ? "tenant" : "user";
  const QString path = QLatin1String(kCollectionsPath);
  const ApiResponse response = co_await api_->post(path, std::move(body));
  const Json reply = bodyOf(response);
  const Json& collection = at(reply, "collection");
  if (!collection.is_object()) raise(kCollectionCreateFailed, reply);
  co_return StorageCollection::fromJson(collection);
}

QCoro::Task<void> StorageService::deleteCollection(QString collectionId) {
  const QString path = collectionPath(collectionId);
  co_await api_->del(path);
}

QCoro::Task<void> StorageService::setArtifactInCollection(QString artifactId, QString collectionId,
                                                          bool included) {
  const QString path = collectionMemberPath(collectionId, artifactId);
  if (included) {
    co_await api_->put(path);
  } else {
    co_await api_->del(path);
  }
}

// ---- uploads -----------------------------------------------------------------------------------

QCoro::Task<StorageUploadResult> StorageService::uploadFile(QString filePath, ProgressCallback onProgress,
                                                            std::optional<QString> replaceArtifactId) {
  ApiClient* api = api_;
  const QFileInfo info(filePath);
  const qint64 length = info.isFile() ? info.size() : 0;
  if (length <= 0) raise(kFileRequired);
  const QString filename = info.fileName();
  const QString mimeType = mimeTypeForFileName(filename);

  if (!replaceArtifactId && length <= kSingleUploadLimit) {
    report(onProgress, kSingleUploadStart);
    MultipartForm form;
    form.addFileFromPath(QString::fromLatin1("file"), filePath, filename, mimeType.toUtf8());
    const QString path = QLatin1String(kUploadsPath);
    const ApiResponse response = co_await api->post(path, std::move(form));
    report(onProgress, 1.0);
    co_return uploadResultFrom(bodyOf(response), std::nullopt);
  }

  Json request = sessionRequestBody(filename, mimeType, length, replaceArtifactId);
  const QString sessionsPath = QLatin1String(kUploadSessionsPath);
  const ApiResponse reserved = co_await api->post(sessionsPath, std::move(request));
  const Json reservation = bodyOf(reserved);
  const QString sessionId = jr::trimmedText(at(reservation, "sessionId"));
  if (sessionId.isEmpty()) raise(kReservationFailed, reservation);

  // Until it is finished or cancelled here, the program's end cancels the session itself.
  OutsideWork::Registration openSession;
  if (outsideWork_) {
    openSession = outsideWork_->add(QStringLiteral("upload session"), [api, sessionId]() -> QCoro::Task<void> {
      const QString cancelPath = sessionPath(sessionId);
      co_await api->del(cancelPath);
    });
  }
  StorageUploadResult result;
  std::exception_ptr failure;
  try {
    result = co_await sendSession(api, reservation, sessionId, filePath, filename, mimeType, length,
                                  onProgress);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Leave no session open on the server; the cancel's own failure must not hide the cause.
    const QString cancelPath = sessionPath(sessionId);
    try {
      co_await api->del(cancelPath);
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
  co_return result;
}

QCoro::Task<QList<StorageUploadStatus>> StorageService::loadUploadStatuses() {
  const QString path = QLatin1String(kUploadSessionsPath);
  const ApiResponse response = co_await api_->get(path);
  co_return readList<StorageUploadStatus>(at(bodyOf(response), "uploads"), &hasId);
}

QCoro::Task<void> StorageService::cancelUploadSession(QString sessionId) {
  const QString path = sessionPath(sessionId);
  co_await api_->del(path);
}

// ---- sharing -----------------------------------------------------------------------------------

QCoro::Task<StorageShareOverview> StorageService::loadSharing(QString id) {
  const QString grantsPath = artifactPath(id, "grants");
  const QString linksPath = artifactPath(id, "share-links");
  // Tasks start at once: both requests are under way before either is awaited.
  QCoro::Task<ApiResponse> grantsRequest = api_->get(grantsPath);
  QCoro::Task<ApiResponse> linksRequest = api_->get(linksPath);
  const ApiResponse grantsResponse = co_await std::move(grantsRequest);
  const ApiResponse linksResponse = co_await std::move(linksRequest);
  const Json grants = bodyOf(grantsResponse);
  const Json links = bodyOf(linksResponse);
  StorageShareOverview overview;
  overview.grants = readList<StorageShareGrant>(at(grants, "grants"), &hasId);
  overview.invitations = readList<StorageShareInvitation>(at(grants, "invitations"), &hasId);
  overview.links = readList<StorageShareLink>(at(links, "links"), &hasId);
  co_return overview;
}

QCoro::Task<StorageShareCreateResult> StorageService::inviteByEmail(QString id, bool canDownload,
                                                                    QString email,
                                                                    std::optional<QDateTime> expiresAt,
                                                                    QString scope) {
  Json body = Json::object();
  body["type"] = "email";
  body["email"] = utf8(email.trimmed());
  body["scope"] = scope == QLatin1String("tenant") ? "tenant" : "user";
  body["expiresAt"] = isoOrNull(expiresAt);
  body["canDownload"] = canDownload;
  const QString path = artifactPath(id, "grants");
  const ApiResponse response = co_await api_->post(path, std::move(body));
  const Json reply = bodyOf(response);
  StorageShareCreateResult result;
  result.url = jr::trimmedNullableText(at(jr::mapValue(at(reply, "invitation")), "url"));
  result.direct = jr::isTrue(at(jr::mapValue(at(reply, "grant")), "direct"));
  co_return result;
}

QCoro::Task<StorageShareCreateResult> StorageService::createShareLink(QString id, bool canDownload,
                                                                      std::optional<QDateTime> expiresAt,
                                                                      std::optional<qint64> maxAccessCount,
                                                                      QString passcode,
                                                                      bool passcodeRequired) {
  Json body = Json::object();
  body["requirePasscode"] = passcodeRequired;
  body["passcode"] = utf8(passcode.trimmed());
  body["expiresAt"] = isoOrNull(expiresAt);
  body["maxAccessCount"] = maxAccessCount ? Json(*maxAccessCount) : Json(nullptr);
  body["canDownload"] = canDownload;
  const QString path = artifactPath(id, "share-links");
  const ApiResponse response = co_await api_->post(path, std::move(body));
  const Json reply = bodyOf(response);
  const Json link = jr::mapValue(at(reply, "link"));
  StorageShareCreateResult result;
  result.url = jr::trimmedNullableText(at(link, "url"));
  if (!result.url) raise(kShareLinkCreateFailed, reply);
  result.passcode = jr::trimmedNullableText(at(link, "passcode"));
  result.direct = false;
  co_return result;
}

QCoro::Task<void> StorageService::revokeShare(QString id, QString kind, QString shareId) {
  const char* collection = kind == QLatin1String("grant")        ? "grants"
                           : kind == QLatin1String("invitation") ? "invitations"
                                                                  : "share-links";
  const QString path = artifactSubPath(id, collection, shareId);
  co_await api_->del(path);
}

// ---- pure rules --------------------------------------------------------------------------------

QString StorageService::mimeTypeForFileName(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString extension = (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
  static const QList<QPair<QStringList, QString>> table = {
      {{QStringLiteral("jpg"), QStringLiteral("jpeg")}, QStringLiteral("image/jpeg")},
      {{QStringLiteral("png")}, QStringLiteral("image/png")},
      {{QStringLiteral("gif")}, QStringLiteral("image/gif")},
      {{QStringLiteral("webp")}, QStringLiteral("image/webp")},
      {{QStringLiteral("svg")}, QStringLiteral("image/svg+xml")},
      {{QStringLiteral("mp4")}, QStringLiteral("video/mp4")},
      {{QStringLiteral("mov")}, QStringLiteral("video/quicktime")},
      {{QStringLiteral("mp3")}, QStringLiteral("audio/mpeg")},
      {{QStringLiteral("wav")}, QStringLiteral("audio/wav")},
      {{QStringLiteral("pdf")}, QStringLiteral("application/pdf")},
      {{QStringLiteral("json")}, QStringLiteral("application/json")},
      {{QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("csv")}, QStringLiteral("text/plain")},
      {{QStringLiteral("zip")}, QStringLiteral("application/zip")},
  };
  for (const auto& [extensions, type] : table) {
    if (extensions.contains(extension)) return type;
  }
  return QStringLiteral("application/octet-stream");
}

QString StorageService::withDownloadMarker(const QString& url) {
  return url + (url.contains(QLatin1Char('?')) ? QStringLiteral("&download=1") : QStringLiteral("?download=1"));
}

QString StorageService::contentCacheKeyPart(const StorageArtifact& artifact) {
  const QString versionId = artifact.version ? artifact.version->id : QStringLiteral("null");
  return artifact.id + QLatin1Char(':') + versionId + QLatin1Char(':') +
         artifact.updatedAt.toUTC().toString(Qt::ISODateWithMs);
}

}  // namespace vorlix
