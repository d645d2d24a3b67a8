#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/storage/storage_models.h"

namespace vorlix {

class ApiClient;
class OutsideWork;

// The client of the platform's artifact storage API for the current organisation (the one the
// API client's organisation header names): artifacts, their content and downloads, collections,
// uploads (one multipart request for small files, an upload session of numbered parts for large
// files and replacements), usage and sharing. It keeps nothing between calls and may be called
// concurrently.
//
// Failures of the requests come from the API client unchanged. Replies that lack what an
// operation needs, and the checks made before sending, raise ApiRequestException with a fixed
// code and no status: "file_required", "upload_reservation_failed", "artifact_finalize_failed",
// "artifact_storage_usage_unavailable", "artifact_not_found", "artifact_update_failed",
// "artifact_state_update_failed", "artifact_collection_create_failed",
// "artifact_content_unavailable" and "share_link_create_failed"; those about a reply carry its
// body as payload.
class StorageService {
 public:
  // Fractions of the upload done, 0 to 1.
  using ProgressCallback = std::function<void(double)>;

  // Files up to this size go as one multipart request.
  static constexpr qint64 kSingleUploadLimit = 8388608;

  // `api` must outlive every call.
  explicit StorageService(ApiClient& api);

  // Upload sessions still open when the program ends are cancelled on the platform; `work`
  // (null: none) must outlive the service.
  void setOutsideWork(OutsideWork* work) { outsideWork_ = work; }

  // ---- artifacts ----
  // The query carries view, limit, sort and direction, then "q" (trimmed, when not empty),
  // "collectionId" and "cursor" (each when given and not empty), in that order.
  QCoro::Task<StorageArtifactPage> loadArtifacts(StorageView view, StorageSortField sort,
                                                 StorageSortDirection direction, int limit,
                                                 QString query,
                                                 std::optional<QString> collectionId = std::nullopt,
                                                 std::optional<QString> cursor = std::nullopt);
  QCoro::Task<StorageArtifact> loadArtifact(QString id);
  QCoro::Task<StorageArtifact> renameArtifact(StorageArtifact artifact, QString title);
  // "accessScope" is "tenant" for "tenant", else "owner"; the tags go as given.
  QCoro::Task<StorageArtifact> updateArtifactDetails(StorageArtifact artifact, QString accessScope,
                                                     QString description, QStringList tags,
                                                     QString title);
  // "active" or "archived".
  QCoro::Task<StorageArtifact> setLifecycle(StorageArtifact artifact, QString state);
  QCoro::Task<StorageArtifactUserState> setFavorite(StorageArtifact artifact, bool favorited);
  // Moves it to Trash.
  QCoro::Task<void> deleteArtifact(QString id);
  QCoro::Task<void> restoreArtifact(QString id);
  // How many artifacts were purged.
  QCoro::Task<qint64> emptyTrash();
  QCoro::Task<QList<StorageArtifactVersionHistory>> loadVersions(QString id);
  QCoro::Task<QList<StorageArtifactEntry>> loadEntries(QString id);
  QCoro::Task<StorageUsage> loadUsage();

  // ---- content and downloads ----
  // The bytes of the artifact's content URL (a path under the API or an absolute URL; only the
  // API's own origin gets the session's token and organisation).
  QCoro::Task<QByteArray> loadContent(StorageArtifact artifact);
  QCoro::Task<QByteArray> loadUrlBytes(QString url);
  // Through the API client's resumable media cache, keyed by the artifact id, its current
  // version and its update time, so an unchanged artifact is not fetched again.
  QCoro::Task<void> downloadContentToFile(StorageArtifact artifact, QString filePath);
  QCoro::Task<void> downloadUrlToFile(QString url, QString filePath, QString cacheKeyPart);

  // ---- collections ----
  QCoro::Task<QList<StorageCollection>> loadCollections();
  // `ownerType` "tenant" makes the organisation's, anything else a personal one.
  QCoro::Task<StorageCollection> createCollection(QString name, QString ownerType);
  QCoro::Task<void> deleteCollection(QString collectionId);
  QCoro::Task<void> setArtifactInCollection(QString artifactId, QString collectionId, bool included);

  // ---- uploads ----
  // Uploads the local file. A replacement (any id, even empty) and a file above
  // kSingleUploadLimit go through an upload session of sequential parts; a failure once the
  // session is known cancels it and then raises the failure itself. The file is streamed from
  // disk, never read into memory.
  QCoro::Task<StorageUploadResult> uploadFile(QString filePath, ProgressCallback onProgress,
                                              std::optional<QString> replaceArtifactId = std::nullopt);
  QCoro::Task<QList<StorageUploadStatus>> loadUploadStatuses();
  QCoro::Task<void> cancelUploadSession(QString sessionId);

  // ---- sharing ----
  // Both lists requested at once; either failure fails the call.
  QCoro::Task<StorageShareOverview> loadSharing(QString id);
  // `scope` "tenant" or else "user"; the expiry goes as UTC ISO 8601 text or null.
  QCoro::Task<StorageShareCreateResult> inviteByEmail(QString id, bool canDownload, QString email,
                                                      std::optional<QDateTime> expiresAt,
                                                      QString scope);
  // The passcode is trimmed and always sent.
  QCoro::Task<StorageShareCreateResult> createShareLink(QString id, bool canDownload,
                                                        std::optional<QDateTime> expiresAt,
                                                        std::optional<qint64> maxAccessCount,
                                                        QString passcode, bool passcodeRequired);
  // `kind` "grant", "invitation", or anything else for a share link.
  QCoro::Task<void> revokeShare(QString id, QString kind, QString shareId);

  // ---- pure rules, public for the page and the tests ----
  // The type of a file by the extension of its name (after the last ".", the whole name when
  // there is none), lower-cased; "application/octet-stream" for any other.
  static QString mimeTypeForFileName(const QString& fileName);
  // "&download=1" after a URL that has a "?", else "?download=1".
  static QString withDownloadMarker(const QString& url);
  // The artifact id, ":", its current version's id (or "null"), ":", and its update time.
  static QString contentCacheKeyPart(const StorageArtifact& artifact);

 private:
  ApiClient* api_;
  OutsideWork* outsideWork_ = nullptr;
};

}  // namespace vorlix
