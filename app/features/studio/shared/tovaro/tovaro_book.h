#pragma once

#include <QString>

#include <vector>

#include "app/core/json/json.h"
#include "app/platform/system/clock.h"

// The book text (every episode of a project as one plain text, each introduced by a marker
// line) and the application of an AI material import. All of them work on a copy: the input
// document is never changed, and a refusal is a FormatException with one of the texts below.
namespace vorlix {

namespace tovaro {

inline constexpr char16_t kInvalidScriptText[] = u"请输入有效剧本文本 / Enter valid script text.";
inline constexpr char16_t kInvalidMarkers[] =
    u"集号须为 1–100 且不重复，每集最多 40000 字，标题最多 120 字 / Invalid episode markers or length.";
inline constexpr char16_t kInvalidEpisodes[] = u"Invalid episode or script length.";
inline constexpr char16_t kKeepAllEpisodes[] = u"请保留全部现有集号 / Keep all existing episode numbers.";
inline constexpr char16_t kInvalidAssetResult[] = u"Invalid asset result.";
inline constexpr char16_t kInvalidImportedAsset[] = u"Invalid imported asset.";
inline constexpr char16_t kAssetTypeConflict[] = u"素材类型重名 / Asset type conflict: ";
inline constexpr char16_t kTooManyAssets[] = u"素材数量超过 100 / Too many assets.";
inline constexpr char16_t kInvalidRelationTarget[] = u"Invalid imported relationship target.";

inline constexpr int kAssetNameLimit = 100;
inline constexpr int kMaxAssets = 100;

// One episode marker found in a book text: "=====", optional white space, "第", the number in
// ASCII digits, "话" or "集", an optional ":" or "：", the title (the shortest text on one line)
// and "=====", white space allowed between the parts (line breaks included).
struct BookMarker {
  qsizetype start = 0;  // where its first "=" stands
  qsizetype end = 0;    // just after its closing "====="
  QString number;       // the digits as written
  QString title;        // trimmed
  bool operator==(const BookMarker&) const = default;
};

// Every marker of `text`, left to right and without overlap. One pass: each "=====" is tried
// once, a white-space run is skipped whole, and a title that cannot close is not read again
// from a later start.
std::vector<BookMarker> findBookMarkers(const QString& text);

}  // namespace tovaro

// The episode records ("number", "title" when the text has markers, "script") of a book text;
// a text without markers is one record of `currentEpisode`. Refusals: kInvalidScriptText,
// kInvalidMarkers (a script may be empty only with `allowEmpty`).
Json tovaroParseBook(const QString& text, qint64 currentEpisode, bool allowEmpty = false);

// The document with `records` written into its episodes (missing episodes up to the largest
// number created blank, changed scripts kept in the script history first). The current episode
// is the document's with `keepAll` (which refuses a record list missing an existing number),
// else the last record's.
Json tovaroApplyBook(const Json& document, const Json& records, bool keepAll = false,
                     const Clock& clock = SystemClock::instance());

// The document's episodes as a book text, in stored order.
QString tovaroBookText(const Json& document);

// The document with an import job's response applied: its episodes, then its roles, scenes,
// props and creatures with their details, then the relations between the imported roles. A
// revisioned import ("importRevision" not null) skips and counts what another would refuse.
Json tovaroApplyImport(const Json& document, const Json& response, const Clock& clock = SystemClock::instance());

}  // namespace vorlix
