/*
 * Applies the storage browser's local rules to its plain state, with no request of its own. Paging
 * works on a stack of cursors: a step forward or back moves pageIndex and empties the list, and
 * currentCursor() then gives what loads that page. A changed artifact is held against view,
 * collection and search again to decide whether it stays listed. The selection is a set of ids
 * kept beside the list, so it can hold ids the list no longer has until it is cut back to the
 * page.
 */
#include "app/features/storage/storage_page_state.h"

#include "app/core/text/white_space.h"

namespace vorlix {

void StoragePageState::resetPagination() {
  pageIndex = 0;
  // Page 0 loads without a cursor, so the stack starts with one empty entry, not with none.
  cursorStack = {std::nullopt};
  nextCursor.reset();
  selectedIds.clear();
}

std::optional<QString> StoragePageState::currentCursor() const {
  return pageIndex >= 0 && pageIndex < cursorStack.size() ? cursorStack[pageIndex] : std::nullopt;
}

bool StoragePageState::goToNextPage() {
  if (loading || !nextCursor) return false;
  // Entries past the current page stem from an earlier visit and are cut before the new cursor
  // goes on. At pageIndex 1 with {none, A, B} and next cursor C, mid(0, 2) gives {none, A} and the
  // stack becomes {none, A, C}.
  QList<std::optional<QString>> stack = cursorStack.mid(0, pageIndex + 1);
  stack.append(nextCursor);
  cursorStack = stack;
  ++pageIndex;
  artifacts.clear();
  // Further calls return false until a load has supplied a new cursor.
  nextCursor.reset();
  return true;
}

bool StoragePageState::goToPreviousPage() {
  if (loading || pageIndex <= 0) return false;
  --pageIndex;
  artifacts.clear();
  return true;
}

bool StoragePageState::artifactMatchesCurrentFilters(const StorageArtifact& a) const {
  const QString wanted = view == StorageView::archived  ? QStringLiteral("archived")
                         : view == StorageView::deleted ? QStringLiteral("deleted")
                                                        : QStringLiteral("active");
  if (a.lifecycleState != wanted) return false;
  const QString& from = a.permissions.source;
  switch (view) {
    case StorageView::favorites:
      if (!a.userState.favorited) return false;
      break;
    case StorageView::mine:
      if (from != QLatin1String("owner")) return false;
      break;
    case StorageView::organization:
      if (from != QLatin1String("tenant") && from != QLatin1String("resource")) return false;
      break;
    case StorageView::shared:
      if (from != QLatin1String("grant")) return false;
      break;
    case StorageView::uploads:
      if (!a.source || a.source->category != QLatin1String("upload")) return false;
      break;
    case StorageView::workspace:
      if (!a.source || a.source->category == QLatin1String("upload") || a.source->category == QLatin1String("other")) {
        return false;
      }
      break;
    default:
      break;
  }
  if (collectionFilter && !a.collectionIds.contains(*collectionFilter)) return false;
  // A blank search matches everything. Otherwise the whole query must occur in the title, the
  // description or a single tag, ignoring case.
  const QString query = trimWhiteSpace(searchText).toLower();
  if (query.isEmpty()) return true;
  if (a.title.toLower().contains(query) || a.description.toLower().contains(query)) return true;
  for (const QString& tag : a.tags) {
    if (tag.toLower().contains(query)) return true;
  }
  return false;
}

void StoragePageState::replaceArtifactInList(const StorageArtifact& artifact) {
  if (artifactMatchesCurrentFilters(artifact)) {
    for (StorageArtifact& existing : artifacts) {
      if (existing.id == artifact.id) existing = artifact;
    }
  } else {
    artifacts.removeIf([&](const StorageArtifact& existing) { return existing.id == artifact.id; });
  }
}

void StoragePageState::toggleArtifactSelection(const StorageArtifact& artifact, bool selected) {
  if (!artifact.permissions.manage || bulkRunning) return;
  if (selected) {
    selectedIds.insert(artifact.id);
  } else {
    selectedIds.remove(artifact.id);
  }
}

void StoragePageState::togglePageSelection(bool selected) {
  if (bulkRunning) return;
  for (const StorageArtifact& a : artifacts) {
    if (!a.permissions.manage) continue;
    if (selected) {
      selectedIds.insert(a.id);
    } else {
      selectedIds.remove(a.id);
    }
  }
}

void StoragePageState::keepSelectionOnPage() {
  QSet<QString> onPage;
  for (const StorageArtifact& a : artifacts) onPage.insert(a.id);
  selectedIds.intersect(onPage);
}

QList<StorageArtifact> StoragePageState::selectedArtifacts() const {
  QList<StorageArtifact> out;
  for (const StorageArtifact& a : artifacts) {
    if (selectedIds.contains(a.id)) out.append(a);
  }
  return out;
}

QStringList StoragePageState::collectionNames(const StorageArtifact& artifact) const {
  QStringList names;
  for (const StorageCollection& c : collections) {
    if (artifact.collectionIds.contains(c.id)) names.append(c.name);
  }
  return names;
}

bool StoragePageState::canManageCollections() const {
  for (const StorageCollection& c : collections) {
    if (c.canManage) return true;
  }
  return false;
}

void StoragePageState::clearScopedData() {
  scopeOrgId.reset();
  artifacts.clear();
  collections.clear();
  usage.reset();
  pollingIds.clear();
  selectedIds.clear();
  uploadStatuses.clear();
  uploadQueue.clear();
  error.reset();
  loading = false;
  // Takes back pageIndex, the cursor stack and nextCursor too, so no cursor of the old
  // organisation loads a page.
  resetPagination();
}

}  // namespace vorlix
