#pragma once
// The platform's artifact storage endpoints: artifacts and their lifecycle, versions, entries,
// usage, collections, single and session uploads with a security scan, sharing (grants,
// invitations, links), and the artifacts' bytes (content, versions, entries, previews,
// playback) with ranges. Data is kept per organisation (state.feature<StandInStorageData>());
// the caller's organisation is "x-org-id" (it must be a member), else the personal one.

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

struct StandInStoredVersion {
  QString id;
  int number = 1;
  QString status = QStringLiteral("ready");  // "pending", "ready", "failed", "quarantined"
  QString filename;
  QString mimeType = QStringLiteral("application/octet-stream");
  QByteArray content;
  QDateTime createdAt;
  QDateTime finalizedAt;  // invalid: null
  // While the scan runs: reads left with "pending", then `scanOutcome`.
  int scanReadsLeft = 0;
  QString scanOutcome = QStringLiteral("ready");
};

struct StandInStoredEntry {
  QString id;
  QString path;
  QString filename;
  QString mimeType = QStringLiteral("application/octet-stream");
  QByteArray content;
  bool previewable = false;
};

struct StandInStoredGrant {
  QString id;
  QString scope = QStringLiteral("user");
  QString recipientAccountId;
  QString recipientEmail;
  QString recipientName;
  QString recipientTenantName;
  // The platform lists a grant in effect as "accepted"; "revoked" and "expired" ones stay listed.
  QString status = QStringLiteral("accepted");
  QDateTime expiresAt;
  bool canDownload = true;
};

struct StandInStoredInvitation {
  QString id;
  QString email;
  QString scope = QStringLiteral("user");
  QString status = QStringLiteral("pending");
  QString token;
  QDateTime expiresAt;
  bool canDownload = true;
};

struct StandInStoredLink {
  QString id;
  QString status = QStringLiteral("active");
  std::optional<qint64> maxAccessCount;
  qint64 accessCount = 0;
  QDateTime expiresAt;
  QString passcode;  // empty: none
  bool passcodeRequired = false;
  bool canDownload = true;
  QString token;
};

struct StandInStoredArtifact {
  enum class Preview { none, relative, absolute };

  QString id;
  QString kind = QStringLiteral("file");
  QString title;
  QString description;
  QStringList tags;
  QString accessScope = QStringLiteral("owner");
  QString lifecycleState = QStringLiteral("active");
  QDateTime createdAt;
  QDateTime updatedAt;
  QString ownerAccountId;
  QSet<QString> sharedWith;    // accounts with a grant ("grant" permission source)
  QSet<QString> favoritedBy;   // accounts
  QString sourceKind;
  QString sourceCategory = QStringLiteral("upload");
  QString contextUrl;          // empty: none
  std::vector<StandInStoredVersion> versions;  // oldest first; the last one is current
  std::vector<StandInStoredEntry> entries;
  Preview preview = Preview::none;
  QSize previewSize;           // invalid: no "previewDimensions"
  QColor previewColor = QColor(0x3b, 0x82, 0xf6);
  bool playable = false;       // a video with a "playbackUrl"
  std::deque<StandInStoredGrant> grants;
  std::deque<StandInStoredInvitation> invitations;
  std::deque<StandInStoredLink> links;

  StandInStoredVersion* current() { return versions.empty() ? nullptr : &versions.back(); }
  const StandInStoredVersion* current() const { return versions.empty() ? nullptr : &versions.back(); }
};

struct StandInStoredCollection {
  QString id;
  QString name;
  QString description;
  QString ownerType = QStringLiteral("user");  // "user" or "tenant"
  QString ownerAccountId;
  QStringList artifactIds;
};

struct StandInUploadSession {
  QString id;
  QString accountId;
  QString filename;
  QString mimeType;
  QString title;
  qint64 bytes = 0;
  qint64 partSize = 0;
  QString replaceArtifactId;  // empty: a new artifact
  QString artifactId;         // set on completion (or at once for a replacement)
  std::map<int, QByteArray> parts;
  // "uploading", then the artifact's scan status; "canceled" once cancelled.
  QString status = QStringLiteral("uploading");
  QDateTime createdAt;
};

struct StandInStorageOrg {
  std::deque<StandInStoredArtifact> artifacts;
  std::deque<StandInStoredCollection> collections;
  std::deque<StandInUploadSession> sessions;
  StandInJson capabilities = {{"upload", true}, {"directShare", true}, {"linkShare", true}};
  QString migrationState = QStringLiteral("ready");
  std::optional<qint64> limitBytes = qint64(10) * 1024 * 1024 * 1024;  // none: unlimited
  QString planName = QStringLiteral("Pro");
  // What the usage endpoint reports as used; none: the bytes of every stored version.
  std::optional<qint64> reportedUsedBytes;

  StandInStoredArtifact* artifact(const QString& id);
  StandInStoredCollection* collection(const QString& id);
  StandInUploadSession* session(const QString& id);
  qint64 usedBytes() const;
};

struct StandInStorageData {
  std::map<QString, StandInStorageOrg> orgs;  // by organisation id
  // The part size new upload sessions announce (the platform's is 5 MiB).
  qint64 partSize = 5 * 1024 * 1024;
  // Reads ("GET" of the artifact, the list or the upload sessions) an uploaded version stays
  // "pending" before it turns `scanOutcome` ("ready", "failed" or "quarantined").
  int scanPendingReads = 0;
  QString scanOutcome = QStringLiteral("ready");
  // A part with this number is refused with 500 "upload_part_failed".
  std::optional<int> failingPartNumber;
  int nextId = 1;

  StandInStorageOrg& org(const QString& orgId) { return orgs[orgId]; }
  QString newId(const QString& prefix);
};

void registerStorageRoutes(StandInServer& server, StandInPlatformState& state);

// The demo account's personal organisation: about sixty artifacts of every kind and source
// (previews with relative and absolute URLs, a playable video, a code project with entries,
// archived ones and some in Trash, some of the organisation's and some shared with the
// account), collections, versions, shares and a usage figure. Seeds once.
void seedDemoStorage(StandInPlatformState& state, const QString& accountId);

}  // namespace vorlix::test
