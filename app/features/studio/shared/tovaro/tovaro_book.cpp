/*
 * Converts between script text with episode markers and the episode rows of a project document,
 * and merges an import result into such a document. Text goes through findBookMarkers into checked
 * records, which tovaroApplyBook lays over a copy of the document; tovaroBookText writes rows back
 * in the same marker form. An import first applies its episodes that way and then adds its assets,
 * their details and the relations between its roles. The input document is const and results are
 * returned as new values, so an exception halfway leaves the caller's data as it was.
 */
#include "app/features/studio/shared/tovaro/tovaro_book.h"

#include <QHash>
#include <QSet>

#include <optional>
#include <utility>

#include "app/core/errors.h"
#include "app/core/text/white_space.h"
#include "app/features/studio/shared/tovaro/tovaro_authoring.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"

namespace vorlix {

using tovaro::field;
using tovaro::integerValue;
using tovaro::plainEquals;
using tovaro::rowsOf;

namespace {

[[noreturn]] void refuse(const char16_t* message) { throw FormatException(QString::fromUtf16(message)); }
[[noreturn]] void refuse(const QString& message) { throw FormatException(message); }

// What "." does not match in an ECMAScript pattern.
bool isLineTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

bool fiveEqualsAt(const QChar* data, qsizetype size, qsizetype at) {
  // The bounds check lets callers ask about a position at or near the end of the text.
  if (at + 5 > size) return false;
  for (qsizetype i = at; i < at + 5; ++i) {
    if (data[i] != u'=') return false;
  }
  return true;
}

QString textOf(const Json& value) {
  if (value.is_null()) return QString();
  return value.is_string() ? jsonToQString(value) : encodeJson(value);
}

// The shared trim of text[from, to) without copying the untrimmed piece first: only the
// characters at its two ends are looked at.
QString trimmedMid(const QString& text, qsizetype from, qsizetype to) {
  // Asks the shared trim about one character at a time, so this function and trimWhiteSpace agree
  // on what white space is.
  auto away = [&text](qsizetype at) { return trimWhiteSpace(QString(text.at(at))).isEmpty(); };
  while (from < to && away(from)) ++from;
  while (to > from && away(to - 1)) --to;
  return text.mid(from, to - from);
}

// A long text as a JSON string: Qt's own UTF-8 encoder when the text is well-formed UTF-16 (the
// usual case, and much faster for 40,000-character scripts), else jsonString, which keeps a lone
// surrogate as its escape.
Json jsonText(const QString& text) { return text.isValidUtf16() ? Json(text.toStdString()) : jsonString(text); }

// Counts UTF-16 units, as QString::size does, so a character outside the basic plane counts as two
// towards the limits.
qsizetype utf16Length(const Json& value) { return value.is_string() ? jsonToQString(value).size() : 0; }

// The decimal value of ASCII digits; none beyond 9 significant digits (far outside every range
// the callers accept).
std::optional<qint64> decimal(const QString& digits) {
  // Leading zeros do not count as significant: "007" gives 7 and "000" gives 0, while "1234567890"
  // has ten significant digits and gives none. Nine digits cannot overflow the result.
  qint64 value = 0;
  int significant = 0;
  for (QChar c : digits) {
    if (value == 0 && c == u'0') continue;
    if (++significant > 9) return std::nullopt;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

}  // namespace

namespace tovaro {

// Scans for five equals signs, 第, digits, 话 or 集, an optional colon, a title and five closing
// equals signs, with white space allowed between the parts. In "===== 第3集：Start =====" the title
// begins at 10 and ends at 15, the closing signs begin at 16, and the marker covers 0 up to 21
// with number "3" and title "Start". The markers come out in text order and do not overlap.
std::vector<BookMarker> findBookMarkers(const QString& text) {
  std::vector<BookMarker> markers;
  const QChar* data = text.constData();
  const qsizetype size = text.size();
  auto skipSpace = [&](qsizetype at) {
    while (at < size && isEcmaScriptSpace(data[at].unicode())) ++at;
    return at;
  };
  // A title scan that found no closing "=====" from `failedFrom` up to `failedTo` (a line
  // terminator or the end): a later start whose title begins inside that range fails the same way.
  qsizetype failedFrom = -1;
  qsizetype failedTo = -1;

  qsizetype at = 0;
  for (;;) {
    at = text.indexOf(QLatin1String("====="), at);
    if (at < 0) break;
    const qsizetype start = at;
    // Moving on by one character finds a marker inside a longer run: in "======第1集" the try at 0
    // meets the sixth equals sign where 第 should be, and the try at 1 gets past it.
    ++at;  // the next try, unless this one matches
    qsizetype p = skipSpace(start + 5);
    if (p >= size || data[p] != u'第') continue;
    p = skipSpace(p + 1);
    const qsizetype digits = p;
    while (p < size && data[p] >= u'0' && data[p] <= u'9') ++p;
    if (p == digits) continue;
    const QString number = text.mid(digits, p - digits);
    p = skipSpace(p);
    if (p >= size || (data[p] != u'话' && data[p] != u'集')) continue;
    p = skipSpace(p + 1);
    if (p < size && (data[p] == u':' || data[p] == u'：')) p = skipSpace(p + 1);
    const qsizetype titleStart = p;
    // Without this shortcut, a line with many openings and no closing would be scanned to its end
    // again for each of them.
    if (failedFrom >= 0 && titleStart >= failedFrom && titleStart <= failedTo) continue;

    // The shortest title on this line after which white space and "=====" follow.
    std::optional<std::pair<qsizetype, qsizetype>> close;  // (title end, closing start)
    qsizetype q = titleStart;
    for (;;) {
      if (q >= size) break;
      const char16_t c = data[q].unicode();
      if (isEcmaScriptSpace(c)) {
        const qsizetype runEnd = skipSpace(q);
        // The run of white space may contain line breaks, so the closing signs can stand on the
        // following line: a title "A", a line break and "=====" still close. The title ends where
        // the run begins.
        if (fiveEqualsAt(data, size, runEnd)) {
          close = std::make_pair(q, runEnd);
          break;
        }
        // The title may not pass a line terminator inside the run.
        qsizetype terminator = -1;
        for (qsizetype i = q; i < runEnd; ++i) {
          if (isLineTerminator(data[i].unicode())) {
            terminator = i;
            break;
          }
        }
        // Ends the search at the line break, and that position becomes the end of the failed range
        // noted below.
        if (terminator >= 0) {
          q = terminator;
          break;
        }
        // White space inside the title, as in "Part one"; the scan goes on after it.
        q = runEnd;
        continue;
      }
      if (fiveEqualsAt(data, size, q)) {
        close = std::make_pair(q, q);
        break;
      }
      ++q;
    }
    if (!close) {
      failedFrom = titleStart;
      failedTo = q;
      continue;
    }
    BookMarker marker;
    marker.start = start;
    marker.end = close->second + 5;
    marker.number = number;
    marker.title = trimmedMid(text, titleStart, close->first);
    markers.push_back(std::move(marker));
    // The search resumes behind the closing signs, so they cannot also serve as the opening of the
    // next marker.
    at = markers.back().end;
  }
  return markers;
}

}  // namespace tovaro

Json tovaroParseBook(const QString& input, qint64 currentEpisode, bool allowEmpty) {
  // The markers' offsets refer to this trimmed text, so the pieces below must be cut from it and
  // not from the input.
  const QString text = trimWhiteSpace(input);
  if (text.isEmpty() || text.contains(QChar(u'\0'))) refuse(tovaro::kInvalidScriptText);

  Json records = Json::array();
  const std::vector<tovaro::BookMarker> markers = tovaro::findBookMarkers(text);
  // Numbers are checked as read; a number outside every range is kept as 0 so it is refused.
  std::vector<qint64> numbers;
  std::vector<QString> titles;
  std::vector<QString> scripts;
  // Without markers the whole text is the script of the current episode. Its record gets no title
  // further down, so applying it keeps the title the episode already has.
  if (markers.empty()) {
    numbers.push_back(currentEpisode);
    titles.push_back(QString());
    scripts.push_back(text);
  }
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const tovaro::BookMarker& marker = markers[i];
    const qint64 number = decimal(marker.number).value_or(0);
    // A script runs from the end of its marker to the start of the next one, or to the end of the
    // text. What stands before the first marker belongs to no episode and is left out.
    const qsizetype scriptEnd = i + 1 < markers.size() ? markers[i + 1].start : text.size();
    numbers.push_back(number);
    // An empty title is filled from the parsed number, so a marker with "003" and no title becomes
    // "第3集".
    titles.push_back(marker.title.isEmpty() ? QStringLiteral("第%1集").arg(number) : marker.title);
    scripts.push_back(trimmedMid(text, marker.end, scriptEnd));
  }

  QSet<qint64> seen;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const qint64 number = numbers[i];
    // One bad episode refuses the whole text. A repeated number counts as bad, because two records
    // would otherwise compete for one row.
    if (number < 1 || number > tovaro::kMaxEpisodeNumber || seen.contains(number) ||
        titles[i].size() > tovaro::kTitleLimit || scripts[i].size() > tovaro::kScriptLimit ||
        (!allowEmpty && scripts[i].isEmpty())) {
      refuse(tovaro::kInvalidMarkers);
    }
    seen.insert(number);
    Json record = Json::object();
    record["number"] = number;
    if (!markers.empty()) record["title"] = jsonString(titles[i]);
    record["script"] = jsonText(scripts[i]);
    records.push_back(std::move(record));
  }
  return records;
}

// Checks the records first, then works on a copy: fills gaps in the numbering, lays the records
// over their rows, sorts, and finally copies the current row's mirrored keys to the top level.
// With keepAll, the records must cover the existing episodes and the current episode stays;
// without it, the last record's episode becomes current.
Json tovaroApplyBook(const Json& document, const Json& records, bool keepAll, const Clock& clock) {
  const std::vector<const Json*> list = rowsOf(records);
  if (!records.is_null() && !records.is_array()) refuse(tovaro::kInvalidEpisodes);
  // If rowsOf returned fewer rows than the array has elements, some element was not usable, and
  // the whole list is refused instead of being applied in part.
  if (records.is_array() && list.size() != records.size()) refuse(tovaro::kInvalidEpisodes);
  QSet<qint64> numbers;
  qint64 largest = 0;
  // The whole list is checked before anything is built. The later steps dereference the number
  // without testing it and rely on this loop.
  for (const Json* record : list) {
    const std::optional<qint64> number = integerValue(field(*record, "number"));
    const Json& script = field(*record, "script");
    const Json& title = field(*record, "title");
    if (!number || *number < 1 || *number > tovaro::kMaxEpisodeNumber || numbers.contains(*number) ||
        !script.is_string() || utf16Length(script) > tovaro::kScriptLimit ||
        (!title.is_null() && (!title.is_string() || utf16Length(title) > tovaro::kTitleLimit))) {
      refuse(tovaro::kInvalidEpisodes);
    }
    numbers.insert(*number);
    largest = std::max(largest, *number);
  }

  Json copy = tovaro::copy(tovaroSyncEpisodes(document));
  // The rows are edited outside "copy" and put back at the end. This lets tovaroRememberScript
  // write to "copy" while it reads from a row.
  Json rows = tovaroEpisodes(copy);
  // Null or an empty array changes no episode; the caller gets the synchronised copy.
  if (list.empty()) return copy;

  if (keepAll) {
    for (const Json& row : rows) {
      // With episodes 1, 2 and 3 stored, records for 1 and 3 are refused because 2 would be left
      // out. A stored row without a readable number is refused too.
      const std::optional<qint64> number = integerValue(field(row, "number"));
      if (!number || !numbers.contains(*number)) refuse(tovaro::kKeepAllEpisodes);
    }
  }

  // The pointer leads into "rows" and is void once that array grows, so look the row up again
  // after an insertion.
  auto rowOf = [&rows](qint64 number) -> Json* {
    for (Json& row : rows) {
      if (integerValue(field(row, "number")) == number) return &row;
    }
    return nullptr;
  };
  // Fills the numbering up to the largest record: with episode 1 stored and one record for 4,
  // blank rows 2, 3 and 4 are added. The lookup in the next loop therefore finds a row for each
  // record.
  for (qint64 n = 1; n <= largest; ++n) {
    if (rowOf(n)) continue;
    Json blank = Json::object();
    blank["number"] = n;
    blank["title"] = "";
    blank["script"] = "";
    blank["stage"] = 0;
    blank["shots"] = Json::array();
    blank["junctions"] = nullptr;
    blank["style"] = field(copy, "style");
    rows.push_back(std::move(blank));
  }

  for (const Json* record : list) {
    Json* row = rowOf(*integerValue(field(*record, "number")));
    // The old script must be remembered before the record's entries overwrite it. Keys the record
    // does not carry, such as an absent title, keep their stored values.
    if (!plainEquals(field(*row, "script"), field(*record, "script"))) tovaroRememberScript(copy, *row, clock);
    for (auto entry = record->begin(); entry != record->end(); ++entry) (*row)[entry.key()] = entry.value();
  }

  // Filled-in rows were appended at the end: 1, 3 stored and a record for 4 gives 1, 3, 2, 4
  // before sorting. A row without a readable number sorts as 0, to the front.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return integerValue(field(a, "number")).value_or(0) < integerValue(field(b, "number")).value_or(0);
  });

  Json current;
  if (keepAll) {
    const Json& stored = field(copy, "episodeNumber");
    current = stored.is_null() ? Json(1) : stored;
  } else {
    // The last record in list order, not the highest number: records for 5 and then 2 make 2 the
    // current episode.
    current = *integerValue(field(*list.back(), "number"));
  }
  const Json* currentRow = nullptr;
  for (const Json& row : rows) {
    if (plainEquals(field(row, "number"), current)) {
      currentRow = &row;
      break;
    }
  }
  Json out = copy;
  // Must run before "rows" is moved below, since currentRow points into it. If no row has the
  // current number, the mirrored keys become null.
  for (const char* key : tovaro::kMirrorKeys) out[key] = currentRow ? field(*currentRow, key) : Json(nullptr);
  out["episodes"] = std::move(rows);
  out["episodeNumber"] = current;
  return out;
}

