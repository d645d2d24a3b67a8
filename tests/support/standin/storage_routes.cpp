/*
 * Serves an artifact storage API from memory, so that uploads, listings, previews, collections and
 * shares can be exercised against plain HTTP. A request first goes through storageCaller, which
 * settles the account and the organisation; handlers for one artifact then go through
 * findArtifact, which adds what accessOf grants. Handlers change the per-organisation data in
 * place and build their replies with the JSON helpers, so a later request sees the change. Scans
 * have no clock: a new version stays pending for a set number of reads, and readStatus counts them
 * down. seedDemoStorage fills an empty organisation with a fixed set of artifacts that later steps
 * address by position.
 */
#include "tests/support/standin/storage_routes.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/core/json/json.h"
#include "tests/support/standin/image_routes.h"

namespace vorlix::test {

namespace {

// Owner ids for seeded artifacts that the demo account does not own. With a foreign owner accessOf
// skips its first branch, so the tenant and grant branches get exercised.
constexpr char kTeammateId[] = "standin-teammate";
constexpr char kPartnerId[] = "standin-partner";

// An invalid time becomes JSON null, which is how an unset expiry or finalisation time appears in
// replies. Other times are converted to UTC first, giving a form like 2030-01-02T03:04:05.678Z.
StandInJson iso(const QDateTime& time) {
  if (!time.isValid()) return nullptr;
  return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

// Treats an empty string as an absent value. It is meant for optional fields; required ones are
// written directly and stay strings even when empty.
StandInJson textOrNull(const QString& text) {
  return text.isEmpty() ? StandInJson(nullptr) : StandInJson(text.toStdString());
}

// A missing key, a value of another type and a body that is no object all come back as an empty
// string. Use member instead where "absent" and "wrong type" need different answers.
QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? jsonToQString(*it) : QString();
}

// Returns a pointer into the object, so the object must outlive it unchanged. A key that is
// present with the value null still gives a non-null pointer; only an absent key, or a body that
// is no object, gives nullptr.
const StandInJson* member(const StandInJson& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Text that does not parse gives an invalid QDateTime, just like a missing value. An unreadable
// expiry is therefore stored as no expiry and reported as null, not answered with an error.
QDateTime parseTime(const StandInJson& value) {
  if (!value.is_string()) return {};
  return QDateTime::fromString(jsonToQString(value), Qt::ISODateWithMs);
}

// The caller and the organisation the request is about; `refusal` is set when there is none.
struct StorageCaller {
  // These pointers refer to data held by the platform state and are not owned here. They may still
  // be null when refusal is set, so check refusal before using them.
  StandInAccount* account = nullptr;
  StandInOrganization* org = nullptr;
  StandInStorageOrg* storage = nullptr;
  // The caller's role in org, taken from the membership list. It stays empty when no membership
  // matches, and isAdmin is then false.
  QString role;
  std::optional<StandInReply> refusal;

  bool isAdmin() const { return role == QLatin1String("owner") || role == QLatin1String("admin"); }
};

// Works in a fixed order: authenticate, choose the organisation, find the role, then fetch the
// organisation's storage. Each failing step returns early with refusal set, so a result without
// refusal has account, org and storage filled in.
StorageCaller storageCaller(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller out;
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) {
    out.refusal = *caller.refusal;
    return out;
  }
  out.account = caller.account;
  // The header picks the organisation explicitly. Without it, or when it holds nothing but spaces,
  // the request is about the caller's personal organisation.
  const QString requested = QString::fromUtf8(request.header("x-org-id")).trimmed();
  if (!requested.isEmpty()) {
    // Membership is tested before the organisation is looked up, so a caller who is no member gets
    // the 403 without the lookup being made.
    if (!state.isMember(caller.account->id, requested)) {
      out.refusal = StandInReply::error(403, QStringLiteral("org_access_denied"),
                                        QStringLiteral("Not a member of this organization"));
      return out;
    }
    out.org = state.organizationById(requested);
  } else {
    out.org = state.personalOrganizationOf(caller.account->id);
  }
  // Catches both branches: a requested id that has no organisation behind it and an account
  // without a personal one. Everything below dereferences org.
  if (!out.org) {
    out.refusal = StandInReply::error(403, QStringLiteral("org_required"), QStringLiteral("No organization"));
    return out;
  }
  // Only the membership for the chosen organisation counts, so a person who is admin in one
  // organisation gains nothing from that in another.
  for (const StandInMembership& m : state.membershipsOf(caller.account->id)) {
    if (m.orgId == out.org->id) out.role = m.role;
  }
  // Storage is fetched by organisation id. Handlers search only this object, so an artifact id
  // from another organisation is simply not found.
  out.storage = &state.feature<StandInStorageData>().org(out.org->id);
  return out;
}

// "http://<host>" of the request, for absolute URLs.
QString originOf(const StandInRequest& request) {
  // The Host header is what the client used to reach the server, port included, so the absolute
  // URLs lead back to the same server whatever port it listens on.
  return QStringLiteral("http://") + QString::fromUtf8(request.header("host"));
}

// Percent-encoding keeps an id inside one path segment: a slash in it becomes %2F and cannot split
// the route pattern.
QString encoded(const QString& id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }

// A path without scheme or host, so the client has to resolve it against the server it is talking
// to.
QString artifactBase(const QString& id) { return QStringLiteral("/api/artifacts/") + encoded(id); }

// ---- what the caller may do ---------------------------------------------------------------------

struct Access {
  // The defaults deny everything: an artifact that matches no rule in accessOf stays invisible,
  // and findArtifact answers 404 for it.
  bool visible = false;
  bool download = false;
  bool manage = false;
  bool share = false;
  // Names the rule that gave access: "owner", "tenant" or "grant". It is empty when there is no
  // access. The list views "mine" and "shared" filter on it.
  QString source;
};

// The first matching rule decides, in the order owner, tenant, grant. So when a tenant artifact
// also carries a grant with canDownload false for the caller, the caller can still download it,
// because the tenant rule is reached first.
Access accessOf(const StandInStoredArtifact& artifact, const StorageCaller& caller) {
  Access access;
  if (artifact.ownerAccountId == caller.account->id) {
    // The values follow the member order of Access: visible, download, manage, share, source.
    // Reordering the members would silently swap the rights here.
    access = {true, true, true, true, QStringLiteral("owner")};
  } else if (artifact.accessScope == QLatin1String("tenant")) {
    // Members of the organisation may see and download; changing and sharing are left to its
    // owners and admins.
    access = {true, true, caller.isAdmin(), caller.isAdmin(), QStringLiteral("tenant")};
  } else if (artifact.sharedWith.contains(caller.account->id)) {
    // Being in sharedWith is what makes the artifact visible; the grants only settle the download
    // right. Without a matching grant the download is allowed, and with several the last one in
    // the list decides.
    bool download = true;
    for (const StandInStoredGrant& grant : artifact.grants) {
      if (grant.recipientAccountId == caller.account->id) download = grant.canDownload;
    }
    access = {true, download, false, false, QStringLiteral("grant")};
  }
  return access;
}

// ---- the scan -----------------------------------------------------------------------------------

// The status one read sees: "pending" for the reads the scan still takes, then its outcome.
QString readStatus(StandInStoredVersion& version) {
  // Asking for the status changes it. With scanReadsLeft at 3 the next three reads answer
  // "pending"; the third also stores the outcome in status, and the fourth read is the first to
  // return it. Code that just wants to look must use version.status directly.
  if (version.scanReadsLeft > 0) {
    if (--version.scanReadsLeft == 0) {
      version.status = version.scanOutcome;
      // Finalisation is stamped with the wall clock at the moment the countdown ends, because this
      // function is not given the state's own time.
      version.finalizedAt = QDateTime::currentDateTimeUtc();
    }
    // The read that ends the countdown still answers "pending", so the number of pending answers
    // equals the number configured.
    return QStringLiteral("pending");
  }
  return version.status;
}

// Copies the outcome and the countdown into the version, so changing the settings afterwards
// affects later uploads but not a scan already under way.
void startScan(StandInStoredVersion& version, const StandInStorageData& data, const QDateTime& now) {
  version.scanOutcome = data.scanOutcome;
  version.scanReadsLeft = data.scanPendingReads;
  // With no pending reads configured the version has its outcome at once, and the upload's own
  // reply already carries it.
  if (data.scanPendingReads > 0) {
    version.status = QStringLiteral("pending");
  } else {
    version.status = data.scanOutcome;
    version.finalizedAt = now;
  }
}

// Decides from the MIME type alone. The prefix checks come first, so text/csv is a "document"; the
// rest are exact matches, so application/json is a "dataset" while an empty or unlisted type ends
// as "file". Seeded artifacts bypass this and name their kind themselves, including kinds this
// function does not produce, such as "code" and "cad".
QString kindForMime(const QString& mime) {
  if (mime.startsWith(QLatin1String("image/"))) return QStringLiteral("image");
  if (mime.startsWith(QLatin1String("video/"))) return QStringLiteral("video");
  if (mime.startsWith(QLatin1String("audio/"))) return QStringLiteral("audio");
  if (mime == QLatin1String("application/pdf") || mime.startsWith(QLatin1String("text/"))) {
    return QStringLiteral("document");
  }
  if (mime == QLatin1String("application/zip")) return QStringLiteral("bundle");
  if (mime == QLatin1String("application/json")) return QStringLiteral("dataset");
  return QStringLiteral("file");
}

// ---- JSON forms ---------------------------------------------------------------------------------

StandInJson versionJson(const StandInStoredVersion& version, const QString& status) {
  // The status is a parameter because the caller decides whether this output counts as a read of
  // the scan or just shows the stored value.
  return {{"id", version.id.toStdString()},
          {"status", status.toStdString()},
          {"filename", textOrNull(version.filename)},
          {"mimeType", version.mimeType.toStdString()},
          {"bytes", version.content.size()}};
}

// Membership is stored on the collections alone, so an artifact's collections are found by
// searching them. The ids come out in the order the collections are stored.
QStringList collectionIdsOf(const StandInStorageOrg& org, const QString& artifactId) {
  QStringList ids;
  for (const StandInStoredCollection& c : org.collections) {
    if (c.artifactIds.contains(artifactId)) ids.append(c.id);
  }
  return ids;
}

// Builds the address of one preview size in one of two forms: a relative path answered by the
// preview handler, or an absolute URL on the solid-colour image route with size and colour written
// into its name.
QString previewPath(const StandInStoredArtifact& artifact, const QString& origin, const char* size) {
  if (artifact.preview == StandInStoredArtifact::Preview::relative) {
    return artifactBase(artifact.id) + QStringLiteral("/previews/") + QLatin1String(size);
  }
  // In the absolute form "card" and "full" both get width 640; only "list" is smaller. The
  // relative form leaves the width to the preview handler.
  const int width = QLatin1String(size) == QLatin1String("list") ? 320 : 640;
  // Artifacts without a known size are drawn as 640 by 480.
  const QSize base = artifact.previewSize.isValid() ? artifact.previewSize : QSize(640, 480);
  // Multiplies before dividing so the integer division loses little: a 3000x500 image at width 320
  // gives 500 * 320 / 3000 = 53. The inner max avoids dividing by a zero width, and the outer one
  // keeps extremely wide images at least one pixel high.
  const int height = std::max(1, base.height() * width / std::max(1, base.width()));
  // QColor::name() starts with '#', which in a URL would begin the fragment and cut off the rest;
  // mid(1) drops it.
  return origin + QStringLiteral("/images/solid/%1x%2-%3.png")
                      .arg(width)
                      .arg(height)
                      .arg(artifact.previewColor.name().mid(1));
}

// `read` marks a read of the current version (the scan moves on).
StandInJson artifactJson(StandInStoredArtifact& artifact, const StorageCaller& caller,
                         const StandInRequest& request, bool read) {
  // Rights are worked out afresh here and not taken from the caller, so a reply sent after a
  // change already reflects the new access scope.
  const Access access = accessOf(artifact, caller);
  const QString base = artifactBase(artifact.id);
  StandInJson tags = StandInJson::array();
  for (const QString& tag : artifact.tags) tags.push_back(tag.toStdString());
  StandInJson collections = StandInJson::array();
  // Needs caller.storage, so this function must not be reached with a refused caller.
  for (const QString& id : collectionIdsOf(*caller.storage, artifact.id)) collections.push_back(id.toStdString());

  StandInJson out = StandInJson::object();
  out["id"] = artifact.id.toStdString();
  out["kind"] = artifact.kind.toStdString();
  out["title"] = artifact.title.toStdString();
  out["description"] = artifact.description.toStdString();
  out["tags"] = tags;
  out["accessScope"] = artifact.accessScope.toStdString();
  out["lifecycleState"] = artifact.lifecycleState.toStdString();
  out["createdAt"] = iso(artifact.createdAt);
  out["updatedAt"] = iso(artifact.updatedAt);
  // An artifact without a current version is still described, with null for version and
  // contentUrl.
  if (StandInStoredVersion* version = artifact.current()) {
    // This is the point where a read advances the scan. Replies to writes pass read as false, so
    // patching or uploading does not use up one of the pending answers.
    out["version"] = versionJson(*version, read ? readStatus(*version) : version->status);
    out["contentUrl"] = (base + QStringLiteral("/content")).toStdString();
  } else {
    out["version"] = nullptr;
    out["contentUrl"] = nullptr;
  }
  // The key is left out entirely when the artifact is not playable, unlike contentUrl, which is
  // then null.
  if (artifact.playable) out["playbackUrl"] = (base + QStringLiteral("/playback")).toStdString();
  // The preview keys are likewise absent and not null when there is no preview.
  if (artifact.preview != StandInStoredArtifact::Preview::none) {
    const QString origin = originOf(request);
    out["previewUrl"] = previewPath(artifact, origin, "full").toStdString();
    out["previewUrls"] = {{"list", previewPath(artifact, origin, "list").toStdString()},
                          {"card", previewPath(artifact, origin, "card").toStdString()}};
    // Dimensions are reported only when they are really known; the 640x480 used for drawing is not
    // passed off as the artifact's size.
    if (artifact.previewSize.isValid()) {
      out["previewDimensions"] = {{"width", artifact.previewSize.width()},
                                  {"height", artifact.previewSize.height()}};
    }
  }
  // Favourites are kept as a set of account ids on the artifact, so the same artifact can be
  // marked for one person and not for another.
  out["userState"] = {{"favorited", artifact.favoritedBy.contains(caller.account->id)}};
  out["collectionIds"] = collections;
  // The same Access values that the handlers enforce, so a client that hides actions by these
  // flags agrees with the server's 403 answers.
  out["permissions"] = {{"download", access.download},
                        {"manage", access.manage},
                        {"share", access.share},
                        {"source", access.source.toStdString()}};
  out["source"] = {{"kind", artifact.sourceKind.toStdString()},
                   {"category", artifact.sourceCategory.toStdString()},
                   {"contextUrl", textOrNull(artifact.contextUrl)}};
  return out;
}

// A tenant collection is managed by the organisation's owners and admins, a personal one by its
// owner. The creator of a tenant collection gets no extra right: ownerAccountId is not consulted
// for that type.
StandInJson collectionJson(const StandInStoredCollection& c, const StorageCaller& caller) {
  const bool canManage = c.ownerType == QLatin1String("tenant") ? caller.isAdmin()
                                                                : c.ownerAccountId == caller.account->id;
  return {{"id", c.id.toStdString()},
          {"name", c.name.toStdString()},
          {"description", c.description.toStdString()},
          {"ownerType", c.ownerType.toStdString()},
          {"artifactCount", c.artifactIds.size()},
          {"canManage", canManage}};
}

// Tenant collections are visible to whoever is working in the organisation, personal ones to their
// owner alone. Admins get no view of other people's personal collections.
bool collectionVisible(const StandInStoredCollection& c, const StorageCaller& caller) {
  return c.ownerType == QLatin1String("tenant") || c.ownerAccountId == caller.account->id;
}

// Missing recipient details become null, so a grant to a whole tenant and one to a person share
// the same shape. The recipient's account id is not included.
StandInJson grantJson(const StandInStoredGrant& g) {
  return {{"id", g.id.toStdString()},
          {"scope", g.scope.toStdString()},
          {"recipientEmail", textOrNull(g.recipientEmail)},
          {"recipientName", textOrNull(g.recipientName)},
          {"recipientTenantName", textOrNull(g.recipientTenantName)},
          {"status", g.status.toStdString()},
          {"expiresAt", iso(g.expiresAt)},
          {"canDownload", g.canDownload}};
}

// The token leaves the server only as the last part of the URL; it has no key of its own.
StandInJson invitationJson(const StandInStoredInvitation& i, const QString& origin) {
  return {{"id", i.id.toStdString()},
          {"email", i.email.toStdString()},
          {"scope", i.scope.toStdString()},
          {"status", i.status.toStdString()},
          {"url", (origin + QStringLiteral("/share/invitations/") + i.token).toStdString()}};
}

// The keys mix snake_case and camelCase, and a client has to use each one as spelled here. The
// passcode itself is not part of this form; just the fact that one is required.
StandInJson linkJson(const StandInStoredLink& l, const QString& origin) {
  return {{"id", l.id.toStdString()},
          {"status", l.status.toStdString()},
          {"max_access_count", l.maxAccessCount ? StandInJson(*l.maxAccessCount) : StandInJson(nullptr)},
          {"access_count", l.accessCount},
          {"expires_at", iso(l.expiresAt)},
          {"passcodeRequired", l.passcodeRequired},
          {"can_download", l.canDownload},
          {"url", (origin + QStringLiteral("/s/") + l.token).toStdString()}};
}

// ---- the list -----------------------------------------------------------------------------------

bool inView(const StandInStoredArtifact& a, const Access& access, const QString& view, const QString& me,
            bool* known) {
  *known = true;
  // Being active is a condition of every view but "archived" and "deleted", so an artifact leaves
  // the ordinary views, even "all", as soon as it is archived or put in the trash.
  const bool active = a.lifecycleState == QLatin1String("active");
  if (view == QLatin1String("all")) return active;
  if (view == QLatin1String("mine")) return active && access.source == QLatin1String("owner");
  // Tests the scope, not the source of access. The caller's own artifact with tenant scope
  // therefore appears both here and under "mine".
  if (view == QLatin1String("organization")) return active && a.accessScope == QLatin1String("tenant");
  // Tests for the "grant" source, so artifacts seen merely because they belong to the organisation
  // are not counted as shared.
  if (view == QLatin1String("shared")) return active && access.source == QLatin1String("grant");
  if (view == QLatin1String("uploads")) return active && a.sourceCategory == QLatin1String("upload");
  // The exact complement of "uploads" among active artifacts: each one falls into one of the two.
  if (view == QLatin1String("workspace")) return active && a.sourceCategory != QLatin1String("upload");
  if (view == QLatin1String("favorites")) return active && a.favoritedBy.contains(me);
  if (view == QLatin1String("archived")) return a.lifecycleState == QLatin1String("archived");
  if (view == QLatin1String("deleted")) return a.lifecycleState == QLatin1String("deleted");
  *known = false;
  // The list handler turns an unknown name into a 400, which is why it is reported apart from "not
  // in this view".
  return false;
}

// One hit in the title, the description or a tag is enough. It is a plain substring search that
// ignores case, so several words match only when they stand together in that order.
bool matchesSearch(const StandInStoredArtifact& a, const QString& q) {
  if (q.isEmpty()) return true;
  if (a.title.contains(q, Qt::CaseInsensitive) || a.description.contains(q, Qt::CaseInsensitive)) return true;
  for (const QString& tag : a.tags) {
    if (tag.contains(q, Qt::CaseInsensitive)) return true;
  }
  return false;
}

// Size of the current version alone, and 0 without one. usedBytes, in contrast, adds up all the
// versions.
qint64 sizeOf(const StandInStoredArtifact& a) { return a.current() ? a.current()->content.size() : 0; }

// Negative, zero or positive as a sorts before, with or after b in ascending order.
int compareBy(const QString& field, const StandInStoredArtifact& a, const StandInStoredArtifact& b) {
  // Titles compare without regard to case, so "banner" and "Banner" count as equal here and the
  // caller's tie-break on the id orders them.
  if (field == QLatin1String("name")) return a.title.compare(b.title, Qt::CaseInsensitive);
  if (field == QLatin1String("type")) return a.kind.compare(b.kind);
  // Compares instead of subtracting, because the difference of two 64-bit sizes may not fit into
  // the int that is returned.
  if (field == QLatin1String("size")) return sizeOf(a) < sizeOf(b) ? -1 : sizeOf(a) > sizeOf(b) ? 1 : 0;
  if (field == QLatin1String("source")) return a.sourceCategory.compare(b.sourceCategory);
  // The fallback covers "updated". An unknown field would also land here, but listArtifacts
  // refuses those beforehand.
  return a.updatedAt < b.updatedAt ? -1 : a.updatedAt > b.updatedAt ? 1 : 0;
}

// Checks the parameters first, then filters, sorts and cuts out one page. The order matters for
// the scan: only artifacts that make it onto the page are turned into JSON as a read.
StandInReply listArtifacts(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const QString view = request.hasQuery(QStringLiteral("view")) ? request.queryValue(QStringLiteral("view"))
                                                                 : QStringLiteral("all");
  const QString sort = request.hasQuery(QStringLiteral("sort")) ? request.queryValue(QStringLiteral("sort"))
                                                                 : QStringLiteral("updated");
  // The accepted names must match the ones compareBy knows; a name added here alone would quietly
  // sort by update time.
  static const QStringList sorts = {QStringLiteral("updated"), QStringLiteral("name"), QStringLiteral("type"),
                                    QStringLiteral("size"), QStringLiteral("source")};
  if (!sorts.contains(sort)) return StandInReply::error(400, QStringLiteral("invalid_sort"));
  // Anything other than "asc", including no direction at all, sorts in descending order, so the
  // default list starts with the latest update.
  const bool ascending = request.queryValue(QStringLiteral("direction")) == QLatin1String("asc");
  // Starts as true because the default limit of 24 involves no parsing; only a limit that is
  // present can fail.
  bool limitOk = true;
  int limit = request.hasQuery(QStringLiteral("limit")) ? request.queryValue(QStringLiteral("limit")).toInt(&limitOk) : 24;
  if (!limitOk) return StandInReply::error(400, QStringLiteral("invalid_limit"));
  // A number out of range is moved to the nearest bound and not refused: 0 becomes 1 and 500
  // becomes 100.
  limit = std::clamp(limit, 1, 100);
  const QString q = request.queryValue(QStringLiteral("q")).trimmed();
  const QString collectionId = request.queryValue(QStringLiteral("collectionId"));
  int offset = 0;
  if (request.hasQuery(QStringLiteral("cursor"))) {
    const QString cursor = request.queryValue(QStringLiteral("cursor"));
    bool ok = false;
    // A cursor is the letter c followed by the offset of the next page, so "c24" starts at the
    // 25th match. Without the letter ok stays false and the request gets a 400.
    offset = cursor.startsWith(QLatin1String("c")) ? cursor.mid(1).toInt(&ok) : 0;
    if (!ok || offset < 0) return StandInReply::error(400, QStringLiteral("invalid_cursor"));
  }
  const StandInStoredCollection* collection = nullptr;
  if (!collectionId.isEmpty()) {
    // A collection the caller may not see gets the same 404 as one that does not exist.
    collection = caller.storage->collection(collectionId);
    if (!collection || !collectionVisible(*collection, caller)) {
      return StandInReply::error(404, QStringLiteral("collection_not_found"));
    }
  }

  // Holds pointers into the stored artifacts, which works because nothing is added or removed
  // before the page has been written.
  std::vector<StandInStoredArtifact*> matching;
  for (StandInStoredArtifact& a : caller.storage->artifacts) {
    const Access access = accessOf(a, caller);
    // Invisible artifacts are dropped before any filter, so neither a search nor a view can bring
    // them up.
    if (!access.visible) continue;
    bool known = true;
    const bool shown = inView(a, access, view, caller.account->id, &known);
    if (!known) return StandInReply::error(400, QStringLiteral("invalid_view"));
    if (!shown || !matchesSearch(a, q)) continue;
    if (collection && !collection->artifactIds.contains(a.id)) continue;
    matching.push_back(&a);
  }
  // Sorts pointers, which leaves the storage order as it is.
  std::stable_sort(matching.begin(), matching.end(), [&](const StandInStoredArtifact* a, const StandInStoredArtifact* b) {
    int c = compareBy(sort, *a, *b);
    // The id breaks ties, so equal titles or dates fall in the same order on each request. Without
    // that, pages fetched one after another could repeat or skip an artifact.
    if (c == 0) c = a->id.compare(b->id);
    // Both directions use a strict comparison, as std::stable_sort needs; descending order
    // reverses the tie-break as well.
    return ascending ? c < 0 : c > 0;
  });
  StandInJson artifacts = StandInJson::array();
  // With 52 matches and a limit of 24 the pages cover 0 to 23, 24 to 47 and 48 to 51. An offset
  // past the end makes end smaller than offset, so the loop does not run and the page is empty.
  const int end = std::min<int>(offset + limit, static_cast<int>(matching.size()));
  // Passes read as true: listing an artifact moves its scan on by one step, and artifacts on other
  // pages stay where they are.
  for (int i = offset; i < end; ++i) artifacts.push_back(artifactJson(*matching[i], caller, request, true));
  StandInJson body = StandInJson::object();
  body["artifacts"] = artifacts;
  // The cursor is the end of this page, or null when nothing follows. In the example above the
  // replies carry c24, then c48, then null.
  body["nextCursor"] = end < static_cast<int>(matching.size()) ? StandInJson(QStringLiteral("c%1").arg(end).toStdString())
                                                               : StandInJson(nullptr);
  // Capabilities and migration state are stored values passed on as they are; no handler here acts
  // on them.
  body["capabilities"] = caller.storage->capabilities;
  body["migration"] = {{"state", caller.storage->migrationState.toStdString()}};
  return StandInReply::json(body);
}

// ---- one artifact -------------------------------------------------------------------------------

struct Found {
  // What a handler needs for work on one artifact. The pointer leads into the organisation's
  // storage, so changes made through it are lasting, and it must not be used after artifacts have
  // been added or erased.
  StorageCaller caller;
  StandInStoredArtifact* artifact = nullptr;
  Access access;
  std::optional<StandInReply> refusal;
};

// Common entry for the routes that name an artifact. The handler has to look at refusal first: in
// the 403 case artifact is set too, so a non-null pointer does not mean permission.
Found findArtifact(StandInPlatformState& state, const StandInRequest& request, bool needsManage,
                   const QString& parameter = QStringLiteral("id")) {
  Found found;
  found.caller = storageCaller(state, request);
  // Copied up to the Found level so that handlers have one place to check.
  if (found.caller.refusal) {
    found.refusal = found.caller.refusal;
    return found;
  }
  found.artifact = found.caller.storage->artifact(request.pathParameter(parameter));
  if (found.artifact) found.access = accessOf(*found.artifact, found.caller);
  // An artifact the caller may not see is answered like a missing one. The 403 below is kept for
  // artifacts that are visible but not the caller's to change.
  if (!found.artifact || !found.access.visible) {
    found.refusal = StandInReply::error(404, QStringLiteral("artifact_not_found"), QStringLiteral("Artifact not found"));
    return found;
  }
  if (needsManage && !found.access.manage) {
    found.refusal = StandInReply::error(403, QStringLiteral("artifact_forbidden"), QStringLiteral("Not allowed"));
  }
  return found;
}

// Wraps the artifact in the reply shape shared by the single-artifact routes. By default it does
// not count as a read, so the plain GET route asks for that explicitly.
StandInReply artifactReply(Found& found, const StandInRequest& request, bool read = false) {
  return StandInReply::json({{"artifact", artifactJson(*found.artifact, found.caller, request, read)}});
}

// Changes just the keys present in the body and leaves the others alone. Needs the manage right,
// which the owner has and, for tenant artifacts, the organisation's admins.
StandInReply patchArtifact(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, true);
  if (found.refusal) return *found.refusal;
  if (!request.json.is_object()) return StandInReply::error(400, QStringLiteral("invalid_body"));
  StandInStoredArtifact& a = *found.artifact;
  const StandInJson& body = request.json;
  if (const StandInJson* title = member(body, "title")) {
    // A value that is no string is treated like a blank title and refused, since an artifact has
    // to keep a title.
    const QString text = title->is_string() ? jsonToQString(*title).trimmed() : QString();
    if (text.isEmpty()) return StandInReply::error(400, QStringLiteral("title_required"));
    a.title = text;
  }
  if (const StandInJson* description = member(body, "description")) {
    // Unlike the title, the description may be emptied: "", null or a value of another type all
    // clear it.
    a.description = description->is_string() ? jsonToQString(*description).trimmed() : QString();
  }
  if (const StandInJson* tags = member(body, "tags")) {
    if (!tags->is_array()) return StandInReply::error(400, QStringLiteral("invalid_tags"));
    // The list replaces the old tags as a whole. Entries that are blank or no strings are skipped,
    // so ["a", " ", 3] leaves the single tag "a".
    a.tags.clear();
    for (const StandInJson& tag : *tags) {
      if (tag.is_string() && !jsonToQString(tag).trimmed().isEmpty()) a.tags.append(jsonToQString(tag).trimmed());
    }
  }
  if (const StandInJson* scope = member(body, "accessScope")) {
    const QString text = scope->is_string() ? jsonToQString(*scope) : QString();
    // Exactly these two scopes are accepted, because accessOf looks for "tenant" by name and
    // handles everything else as private to the owner and the recipients of grants.
    if (text != QLatin1String("owner") && text != QLatin1String("tenant")) {
      return StandInReply::error(400, QStringLiteral("invalid_access_scope"));
    }
    a.accessScope = text;
  }
  if (const StandInJson* lifecycle = member(body, "lifecycleState")) {
    const QString text = lifecycle->is_string() ? jsonToQString(*lifecycle) : QString();
    // "deleted" is not accepted as a value; moving to the trash is the job of the DELETE route.
    if (text != QLatin1String("active") && text != QLatin1String("archived")) {
      return StandInReply::error(400, QStringLiteral("invalid_lifecycle_state"));
    }
    a.lifecycleState = text;
  }
  // Also moves the artifact to the front of the default list, which sorts by update time.
  a.updatedAt = state.now();
  // The reply is computed from the changed artifact and not from found.access, which was
  // determined before the scope could change.
  return artifactReply(found, request);
}

// Marking a favourite needs only visibility, not the manage right, since it is the caller's
// personal mark. updatedAt stays as it was, so the order of the list does not change.
StandInReply putState(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  const StandInJson* favorited = member(request.json, "favorited");
  // member also copes with a body that is no object, so this one check covers a missing body, a
  // missing key and a value of the wrong type.
  if (!favorited || !favorited->is_boolean()) return StandInReply::error(400, QStringLiteral("invalid_state"));
  // The request states the wanted result and does not toggle, so repeating it changes nothing.
  if (favorited->get<bool>()) {
    found.artifact->favoritedBy.insert(found.caller.account->id);
  } else {
    found.artifact->favoritedBy.remove(found.caller.account->id);
  }
  return StandInReply::json({{"state", {{"favorited", favorited->get<bool>()}}}});
}

// Puts the artifact in the trash without removing it: its versions remain, still count in
// usedBytes, and can be brought back until emptyTrash runs.
StandInReply deleteArtifact(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, true);
  if (found.refusal) return *found.refusal;
  found.artifact->lifecycleState = QStringLiteral("deleted");
  found.artifact->updatedAt = state.now();
  return StandInReply::json({{"deleted", true}});
}

