#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include "app/core/json/json.h"

namespace vorlix {

// Transitions between consecutive shots of an exported film, and subtitles as SubRip text.
namespace tovaro {

// A stored duration counts only within these bounds (seconds); otherwise the default.
inline constexpr double kJunctionMinSec = 0.1;
inline constexpr double kJunctionMaxSec = 1.0;
inline constexpr double kJunctionDefaultSec = 0.4;

}  // namespace tovaro

// The proposed transition from shot `a` to shot `b`, from their texts, states and scenes or
// else from the stored junction row of script analysis: {transition, durationSec, reason}.
Json suggestTovaroJunction(const Json& a, const Json& b, const Json& stored = Json());

// One {fromShotId, toShotId, transition, durationSec} per pair of consecutive selected shots:
// the user's override (keyed "<from id>:<to id>") where it names a transition or a duration,
// else the suggestion, made from the rows each shot's current video was generated from when
// `generatedFrom` has them.
Json tovaroExportJunctions(const Json& shots, const QSet<qint64>& selected, const Json& overrides,
                           const Json& junctions, const QHash<qint64, Json>& generatedFrom);

// Caption rows {start, end, text} (seconds) as SubRip text. A time that is not a number is a
// FormatException.
QString tovaroSrt(const Json& rows);

}  // namespace vorlix