// Writes the form findBookMarkers reads, with a blank line between episodes that the parser trims
// away again. An empty title does not come back empty: "===== 第2集： =====" closes at once, and the
// parser then fills in "第2集".
QString tovaroBookText(const Json& document) {
  const Json rows = tovaroEpisodes(tovaroSyncEpisodes(document));
  QStringList parts;
  for (const Json& row : rows) {
    parts.append(QStringLiteral("===== 第") + textOf(field(row, "number")) + QStringLiteral("集：") +
                 textOf(field(row, "title")) + QStringLiteral(" =====\n") + textOf(field(row, "script")));
  }
  return parts.join(QStringLiteral("\n\n"));
}

namespace {

// Which row of `list` the imported name meets: the first whose trimmed name is the same.
Json* matchingRow(Json& list, const QString& trimmedName) {
  // The caller passes a name that is already trimmed. The returned pointer is valid until the list
  // grows.
  for (Json& row : list) {
    const Json& name = field(row, "name");
    if (name.is_string() && trimWhiteSpace(jsonToQString(name)) == trimmedName) return &row;
  }
  return nullptr;
}

QString idWithoutDashes() { return tovaroNewId().remove(QLatin1Char('-')).toLower(); }

constexpr const char* kProfileKeys[] = {"role", "age", "aliases", "personality", "appearance", "background"};

}  // namespace

