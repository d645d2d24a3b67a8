#pragma once

#include <QString>

#include <optional>

#include "app/core/json/json.h"
#include "app/platform/system/clock.h"

namespace vorlix {

class TovaroJob;

// Production versions of an episode ("V1", "V2", ...) kept in the document under
// "webDetails"."episodeVersions", and the media the user chose per episode and version under
// "webDetails"."mediaSelections". Failures are FormatExceptions "episode_version_not_found",
// "episode_version_limit" or "invalid_media_selection"; the caller's document never changes.
namespace tovaro {

inline constexpr char kOriginalVersionId[] = "original";
inline constexpr int kMaxVersions = 1000;

// The document's current episode number ("episodeNumber", 1 when missing).
qint64 currentEpisode(const Json& document);

// The value under `key` of `parent`, made an object first when it is not one.
Json& mapAt(Json& parent, const std::string& key);

}  // namespace tovaro

// The current version id of the episode (the document's current one when none is given);
// "original" when the episode has no version entry.
QString tovaroVersionId(const Json& document, std::optional<qint64> episode = std::nullopt);
// The version rows of the current episode; one implicit "original"/"V1" row when it has none.
Json tovaroVersions(const Json& document);
// A copy of the current episode's and version's media selections (selection key -> job id).
Json tovaroMediaSelections(const Json& document);
// Stores the current content as the current version's snapshot; nothing while the episode has
// no version entry. A document whose episode rows lack the current episode is a StateError.
void tovaroCaptureVersion(Json& document);
// A new current version copied from the current one (which is captured first).
Json tovaroCreateVersion(const Json& document, const Clock& clock = SystemClock::instance());
// The document switched to version `versionId`: its script, stage, shots, junctions, style,
// title and shot groups come from that version's snapshot; assets are only ever added.
Json tovaroSwitchVersion(const Json& document, const QString& versionId);
// The document with `job` as the chosen take of its shot (or the composite) for its kind.
Json tovaroChooseMedia(const Json& document, const TovaroJob& job);

}  // namespace vorlix
