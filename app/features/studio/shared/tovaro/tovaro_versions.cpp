/*
 * Keeps several versions of an episode in one document by moving content between the live fields
 * and a snapshot in a version's row. Capturing writes the live content into the row that currentId
 * names. Creating and switching capture first, so the content being left is stored before
 * currentId changes; creating then copies that snapshot into a new row, while switching copies the
 * target's snapshot over the live fields. Both work on a copy passed through tovaroSyncEpisodes. A
 * media choice is filed under its episode and version.
 */
#include "app/features/studio/shared/tovaro/tovaro_versions.h"

#include <QSet>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"

namespace vorlix {

using tovaro::field;
using tovaro::integerValue;
using tovaro::mapAt;
using tovaro::plainEquals;

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

std::string episodeKeyOf(const Json& document) {
  return utf8(tovaro::episodeKey(tovaro::currentEpisode(document)));
}

Json originalRow() {
  Json row = Json::object();
  row["id"] = tovaro::kOriginalVersionId;
  row["label"] = "V1";
  return row;
}

const Json& versionEntry(const Json& document, const std::string& episodeKey) {
  return field(field(field(document, "webDetails"), "episodeVersions"), episodeKey);
}

Json listOrEmpty(const Json& value) { return value.is_array() ? value : Json::array(); }

// The current episode's row with everything a version keeps beside it.
Json snapshotOf(const Json& document) {
  const Json rows = tovaroEpisodes(tovaroSyncEpisodes(document));
  const Json number(tovaro::currentEpisode(document));
  const Json* row = nullptr;
  for (const Json& candidate : rows) {
    if (plainEquals(field(candidate, "number"), number)) {
      row = &candidate;
      break;
    }
  }
  if (!row) throw StateError(QStringLiteral("The document has no row for its current episode"));
  Json snapshot = *row;
  // Shot groups and asset lists live outside the episode row, so they are added to it here;
  // tovaroSwitchVersion reads them back under the same keys.
  snapshot["shotGroups"] = tovaroMap(field(field(field(document, "webDetails"), "shotGroups"), episodeKeyOf(document)));
  Json assets = Json::object();
  assets["characters"] = listOrEmpty(field(document, "characters"));
  assets["scenes"] = listOrEmpty(field(document, "scenes"));
  snapshot["assets"] = std::move(assets);
  return snapshot;
}

}  // namespace

namespace tovaro {

qint64 currentEpisode(const Json& document) {
  // A fractional type such as 2.0 is not an integer to integerValue, so it reads as 1 too.
  return integerValue(field(document, "episodeNumber")).value_or(1);
}

Json& mapAt(Json& parent, const std::string& key) {
  // A missing key is inserted first. The returned reference holds only until `parent` gains
  // another key, because its entries sit in a vector that may move.
  Json& value = parent[key];
  if (!value.is_object()) value = Json::object();
  return value;
}

}  // namespace tovaro

QString tovaroVersionId(const Json& document, std::optional<qint64> episode) {
  const qint64 number = episode.value_or(tovaro::currentEpisode(document));
  const Json& current = field(versionEntry(document, utf8(tovaro::episodeKey(number))), "currentId");
  // An entry whose currentId is not a string also reads as "original".
  return current.is_string() ? jsonToQString(current) : QString::fromLatin1(tovaro::kOriginalVersionId);
}

Json tovaroVersions(const Json& document) {
  Json rows = tovaroRows(field(versionEntry(document, episodeKeyOf(document)), "versions"));
  if (rows.empty()) rows.push_back(originalRow());
  return rows;
}

Json tovaroMediaSelections(const Json& document) {
  return tovaroMap(field(field(field(field(document, "webDetails"), "mediaSelections"), episodeKeyOf(document)),
                         utf8(tovaroVersionId(document))));
}

void tovaroCaptureVersion(Json& document) {
  const std::string key = episodeKeyOf(document);
  // The entry and its rows are copies, so the search and the snapshot below work beside the
  // document.
  Json entry = tovaroMap(versionEntry(document, key));
  if (entry.empty()) return;
  Json rows = tovaroRows(field(entry, "versions"));
  const Json& currentId = field(entry, "currentId");
  Json* current = nullptr;
  for (Json& row : rows) {
    if (plainEquals(field(row, "id"), currentId)) {
      current = &row;
      break;
    }
  }
  if (!current) throw FormatException(QStringLiteral("episode_version_not_found"));
  (*current)["snapshot"] = snapshotOf(document);
  entry["versions"] = std::move(rows);
  // Only now is the document touched: a failure above leaves it as it was.
  mapAt(mapAt(document, "webDetails"), "episodeVersions")[key] = std::move(entry);
}

