#include "app/features/studio/shared/tovaro/tovaro_book.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_authoring.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"

namespace vorlix {

using tovaro::field;
using tovaro::integerValue;
using tovaro::plainEquals;

namespace {

[[noreturn]] void fail(const char* message) { throw FormatException(QString::fromUtf8(message)); }

const QRegularExpression& markerPattern() {
  // "=====", "第", digits, "集" or "话", an optional colon, the title, "=====".
  static const QRegularExpression pattern(
      QStringLiteral("^\\s*=====\\s*第\\s*(\\d+)\\s*[集话]\\s*[:：]?\\s*(.*?)\\s*=====\\s*$"));
  return pattern;
}

// A script as it stands between two markers: without the blank lines around it.
QString scriptBody(const QStringList& lines) {
  qsizetype first = 0;
  qsizetype last = lines.size();
  while (first < last && lines[first].trimmed().isEmpty()) ++first;
  while (last > first && lines[last - 1].trimmed().isEmpty()) --last;
  QStringList kept = lines.mid(first, last - first);
  if (!kept.isEmpty()) {
    QString& tail = kept.last();
    while (!tail.isEmpty() && tail.back().isSpace()) tail.chop(1);
  }
  return kept.join(u'\n');
}

QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

}  // namespace

QString tovaroBookText(const Json& document) {
  QStringList parts;
  for (const Json& episode : tovaroEpisodes(tovaroSyncEpisodes(document))) {
    const qint64 number = integerValue(field(episode, "number")).value_or(1);
    parts << QStringLiteral("===== 第") + QString::number(number) + QStringLiteral("集：") +
                 textOf(field(episode, "title")) + QStringLiteral(" =====\n") + textOf(field(episode, "script"));
  }
  return parts.join(QStringLiteral("\n\n"));
}

Json tovaroParseBook(const QString& text, qint64 currentEpisode, bool allowEmpty) {
  if (text.trimmed().isEmpty() || text.contains(QChar(u'\0'))) fail(tovaro::kBookInvalidText);
  QString normalised = text;
  normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normalised.replace(u'\r', u'\n');
  const QStringList lines = normalised.split(u'\n');

  struct Part {
    QString number;  // digits as written
    QString title;
    QStringList lines;
  };
  QStringList preamble;
  std::vector<Part> parts;
  for (const QString& line : lines) {
    const QRegularExpressionMatch match = markerPattern().match(line);
    if (match.hasMatch()) {
      parts.push_back({match.captured(1), match.captured(2).trimmed(), {}});
    } else if (parts.empty()) {
      preamble << line;
    } else {
      parts.back().lines << line;
    }
  }

  Json out = Json::array();
  const auto check = [&](qint64 number, const QString& title, const QString& script) {
    if (number < 1 || number > tovaro::kMaxEpisodeNumber || title.size() > tovaro::kTitleLimit ||
        script.size() > tovaro::kScriptLimit || (!allowEmpty && script.trimmed().isEmpty())) {
      fail(tovaro::kBookInvalidMarkers);
    }
  };
  if (parts.empty()) {
    const QString script = scriptBody(preamble);
    check(currentEpisode, QString(), script);
    Json row = Json::object();
    row["number"] = currentEpisode;
    row["script"] = jsonString(script);
    out.push_back(std::move(row));
    return out;
  }
  // Text above the first marker belongs to no episode; taking it silently would lose it.
  if (!scriptBody(preamble).isEmpty()) fail(tovaro::kBookInvalidMarkers);
  QSet<qint64> seen;
  for (const Part& part : parts) {
    bool ok = false;
    const qint64 number = part.number.size() > 4 ? 0 : part.number.toLongLong(&ok);
    if (!ok || seen.contains(number)) fail(tovaro::kBookInvalidMarkers);
    seen.insert(number);
    const QString title = part.title.isEmpty() ? QStringLiteral("第") + QString::number(number) + QStringLiteral("集")
                                               : part.title;
    const QString script = scriptBody(part.lines);
    check(number, title, script);
    Json row = Json::object();
    row["number"] = number;
    row["title"] = jsonString(title);
    row["script"] = jsonString(script);
    out.push_back(std::move(row));
  }
  return out;
}

Json tovaroApplyBook(const Json& document, const Json& episodes, bool keepAll, const Clock& clock) {
  QSet<qint64> given;
  qint64 highest = 0;
  std::vector<const Json*> inputs;
  if (!episodes.is_array()) fail(tovaro::kBookInvalidEpisode);
  for (const Json& episode : episodes) {
    if (!episode.is_object()) fail(tovaro::kBookInvalidEpisode);
    const Json& numberValue = field(episode, "number");
    const std::optional<qint64> number = numberValue.is_number_integer() ? integerValue(numberValue) : std::nullopt;
    const Json& script = field(episode, "script");
    const Json& title = field(episode, "title");
    const bool titleOk = !episode.contains("title") || (title.is_string() && textOf(title).size() <= tovaro::kTitleLimit);
    if (!number || *number < 1 || *number > tovaro::kMaxEpisodeNumber || given.contains(*number) ||
        !script.is_string() || textOf(script).size() > tovaro::kScriptLimit || !titleOk) {
      fail(tovaro::kBookInvalidEpisode);
    }
    given.insert(*number);
    highest = std::max(highest, *number);
    inputs.push_back(&episode);
  }
  Json work = tovaro::copy(tovaroSyncEpisodes(document));
  if (inputs.empty()) return work;
  Json rows = tovaroEpisodes(work);
  if (keepAll) {
    for (const Json& row : rows) {
      const std::optional<qint64> number = integerValue(field(row, "number"));
      if (!number || !given.contains(*number)) fail(tovaro::kBookKeepAll);
    }
  }
  const Json& workStyle = field(work, "style");
  const Json style = workStyle.is_null() ? Json(tovaro::kDefaultStyle) : workStyle;
  const auto rowOf = [&](qint64 number) -> Json* {
    for (Json& row : rows) {
      if (plainEquals(field(row, "number"), Json(number))) return &row;
    }
    return nullptr;
  };
  for (qint64 number = 1; number <= highest; ++number) {
    if (rowOf(number)) continue;
    Json row = Json::object();
    row["number"] = number;
    row["title"] = "";
    row["script"] = "";
    row["stage"] = 0;
    row["shots"] = Json::array();
    row["junctions"] = nullptr;
    row["style"] = style;
    rows.push_back(std::move(row));
  }
  for (const Json* input : inputs) {
    Json* row = rowOf(*integerValue(field(*input, "number")));
    if (field(*row, "script") != field(*input, "script")) tovaroRememberScript(work, *row, clock);
    for (auto it = input->begin(); it != input->end(); ++it) (*row)[it.key()] = it.value();
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return integerValue(field(a, "number")).value_or(0) < integerValue(field(b, "number")).value_or(0);
  });
  const qint64 current =
      keepAll ? tovaro::currentEpisode(work) : *integerValue(field(*inputs.back(), "number"));
  const Json* chosen = nullptr;
  for (const Json& row : rows) {
    if (plainEquals(field(row, "number"), Json(current))) chosen = &row;
  }
  // keepAll keeps the current episode, which every document has a row for.
  const Json row = chosen ? *chosen : rows.front();
  work["episodes"] = std::move(rows);
  work["episodeNumber"] = field(row, "number");
  for (const char* key : tovaro::kMirrorKeys) work[key] = field(row, key);
  if (field(row, "style").is_null()) work["style"] = style;
  return work;
}

}  // namespace vorlix
