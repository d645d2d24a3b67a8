#pragma once
// The storage browser's value types: what the platform's artifact API answers, read by lenient
// readers that never throw (a missing or mistyped value takes the field's default; each key
// has one spelling), and the enumerations the storage page keeps.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// The artifact's current version.
struct StorageArtifactVersion {
  QString id;
  QString status = QStringLiteral("pending");  // "pending", "ready", "failed", "quarantined"
  std::optional<QString> filename;
  std::optional<QString> mimeType;
  qint64 bytes = 0;

  static StorageArtifactVersion fromJson(const Json& json);
};

// Where an artifact came from.
struct StorageArtifactSource {
  QString kind;
  QString category = QStringLiteral("other");  // "upload", "chat", "studio", "media", ...
  std::optional<QString> contextUrl;

  static StorageArtifactSource fromJson(const Json& json);
};

// What the signed-in user may do with an artifact, and why he sees it.
struct StorageArtifactPermissions {
  bool download = false;
  bool manage = false;
  bool share = false;
  QString source = QStringLiteral("owner");  // "owner", "tenant", "resource", "grant"

  static StorageArtifactPermissions fromJson(const Json& json);
};

struct StorageArtifactUserState {
  bool favorited = false;

  static StorageArtifactUserState fromJson(const Json& json);
};

// One stored artifact as the list, detail and mutation endpoints give it.
class StorageArtifact {
 public:
  QString id;
  QString kind = QStringLiteral("file");
  QString title = QStringLiteral("Untitled");
  QString description;
  QStringList tags;
  QString accessScope = QStringLiteral("owner");      // "owner" or "tenant"
  QString lifecycleState = QStringLiteral("active");  // "active", "archived", "deleted"
  QDateTime createdAt;
  QDateTime updatedAt;
  std::optional<StorageArtifactVersion> version;
  std::optional<QString> contentUrl;
  std::optional<QString> playbackUrl;
  std::optional<QString> previewUrl;
  std::optional<QString> listPreviewUrl;
  std::optional<QString> cardPreviewUrl;
  std::optional<qint64> previewWidth;
  std::optional<qint64> previewHeight;
  StorageArtifactUserState userState;
  QStringList collectionIds;
  StorageArtifactPermissions permissions;
  std::optional<StorageArtifactSource> source;

  static StorageArtifact fromJson(const Json& json);

  bool isImage() const { return kind == QLatin1String("image"); }
  bool isVideo() const { return kind == QLatin1String("video"); }
  bool isDeleted() const { return lifecycleState == QLatin1String("deleted"); }
  // Width over height of the preview, kept within 0.45..2.4; without usable dimensions 16/9 for
  // a video, 1 for an image and 4/3 for anything else.
  double previewAspectRatio() const;
  // The same artifact with the given membership and user state in place.
  StorageArtifact copyWith(std::optional<QStringList> collectionIds = std::nullopt,
                           std::optional<StorageArtifactUserState> userState = std::nullopt) const;
};

// One entry of an artifact's version list.
struct StorageArtifactVersionHistory {
  QString id;
  qint64 number = 0;
  QString status = QStringLiteral("pending");
  std::optional<QString> filename;
  std::optional<QString> mimeType;
  qint64 bytes = 0;
  QDateTime createdAt;
  std::optional<QDateTime> finalizedAt;
  bool current = false;
  std::optional<QString> contentUrl;

  static StorageArtifactVersionHistory fromJson(const Json& json);
};

// One file inside a multi-file artifact.
struct StorageArtifactEntry {
  QString id;
  QString path;
  QString filename;
  QString mimeType = QStringLiteral("application/octet-stream");
  qint64 bytes = 0;
  bool previewable = false;
  QString contentUrl;

  static StorageArtifactEntry fromJson(const Json& json);
};

// What the organisation's storage allows; all false before the first list answer.
struct StorageCapabilities {
  bool upload = false;
  bool directShare = false;
  bool linkShare = false;

  static StorageCapabilities fromJson(const Json& json);
};

// One page of the artifact list.
struct StorageArtifactPage {
  QList<StorageArtifact> artifacts;
  std::optional<QString> nextCursor;  // none: no further page
  StorageCapabilities capabilities;
  QString migrationState = QStringLiteral("ready");  // anything else: older artifacts still indexed

  static StorageArtifactPage fromJson(const Json& json);
};

// The organisation's storage use.
struct StorageUsage {
  qint64 usedBytes = 0;
  std::optional<qint64> limitBytes;
  std::optional<double> percentage;
  bool unlimited = false;
  bool overLimit = false;
  QString planName;

  static StorageUsage fromJson(const Json& json);
};

// A named group of artifacts.
struct StorageCollection {
  QString id;
  QString name;
  QString description;
  QString ownerType = QStringLiteral("user");  // "user" or "tenant"
  qint64 artifactCount = 0;
  bool canManage = false;

  static StorageCollection fromJson(const Json& json);
};

// An upload session the server still tracks.
struct StorageUploadStatus {
  QString id;
  QString artifactId;
  QString filename;
  qint64 bytes = 0;
  QString status = QStringLiteral("pending");
  std::optional<QString> reason;

  static StorageUploadStatus fromJson(const Json& json);
};

// What an upload produced (made by the storage service).
struct StorageUploadResult {
  std::optional<StorageArtifact> artifact;
  std::optional<QString> artifactId;
  bool pending = false;               // still being security scanned
  std::optional<QString> sessionId;   // session uploads only
};

// Access already granted to a person or organisation.
struct StorageShareGrant {
  QString id;
  QString scope = QStringLiteral("user");  // "user" or "tenant"
  std::optional<QString> recipientEmail;
  std::optional<QString> recipientName;
  std::optional<QString> recipientTenantName;
  QString status;
  std::optional<QDateTime> expiresAt;

  static StorageShareGrant fromJson(const Json& json);
};

// An e-mail invitation not yet accepted.
struct StorageShareInvitation {
  QString id;
  QString email;
  QString scope = QStringLiteral("user");
  QString status;

  static StorageShareInvitation fromJson(const Json& json);
};

// A share link. Its keys are snake_case, except "passcodeRequired".
struct StorageShareLink {
  QString id;
  QString status;
  std::optional<qint64> maxAccessCount;  // none: unlimited
  qint64 accessCount = 0;
  std::optional<QDateTime> expiresAt;
  bool passcodeRequired = false;

  static StorageShareLink fromJson(const Json& json);
};

// Made by the storage service.
struct StorageShareOverview {
  QList<StorageShareGrant> grants;
  QList<StorageShareInvitation> invitations;
  QList<StorageShareLink> links;
};

// Made by the storage service.
struct StorageShareCreateResult {
  std::optional<QString> url;       // the invitation or link URL
  std::optional<QString> passcode;  // the link passcode
  bool direct = false;              // granted at once instead of invited
};

// Declaration order is the order the page lists them in.
enum class StorageView { all, mine, organization, shared, uploads, workspace, favorites, archived, deleted };
enum class StorageSortField { updated, name, type, size, source };
enum class StorageSortDirection { ascending, descending };
// No wire value: masonry cards, uniform tiles, rows.
enum class StorageLayout { block, grid, list };

// Every value in declaration order.
const QList<StorageView>& storageViews();
const QList<StorageSortField>& storageSortFields();
const QList<StorageSortDirection>& storageSortDirections();
const QList<StorageLayout>& storageLayouts();

// The texts sent as query values.
QString wireValue(StorageView view);
QString wireValue(StorageSortField field);
QString wireValue(StorageSortDirection direction);

}  // namespace vorlix