// Makes the artifact active whatever its state was. One that had been archived before it was
// deleted comes back as active, since the earlier state is not stored.
StandInReply restoreArtifact(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, true);
  if (found.refusal) return *found.refusal;
  found.artifact->lifecycleState = QStringLiteral("active");
  found.artifact->updatedAt = state.now();
  return artifactReply(found, request);
}

// Removes for good what lies in the trash, limited to artifacts the caller manages. Trash
// belonging to others in the organisation stays.
StandInReply emptyTrash(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  auto& artifacts = caller.storage->artifacts;
  // The ids are copied out first because they are needed twice: to erase the artifacts and, once
  // those are gone, to clean up the collections.
  std::vector<QString> purged;
  for (const StandInStoredArtifact& a : artifacts) {
    if (a.lifecycleState == QLatin1String("deleted") && accessOf(a, caller).manage) purged.push_back(a.id);
  }
  artifacts.erase(std::remove_if(artifacts.begin(), artifacts.end(),
                                 [&](const StandInStoredArtifact& a) {
                                   return std::find(purged.begin(), purged.end(), a.id) != purged.end();
                                 }),
                  artifacts.end());
  // Without this the collections would keep ids of artifacts that no longer exist and go on
  // counting them in artifactCount.
  for (StandInStoredCollection& c : caller.storage->collections) {
    for (const QString& id : purged) c.artifactIds.removeAll(id);
  }
  return StandInReply::json({{"purged", purged.size()}});
}

