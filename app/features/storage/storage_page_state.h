#pragma once
// What the storage page holds: every field of the browser with its initial value, and the rules
// that change it without a request (pagination, local re-filtering of a changed artifact,
// selection). The page applies them and repaints.

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include "app/features/storage/storage_models.h"

namespace vorlix {

// One file of a pick on its way up. Items are replaced, never changed in place.
struct StorageUploadQueueItem {
  QString id;    // "<microseconds of the pick>-<position in the pick>"
  QString path;  // the picked file
  QString name;
  qint64 bytes = 0;
  double progress = 0.0;
  // "queued", "uploading", "processing", "pending" (being scanned), "failed" or "rejected".
  QString status = QStringLiteral("queued");
  std::optional<QString> reason;
  std::optional<QString> artifactId;
  std::optional<QString> sessionId;
  QDateTime createdAt;
};

struct StoragePageState {
  QString searchText;
  StorageView view = StorageView::all;
  QList<StorageArtifact> artifacts;  // the loaded page, in server order
  QList<StorageCollection> collections;
  StorageCapabilities capabilities;
  std::optional<StorageUsage> usage;
  std::optional<QString> collectionFilter;  // none: all collections
  std::optional<QString> nextCursor;        // none: no further page
  int pageIndex = 0;
  int pageSize = 24;
  StorageSortField sortField = StorageSortField::updated;
  StorageSortDirection sortDirection = StorageSortDirection::descending;
  StorageLayout layout = StorageLayout::block;
  QList<std::optional<QString>> cursorStack{std::nullopt};  // entry i loads page i
  std::optional<QString> error;
  QString migrationState = QStringLiteral("ready");
  std::optional<QString> scopeOrgId;
  QSet<QString> pollingIds;
  QSet<QString> selectedIds;
  QList<StorageUploadStatus> uploadStatuses;
  QList<StorageUploadQueueItem> uploadQueue;
  std::optional<double> replaceProgress;
  std::optional<QString> removingUploadId;
  bool loading = false;
  bool usageLoading = false;
  bool usageError = false;
  bool uploading = false;
  bool bulkRunning = false;
  int loadGeneration = 0;

  // Back to the first page without a next cursor; the selection goes, the list stays.
  void resetPagination();
  // The cursor that loads the current page.
  std::optional<QString> currentCursor() const;
  // Moves to the next page when no load runs and a next cursor is known (the list empties).
  bool goToNextPage();
  // Moves back one page when no load runs and this is not the first (the list empties).
  bool goToPreviousPage();

  // Whether the artifact still belongs to the list under the current view, collection and
  // search.
  bool artifactMatchesCurrentFilters(const StorageArtifact& artifact) const;
  // Replaces every copy of the artifact in place when it still matches, else removes them; an
  // artifact not in the list is not added and nothing is re-sorted.
  void replaceArtifactInList(const StorageArtifact& artifact);

  // Only artifacts the user may manage, and not while a bulk action runs.
  void toggleArtifactSelection(const StorageArtifact& artifact, bool selected);
  void togglePageSelection(bool selected);
  // Keeps only ids of artifacts on the loaded page.
  void keepSelectionOnPage();

  // The loaded artifacts whose id is selected, in list order.
  QList<StorageArtifact> selectedArtifacts() const;
  // Names of the loaded collections the artifact is in, in collection order.
  QStringList collectionNames(const StorageArtifact& artifact) const;
  // Some loaded collection can be managed.
  bool canManageCollections() const;
  // Uploads are allowed and none runs.
  bool canReplace() const { return capabilities.upload && !uploading; }

  // Everything an organisation's data held, as after a sign-out.
  void clearScopedData();
};

}  // namespace vorlix