Json tovaroCreateVersion(const Json& document, const Clock& clock) {
  Json work = tovaro::copy(tovaroSyncEpisodes(document));
  const std::string key = episodeKeyOf(work);
  {
    Json& versions = mapAt(mapAt(work, "webDetails"), "episodeVersions");
    // The content that exists already needs a row of its own: the entry starts with "original"
    // (V1), which the capture below fills. Without an entry that capture would do nothing.
    if (!versions.contains(key) || !versions[key].is_object()) {
      Json entry = Json::object();
      entry["currentId"] = tovaro::kOriginalVersionId;
      entry["versions"] = Json::array({originalRow()});
      versions[key] = std::move(entry);
    }
  }
  tovaroCaptureVersion(work);
  Json& entry = work["webDetails"]["episodeVersions"][key];
  Json rows = tovaroRows(field(entry, "versions"));
  // Counted before the new row is added: with 999 rows one more fits, with 1000 this throws, and
  // only the working copy is lost.
  if (rows.size() >= static_cast<std::size_t>(tovaro::kMaxVersions)) {
    throw FormatException(QStringLiteral("episode_version_limit"));
  }
  Json snapshot;
  // currentId still names the version being copied from; it moves to the new id only after the new
  // row is stored.
  for (const Json& row : rows) {
    if (plainEquals(field(row, "id"), field(entry, "currentId"))) {
      snapshot = field(row, "snapshot");
      break;
    }
  }
  const QString id = tovaroNewId();
  Json row = Json::object();
  row["id"] = jsonString(id);
  // The label counts rows: with one row present the new one is "V2".
  row["label"] = jsonString(QStringLiteral("V") + QString::number(rows.size() + 1));
  row["created"] = jsonString(clock.now().toUTC().toString(Qt::ISODateWithMs));
  row["snapshot"] = std::move(snapshot);
  rows.push_back(std::move(row));
  entry["versions"] = std::move(rows);
  entry["currentId"] = jsonString(id);
  const Json& shots = field(work, "shots");
  // Stage is 1 when the shots list holds at least one object, and 0 when it is missing, empty or
  // holds none. The capture above ran before this change.
  work["stage"] = shots.is_array() && !tovaro::rowsOf(shots).empty() ? 1 : 0;
  return tovaroSyncEpisodes(work);
}

Json tovaroSwitchVersion(const Json& document, const QString& versionId) {
  Json work = tovaro::copy(tovaroSyncEpisodes(document));
  const Json id = jsonString(versionId);
  Json target;
  for (const Json& row : tovaroVersions(work)) {
    if (plainEquals(field(row, "id"), id)) {
      target = row;
      break;
    }
  }
  if (target.is_null()) throw FormatException(QStringLiteral("episode_version_not_found"));
  // This also covers an episode with no version entry: the implicit "original" row is found above
  // and is the current id, so no entry is created.
  if (tovaroVersionId(work) == versionId) return work;

  tovaroCaptureVersion(work);
  const Json snapshot = tovaroMap(field(target, "snapshot"));
  const std::string key = episodeKeyOf(work);
  // Must follow the capture, which writes into the row currentId names; set earlier, the outgoing
  // content would overwrite the target's snapshot.
  mapAt(mapAt(mapAt(work, "webDetails"), "episodeVersions"), key)["currentId"] = id;

  for (const char* mirror : tovaro::kMirrorKeys) {
    // A key the snapshot lacks keeps the outgoing version's value.
    if (snapshot.contains(mirror)) work[mirror] = snapshot[mirror];
  }
  Json episodes = tovaroEpisodes(work);
  const Json number(tovaro::currentEpisode(work));
  for (Json& row : episodes) {
    if (plainEquals(field(row, "number"), number)) {
      const Json& title = field(snapshot, "title");
      row["title"] = title.is_null() ? Json("") : title;
    }
  }
  work["episodes"] = std::move(episodes);
  // Replaced as a whole, so groups of the outgoing version do not carry over even when the
  // snapshot has none.
  mapAt(mapAt(work, "webDetails"), "shotGroups")[key] = tovaroMap(field(snapshot, "shotGroups"));

  const Json& assets = field(snapshot, "assets");
  for (const char* list : {"characters", "scenes"}) {
    const Json extra = tovaroRows(field(assets, list));
    if (extra.empty()) continue;
    Json rows = listOrEmpty(field(work, list));
    // Assets are matched by id: one already in the live list keeps its live content, and an id
    // repeated within the snapshot is added once.
    QSet<QString> present;
    for (const Json* row : tovaro::rowsOf(rows)) present.insert(tovaroAssetId(*row));
    for (const Json& row : extra) {
      const QString assetId = tovaroAssetId(row);
      if (present.contains(assetId)) continue;
      present.insert(assetId);
      rows.push_back(row);
    }
    work[list] = std::move(rows);
  }
  return tovaroSyncEpisodes(work);
}

Json tovaroChooseMedia(const Json& document, const TovaroJob& job) {
  const bool kindAllowed = job.kind == QLatin1String("image") || job.kind == QLatin1String("video") ||
                           job.kind == QLatin1String("export");
  // The job must belong to the episode and version that are current now, because the choice is
  // stored under those two.
  if (!job.succeeded() || job.episodeNumber != tovaro::currentEpisode(document) ||
      job.episodeVersionId != tovaroVersionId(document) || !kindAllowed) {
    throw FormatException(QStringLiteral("invalid_media_selection"));
  }
  Json work = tovaro::copy(document);
  // An image job for shot 7 gives "image:7", and an export job without a shot gives
  // "export:composite". A later choice with the same key replaces the earlier one.
  const QString selection =
      job.kind + QLatin1Char(':') + (job.shotId ? QString::number(*job.shotId) : QStringLiteral("composite"));
  Json& selections = mapAt(mapAt(mapAt(mapAt(work, "webDetails"), "mediaSelections"), episodeKeyOf(document)),
                           utf8(tovaroVersionId(document)));
  selections[utf8(selection)] = jsonString(job.id);
  return work;
}

}  // namespace vorlix
