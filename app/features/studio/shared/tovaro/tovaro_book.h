#pragma once

#include <QString>

#include "app/core/json/json.h"
#include "app/platform/system/clock.h"

// The whole project as one text: every episode opened by a marker line
// "===== 第<n>集：<title> =====" followed by its script. Failures are FormatExceptions whose
// messages carry both languages, as the pages show them.
namespace vorlix {

namespace tovaro {

inline constexpr char kBookInvalidText[] = "请输入有效剧本文本 / Enter valid script text.";
inline constexpr char kBookInvalidMarkers[] =
    "集号须为 1–100 且不重复，每集最多 40000 字，标题最多 120 字 / Invalid episode markers or length.";
inline constexpr char kBookKeepAll[] = "请保留全部现有集号 / Keep all existing episode numbers.";
inline constexpr char kBookInvalidEpisode[] = "Invalid episode or script length.";

}  // namespace tovaro

// Every episode of the synced document as its marker line and script, joined by a blank line.
QString tovaroBookText(const Json& document);

// The episodes of a book text, rows {"number", "title", "script"} in text order. A text without
// any marker line is one episode numbered `currentEpisode` (without a title). Text before the
// first marker is refused rather than dropped. An empty title becomes "第<n>集".
Json tovaroParseBook(const QString& text, qint64 currentEpisode, bool allowEmpty = false);

// A new document with the episodes merged in: missing episodes up to the highest number are
// created blank, a changed script is kept in the script history first, rows are sorted by
// number. With `keepAll` every existing episode must be in `episodes` and the current episode
// stays; otherwise the last given episode becomes the current one.
Json tovaroApplyBook(const Json& document, const Json& episodes, bool keepAll = false,
                     const Clock& clock = SystemClock::instance());

}  // namespace vorlix
