/*
 * Turns the storage API's JSON answers into plain value objects, and supplies the ordered enum
 * lists and query texts the storage page works with. A page of artifacts is read from the outside
 * in: the page reader walks the array and hands each object to the artifact reader, which passes
 * nested objects to their own readers. Lookups go through the small helpers at the top, which give
 * null for an absent key and leave the json_read functions to put a default in its place. The
 * readers share no state. The enum lists are built once, and the page pairs some of them with its
 * widgets by index, so their order matters.
 */
#include "app/features/storage/storage_models.h"

#include <algorithm>

#include "app/core/json/json_read.h"

namespace vorlix {

namespace jr = json_read;

namespace {

// The value under `key`, or null when the key is absent or `object` is no object.
const Json& at(const Json& object, const char* key) { return jr::memberOrNull(object, key); }

// The value of `key`, or of `fallbackKey` when `key` is absent or null; then a trimmed
// non-empty text. A blank text under `key` gives none without falling back.
std::optional<QString> urlWithFallback(const Json& object, const char* key, const char* fallbackKey) {
  const Json& primary = at(object, key);
  return jr::trimmedNullableText(primary.is_null() ? at(object, fallbackKey) : primary);
}

// An absent key reads as false, so a permission or capability the server does not mention is not
// granted.
bool flag(const Json& object, const char* key) { return jr::isTrue(at(object, key)); }

QString text(const Json& object, const char* key, const QString& fallback = QString()) {
  // A caller that names no default passes a null QString here; it is swapped before the read, so
  // the null is not handed on as the result for a missing key.
  return jr::trimmedTextOr(at(object, key), fallback.isNull() ? QString(QLatin1String("")) : fallback);
}

std::optional<QString> nullableText(const Json& object, const char* key) {
  return jr::trimmedNullableText(at(object, key));
}

}  // namespace

StorageArtifactVersion StorageArtifactVersion::fromJson(const Json& json) {
  StorageArtifactVersion out;
  out.id = text(json, "id");
  // A version that arrives without a status reads as pending rather than ready.
  out.status = text(json, "status", QStringLiteral("pending"));
  out.filename = nullableText(json, "filename");
  out.mimeType = nullableText(json, "mimeType");
  out.bytes = jr::intValue(at(json, "bytes"));
  return out;
}

StorageArtifactSource StorageArtifactSource::fromJson(const Json& json) {
  StorageArtifactSource out;
  out.kind = text(json, "kind");
  out.category = text(json, "category", QStringLiteral("other"));
  out.contextUrl = nullableText(json, "contextUrl");
  return out;
}

StorageArtifactPermissions StorageArtifactPermissions::fromJson(const Json& json) {
  StorageArtifactPermissions out;
  // Each right is read by itself: {"download": true} gives download, while manage and share stay
  // false.
  out.download = flag(json, "download");
  out.manage = flag(json, "manage");
  out.share = flag(json, "share");
  out.source = text(json, "source", QStringLiteral("owner"));
  return out;
}

StorageArtifactUserState StorageArtifactUserState::fromJson(const Json& json) {
  StorageArtifactUserState out;
  out.favorited = flag(json, "favorited");
  return out;
}

StorageArtifact StorageArtifact::fromJson(const Json& json) {
  StorageArtifact out;
  out.id = text(json, "id");
  out.kind = text(json, "kind", QStringLiteral("file"));
  out.title = text(json, "title", QStringLiteral("Untitled"));
  out.description = text(json, "description");
  out.tags = jr::trimmedTextList(at(json, "tags"));
  out.accessScope = text(json, "accessScope", QStringLiteral("owner"));
  out.lifecycleState = text(json, "lifecycleState", QStringLiteral("active"));
  out.createdAt = jr::dateOrEpoch(at(json, "createdAt"));
  out.updatedAt = jr::dateOrEpoch(at(json, "updatedAt"));
  // The optional is filled just for a real object, so "no version was sent" stays distinct from a
  // version made of defaults. Callers test it before reading the file name, as the page's download
  // does.
  if (const Json& version = at(json, "version"); version.is_object()) {
    out.version = StorageArtifactVersion::fromJson(version);
  }
  out.contentUrl = nullableText(json, "contentUrl");
  // Each URL has its own second key: with "playbackUrl" null and "playbackFallbackUrl" set, the
  // second one is taken. The preview URLs below follow the same pattern with other key pairs.
  out.playbackUrl = urlWithFallback(json, "playbackUrl", "playbackFallbackUrl");
  out.previewUrl = urlWithFallback(json, "previewUrl", "previewFallbackUrl");
  // Kept in a local so the four lookups for the list and card previews go to one object, which
  // also outlives the references that at() gives into it.
  const Json previewUrls = jr::mapValue(at(json, "previewUrls"));
  out.listPreviewUrl = urlWithFallback(previewUrls, "list", "fallbackList");
  out.cardPreviewUrl = urlWithFallback(previewUrls, "card", "fallbackCard");
  const Json dimensions = jr::mapValue(at(json, "previewDimensions"));
  out.previewWidth = jr::nullableIntValue(at(dimensions, "width"));
  out.previewHeight = jr::nullableIntValue(at(dimensions, "height"));
  // User state and permissions are plain members, unlike version and source, so their readers run
  // even when the key is absent and then yield the defaults: not favourited, nothing permitted.
  out.userState = StorageArtifactUserState::fromJson(jr::mapValue(at(json, "userState")));
  out.collectionIds = jr::trimmedTextList(at(json, "collectionIds"));
  out.permissions = StorageArtifactPermissions::fromJson(jr::mapValue(at(json, "permissions")));
  if (const Json& source = at(json, "source"); source.is_object()) {
    out.source = StorageArtifactSource::fromJson(source);
  }
  return out;
}

double StorageArtifact::previewAspectRatio() const {
  // Both sides must be present and above zero, which also rules out a division by zero. With one
  // side missing the kind decides instead.
  if (previewWidth && previewHeight && *previewWidth > 0 && *previewHeight > 0) {
    // The casts keep the fraction, as the sizes are integers: 1920 by 1080 gives about 1.78. A 400
    // by 2000 preview gives 0.2 and is raised to 0.45, and a 3000 by 1000 one gives 3 and is
    // lowered to 2.4, so extreme shapes cannot make a card extremely tall or flat.
    const double ratio = static_cast<double>(*previewWidth) / static_cast<double>(*previewHeight);
    return std::clamp(ratio, 0.45, 2.4);
  }
  if (isVideo()) return 16.0 / 9.0;
  if (isImage()) return 1.0;
  return 4.0 / 3.0;
}

// An argument left as nullopt keeps the old value. An engaged but empty list is something else: it
// takes the artifact out of its collections. This object is not changed; the page puts the copy in
// its place.
StorageArtifact StorageArtifact::copyWith(std::optional<QStringList> newCollectionIds,
                                          std::optional<StorageArtifactUserState> newUserState) const {
  StorageArtifact copy = *this;
  if (newCollectionIds) copy.collectionIds = std::move(*newCollectionIds);
  if (newUserState) copy.userState = *newUserState;
  return copy;
}

StorageArtifactVersionHistory StorageArtifactVersionHistory::fromJson(const Json& json) {
  StorageArtifactVersionHistory out;
  out.id = text(json, "id");
  out.number = jr::intValue(at(json, "number"));
  out.status = text(json, "status", QStringLiteral("pending"));
  out.filename = nullableText(json, "filename");
  out.mimeType = nullableText(json, "mimeType");
  out.bytes = jr::intValue(at(json, "bytes"));
  out.createdAt = jr::dateOrEpoch(at(json, "createdAt"));
  // Unlike createdAt, this one is optional, so a version not yet finalised stays without a date
  // instead of getting a stand-by one.
  out.finalizedAt = jr::isoDateTimeOrNone(at(json, "finalizedAt"));
  out.current = flag(json, "current");
  out.contentUrl = nullableText(json, "contentUrl");
  return out;
}

StorageArtifactEntry StorageArtifactEntry::fromJson(const Json& json) {
  StorageArtifactEntry out;
  out.id = text(json, "id");
  out.path = text(json, "path");
  out.filename = text(json, "filename");
  out.mimeType = text(json, "mimeType", QStringLiteral("application/octet-stream"));
  out.bytes = jr::intValue(at(json, "bytes"));
  out.previewable = flag(json, "previewable");
  out.contentUrl = text(json, "contentUrl");
  return out;
}

StorageCapabilities StorageCapabilities::fromJson(const Json& json) {
  StorageCapabilities out;
  // The general "share" flag is the default for both kinds of sharing, and a specific key
  // overrides it: {"share": true, "linkShare": false} allows direct shares but no links.
  const bool share = flag(json, "share");
  out.upload = flag(json, "upload");
  out.directShare = jr::booleanOr(at(json, "directShare"), share);
  out.linkShare = jr::booleanOr(at(json, "linkShare"), share);
  return out;
}

StorageArtifactPage StorageArtifactPage::fromJson(const Json& json) {
  StorageArtifactPage out;
  if (const Json& list = at(json, "artifacts"); list.is_array()) {
    for (const Json& element : list) {
      // One bad element does not spoil the page: it is skipped and the rest are still read.
      if (!element.is_object()) continue;
      StorageArtifact artifact = StorageArtifact::fromJson(element);
      // The page finds, selects, replaces and removes artifacts by id, so one without an id is
      // dropped. A page can therefore hold fewer artifacts than the server sent, while nextCursor
      // is still taken as it came.
      if (!artifact.id.isEmpty()) out.artifacts.append(std::move(artifact));
    }
  }
  out.nextCursor = nullableText(json, "nextCursor");
  out.capabilities = StorageCapabilities::fromJson(jr::mapValue(at(json, "capabilities")));
  // An answer without a migration object counts as ready, so the page shows its indexing note just
  // when the server reports another state.
  out.migrationState = text(jr::mapValue(at(json, "migration")), "state", QStringLiteral("ready"));
  return out;
}

StorageUsage StorageUsage::fromJson(const Json& json) {
  StorageUsage out;
  out.usedBytes = jr::intValue(at(json, "usedBytes"));
  // An absent limit stays none and is not turned into 0, which would read as no room at all.
  out.limitBytes = jr::nullableIntValue(at(json, "limitBytes"));
  out.percentage = jr::nullableDoubleValue(at(json, "percentage"));
  out.unlimited = flag(json, "unlimited");
  out.overLimit = flag(json, "overLimit");
  out.planName = text(jr::mapValue(at(json, "plan")), "name");
  return out;
}

StorageCollection StorageCollection::fromJson(const Json& json) {
  StorageCollection out;
  out.id = text(json, "id");
  out.name = text(json, "name");
  out.description = text(json, "description");
  out.ownerType = text(json, "ownerType", QStringLiteral("user"));
  out.artifactCount = jr::intValue(at(json, "artifactCount"));
  out.canManage = flag(json, "canManage");
  return out;
}

StorageUploadStatus StorageUploadStatus::fromJson(const Json& json) {
  StorageUploadStatus out;
  out.id = text(json, "id");
  out.artifactId = text(json, "artifactId");
  out.filename = text(json, "filename");
  out.bytes = jr::intValue(at(json, "bytes"));
  out.status = text(json, "status", QStringLiteral("pending"));
  out.reason = nullableText(json, "reason");
  return out;
}

StorageShareGrant StorageShareGrant::fromJson(const Json& json) {
  StorageShareGrant out;
  out.id = text(json, "id");
  out.scope = text(json, "scope", QStringLiteral("user"));
  out.recipientEmail = nullableText(json, "recipientEmail");
  out.recipientName = nullableText(json, "recipientName");
  out.recipientTenantName = nullableText(json, "recipientTenantName");
  out.status = text(json, "status");
  out.expiresAt = jr::isoDateTimeOrNone(at(json, "expiresAt"));
  return out;
}

StorageShareInvitation StorageShareInvitation::fromJson(const Json& json) {
  StorageShareInvitation out;
  out.id = text(json, "id");
  out.email = text(json, "email");
  out.scope = text(json, "scope", QStringLiteral("user"));
  out.status = text(json, "status");
  return out;
}

StorageShareLink StorageShareLink::fromJson(const Json& json) {
  StorageShareLink out;
  out.id = text(json, "id");
  out.status = text(json, "status");
  out.maxAccessCount = jr::nullableIntValue(at(json, "max_access_count"));
  out.accessCount = jr::intValue(at(json, "access_count"));
  out.expiresAt = jr::isoDateTimeOrNone(at(json, "expires_at"));
  out.passcodeRequired = flag(json, "passcodeRequired");
  return out;
}

// ---- enumerations ------------------------------------------------------------------------------

const QList<StorageView>& storageViews() {
  // Built on the first call and shared from then on. The page makes one tab per entry and later
  // matches tab i with entry i, so a new view has to be added here as well as to the enum and to
  // wireValue.
  static const QList<StorageView> values = {
      StorageView::all,       StorageView::mine,      StorageView::organization,
      StorageView::shared,    StorageView::uploads,   StorageView::workspace,
      StorageView::favorites, StorageView::archived,  StorageView::deleted};
  return values;
}

const QList<StorageSortField>& storageSortFields() {
  // The page's sort menu is filled from this list and uses the enum's integer value as the
  // option's value.
  static const QList<StorageSortField> values = {StorageSortField::updated, StorageSortField::name,
                                                 StorageSortField::type, StorageSortField::size,
                                                 StorageSortField::source};
  return values;
}

const QList<StorageSortDirection>& storageSortDirections() {
  static const QList<StorageSortDirection> values = {StorageSortDirection::ascending,
                                                     StorageSortDirection::descending};
  return values;
}

const QList<StorageLayout>& storageLayouts() {
  // The layout buttons are made in this order and checked by index when the page syncs, so both
  // sides must read this same list.
  static const QList<StorageLayout> values = {StorageLayout::block, StorageLayout::grid,
                                              StorageLayout::list};
  return values;
}

QString wireValue(StorageView view) {
  // There is no default branch, so a compiler that warns about unhandled enumerators can point at
  // a view added without a text. The return after the switch answers for a value outside the enum.
  // The page also puts these texts into its tabs' object names, such as "storage-view-mine".
  switch (view) {
    case StorageView::all: return QStringLiteral("all");
    case StorageView::mine: return QStringLiteral("mine");
    case StorageView::organization: return QStringLiteral("organization");
    case StorageView::shared: return QStringLiteral("shared");
    case StorageView::uploads: return QStringLiteral("uploads");
    case StorageView::workspace: return QStringLiteral("workspace");
    case StorageView::favorites: return QStringLiteral("favorites");
    case StorageView::archived: return QStringLiteral("archived");
    case StorageView::deleted: return QStringLiteral("deleted");
  }
  return QStringLiteral("all");
}

QString wireValue(StorageSortField field) {
  switch (field) {
    case StorageSortField::updated: return QStringLiteral("updated");
    case StorageSortField::name: return QStringLiteral("name");
    case StorageSortField::type: return QStringLiteral("type");
    case StorageSortField::size: return QStringLiteral("size");
    case StorageSortField::source: return QStringLiteral("source");
  }
  return QStringLiteral("updated");
}

QString wireValue(StorageSortDirection direction) {
  // Two values need no switch: what is not ascending is sent as "desc".
  return direction == StorageSortDirection::ascending ? QStringLiteral("asc") : QStringLiteral("desc");
}

}  // namespace vorlix