// Lists the versions from newest to oldest by walking the stored order backwards. It shows the
// stored status directly, so looking at the history does not advance a scan.
StandInReply listVersions(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  StandInJson versions = StandInJson::array();
  const auto& all = found.artifact->versions;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    // Position decides: the last version stored is the current one, which is why new versions have
    // to be appended.
    const bool current = it == all.rbegin();
    versions.push_back({{"id", it->id.toStdString()},
                        {"number", it->number},
                        {"status", it->status.toStdString()},
                        {"filename", textOrNull(it->filename)},
                        {"mimeType", it->mimeType.toStdString()},
                        {"bytes", it->content.size()},
                        {"createdAt", iso(it->createdAt)},
                        {"finalizedAt", iso(it->finalizedAt)},
                        {"current", current},
                        {"contentUrl", (artifactBase(found.artifact->id) + QStringLiteral("/versions/") +
                                        encoded(it->id) + QStringLiteral("/content"))
                                           .toStdString()}});
  }
  return StandInReply::json({{"versions", versions}});
}

// The files inside an artifact, such as a zip, are stored as separate entries with their own
// bytes; nothing is unpacked from the content to build this list.
StandInReply listEntries(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  StandInJson entries = StandInJson::array();
  for (const StandInStoredEntry& e : found.artifact->entries) {
    entries.push_back({{"id", e.id.toStdString()},
                       {"path", e.path.toStdString()},
                       {"filename", e.filename.toStdString()},
                       {"mimeType", e.mimeType.toStdString()},
                       {"bytes", e.content.size()},
                       {"previewable", e.previewable},
                       {"contentUrl", (artifactBase(found.artifact->id) + QStringLiteral("/entries/") +
                                       encoded(e.id) + QStringLiteral("/content"))
                                          .toStdString()}});
  }
  return StandInReply::json({{"entries", entries}});
}