// Applies the episodes, then goes through the assets kind by kind, matching by trimmed name, and
// at last rewrites relation targets from names to ids. An import with an "importRevision" skips
// and counts the conflicts, surplus assets and unknown relation targets that an import without one
// refuses.
Json tovaroApplyImport(const Json& document, const Json& response, const Clock& clock) {
  const Json result = tovaroMap(field(response, "result"));
  const Json assets = tovaroMap(field(result, "assets"));
  constexpr const char* kKinds[] = {"role", "scene", "prop", "creature"};
  // The four lists must be there even when empty; this is checked before any merging starts.
  for (const char* kind : kKinds) {
    if (!field(assets, kind).is_array()) refuse(tovaro::kInvalidAssetResult);
  }

  // keepAll is false, so an import may cover just some of the episodes, and its last one becomes
  // current.
  Json out = tovaroApplyBook(document, tovaroRows(field(result, "episodes")), false, clock);
  // Kept aside and stored at the end: a reference into `out` would not survive its growth.
  Json details = tovaroMap(field(out, "webDetails"));
  if (!details.contains("assets") || !details["assets"].is_object()) details["assets"] = Json::object();

  const bool revisioned = !field(response, "importRevision").is_null();
  qint64 skipped = 0;
  QSet<QString> importedRoles;

  for (const char* kind : kKinds) {
    const bool scenes = QLatin1String(kind) == QLatin1String("scene");
    const char* target = scenes ? "scenes" : "characters";
    const QString assetType = QLatin1String(kind) == QLatin1String("role") ? QStringLiteral("character")
                                                                         : QString::fromLatin1(kind);
    // Roles, props and creatures share "characters". The list is read again for each kind and
    // stored back after it, so a prop is matched against roles added by this same import.
    Json list = tovaroRows(field(out, target));
    for (const Json& imported : field(assets, kind)) {
      const Json& name = field(imported, "name");
      const Json& description = field(imported, "description");
      if (!name.is_string() || !description.is_string()) refuse(tovaro::kInvalidImportedAsset);
      const QString nameText = jsonToQString(name);
      const QString trimmedName = trimWhiteSpace(nameText);
      const QString descriptionText = jsonToQString(description);
      // The name limit applies to the name as sent, outer white space included, while the
      // emptiness checks use the trimmed texts.
      if (trimmedName.isEmpty() || nameText.size() > tovaro::kAssetNameLimit ||
          trimWhiteSpace(descriptionText).isEmpty() || descriptionText.size() > tovaro::kDescriptionLimit) {
        refuse(tovaro::kInvalidImportedAsset);
      }

      Json* row = matchingRow(list, trimmedName);
      if (row && !scenes) {
        const Json& type = field(*row, "assetType");
        // A row without a type counts as a character, which agrees with new characters being
        // stored without "assetType" below. Scenes have their own list and skip this comparison.
        const QString matchType = type.is_null() ? QStringLiteral("character") : textOf(type);
        if (matchType != assetType) {
          if (!revisioned) refuse(QString::fromUtf16(tovaro::kAssetTypeConflict) + nameText);
          ++skipped;
          continue;
        }
      }
      if (!row) {
        // In a full list, a revisioned import drops new names but still updates rows that match.
        // Otherwise the list may grow here and is refused after the loop.
        if (revisioned && list.size() >= tovaro::kMaxAssets) {
          ++skipped;
          continue;
        }
        Json fresh = Json::object();
        fresh["id"] = jsonString(idWithoutDashes());
        if (!scenes && assetType != QLatin1String("character")) fresh["assetType"] = jsonString(assetType);
        list.push_back(std::move(fresh));
        // The pointer leads to the new last element and stays valid for the rest of this pass,
        // since the list grows only at this point.
        row = &list.back();
      } else if (field(*row, "id").is_null()) {
        // The row's id is otherwise a hash of its name, which the copy below may change: keep
        // the one its details and relations already know it by.
        (*row)["id"] = jsonString(tovaroAssetId(*row));
      }
      for (auto entry = imported.begin(); entry != imported.end(); ++entry) (*row)[entry.key()] = entry.value();
      // Skipped assets have left the loop by now, so a skipped role takes no part in the relations
      // below.
      if (!scenes && assetType == QLatin1String("character")) importedRoles.insert(nameText);

      // Taken after the imported entries were copied in, because they may change what the id is
      // derived from; the details must sit under the id the finished row has.
      const QString assetId = tovaroAssetId(*row);
      Json& stored = details["assets"];
      // Starts from the stored record, so its other entries survive while the description is
      // replaced and the prompt emptied. Profile entries change only when the import names them.
      Json record = tovaroMap(field(stored, assetId.toStdString()));
      record["description"] = description;
      record["prompt"] = "";
      for (const char* key : kProfileKeys) {
        if (imported.contains(key)) record[key] = imported[key];
      }
      stored[assetId.toStdString()] = std::move(record);
    }
    // Catches a list that grew too long without a revision, and also one that was already over the
    // limit before the import.
    if (list.size() > static_cast<std::size_t>(tovaro::kMaxAssets)) refuse(tovaro::kTooManyAssets);
    out[target] = std::move(list);
  }

  // Relations between the roles of this import, their targets written as the rows' ids.
  Json characters = tovaroRows(field(out, "characters"));
  // Maps a role's exact name to its index in "characters". It is built after the kinds are merged,
  // so a relation may point to a role that comes later in the import. If two rows carry the same
  // name, the later one is used.
  QHash<QString, std::size_t> byName;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const Json& name = field(characters[i], "name");
    if (name.is_string() && importedRoles.contains(jsonToQString(name))) byName.insert(jsonToQString(name), i);
  }
  for (const Json& imported : field(assets, "role")) {
    if (!imported.contains("relations")) continue;
    const QString name = jsonToQString(field(imported, "name"));
    const auto found = byName.constFind(name);
    if (found == byName.constEnd()) continue;
    const Json& relations = field(imported, "relations");
    Json kept = Json::array();
    // Starts from the full count and goes down for each relation kept, so elements that are not
    // rows count as dropped too. Of three relations with two known targets, one is dropped: this
    // refuses an import without a revision and adds 1 to "skippedOnSave" for one with it.
    qint64 dropped = relations.is_array() ? static_cast<qint64>(relations.size()) : 0;
    for (const Json* relation : rowsOf(relations)) {
      const Json& target = field(*relation, "target");
      const auto targetRow = target.is_string() ? byName.constFind(jsonToQString(target)) : byName.constEnd();
      if (targetRow == byName.constEnd()) continue;
      Json copied = *relation;
      copied["target"] = jsonString(tovaroAssetId(characters[*targetRow]));
      kept.push_back(std::move(copied));
      --dropped;
    }
    if (dropped > 0 && !revisioned) refuse(tovaro::kInvalidRelationTarget);
    skipped += dropped;
    // Replaces the relations copied in with the role, whose targets were still names. A value that
    // is not an array ends up as an empty list.
    characters[*found]["relations"] = std::move(kept);
  }
  // Without imported roles the relations loop has changed nothing, and the list in "out" stands.
  if (!byName.isEmpty()) out["characters"] = std::move(characters);

  details["importSources"] = field(response, "sections");
  Json last = Json::object();
  last["requestId"] = field(response, "requestId");
  last["model"] = field(response, "model");
  last["upstreamRequestId"] = field(response, "upstreamRequestId");
  // The revision entries are left out when the response has none, unlike the three ids above,
  // which are stored in either case.
  if (!field(response, "importRevision").is_null()) last["importRevision"] = response["importRevision"];
  if (!field(response, "appliedVersion").is_null()) last["appliedVersion"] = response["appliedVersion"];
  if (revisioned) last["skippedOnSave"] = skipped;
  details["lastImport"] = std::move(last);
  // Replaces the whole map. Scripts remembered while the episodes were applied are kept, because
  // "details" was read from "out" after that step.
  out["webDetails"] = std::move(details);
  return out;
}

}  // namespace vorlix
