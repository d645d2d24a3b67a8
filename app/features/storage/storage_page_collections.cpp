// The collection side of the storage page: the manage-collections sheet with its create and
// delete callbacks, one artifact's collections and the bulk "Set collections".

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/storage/storage_collection_sheets.h"
#include "app/features/storage/storage_page.h"
#include "app/features/storage/storage_service.h"
#include "app/platform/app_modal.h"
#include "app/platform/navigator.h"

namespace vorlix {

using namespace storage_page;

namespace {

QString collectionText(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

// The result holds copies in the page's order, so a sheet built from it keeps its rows while a
// create, a delete or a reload changes state_.collections.
QList<StorageCollection> manageableOf(const QList<StorageCollection>& collections) {
  QList<StorageCollection> manageable;
  for (const StorageCollection& c : collections) {
    if (c.canManage) manageable.append(c);
  }
  return manageable;
}

}  // namespace

// Without a current organisation the answer is false. The role is compared exactly, so any other
// spelling or role also gives false.
bool StoragePage::organisationAdmin() const {
  const std::optional<AuthOrgMembership> org = authSession_.currentOrg();
  return org && org->role == QLatin1String("admin");
}

// The sheet works on a copy of the collections taken here. Its create and delete callbacks update
// the page's own list themselves, which is why nothing is copied back when the sheet closes.
QCoro::Task<void> StoragePage::manageCollections() {
  QPointer<StoragePage> page(this);
  const QList<StorageCollection> collections = state_.collections;
  const bool organisation = organisationAdmin();
  // This lambda is a plain function that starts a static coroutine and hands it everything by
  // value. The running task therefore needs neither the lambda nor a living page, only the guarded
  // pointer.
  StorageManageCollectionsSheet::CreateCallback onCreate = [page](QString name, QString ownerType) {
    return createCollectionFromSheet(page, std::move(name), std::move(ownerType));
  };
  StorageManageCollectionsSheet::DeleteCallback onDelete = [page](StorageCollection collection) {
    return deleteCollectionFromSheet(page, std::move(collection));
  };
  AppDialogBuilder builder = [collections, organisation, onCreate, onDelete](QWidget* parent) -> QWidget* {
    return new StorageManageCollectionsSheet(collections, organisation, onCreate, onDelete, parent);
  };
  AppModalOptions options = sheetOptions();
  options.scrollDesktopContent = true;
  co_await showAppModal(this, std::move(builder), options);
}

// The page may be destroyed while the request runs, so this is static and checks the pointer on
// both sides of the wait. A page already gone has to throw, because the return type leaves no way
// to say "nothing created". An exception from the request also passes through to the sheet.
QCoro::Task<StorageCollection> StoragePage::createCollectionFromSheet(QPointer<StoragePage> page, QString name,
                                                                      QString ownerType) {
  if (!page) throw ApiRequestException(QStringLiteral("artifact_collection_create_failed"));
  StorageService& service = page->service_;
  const StorageCollection created = co_await service.createCollection(name, ownerType);
  // Only the update of the page is skipped when it has closed. The collection exists by now, so
  // the caller gets it either way. It goes to the front of the list.
  if (page && !page->disposed_) {
    page->state_.collections.prepend(created);
    page->sync();
  }
  co_return created;
}

// Gives false when the user declines or the page goes before the request starts, and true once the
// request has succeeded, even if the page closed meanwhile. A failed request throws, leaving the
// page's state as it was.
QCoro::Task<bool> StoragePage::deleteCollectionFromSheet(QPointer<StoragePage> page, StorageCollection collection) {
  if (!page) co_return false;
  DialogText title = [](const QWidget* c) { return collectionText(c, u"Delete collection", u"删除集合"); };
  DialogText message = [name = collection.name](const QWidget* c) { return strings(c).storageDeleteCollectionConfirm(name); };
  const bool yes = co_await page->confirm(std::move(message), std::move(title));
  // The confirmation suspends this coroutine, so the page must be checked again before its service
  // is read.
  if (!yes || !page) co_return false;
  StorageService& service = page->service_;
  const QString id = collection.id;
  co_await service.deleteCollection(id);
  if (page && !page->disposed_) {
    StoragePageState& state = page->state_;
    // Noted before the state changes, since it decides both the reset and the reload below. An
    // unset filter never equals an id, so it counts as not filtering by this collection.
    const bool wasFilter = state.collectionFilter == id;
    state.collections.removeIf([&](const StorageCollection& c) { return c.id == id; });
    // The loaded artifacts must drop the id too, or bulkCollections would judge membership by a
    // collection that no longer exists. An artifact in "a" and "b" keeps just "b" when "a" is
    // deleted.
    for (StorageArtifact& a : state.artifacts) {
      if (!a.collectionIds.contains(id)) continue;
      QStringList ids = a.collectionIds;
      ids.removeAll(id);
      a = a.copyWith(ids);
    }
    if (wasFilter) {
      // The filter and the paging go before startLoad, so the new load neither asks for the
      // deleted collection nor continues from a position in its list. Other deletions need no
      // reload, as the list on screen still fits its filter.
      state.collectionFilter.reset();
      state.resetPagination();
    }
    page->sync();
    if (wasFilter) page->startLoad();
  }
  co_return true;
}

// With no collection the user can manage there is nothing to tick, so the managing sheet opens in
// its place.
QCoro::Task<void> StoragePage::manageArtifactCollections(StorageArtifact artifact) {
  const QList<StorageCollection> manageable = manageableOf(state_.collections);
  if (manageable.isEmpty()) {
    co_await manageCollections();
    co_return;
  }
  QPointer<StoragePage> page(this);
  StorageService* service = &service_;
  // Runs after a change made in the sheet. The ids are the artifact's whole new membership and
  // replace the old list, while added only tells which way the collection's count moves.
  StorageArtifactCollectionsSheet::AppliedCallback onApplied = [page, artifact](QString collectionId, bool added,
                                                                                QStringList ids) {
    if (!page || page->disposed_) return;
    for (StorageCollection& c : page->state_.collections) {
      if (c.id != collectionId) continue;
      // The count is adjusted here without a reload: 4 becomes 5 on adding and 3 on removing. A
      // count already at 0 stays there.
      c.artifactCount = added ? c.artifactCount + 1 : std::max<qint64>(0, c.artifactCount - 1);
    }
    page->state_.replaceArtifactInList(artifact.copyWith(ids));
    page->sync();
  };
  StorageArtifactCollectionsSheet::FailedCallback onFailed = [page] {
    if (page && !page->disposed_) page->showMessage(actionFailedText(strings(page)));
  };
  AppDialogBuilder builder = [artifact, manageable, service, onApplied, onFailed](QWidget* parent) -> QWidget* {
    return new StorageArtifactCollectionsSheet(artifact, manageable, *service, onApplied, onFailed, parent);
  };
  AppModalOptions options = sheetOptions();
  options.scrollDesktopContent = true;
  co_await showAppModal(this, std::move(builder), options);
}

// One collection is chosen for the whole selection, then a single direction, add or remove, is
// fixed before the first request. runBulk calls bulkCollectionOne per artifact, and the
// collections are reloaded at the end because the counts are not adjusted along the way.
QCoro::Task<void> StoragePage::bulkCollections() {
  QPointer<StoragePage> self(this);
  const QList<StorageCollection> manageable = manageableOf(state_.collections);
  if (manageable.isEmpty()) {
    co_await manageCollections();
    co_return;
  }
  const QString title = collectionText(this, u"Set collections", u"批量设置集合");
  AppDialogBuilder builder = [manageable, title](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    const AppStrings& s = strings(parent);
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("storage-bulk-collections-sheet"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 8, 24, 8);
    column->setSpacing(6);
    column->addWidget(labels::styledLabel(title, theme.text.titleMedium, &ColorRoles::onSurface,
                                          QStringLiteral("storage-bulk-collections-title")));
    for (const StorageCollection& collection : manageable) {
      auto* row = new QPushButton(AppIcon::icon(glyph::collections),
                                  collection.name + QStringLiteral("\n") + s.storageItemCount(collection.artifactCount));
      row->setObjectName(QStringLiteral("storage-bulk-collection-row"));
      row->setProperty("collectionId", collection.id);
      setButtonVariant(row, ButtonVariant::text);
      row->setStyleSheet(QStringLiteral("text-align: left;"));
      // Copied because the click handler runs long after this loop and its reference have ended.
      // With box as the context object, the connection ends when the sheet is destroyed.
      const QString id = collection.id;
      QObject::connect(row, &QPushButton::clicked, box, [box, id] {
        // Only the topmost route may pop. A second click while the sheet is already leaving then
        // cannot close whatever lies beneath it. The popped id becomes chosenId below.
        if (Route* route = Navigator::routeOf(box); route && route->isCurrent()) route->navigator()->pop(id);
      });
      column->addWidget(row);
    }
    column->addStretch(1);
    return box;
  };
  AppModalOptions options = sheetOptions();
  options.scrollDesktopContent = true;
  const std::optional<QString> chosenId = co_await showAppModal<QString>(this, std::move(builder), options);
  // self must be tested before disposed_, which is a member and cannot be read once the page is
  // destroyed. An empty chosenId means no row was picked.
  if (!self || disposed_ || !chosenId) co_return;
  std::optional<StorageCollection> chosen;
  // Searched in the copy the sheet was built from, so the choice is found even if the page's
  // collections were reloaded meanwhile.
  for (const StorageCollection& c : manageable) {
    if (c.id == *chosenId) chosen = c;
  }
  if (!chosen) co_return;
  // Read after the sheet has closed, so the run covers what is selected now.
  const QList<StorageArtifact> selected = state_.selectedArtifacts();
  if (selected.isEmpty()) co_return;
  bool allHold = true;
  bool anyOwnerOnly = false;
  for (const StorageArtifact& a : selected) {
    allHold = allHold && a.collectionIds.contains(chosen->id);
    anyOwnerOnly = anyOwnerOnly || a.accessScope != QLatin1String("tenant");
  }
  // An artifact visible only to its owner cannot go into an organisation collection: nothing
  // is sent for any of them.
  if (chosen->ownerType == QLatin1String("tenant") && anyOwnerOnly) {
    showMessage(actionFailedText(strings(this)));
    co_return;
  }
  // Removal happens only when every selected artifact is in the collection. If two of three hold
  // it, add is true and only the third sends a request; if all three do, all are taken out.
  const bool add = !allHold;
  const StorageCollection collection = *chosen;
  // A named operation: a lambda's captures must not live in the co_await expression itself.
  const BulkOperation operation = [this, collection, add](StorageArtifact a) {
    return bulkCollectionOne(std::move(a), collection, add);
  };
  co_await runBulk(operation);
  if (self && !disposed_) co_await loadCollections();
}

QCoro::Task<void> StoragePage::bulkCollectionOne(StorageArtifact artifact, StorageCollection collection, bool add) {
  // Already in it: nothing to send, and it counts as done.
  if (add && artifact.collectionIds.contains(collection.id)) co_return;
  QPointer<StoragePage> self(this);
  StorageService& service = service_;
  const QString artifactId = artifact.id;
  const QString collectionId = collection.id;
  // The ids in the list change only after this returns. If it throws, the artifact keeps its old
  // membership on the page.
  co_await service.setArtifactInCollection(artifactId, collectionId, add);
  QStringList ids = artifact.collectionIds;
  if (add) {
    ids.append(collectionId);
  } else {
    ids.removeAll(collectionId);
  }
  if (self) self->replaceArtifact(artifact.copyWith(ids));
}

}  // namespace vorlix