StandInReply usage(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInStorageOrg& org = *caller.storage;
  // A reported figure, when set, replaces the real sum, so a test can show a nearly full plan
  // without storing that many bytes.
  const qint64 used = org.reportedUsedBytes.value_or(org.usedBytes());
  StandInJson body = StandInJson::object();
  body["usedBytes"] = used;
  body["limitBytes"] = org.limitBytes ? StandInJson(*org.limitBytes) : StandInJson(nullptr);
  // Rounds to one decimal by scaling to tenths of a percent: 3650722202 of 10737418240 bytes gives
  // 340.00 after multiplying by 1000, so 34.0. Without a limit, or with a limit of 0, the
  // percentage is null, which also avoids a division by zero.
  body["percentage"] = org.limitBytes && *org.limitBytes > 0
                           ? StandInJson(std::round(used * 1000.0 / *org.limitBytes) / 10.0)
                           : StandInJson(nullptr);
  body["unlimited"] = !org.limitBytes.has_value();
  // Exactly reaching the limit is not over it, and a plan without a limit cannot be over it.
  body["overLimit"] = org.limitBytes && used > *org.limitBytes;
  body["plan"] = {{"name", org.planName.toStdString()}};
  return StandInReply::json({{"usage", body}});
}

// ---- bytes ----------------------------------------------------------------------------------------

StandInReply serveBytes(const StandInRequest& request, const QByteArray& data, const QString& mime,
                        const QString& etagSeed) {
  // Shared by the routes that hand out bytes, so that they get their content type and entity tag
  // in the same way.
  StandInByteResource resource;
  resource.data = data;
  resource.contentType = mime.toUtf8();
  // The tag covers the seed and the bytes. Changed bytes give a new tag, and two versions with the
  // same bytes still differ because their ids are the seeds. The first 16 hex digits of the SHA-1
  // are kept.
  resource.etag = QCryptographicHash::hash(etagSeed.toUtf8() + data, QCryptographicHash::Sha1).toHex().left(16);
  return resource.serve(request);
}

StandInReply content(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  // Seeing an artifact and downloading it are separate rights: a grant with canDownload false
  // passes findArtifact and stops here.
  if (!found.access.download) return StandInReply::error(403, QStringLiteral("download_forbidden"));
  const StandInStoredVersion* version = found.artifact->current();
  if (!version) return StandInReply::error(404, QStringLiteral("content_not_found"));
  return serveBytes(request, version->content, version->mimeType, version->id);
}

// The right is decided on the artifact before the version is searched for, so a caller without the
// download right gets 403 whether the version exists or not.
StandInReply versionContent(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  if (!found.access.download) return StandInReply::error(403, QStringLiteral("download_forbidden"));
  for (const StandInStoredVersion& v : found.artifact->versions) {
    if (v.id == request.pathParameter(QStringLiteral("vid"))) return serveBytes(request, v.content, v.mimeType, v.id);
  }
  return StandInReply::error(404, QStringLiteral("version_not_found"));
}

StandInReply entryContent(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  if (!found.access.download) return StandInReply::error(403, QStringLiteral("download_forbidden"));
  // Only this artifact's entries are searched, so an entry id of another artifact gives 404 even
  // when that entry exists.
  for (const StandInStoredEntry& e : found.artifact->entries) {
    if (e.id == request.pathParameter(QStringLiteral("eid"))) return serveBytes(request, e.content, e.mimeType, e.id);
  }
  return StandInReply::error(404, QStringLiteral("entry_not_found"));
}

// Draws the preview on request instead of reading a stored picture. Visibility is enough here; the
// download right is not asked for, so a recipient who may not download still sees the preview.
StandInReply preview(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  const StandInStoredArtifact& a = *found.artifact;
  const QString size = request.pathParameter(QStringLiteral("size"));
  // Only the three sizes that artifactJson names are served. Artifacts whose preview is given as
  // an absolute URL are answered here too, as just "none" is excluded.
  if (a.preview == StandInStoredArtifact::Preview::none ||
      (size != QLatin1String("list") && size != QLatin1String("card") && size != QLatin1String("full"))) {
    return StandInReply::error(404, QStringLiteral("preview_not_found"));
  }
  const QSize full = a.previewSize.isValid() ? a.previewSize : QSize(640, 480);
  // "list" and "card" have fixed widths, so a narrow original is enlarged; "full" keeps the
  // original width.
  const int width = size == QLatin1String("list") ? 320 : size == QLatin1String("card") ? 640 : full.width();
  // Same proportion rule as in previewPath: 1600x1200 becomes 320x240 for "list", and the height
  // never drops below 1.
  const QSize scaled(width, std::max(1, full.height() * width / std::max(1, full.width())));
  const QByteArray png = encodeStandInImage(solidStandInImage(scaled, a.previewColor), "png");
  // The size is part of the seed, so the three sizes of one artifact have tags of their own.
  return serveBytes(request, png, QStringLiteral("image/png"), a.id + size);
}

// Delivers the bytes of the current version, like the content route, but for artifacts marked
// playable and with visibility as the only right asked for.
StandInReply playback(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  const StandInStoredVersion* version = found.artifact->current();
  if (!found.artifact->playable || !version) return StandInReply::error(404, QStringLiteral("playback_not_found"));
  // The suffix in the seed gives the playback address a tag different from that of the content
  // address, although the bytes are the same.
  return serveBytes(request, version->content, version->mimeType, version->id + QStringLiteral("play"));
}

// ---- collections ------------------------------------------------------------------------------------

StandInReply listCollections(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInJson list = StandInJson::array();
  for (const StandInStoredCollection& c : caller.storage->collections) {
    if (collectionVisible(c, caller)) list.push_back(collectionJson(c, caller));
  }
  return StandInReply::json({{"collections", list}});
}

StandInReply createCollection(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const QString name = textOf(request.json, "name").trimmed();
  if (name.isEmpty()) return StandInReply::error(400, QStringLiteral("collection_name_required"));
  // There is no default owner type: a request without one gets the 400.
  const QString ownerType = textOf(request.json, "ownerType");
  if (ownerType != QLatin1String("user") && ownerType != QLatin1String("tenant")) {
    return StandInReply::error(400, QStringLiteral("invalid_owner_type"));
  }
  // Checked before anything is created, so a refused request uses up no id.
  if (ownerType == QLatin1String("tenant") && !caller.isAdmin()) {
    return StandInReply::error(403, QStringLiteral("collection_forbidden"));
  }
  StandInStoredCollection c;
  c.id = state.feature<StandInStorageData>().newId(QStringLiteral("col"));
  c.name = name;
  c.description = textOf(request.json, "description").trimmed();
  c.ownerType = ownerType;
  // Stored for both types, though for a tenant collection the rights depend on the role and not on
  // this id.
  c.ownerAccountId = caller.account->id;
  caller.storage->collections.push_back(c);
  return StandInReply::json({{"collection", collectionJson(c, caller)}}, 201);
}

// Finds the collection named in the path and checks the right to change it. Whenever it returns
// nullptr it has filled in refusal, so the handlers may dereference that without a further check.
StandInStoredCollection* manageableCollection(StorageCaller& caller, const StandInRequest& request,
                                              std::optional<StandInReply>* refusal) {
  StandInStoredCollection* c = caller.storage->collection(request.pathParameter(QStringLiteral("cid")));
  if (!c || !collectionVisible(*c, caller)) {
    *refusal = StandInReply::error(404, QStringLiteral("collection_not_found"));
    return nullptr;
  }
  // Reads the answer from the JSON form, so the rule for who may manage is written in one place
  // and the flag the client sees is the one enforced.
  if (!collectionJson(*c, caller)["canManage"].get<bool>()) {
    *refusal = StandInReply::error(403, QStringLiteral("collection_forbidden"));
    return nullptr;
  }
  return c;
}

StandInReply deleteCollection(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  std::optional<StandInReply> refusal;
  StandInStoredCollection* c = manageableCollection(caller, request, &refusal);
  if (!c) return *refusal;
  // Copied on purpose: c points into the list that is about to be rearranged, so comparing against
  // c->id while remove_if moves elements would go wrong.
  const QString id = c->id;
  // Only the list of ids disappears with the collection; the artifacts themselves are not touched.
  auto& all = caller.storage->collections;
  all.erase(std::remove_if(all.begin(), all.end(), [&](const StandInStoredCollection& x) { return x.id == id; }),
            all.end());
  return StandInReply::json({{"deleted", true}});
}

// Serves both adding and removing. The caller must be able to manage the collection but merely see
// the artifact, so other people's shared work can be collected too.
StandInReply setMembership(StandInPlatformState& state, const StandInRequest& request, bool included) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  std::optional<StandInReply> refusal;
  StandInStoredCollection* c = manageableCollection(caller, request, &refusal);
  if (!c) return *refusal;
  const QString artifactId = request.pathParameter(QStringLiteral("id"));
  const StandInStoredArtifact* a = caller.storage->artifact(artifactId);
  if (!a || !accessOf(*a, caller).visible) return StandInReply::error(404, QStringLiteral("artifact_not_found"));
  // The check keeps ids unique within a collection. Adding twice or removing something that is not
  // in it has no effect and is still answered with 204.
  if (included && !c->artifactIds.contains(artifactId)) c->artifactIds.append(artifactId);
  if (!included) c->artifactIds.removeAll(artifactId);
  return StandInReply::empty(204);
}

// ---- uploads ------------------------------------------------------------------------------------------

StandInStoredVersion newVersion(StandInStorageData& data, StandInStoredArtifact& artifact, const QString& filename,
                                const QString& mime, const QByteArray& bytes, const QDateTime& now) {
  // Prepares a version but does not attach it; the caller appends the result, which makes it the
  // newest one.
  StandInStoredVersion v;
  v.id = data.newId(QStringLiteral("ver"));
  // Counts on from the last stored version and not from the number of versions, so numbers keep
  // rising in the stored order.
  v.number = artifact.versions.empty() ? 1 : artifact.versions.back().number + 1;
  v.filename = filename;
  v.mimeType = mime.isEmpty() ? QStringLiteral("application/octet-stream") : mime;
  v.content = bytes;
  v.createdAt = now;
  // Sets the status, so it decides whether the version is born pending or finished.
  startScan(v, data, now);
  return v;
}

// Creates a new artifact with a single version. It is shared by the one-request upload and the
// session upload, so both give the same defaults and start the scan in the same way.
StandInStoredArtifact& storeUpload(StandInPlatformState& state, StorageCaller& caller, const QString& filename,
                                   const QString& title, const QString& mime, const QByteArray& bytes) {
  StandInStorageData& data = state.feature<StandInStorageData>();
  StandInStoredArtifact a;
  a.id = data.newId(QStringLiteral("art"));
  // Uses the type as the client sent it. An empty type gives the kind "file", while newVersion
  // stores application/octet-stream for it.
  a.kind = kindForMime(mime);
  a.title = title.isEmpty() ? filename : title;
  a.createdAt = a.updatedAt = state.now();
  a.ownerAccountId = caller.account->id;
  a.sourceKind = QStringLiteral("upload");
  a.sourceCategory = QStringLiteral("upload");
  // The artifact has no versions yet at this moment, so the new one gets number 1.
  a.versions.push_back(newVersion(data, a, filename, mime, bytes, state.now()));
  // New uploads go to the front. The returned reference points at the stored object and is good
  // until the list of artifacts changes again.
  caller.storage->artifacts.push_front(std::move(a));
  return caller.storage->artifacts.front();
}

// The whole file comes in one form request. No title is passed, so the artifact takes the file
// name as its title.
StandInReply singleUpload(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInPart* file = request.part(QStringLiteral("file"));
  // An empty file is refused with the same code as a missing one; a plain form field named "file"
  // does not count as a file either.
  if (!file || !file->isFile() || file->data.isEmpty()) return StandInReply::error(400, QStringLiteral("file_required"));
  StandInStoredArtifact& a = storeUpload(state, caller, file->filename, QString(),
                                         QString::fromUtf8(file->contentType), file->data);
  StandInJson body = StandInJson::object();
  // Not counted as a read, so the uploader sees the starting status and the full number of pending
  // answers is still to come.
  body["artifact"] = artifactJson(a, caller, request, false);
  body["scanStatus"] = a.current()->status.toStdString();
  return StandInReply::json(body, 201);
}

