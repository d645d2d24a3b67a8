/*
 * Chooses how consecutive shots of an export are joined, and formats subtitle rows as SRT text.
 * For the joins, tovaroExportJunctions pairs up the selected shots, finds the stored row of each
 * pair and asks suggestTovaroJunction for a transition, a duration and a reason; the caller's
 * overrides then replace the transition or the duration separately. The suggestion is an ordered
 * list of rules over states, scene ids and word lists, so moving a rule changes results. The SRT
 * part shares only the small value helpers with the rest.
 */
#include "app/features/studio/shared/tovaro/tovaro_transitions.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <vector>

#include "app/core/errors.h"
#include "app/core/text/white_space.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"

namespace vorlix {

using tovaro::field;
using tovaro::integerValue;
using tovaro::plainEquals;
using tovaro::rowsOf;

namespace {

// The word lists keep their JavaScript meaning: case-insensitive, "\b" on ASCII word
// characters (no Unicode properties), "." as "any character but a line terminator".
QRegularExpression wordList(const char* pattern) {
  QRegularExpression re(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption);
  Q_ASSERT(re.isValid());
  return re;
}

const QRegularExpression& timeJumpWords() {
  static const QRegularExpression re = wordList(
      "(?:次日|翌日|第二天|数[日年月小时]+后|多年后|数小时后|一周后|几天后|时间跳转|闪回|回忆开始|"
      "the next (?:day|morning)|\\b(?:hours|days|years) later\\b|\\bflashback\\b)");
  return re;
}

const QRegularExpression& dialogueWords() {
  static const QRegularExpression re =
      wordList("(?:对白|台词|对话|交谈|\\bdialogue\\b|\\bconversation\\b|\\bspeaks?\\b)");
  return re;
}

const QRegularExpression& noDialogueWords() {
  static const QRegularExpression re =
      wordList("(?:无|没有|不含|不生成)(?:任何)?(?:对白|台词|对话)|\\bno (?:dialogue|speech)\\b");
  return re;
}

// The optional single character lets "timelapse", "time-lapse" and "time lapse" all match, while a
// line terminator between the words does not.
const QRegularExpression& montageWords() {
  static const QRegularExpression re = wordList(
      "(?:蒙太奇|梦境|时光流逝|\\bmontage\\b|\\bdream sequence\\b|"
      "\\btime[^\\n\\r\\x{2028}\\x{2029}]?lapse\\b)");
  return re;
}

const QRegularExpression& spaceRuns() {
  static const QRegularExpression re(QString(ecmaScriptSpace) + QLatin1Char('+'));
  return re;
}

// A value as text: a string as it is, nothing for null, other values as their JSON text.
QString textOf(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  if (value.is_null()) return QString();
  return encodeJson(value);
}

// Makes states comparable regardless of case and spacing: "Door Open" and "door  open" both become
// "dooropen". A null state gives an empty key.
QString stateKey(const Json& state) { return textOf(state).toLower().remove(spaceRuns()); }

bool isTransition(const Json& value) {
  return value == "hard_cut" || value == "crossfade" || value == "fade_black";
}

// The duration is passed as JSON so that a stored number keeps its own numeric form.
Json suggestion(const char* transition, Json duration, const char* reason) {
  Json out = Json::object();
  out["transition"] = transition;
  out["durationSec"] = std::move(duration);
  out["reason"] = reason;
  return out;
}

}  // namespace

// The first rule that applies wins: matching states, time jump, dialogue, scene change, montage,
// stored transition, then a plain hard cut. For example, equal end and start states give
// "hard_cut" even when the prompt of `b` says "the next day".
Json suggestTovaroJunction(const Json& a, const Json& b, const Json& stored) {
  QStringList bParts;
  for (const char* key : {"name", "startState", "prompt"}) {
    const Json& value = field(b, key);
    if (value.is_string()) bParts.append(jsonToQString(value));
  }
  // Joining with a line break keeps a phrase from forming across two fields: "the next" ending one
  // and "day" starting another is no time jump.
  const QString bText = bParts.join(QLatin1Char('\n'));
  QStringList pairParts;
  if (field(a, "prompt").is_string()) pairParts.append(jsonToQString(field(a, "prompt")));
  pairParts.append(bText);
  const QString pairText = pairParts.join(QLatin1Char('\n'));

  const QString endState = stateKey(field(a, "endState"));
  // Two absent states have equal keys too, so the empty key is ruled out first.
  const bool statesMatch = !endState.isEmpty() && endState == stateKey(field(b, "startState"));

  const Json& sceneA = field(a, "sceneId");
  const Json& sceneB = field(b, "sceneId");
  auto missing = [](const Json& scene) { return scene.is_null() || scene == ""; };
  // A scene id that is null or empty on either side counts as unknown, not as a change.
  const bool sceneChange = !missing(sceneA) && !missing(sceneB) && !plainEquals(sceneA, sceneB);

  const Json& storedDuration = field(stored, "durationSec");
  // A stored duration is used only when it is finite and within the limits, both ends included.
  // Outside them the default applies; the value is not clamped.
  Json duration = tovaro::kJunctionDefaultSec;
  if (storedDuration.is_number()) {
    const double seconds = storedDuration.get<double>();
    if (std::isfinite(seconds) && seconds >= tovaro::kJunctionMinSec && seconds <= tovaro::kJunctionMaxSec) {
      duration = storedDuration;
    }
  }

  if (statesMatch) return suggestion("hard_cut", duration, "matched_state");
  if (bText.contains(timeJumpWords())) return suggestion("fade_black", duration, "time_jump");
  // Phrases such as "no dialogue" are cut out first, because they contain the very word the
  // dialogue test looks for. Unlike the time jump and montage rules, this one also reads the
  // prompt of `a`.
  if (QString(pairText).remove(noDialogueWords()).contains(dialogueWords())) {
    return suggestion("hard_cut", duration, "dialogue");
  }
  if (sceneChange) return suggestion("fade_black", duration, "scene_change");
  if (bText.contains(montageWords())) return suggestion("crossfade", duration, "montage");
  const Json& storedTransition = field(stored, "transition");
  // A stored "hard_cut" needs no case here, since the fallback below gives the same transition
  // with the reason "continuous".
  if (storedTransition == "crossfade" || storedTransition == "fade_black") {
    Json out = suggestion("", duration, "script");
    out["transition"] = storedTransition;
    return out;
  }
  return suggestion("hard_cut", duration, "continuous");
}

// Pairs follow the order of `shots`, not the ids, and unselected shots are dropped before pairing:
// with shots 1, 2, 3 and only 1 and 3 selected, the single junction is 1 to 3. Fewer than two kept
// shots give an empty array.
Json tovaroExportJunctions(const Json& shots, const QSet<qint64>& selected, const Json& overrides,
                           const Json& junctions, const QHash<qint64, Json>& generatedFrom) {
  std::vector<std::pair<qint64, const Json*>> kept;
  for (const Json* shot : rowsOf(shots)) {
    const std::optional<qint64> id = integerValue(field(*shot, "id"));
    if (id && selected.contains(*id)) kept.emplace_back(*id, shot);
  }
  const std::vector<const Json*> rows = rowsOf(junctions);
  Json out = Json::array();
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    const auto& [fromId, first] = kept[i];
    const auto& [toId, second] = kept[i + 1];
    Json stored;
    // The first row for this pair wins over later duplicates; without one, `stored` stays null.
    for (const Json* row : rows) {
      if (plainEquals(field(*row, "fromShotId"), Json(fromId)) &&
          plainEquals(field(*row, "toShotId"), Json(toId))) {
        stored = *row;
        break;
      }
    }
    const auto firstFrom = generatedFrom.constFind(fromId);
    const auto secondFrom = generatedFrom.constFind(toId);
    // An entry in `generatedFrom` stands in for the shot's current row when judging the join,
    // while the ids still come from the current rows.
    const Json suggested = suggestTovaroJunction(firstFrom != generatedFrom.constEnd() ? *firstFrom : *first,
                                                 secondFrom != generatedFrom.constEnd() ? *secondFrom : *second,
                                                 stored);
    // Overrides are keyed by both ids in playing order, such as "3:7", so "7:3" is a different
    // junction.
    const std::string key = std::to_string(fromId) + ':' + std::to_string(toId);
    const Json& override = field(overrides, key);
    const Json& transition = field(override, "transition");
    const Json& duration = field(override, "durationSec");
    Json junction = Json::object();
    junction["fromShotId"] = fromId;
    junction["toShotId"] = toId;
    // An override may set just one of the two fields. An unknown transition name falls back to the
    // suggestion, as does a null duration.
    junction["transition"] = isTransition(transition) ? transition : suggested["transition"];
    junction["durationSec"] = duration.is_null() ? suggested["durationSec"] : duration;
    out.push_back(std::move(junction));
  }
  return out;
}