// Merges two states into one: until the session is complete its own status is shown, and from then
// on the scan status of the artifact's current version. Asking counts as a read, so a client that
// polls the sessions moves the scan forward by itself.
StandInJson uploadStatusJson(StandInUploadSession& s, StandInStorageOrg& org) {
  QString status = s.status;
  QString reason;
  if (status == QLatin1String("complete")) {
    // The artifact may be gone by now, for instance after emptyTrash. The session is then reported
    // as failed, with the same reason as a failed scan.
    StandInStoredArtifact* a = org.artifact(s.artifactId);
    StandInStoredVersion* v = a ? a->current() : nullptr;
    status = v ? readStatus(*v) : QStringLiteral("failed");
    if (status == QLatin1String("failed")) reason = QStringLiteral("security_scan_failed");
    if (status == QLatin1String("quarantined")) reason = QStringLiteral("malware_detected");
  }
  return {{"id", s.id.toStdString()},
          {"artifactId", s.artifactId.toStdString()},
          {"filename", s.filename.toStdString()},
          {"bytes", s.bytes},
          {"status", status.toStdString()},
          {"reason", textOrNull(reason)}};
}

// Shows the caller's own sessions, finished ones included, and leaves out the canceled ones. One
// request advances the scan of each completed session in the list by one step.
StandInReply listUploadSessions(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInJson list = StandInJson::array();
  for (StandInUploadSession& s : caller.storage->sessions) {
    if (s.accountId == caller.account->id && s.status != QLatin1String("canceled")) {
      list.push_back(uploadStatusJson(s, *caller.storage));
    }
  }
  return StandInReply::json({{"uploads", list}});
}

// Opens a session for an upload in parts. Without replaceArtifactId it leads to a new artifact,
// with it to a new version of an existing one.
StandInReply createUploadSession(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInJson& body = request.json;
  const QString filename = textOf(body, "filename").trimmed();
  if (filename.isEmpty()) return StandInReply::error(400, QStringLiteral("filename_required"));
  const StandInJson* bytes = member(body, "bytes");
  // The announced size must be a positive integer, because completeUpload compares the assembled
  // bytes with it.
  if (!bytes || !bytes->is_number_integer() || bytes->get<qint64>() <= 0) {
    return StandInReply::error(400, QStringLiteral("bytes_required"));
  }
  StandInStorageData& data = state.feature<StandInStorageData>();
  StandInUploadSession s;
  if (member(body, "replaceArtifactId")) {
    s.replaceArtifactId = textOf(body, "replaceArtifactId");
    StandInStoredArtifact* target = caller.storage->artifact(s.replaceArtifactId);
    // The id comes from the body and not from the path, so the tests findArtifact would make are
    // repeated here with the same 404 and 403 answers.
    if (!target || !accessOf(*target, caller).visible) return StandInReply::error(404, QStringLiteral("artifact_not_found"));
    if (!accessOf(*target, caller).manage) return StandInReply::error(403, QStringLiteral("artifact_forbidden"));
    // For a replacement the artifact is known from the start and is named in the reply; for a new
    // upload the id exists only after completion.
    s.artifactId = target->id;
  }
  s.id = data.newId(QStringLiteral("ups"));
  s.accountId = caller.account->id;
  s.filename = filename;
  s.mimeType = textOf(body, "mimeType");
  s.title = textOf(body, "title").trimmed();
  s.bytes = bytes->get<qint64>();
  // The part size is fixed per session, so changing the setting does not alter the limit for
  // uploads already begun.
  s.partSize = data.partSize;
  s.createdAt = state.now();
  caller.storage->sessions.push_back(s);
  StandInJson reply = {{"sessionId", s.id.toStdString()}, {"partSize", s.partSize}};
  if (!s.artifactId.isEmpty()) reply["artifactId"] = s.artifactId.toStdString();
  return StandInReply::json(reply, 201);
}

// Finds a session that can still take parts. Someone else's session is answered like a missing
// one, and one already completed or canceled gives 409. As in manageableCollection, a null result
// comes with refusal filled in.
StandInUploadSession* openSession(StorageCaller& caller, const StandInRequest& request,
                                  std::optional<StandInReply>* refusal) {
  StandInUploadSession* s = caller.storage->session(request.pathParameter(QStringLiteral("sid")));
  if (!s || s->accountId != caller.account->id) {
    *refusal = StandInReply::error(404, QStringLiteral("upload_session_not_found"));
    return nullptr;
  }
  if (s->status != QLatin1String("uploading")) {
    *refusal = StandInReply::error(409, QStringLiteral("upload_session_closed"));
    return nullptr;
  }
  return s;
}

StandInReply uploadPart(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  std::optional<StandInReply> refusal;
  StandInUploadSession* s = openSession(caller, request, &refusal);
  if (!s) return *refusal;
  bool ok = false;
  const int number = request.field(QStringLiteral("partNumber")).toInt(&ok);
  // Parts are numbered from 1, which completeUpload relies on when it checks for gaps.
  if (!ok || number < 1) return StandInReply::error(400, QStringLiteral("part_number_invalid"));
  const StandInPart* part = request.part(QStringLiteral("part"));
  if (!part || !part->isFile() || part->data.isEmpty()) return StandInReply::error(400, QStringLiteral("part_required"));
  // Only the upper bound is checked. Shorter parts are accepted at any position, and the sum is
  // compared with the announced size at the end.
  if (part->data.size() > s->partSize) return StandInReply::error(413, QStringLiteral("part_too_large"));
  const StandInStorageData& data = state.feature<StandInStorageData>();
  // Lets a test make one part fail. The check sits before the part is stored, so a failed part is
  // really missing and the upload cannot be completed without it.
  if (data.failingPartNumber && *data.failingPartNumber == number) {
    return StandInReply::error(500, QStringLiteral("upload_part_failed"), QStringLiteral("Part could not be stored"));
  }
  // Sending the same number again replaces the earlier bytes, so a client may simply repeat a
  // part.
  s->parts[number] = part->data;
  return StandInReply::json({{"partNumber", number}, {"bytes", part->data.size()}});
}

// Joins the parts, checks them and turns them into an artifact or a version. A 409 for an
// incomplete upload leaves the session open with its parts, so the client can send what is missing
// and try again.
StandInReply completeUpload(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  std::optional<StandInReply> refusal;
  StandInUploadSession* s = openSession(caller, request, &refusal);
  if (!s) return *refusal;
  QByteArray assembled;
  int expected = 1;
  // Relies on the parts coming in ascending order of their numbers. With parts 1 and 3 the first
  // matches expected 1, then 3 meets 2 and the gap is refused.
  for (const auto& [number, bytes] : s->parts) {
    if (number != expected++) return StandInReply::error(409, QStringLiteral("upload_incomplete"));
    assembled += bytes;
  }
  // The numbering check cannot notice a missing last part; the comparison with the announced size
  // does.
  if (assembled.size() != s->bytes) return StandInReply::error(409, QStringLiteral("upload_incomplete"));
  StandInStorageData& data = state.feature<StandInStorageData>();
  StandInStoredArtifact* artifact = nullptr;
  if (!s->replaceArtifactId.isEmpty()) {
    // Looked up again because the artifact may have been purged since the session was opened.
    artifact = caller.storage->artifact(s->replaceArtifactId);
    if (!artifact) return StandInReply::error(404, QStringLiteral("artifact_not_found"));
    artifact->versions.push_back(newVersion(data, *artifact, s->filename, s->mimeType, assembled, state.now()));
    artifact->updatedAt = state.now();
  } else {
    artifact = &storeUpload(state, caller, s->filename, s->title, s->mimeType, assembled);
  }
  // From here on uploadStatusJson finds the version through this id, so it has to be set together
  // with the status "complete".
  s->artifactId = artifact->id;
  s->status = QStringLiteral("complete");
  // The bytes now live in the version; clearing the parts avoids holding them twice.
  s->parts.clear();
  // Taken from the stored status, not through readStatus, so completing an upload uses up no
  // pending read.
  const QString scan = artifact->current()->status;
  StandInJson body = {{"sessionId", s->id.toStdString()}, {"artifactId", artifact->id.toStdString()},
                      {"scanStatus", scan.toStdString()}};
  // Until the scan is over the platform names the artifact only by its id.
  if (scan != QLatin1String("pending")) body["artifact"] = artifactJson(*artifact, caller, request, false);
  return StandInReply::json(body);
}

// Does not use openSession, because a completed session may be canceled as well: that removes it
// from the list of uploads while the artifact stays. Canceling a second time gives 404.
StandInReply cancelUpload(StandInPlatformState& state, const StandInRequest& request) {
  StorageCaller caller = storageCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInUploadSession* s = caller.storage->session(request.pathParameter(QStringLiteral("sid")));
  if (!s || s->accountId != caller.account->id || s->status == QLatin1String("canceled")) {
    return StandInReply::error(404, QStringLiteral("upload_session_not_found"));
  }
  s->status = QStringLiteral("canceled");
  s->parts.clear();
  return StandInReply::json({{"canceled", true}});
}

// ---- sharing ------------------------------------------------------------------------------------------

QString shareToken(StandInStorageData& data) {
  // Hashes a fresh id, so with the same counter value a test gets the same token again. It takes
  // one number from the shared counter, so the next id handed out skips one.
  return QString::fromLatin1(QCryptographicHash::hash(data.newId(QStringLiteral("share")).toUtf8(),
                                                      QCryptographicHash::Sha1)
                                 .toHex()
                                 .left(20));
}

StandInReply listGrants(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  // Seeing an artifact is not enough to see with whom it is shared. That needs the share right,
  // which accessOf gives to the owner and, for tenant artifacts, to admins.
  if (!found.access.share) return StandInReply::error(403, QStringLiteral("share_forbidden"));
  StandInJson grants = StandInJson::array();
  // Entries are listed whatever their status, so the client has to look at that field to tell a
  // revoked share from a live one.
  for (const StandInStoredGrant& g : found.artifact->grants) grants.push_back(grantJson(g));
  StandInJson invitations = StandInJson::array();
  for (const StandInStoredInvitation& i : found.artifact->invitations) {
    invitations.push_back(invitationJson(i, originOf(request)));
  }
  return StandInReply::json({{"grants", grants}, {"invitations", invitations}});
}

// Shares with an e-mail address in one of two ways. If the address belongs to an account the grant
// takes effect at once; otherwise an invitation is stored and nobody's access changes.
StandInReply createGrant(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  if (!found.access.share) return StandInReply::error(403, QStringLiteral("share_forbidden"));
  const StandInJson& body = request.json;
  if (textOf(body, "type") != QLatin1String("email")) return StandInReply::error(400, QStringLiteral("invalid_share_type"));
  const QString email = textOf(body, "email").trimmed();
  // A rough check for an '@' only; addresses are not validated further.
  if (!email.contains(QLatin1Char('@'))) return StandInReply::error(400, QStringLiteral("invalid_email"));
  // Any other scope, or none, is taken as "user" and not refused.
  const QString scope = textOf(body, "scope") == QLatin1String("tenant") ? QStringLiteral("tenant") : QStringLiteral("user");
  const StandInJson* canDownload = member(body, "canDownload");
  // Download is allowed unless the body says false explicitly; a missing key or a value of another
  // type counts as yes.
  const bool download = !canDownload || !canDownload->is_boolean() || canDownload->get<bool>();
  // The type check above has already shown the body to be an object, which value() requires.
  const QDateTime expiresAt = parseTime(body.value("expiresAt", StandInJson()));
  StandInStorageData& data = state.feature<StandInStorageData>();
  if (StandInAccount* recipient = state.accountByEmail(email)) {
    StandInStoredGrant g;
    g.id = data.newId(QStringLiteral("grant"));
    g.scope = scope;
    g.recipientAccountId = recipient->id;
    g.recipientEmail = recipient->email;
    g.recipientName = recipient->displayName;
    g.expiresAt = expiresAt;
    g.canDownload = download;
    found.artifact->grants.push_back(g);
    // Has to go with the grant: accessOf looks at sharedWith for visibility, so a grant without
    // this entry would be listed but give the recipient nothing.
    found.artifact->sharedWith.insert(recipient->id);
    StandInJson grant = grantJson(g);
    // Tells the client that no invitation was needed. It is part of this reply only and is not
    // stored with the grant.
    grant["direct"] = true;
    return StandInReply::json({{"grant", grant}}, 201);
  }
  StandInStoredInvitation i;
  i.id = data.newId(QStringLiteral("inv"));
  i.email = email;
  i.scope = scope;
  i.token = shareToken(data);
  i.expiresAt = expiresAt;
  i.canDownload = download;
  found.artifact->invitations.push_back(i);
  return StandInReply::json({{"invitation", invitationJson(i, originOf(request))}}, 201);
}

StandInReply listLinks(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  if (!found.access.share) return StandInReply::error(403, QStringLiteral("share_forbidden"));
  StandInJson links = StandInJson::array();
  for (const StandInStoredLink& l : found.artifact->links) links.push_back(linkJson(l, originOf(request)));
  return StandInReply::json({{"links", links}});
}

// Creates a public link. The link is stored only once its values have passed, so a refused access
// count leaves no link behind.
StandInReply createLink(StandInPlatformState& state, const StandInRequest& request) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  if (!found.access.share) return StandInReply::error(403, QStringLiteral("share_forbidden"));
  const StandInJson& body = request.json;
  StandInStorageData& data = state.feature<StandInStorageData>();
  StandInStoredLink l;
  l.id = data.newId(QStringLiteral("link"));
  // Only a real boolean true asks for a passcode; a string such as "true" does not.
  l.passcodeRequired = body.value("requirePasscode", StandInJson(false)).is_boolean() &&
                       body.value("requirePasscode", StandInJson(false)).get<bool>();
  l.passcode = textOf(body, "passcode").trimmed();
  if (l.passcodeRequired && l.passcode.isEmpty()) {
    // Generates six digits when the client asked for a passcode but gave none. The remainder lies
    // between 0 and 899999, so the result lies between 100000 and 999999: a counter of 10 gives
    // 100000 + 79190 = 179190. The value follows from the id counter and is therefore repeatable.
    l.passcode = QString::number(100000 + (data.nextId * 7919) % 900000);
  }
  // A passcode sent without asking for protection is dropped, so passcode and passcodeRequired
  // cannot contradict each other.
  if (!l.passcodeRequired) l.passcode.clear();
  l.expiresAt = parseTime(body.value("expiresAt", StandInJson()));
  const StandInJson maxCount = body.value("maxAccessCount", StandInJson());
  // A missing count, null or another type means no limit, while zero and negative integers are
  // refused.
  if (maxCount.is_number_integer()) {
    if (maxCount.get<qint64>() <= 0) return StandInReply::error(400, QStringLiteral("invalid_max_access_count"));
    l.maxAccessCount = maxCount.get<qint64>();
  }
  const StandInJson canDownload = body.value("canDownload", StandInJson(true));
  l.canDownload = !canDownload.is_boolean() || canDownload.get<bool>();
  l.token = shareToken(data);
  found.artifact->links.push_back(l);
  StandInJson link = linkJson(l, originOf(request));
  // The passcode is added to the creation reply alone. linkJson leaves it out, so a later listing
  // will not show it again.
  link["passcode"] = textOrNull(l.passcode);
  return StandInReply::json({{"link", link}}, 201);
}

// Works for grants, invitations and links alike, as each has an id. Returns false when nothing
// matched, which revoke turns into a 404.
template <typename T>
bool eraseById(std::deque<T>& items, const QString& id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
  if (it == items.end()) return false;
  items.erase(it);
  return true;
}

// Erases the share instead of marking it as revoked, so it is gone from the next listing. The kind
// is fixed by the route and picks the list to search; whatever is not a grant or an invitation is
// handled as a link.
StandInReply revoke(StandInPlatformState& state, const StandInRequest& request, const char* kind) {
  Found found = findArtifact(state, request, false);
  if (found.refusal) return *found.refusal;
  if (!found.access.share) return StandInReply::error(403, QStringLiteral("share_forbidden"));
  StandInStoredArtifact& a = *found.artifact;
  // In these routes "sid" is the id of the share; in the upload routes the same name stands for
  // the session.
  const QString id = request.pathParameter(QStringLiteral("sid"));
  bool removed = false;
  if (QLatin1String(kind) == QLatin1String("grant")) {
    for (const StandInStoredGrant& g : a.grants) {
      // Must run before the grant is erased, since the grant is where the recipient's account id
      // is kept. Without it the artifact would remain visible to that account.
      if (g.id == id) a.sharedWith.remove(g.recipientAccountId);
    }
    removed = eraseById(a.grants, id);
  } else if (QLatin1String(kind) == QLatin1String("invitation")) {
    removed = eraseById(a.invitations, id);
  } else {
    removed = eraseById(a.links, id);
  }
  if (!removed) return StandInReply::error(404, QStringLiteral("share_not_found"));
  return StandInReply::json({{"revoked", true}});
}

}  // namespace

// ---- data ---------------------------------------------------------------------------------------------