namespace {

// Turns seconds into HH:MM:SS,mmm: 3661.5 becomes 3661500 ms and then "01:01:01,500". Negative
// times become zero, and hours above 99 simply take more digits.
QString srtTime(const Json& value, const char* key) {
  if (!value.is_number()) tovaro::typeError(key, "a number");
  const double milliseconds = std::round(value.get<double>() * 1000.0);  // halves away from zero
  // Checked before the cast, because converting a double that does not fit into long long is
  // undefined behaviour.
  if (!std::isfinite(milliseconds) || std::abs(milliseconds) > 9.0e18) tovaro::typeError(key, "a time");
  const auto total = static_cast<long long>(std::max(0.0, milliseconds));
  const long long hours = total / 3600000;
  const long long minutes = total / 60000 % 60;
  const long long seconds = total / 1000 % 60;
  const long long millis = total % 1000;
  return QStringLiteral("%1:%2:%3,%4")
      .arg(hours, 2, 10, QLatin1Char('0'))
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'))
      .arg(millis, 3, 10, QLatin1Char('0'));
}

}  // namespace

QString tovaroSrt(const Json& rows) {
  QStringList cues;
  int n = 0;
  for (const Json* row : rowsOf(rows)) {
    ++n;
    // Each cue ends with its own line break and the join adds another, which gives the blank line
    // that separates SRT cues. Numbering starts at 1 and follows row order.
    cues.append(QString::number(n) + QLatin1Char('\n') + srtTime(field(*row, "start"), "start") +
                QStringLiteral(" --> ") + srtTime(field(*row, "end"), "end") + QLatin1Char('\n') +
                textOf(field(*row, "text")) + QLatin1Char('\n'));
  }
  return cues.join(QLatin1Char('\n'));
}

}  // namespace vorlix