StandInStoredArtifact* StandInStorageOrg::artifact(const QString& id) {
  // Linear search that returns nullptr for an unknown id. The pointer leads to the stored object,
  // so it can be used for changes but not beyond the next insertion or removal.
  for (StandInStoredArtifact& a : artifacts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

StandInStoredCollection* StandInStorageOrg::collection(const QString& id) {
  // Checks neither visibility nor rights; callers combine it with collectionVisible.
  for (StandInStoredCollection& c : collections) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

StandInUploadSession* StandInStorageOrg::session(const QString& id) {
  // Finds sessions of any account in the organisation and in any status, so the callers compare
  // accountId themselves.
  for (StandInUploadSession& s : sessions) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

qint64 StandInStorageOrg::usedBytes() const {
  qint64 total = 0;
  // Counts old versions and artifacts in the trash too, so deleting frees no space until the trash
  // is emptied. Entries inside an artifact are not added.
  for (const StandInStoredArtifact& a : artifacts) {
    for (const StandInStoredVersion& v : a.versions) total += v.content.size();
  }
  return total;
}

QString StandInStorageData::newId(const QString& prefix) {
  // One counter serves all prefixes, so the numbers are unique across kinds: an upload may get
  // art_7 and its version ver_8.
  return prefix + QStringLiteral("_") + QString::number(nextId++);
}

void registerStorageRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers run long after this function has returned, so they hold a copy of this pointer.
  // The state must outlive the server's use of these routes.
  StandInPlatformState* s = &state;
  // Handlers are plain functions taken by pointer; the lambdas below can be passed as well because
  // they capture nothing.
  auto on = [&server, s](const char* method, const char* pattern, StandInReply (*handler)(StandInPlatformState&, const StandInRequest&)) {
    server.route(method, QString::fromLatin1(pattern), [s, handler](const StandInRequest& r) { return handler(*s, r); });
  };
  // Fixed paths before the artifact id patterns: the first registered match wins.
  on("GET", "/api/artifacts", listArtifacts);
  // Placed after the DELETE on an artifact id, this route would not be reached: "trash" would be
  // taken for an id.
  on("DELETE", "/api/artifacts/trash", emptyTrash);
  on("GET", "/api/artifacts/storage-usage", usage);
  on("POST", "/api/artifacts/uploads", singleUpload);
  on("GET", "/api/artifacts/upload-sessions", listUploadSessions);
  on("POST", "/api/artifacts/upload-sessions", createUploadSession);
  on("POST", "/api/artifacts/upload-sessions/{sid}/parts", uploadPart);
  on("POST", "/api/artifacts/upload-sessions/{sid}/complete", completeUpload);
  on("DELETE", "/api/artifacts/upload-sessions/{sid}", cancelUpload);
  // The one single-artifact route that counts as a read, so polling an artifact here carries its
  // scan forward.
  on("GET", "/api/artifacts/{id}", [](StandInPlatformState& st, const StandInRequest& r) {
    Found found = findArtifact(st, r, false);
    if (found.refusal) return *found.refusal;
    return artifactReply(found, r, true);
  });
  on("PATCH", "/api/artifacts/{id}", patchArtifact);
  on("DELETE", "/api/artifacts/{id}", deleteArtifact);
  on("PUT", "/api/artifacts/{id}/state", putState);
  on("POST", "/api/artifacts/{id}/restore", restoreArtifact);
  on("GET", "/api/artifacts/{id}/versions", listVersions);
  on("GET", "/api/artifacts/{id}/entries", listEntries);
  on("GET", "/api/artifacts/{id}/content", content);
  on("GET", "/api/artifacts/{id}/versions/{vid}/content", versionContent);
  on("GET", "/api/artifacts/{id}/entries/{eid}/content", entryContent);
  on("GET", "/api/artifacts/{id}/previews/{size}", preview);
  on("GET", "/api/artifacts/{id}/playback", playback);
  on("GET", "/api/artifacts/{id}/grants", listGrants);
  on("POST", "/api/artifacts/{id}/grants", createGrant);
  on("GET", "/api/artifacts/{id}/share-links", listLinks);
  on("POST", "/api/artifacts/{id}/share-links", createLink);
  // The three DELETE routes share one handler and differ in the word passed to it, which must
  // match the names revoke compares with.
  on("DELETE", "/api/artifacts/{id}/grants/{sid}",
     [](StandInPlatformState& st, const StandInRequest& r) { return revoke(st, r, "grant"); });
  on("DELETE", "/api/artifacts/{id}/invitations/{sid}",
     [](StandInPlatformState& st, const StandInRequest& r) { return revoke(st, r, "invitation"); });
  on("DELETE", "/api/artifacts/{id}/share-links/{sid}",
     [](StandInPlatformState& st, const StandInRequest& r) { return revoke(st, r, "link"); });
  on("GET", "/api/artifact-collections", listCollections);
  on("POST", "/api/artifact-collections", createCollection);
  on("DELETE", "/api/artifact-collections/{cid}", deleteCollection);
  on("PUT", "/api/artifact-collections/{cid}/artifacts/{id}",
     [](StandInPlatformState& st, const StandInRequest& r) { return setMembership(st, r, true); });
  on("DELETE", "/api/artifact-collections/{cid}/artifacts/{id}",
     [](StandInPlatformState& st, const StandInRequest& r) { return setMembership(st, r, false); });
}

// ---- the demo organisation ----------------------------------------------------------------------------

namespace {

// One row describes one seeded artifact. The position in the table matters: row n becomes
// demo-art-n, and seedDemoStorage picks artifacts by that number, so new rows belong at the end.
struct Template {
  // Used as given and not derived from the MIME type, so two zip files can be a "bundle" and a
  // "code_project".
  const char* kind;
  const char* title;
  const char* filename;
  // Also decides what bytes contentFor produces for the row.
  const char* mime;
  // Ends up as sourceCategory: "upload" puts the row in the uploads view, others in the workspace
  // view, and "chat" also adds a link to a conversation.
  const char* category;
  const char* sourceKind;
  int width;   // 0: no preview
  int height;
  const char* tags;  // comma separated
};

// Every kind and source; the image sizes include very wide and very tall ones.
const Template kTemplates[] = {
    {"image", "Launch hero banner", "launch-hero.png", "image/png", "studio", "story_studio", 3000, 500, "launch,banner"},
    {"image", "Poster portrait", "poster-portrait.png", "image/png", "media", "image_generation", 500, 3000, "poster"},
    {"image", "Product shot on marble", "product-marble.png", "image/png", "media", "image_generation", 1024, 1024, "product"},
    {"image", "Storyboard frame 1", "storyboard-1.png", "image/png", "chat", "chat_message", 1280, 720, "storyboard"},
    {"image", "Storyboard frame 2", "storyboard-2.png", "image/png", "chat", "chat_message", 1280, 720, "storyboard"},
    {"image", "Team offsite photo", "offsite.jpg", "image/jpeg", "upload", "upload", 1600, 1200, "team"},
    {"image", "Logo sketch", "logo-sketch.png", "image/png", "upload", "upload", 800, 800, "brand,logo"},
    {"image", "Marketplace cover", "market-cover.png", "image/png", "marketplace", "marketplace_app", 1200, 630, "marketplace"},
    {"image", "Character turnaround", "character.png", "image/png", "studio", "tovaro", 1920, 1080, "character"},
    {"image", "Moodboard", "moodboard.webp", "image/webp", "media", "image_generation", 1500, 1000, "mood"},
    {"image", "Agent screenshot", "agent-shot.png", "image/png", "agent", "agent_run", 1440, 900, "agent"},
    {"image", "Packaging mockup", "packaging.png", "image/png", "media", "image_generation", 900, 1200, "product"},
    {"image", "Icon set", "icons.svg", "image/svg+xml", "upload", "upload", 512, 512, "brand"},
    {"image", "Social square", "social.png", "image/png", "chat", "chat_message", 1080, 1080, "social"},
    {"image", "Night city concept", "night-city.png", "image/png", "studio", "story_studio", 2400, 1000, "concept"},
    {"image", "Sticker pack", "stickers.png", "image/png", "media", "image_generation", 600, 600, "fun"},
    {"video", "Product teaser", "teaser.mp4", "video/mp4", "media", "video_generation", 1920, 1080, "launch,video"},
    {"video", "Short drama episode 1", "episode-1.mp4", "video/mp4", "studio", "tovaro", 1080, 1920, "drama"},
    {"video", "Screen recording", "recording.mov", "video/quicktime", "upload", "upload", 1280, 800, "demo"},
    {"video", "Story studio render", "story-render.mp4", "video/mp4", "studio", "story_studio", 1280, 720, "story"},
    {"video", "Chat clip", "chat-clip.mp4", "video/mp4", "chat", "chat_message", 0, 0, "clip"},
    {"video", "Agent walkthrough", "walkthrough.mp4", "video/mp4", "agent", "agent_run", 1920, 1080, "agent"},
    {"audio", "Voice-over take 3", "voiceover.mp3", "audio/mpeg", "media", "speech_generation", 0, 0, "voice"},
    {"audio", "Podcast intro", "intro.wav", "audio/wav", "upload", "upload", 0, 0, "podcast"},
    {"audio", "Background score", "score.mp3", "audio/mpeg", "studio", "story_studio", 0, 0, "music"},
    {"audio", "Meeting notes audio", "meeting.mp3", "audio/mpeg", "chat", "chat_message", 0, 0, "meeting"},
    {"document", "Launch brief", "launch-brief.pdf", "application/pdf", "upload", "upload", 0, 0, "launch,brief"},
    {"document", "Research summary", "research.md", "text/plain", "chat", "chat_message", 0, 0, "research"},
    {"document", "Script draft", "script.txt", "text/plain", "studio", "tovaro", 0, 0, "drama,script"},
    {"document", "Pricing table", "pricing.csv", "text/plain", "upload", "upload", 0, 0, "pricing"},
    {"document", "Agent report", "agent-report.md", "text/plain", "agent", "agent_run", 0, 0, "agent,report"},
    {"document", "Press release", "press.pdf", "application/pdf", "chat", "chat_message", 1240, 1754, "launch,press"},
    {"document", "Style guide", "style-guide.pdf", "application/pdf", "upload", "upload", 1240, 1754, "brand"},
    {"document", "Interview transcript", "interview.txt", "text/plain", "media", "transcription", 0, 0, "interview"},
    {"code", "Landing page snippet", "landing.html", "text/html", "chat", "chat_message", 0, 0, "web"},
    {"code", "Data cleaner", "clean.py", "text/x-python", "agent", "agent_run", 0, 0, "python"},
    {"code", "Chart config", "chart.json", "application/json", "chat", "chat_message", 0, 0, "chart"},
    {"code", "Shader", "glow.frag", "text/plain", "upload", "upload", 0, 0, "graphics"},
    {"code_project", "Checkout widget", "checkout-widget.zip", "application/zip", "agent", "agent_run", 0, 0, "web,project"},
    {"bundle", "Campaign assets", "campaign.zip", "application/zip", "upload", "upload", 0, 0, "launch"},
    {"bundle", "Episode exports", "exports.zip", "application/zip", "studio", "tovaro", 0, 0, "drama"},
    {"bundle", "Font pack", "fonts.zip", "application/zip", "marketplace", "marketplace_app", 0, 0, "brand"},
    {"dataset", "Survey answers", "survey.csv", "text/plain", "upload", "upload", 0, 0, "research"},
    {"dataset", "Product catalogue", "catalogue.json", "application/json", "agent", "agent_run", 0, 0, "product"},
    {"dataset", "Evaluation set", "eval.json", "application/json", "chat", "chat_message", 0, 0, "eval"},
    {"cad", "Bottle model", "bottle.step", "application/octet-stream", "cad", "cad_design", 1200, 900, "product,cad"},
    {"cad", "Bracket", "bracket.stl", "application/octet-stream", "cad", "cad_design", 0, 0, "cad"},
    {"file", "Archive of old drafts", "drafts.7z", "application/octet-stream", "upload", "upload", 0, 0, "archive"},
    {"file", "Keynote deck", "deck.key", "application/octet-stream", "upload", "upload", 0, 0, "launch"},
    {"file", "Raw footage index", "footage.idx", "application/octet-stream", "media", "video_generation", 0, 0, "video"},
    {"file", "License key file", "license.lic", "application/octet-stream", "marketplace", "marketplace_app", 0, 0, "license"},
    {"file", "Export log", "export.log", "text/plain", "studio", "story_studio", 0, 0, "log"},
    {"file", "Backup manifest", "manifest.bin", "application/octet-stream", "other", "system", 0, 0, ""},
    {"image", "Team avatar set", "avatars.png", "image/png", "upload", "upload", 1024, 512, "team"},
    {"image", "Banner variant B", "banner-b.png", "image/png", "studio", "story_studio", 1800, 600, "launch,banner"},
    {"document", "Quarterly plan", "q-plan.pdf", "application/pdf", "upload", "upload", 0, 0, "plan"},
    {"video", "Ad cut 15s", "ad-15.mp4", "video/mp4", "media", "video_generation", 1080, 1080, "ad"},
    {"audio", "Jingle", "jingle.wav", "audio/wav", "media", "music_generation", 0, 0, "music"},
    {"code", "SQL report", "report.sql", "text/plain", "agent", "agent_run", 0, 0, "sql"},
    {"image", "Old mascot", "mascot-old.png", "image/png", "upload", "upload", 700, 700, "brand"},
};

// Steps the hue by 47 degrees so that neighbours look clearly different; index 8 gives 376 % 360 =
// 16. As 47 and 360 share no factor, the hues do not repeat within 360 rows.
QColor colorFor(int index) { return QColor::fromHsv((index * 47) % 360, 150, 220); }

// Produces the same bytes for the same row and index. The index goes into the colour, the text or
// the byte pattern, which is how older versions get content of their own.
QByteArray contentFor(const Template& t, int index) {
  const QString mime = QString::fromLatin1(t.mime);
  if (QLatin1String(t.kind) == QLatin1String("image") && mime != QLatin1String("image/svg+xml") && t.width > 0) {
    // Limits the width to 640 and scales the height with it: 3000x500 becomes 640x106, while
    // 500x3000 stays as it is. Narrow images are not enlarged.
    const QSize size(std::min(t.width, 640), std::max(1, t.height * std::min(t.width, 640) / t.width));
    // Drawn in the same colour as the preview when the index is that of the row, so content and
    // preview of the newest version match.
    return encodeStandInImage(solidStandInImage(size, colorFor(index)), mime == QLatin1String("image/jpeg") ? "jpg" : "png");
  }
  if (mime == QLatin1String("image/svg+xml")) return solidStandInSvg(QSize(t.width, t.height), colorFor(index));
  if (mime.startsWith(QLatin1String("text/")) || mime == QLatin1String("application/json")) {
    return QStringLiteral("%1\n\nStand-in content of \"%2\" (%3).\n").arg(QLatin1String(t.title), QLatin1String(t.filename)).arg(index).toUtf8();
  }
  // Binary stand-ins: a recognisable header and some bytes.
  QByteArray bytes = QByteArray("VORLIX-STANDIN ") + t.filename + '\n';
  // Both the length and the pattern depend on the index: row 0 gets 2048 pattern bytes, row 1 gets
  // 2112. Masking with 0xFF keeps each value within one byte.
  for (int i = 0; i < 2048 + index * 64; ++i) bytes.append(static_cast<char>((i * 31 + index) & 0xFF));
  return bytes;
}

}  // namespace

// Fills the account's personal organisation with the demo set. The steps build on each other: the
// artifacts come first, and shares, collections and upload sessions then refer to them by number.
void seedDemoStorage(StandInPlatformState& state, const QString& accountId) {
  StandInOrganization* org = state.personalOrganizationOf(accountId);
  if (!org) return;
  StandInStorageData& data = state.feature<StandInStorageData>();
  StandInStorageOrg& storage = data.org(org->id);
  // Seeds an empty storage only, so a second call does nothing and artifacts that are already
  // there are kept.
  if (!storage.artifacts.empty()) return;
  // Taken once, so the dates below keep their exact distances from one another.
  const QDateTime now = state.now();

  int index = 0;
  for (const Template& t : kTemplates) {
    StandInStoredArtifact a;
    // Counts from 1 with two digits, as in demo-art-01. The ids are fixed and not taken from
    // newId, so tests can name them.
    a.id = QStringLiteral("demo-art-%1").arg(index + 1, 2, 10, QLatin1Char('0'));
    a.kind = QString::fromLatin1(t.kind);
    a.title = QString::fromLatin1(t.title);
    a.description = QStringLiteral("Seeded %1 from %2.").arg(a.kind, QLatin1String(t.category));
    a.tags = QString::fromLatin1(t.tags).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Row 0 is created 30 hours ago and updated 1 hour ago; further rows go back 7 and 5 hours
    // more each. Creation thus lies at least 29 hours before the update, and the default sort
    // shows the rows in table order.
    a.createdAt = now.addSecs(-3600LL * (index * 7 + 30));
    a.updatedAt = now.addSecs(-3600LL * (index * 5 + 1));
    a.ownerAccountId = accountId;
    a.sourceCategory = QString::fromLatin1(t.category);
    a.sourceKind = QString::fromLatin1(t.sourceKind);
    // Alternates between two conversations, demo-1 and demo-2, by the parity of the index.
    if (a.sourceCategory == QLatin1String("chat")) a.contextUrl = QStringLiteral("/chat/demo-%1").arg(1 + index % 2);
    if (t.width > 0) {
      a.previewSize = QSize(t.width, t.height);
      // Alternately served by the artifact API and as absolute image URLs.
      a.preview = index % 2 == 0 ? StandInStoredArtifact::Preview::relative : StandInStoredArtifact::Preview::absolute;
      // The same colour function feeds contentFor, so the preview looks like the image it stands
      // for.
      a.previewColor = colorFor(index);
    }
    // The test for 9 comes first: indexes 0, 9, 18 and so on get three versions, the remaining
    // multiples of 4 get two, the others one. Index 36 fits both and gets three.
    const int versionCount = index % 9 == 0 ? 3 : index % 4 == 0 ? 2 : 1;
    for (int v = 1; v <= versionCount; ++v) {
      StandInStoredVersion version;
      version.id = QStringLiteral("%1-v%2").arg(a.id).arg(v);
      version.number = v;
      version.filename = QString::fromLatin1(t.filename);
      version.mimeType = QString::fromLatin1(t.mime);
      // The newest version uses the plain index; older ones are shifted by 100 per version, so
      // their bytes differ from the current ones and a test can tell which version it received.
      version.content = v == versionCount ? contentFor(t, index) : contentFor(t, index + v * 100);
      // Versions are an hour apart starting from the artifact's creation. At most three of them
      // fit well before updatedAt.
      version.createdAt = a.createdAt.addSecs(3600LL * (v - 1));
      version.finalizedAt = version.createdAt.addSecs(20);
      a.versions.push_back(version);
    }
    // Appended at the back, so that the stored order equals the table order on which art() below
    // depends.
    storage.artifacts.push_back(std::move(a));
    ++index;
  }

  // Takes the number used in the ids, counted from 1, so art(17) is demo-art-17. The references
  // stay usable because no artifact is added or removed from here on.
  auto art = [&](int n) -> StandInStoredArtifact& { return storage.artifacts[static_cast<size_t>(n - 1)]; };
  // The one playable video, and a code project with files.
  art(17).playable = true;
  // The checkout widget row; its entries are written out here and are not related to the bytes of
  // its zip content.
  StandInStoredArtifact& project = art(39);
  // Path, file name and MIME type of each entry.
  const char* files[][3] = {{"package.json", "package.json", "application/json"},
                            {"src/index.ts", "index.ts", "text/plain"},
                            {"src/checkout.tsx", "checkout.tsx", "text/plain"},
                            {"src/styles.css", "styles.css", "text/css"},
                            {"README.md", "README.md", "text/plain"},
                            {"assets/logo.bin", "logo.bin", "application/octet-stream"}};
  int entryIndex = 1;
  for (const auto& f : files) {
    StandInStoredEntry e;
    e.id = QStringLiteral("demo-entry-%1").arg(entryIndex++);
    e.path = QString::fromLatin1(f[0]);
    e.filename = QString::fromLatin1(f[1]);
    e.mimeType = QString::fromLatin1(f[2]);
    // The binary logo is the one entry this turns off, giving the client a file without a preview.
    e.previewable = !e.mimeType.startsWith(QLatin1String("application/octet"));
    e.content = e.previewable ? QStringLiteral("// %1 of the checkout widget\n").arg(e.path).toUtf8()
                              : QByteArray(512, '\x7f');
    project.entries.push_back(e);
  }
  // A bundle with a picture, a JSON file and notes among its files, to preview each way.
  for (StandInStoredArtifact& bundle : storage.artifacts) {
    // Takes the first bundle without entries, which is the campaign assets row; the break at the
    // end leaves the other bundles empty. The code project has a different kind and is passed
    // over.
    if (bundle.kind != QLatin1String("bundle") || !bundle.entries.empty()) continue;
    QImage picture(96, 64, QImage::Format_RGB32);
    picture.fill(QColor(0x3b, 0x82, 0xf6));
    QByteArray png;
    // The buffer writes into png, so the array holds a complete PNG file once save has run.
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    picture.save(&pngBuffer, "PNG");
    const char* bundleFiles[][3] = {{"images/cover.png", "cover.png", "image/png"},
                                    {"data/summary.json", "summary.json", "application/json"},
                                    {"docs/notes.md", "notes.md", "application/octet-stream"}};
    int bundleIndex = 1;
    for (const auto& f : bundleFiles) {
      StandInStoredEntry e;
      e.id = bundle.id + QStringLiteral("-entry-%1").arg(bundleIndex++);
      e.path = QString::fromLatin1(f[0]);
      e.filename = QString::fromLatin1(f[1]);
      e.mimeType = QString::fromLatin1(f[2]);
      // Set for all three, unlike in the code project, where it follows from the type.
      e.previewable = true;
      e.content = e.mimeType == QLatin1String("image/png") ? png
                  : e.filename.endsWith(QLatin1String(".json"))
                      ? QByteArray("{\"items\":3,\"status\":\"ready\"}")
                      : QByteArray("# Notes\n\nThe bundle's release notes.\n");
      bundle.entries.push_back(e);
    }
    // Its first version has no file name.
    if (!bundle.versions.empty()) bundle.versions.front().filename.clear();
    break;
  }
  // The organisation's, from a teammate; and shared with the demo account by a partner.
  for (int n : {8, 21, 33, 42, 46, 50}) {
    // Tenant scope is what makes these visible to the demo account: it is not their owner and has
    // no grant for them.
    art(n).ownerAccountId = QString::fromLatin1(kTeammateId);
    art(n).accessScope = QStringLiteral("tenant");
  }
  for (int n : {10, 28, 44, 53}) {
    art(n).ownerAccountId = QString::fromLatin1(kPartnerId);
    // The entry gives visibility, the grant added below settles the download right; accessOf reads
    // both.
    art(n).sharedWith.insert(accountId);
    StandInStoredGrant g;
    g.id = QStringLiteral("demo-grant-in-%1").arg(n);
    g.recipientAccountId = accountId;
    g.recipientEmail = QString::fromLatin1(kDemoEmail);
    g.recipientName = QString::fromLatin1(kDemoDisplayName);
    // Number 53 is the example that can be seen but not downloaded: its content route answers 403.
    g.canDownload = n != 53;
    art(n).grants.push_back(g);
  }
  // These stay the demo account's own, so they appear under "mine" as well as under
  // "organization".
  for (int n : {3, 5, 22, 34}) art(n).accessScope = QStringLiteral("tenant");
  // Favourites, archived ones and Trash.
  for (int n : {1, 3, 17, 27, 39, 44}) art(n).favoritedBy.insert(accountId);
  // Together with the trash below this takes eight of the sixty rows out of the "all" view.
  for (int n : {48, 49, 51, 60}) art(n).lifecycleState = QStringLiteral("archived");
  for (int n : {52, 56, 57, 58}) art(n).lifecycleState = QStringLiteral("deleted");

  // Shares of the demo account's own work.
  StandInStoredArtifact& hero = art(1);
  // Addressed to a tenant by name and tied to no account. It is there to be listed; accessOf finds
  // nobody in sharedWith because of it.
  StandInStoredGrant toTeam;
  toTeam.id = QStringLiteral("demo-grant-1");
  toTeam.scope = QStringLiteral("tenant");
  toTeam.recipientTenantName = QStringLiteral("Agent Lab");
  toTeam.expiresAt = now.addDays(30);
  hero.grants.push_back(toTeam);
  // Also without an account id, so it shows a person as recipient but opens the artifact to nobody
  // in this data.
  StandInStoredGrant toPerson;
  toPerson.id = QStringLiteral("demo-grant-2");
  toPerson.recipientEmail = QStringLiteral("lena@example.com");
  toPerson.recipientName = QStringLiteral("Lena Ortiz");
  hero.grants.push_back(toPerson);
  StandInStoredInvitation invitation;
  invitation.id = QStringLiteral("demo-invitation-1");
  invitation.email = QStringLiteral("press@example.com");
  invitation.token = QStringLiteral("demo-invitation-token");
  hero.invitations.push_back(invitation);
  // Has been used but has no access limit set here, in contrast to the guarded link that follows.
  StandInStoredLink openLink;
  openLink.id = QStringLiteral("demo-link-1");
  openLink.accessCount = 12;
  openLink.token = QStringLiteral("demo-link-open");
  hero.links.push_back(openLink);
  // Shows every restriction at once: 2 of 5 accesses used, an expiry in a week and a passcode, of
  // which a listing reveals only that it is required.
  StandInStoredLink guarded;
  guarded.id = QStringLiteral("demo-link-2");
  guarded.maxAccessCount = 5;
  guarded.accessCount = 2;
  guarded.expiresAt = now.addDays(7);
  guarded.passcode = QStringLiteral("314159");
  guarded.passcodeRequired = true;
  guarded.token = QStringLiteral("demo-link-guarded");
  hero.links.push_back(guarded);
  StandInStoredLink teaserLink;
  teaserLink.id = QStringLiteral("demo-link-3");
  teaserLink.token = QStringLiteral("demo-link-teaser");
  teaserLink.canDownload = false;
  // Hangs on the playable video, so there is a link that allows watching but no download.
  art(17).links.push_back(teaserLink);

  // Shares that are no longer in effect: listed by the platform, each with its status.
  StandInStoredArtifact& ended = art(2);
  StandInStoredGrant revokedGrant;
  revokedGrant.id = QStringLiteral("demo-grant-revoked");
  revokedGrant.recipientEmail = QStringLiteral("former@example.com");
  revokedGrant.recipientName = QStringLiteral("Former Partner");
  revokedGrant.status = QStringLiteral("revoked");
  ended.grants.push_back(revokedGrant);
  StandInStoredInvitation expiredInvitation;
  expiredInvitation.id = QStringLiteral("demo-invitation-expired");
  expiredInvitation.email = QStringLiteral("late@example.com");
  expiredInvitation.status = QStringLiteral("expired");
  expiredInvitation.token = QStringLiteral("demo-invitation-expired-token");
  ended.invitations.push_back(expiredInvitation);
  StandInStoredLink revokedLink;
  revokedLink.id = QStringLiteral("demo-link-revoked");
  revokedLink.status = QStringLiteral("revoked");
  revokedLink.token = QStringLiteral("demo-link-revoked");
  ended.links.push_back(revokedLink);

  // Collections: two personal, two of the organisation (one empty).
  auto collection = [&](const char* id, const char* name, const char* ownerType, std::initializer_list<int> members) {
    // Takes members by their number and stores their ids, so the lists below read like the table.
    StandInStoredCollection c;
    c.id = QString::fromLatin1(id);
    c.name = QString::fromLatin1(name);
    c.description = QStringLiteral("Seeded collection.");
    c.ownerType = QString::fromLatin1(ownerType);
    // Set for tenant collections too, where it has no influence on who may manage them.
    c.ownerAccountId = accountId;
    for (int n : members) c.artifactIds.append(art(n).id);
    storage.collections.push_back(c);
  };
  collection("demo-col-launch", "Launch campaign", "user", {1, 17, 27, 32, 40, 55});
  collection("demo-col-research", "Research", "user", {28, 43, 45});
  collection("demo-col-brand", "Brand assets", "tenant", {7, 13, 33, 42});
  // Without members, so a client meets an artifactCount of 0.
  collection("demo-col-empty", "Archive 2025", "tenant", {});

  // An upload that is still being scanned, and one the scan refused.
  StandInStoredArtifact& scanning = art(24);
  // Both fields are needed: the countdown makes readStatus answer "pending" three times, and the
  // stored status shows the same where no read is counted.
  scanning.versions.back().status = QStringLiteral("pending");
  scanning.versions.back().scanReadsLeft = 3;
  StandInUploadSession pending;
  pending.id = QStringLiteral("demo-upload-1");
  pending.accountId = accountId;
  pending.filename = QStringLiteral("intro.wav");
  // Taken from the stored content, so the session and the version report the same size.
  pending.bytes = scanning.versions.back().content.size();
  pending.artifactId = scanning.id;
  // The transfer is over although the scan is not. With "complete" uploadStatusJson looks through
  // to the version and reports its pending status.
  pending.status = QStringLiteral("complete");
  pending.createdAt = now.addSecs(-120);
  storage.sessions.push_back(pending);
  StandInUploadSession refused;
  refused.id = QStringLiteral("demo-upload-2");
  refused.accountId = accountId;
  StandInStoredArtifact& rejected = art(38);
  // With the version quarantined, the session below is listed with the reason malware_detected.
  rejected.versions.back().status = QStringLiteral("quarantined");
  refused.filename = rejected.versions.back().filename;
  refused.bytes = rejected.versions.back().content.size();
  refused.artifactId = rejected.id;
  // As above, needed so that the version's status is shown in place of the session's own.
  refused.status = QStringLiteral("complete");
  refused.createdAt = now.addSecs(-3600);
  storage.sessions.push_back(refused);

  // 10 GiB. The first factor is widened to 64 bits before multiplying, because 10737418240 does
  // not fit into a 32-bit int.
  storage.limitBytes = qint64(10) * 1024 * 1024 * 1024;
  storage.planName = QStringLiteral("Pro");
  // As a real account would show it: a third of the plan's space in use.
  storage.reportedUsedBytes = qint64(3650722202);
}

}  // namespace vorlix::test
