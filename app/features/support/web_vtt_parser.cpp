/*
 * Turns WebVTT caption text into a list of timed cues and looks up the caption for a playback
 * position. Parsing checks the header, cuts the text into blocks at blank lines, then reads each
 * later block as one cue, dropping those whose times don't parse. The lookup scans the resulting
 * list afresh on each call, so no state is kept between calls and cues may overlap.
 */
#include "app/features/support/web_vtt_parser.h"

#include <QRegularExpression>
#include <QStringList>

namespace vorlix {
namespace {

// Accepts ASCII digits only, so a sign that toLongLong would take, as in "+5", is refused; empty
// input is false.
bool allDigits(QStringView s) {
  if (s.isEmpty()) return false;
  for (QChar c : s) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

// The blocks of the file: runs of non-empty lines.
QList<QStringList> blocks(const QString& text) {
  QString normalized = text;
  // CRLF must go first: replacing "\r" alone would turn each CRLF into two newlines, and the blank
  // line between would split every block.
  normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QList<QStringList> out;
  QStringList current;
  for (const QString& line : normalized.split(QLatin1Char('\n'))) {
    if (line.trimmed().isEmpty()) {
      if (!current.isEmpty()) out.append(current);
      current.clear();
    } else {
      current.append(line);
    }
  }
  // Keeps the last block when the text doesn't end with a blank line.
  if (!current.isEmpty()) out.append(current);
  return out;
}

}  // namespace

qint64 WebVttParser::parseTimestamp(QStringView text) {
  const QList<QStringView> parts = text.split(QLatin1Char(':'));
  if (parts.size() < 2 || parts.size() > 3) return -1;
  const QStringView last = parts.last();
  const qsizetype dot = last.indexOf(QLatin1Char('.'));
  // The last part must be exactly "ss.mmm": two characters, a dot, three characters.
  if (dot != 2 || last.size() != 6) return -1;
  const QStringView seconds = last.left(2);
  const QStringView millis = last.mid(3);
  if (!allDigits(seconds) || !allDigits(millis)) return -1;
  qint64 hours = 0;
  const QStringView minutesText = parts[parts.size() - 2];
  if (minutesText.size() != 2 || !allDigits(minutesText)) return -1;
  if (parts.size() == 3) {
    if (parts[0].size() < 2 || !allDigits(parts[0])) return -1;
    hours = parts[0].toLongLong();
  }
  const qint64 minutes = minutesText.toLongLong();
  const qint64 secs = seconds.toLongLong();
  if (minutes > 59 || secs > 59) return -1;
  // "01:02:03.004" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
  return ((hours * 60 + minutes) * 60 + secs) * 1000 + millis.toLongLong();
}

QList<WebVttCue> WebVttParser::parse(const QString& text) {
  QList<WebVttCue> cues;
  QString body = text;
  if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);
  if (!body.startsWith(QStringLiteral("WEBVTT"))) return cues;
  if (body.size() > 6 && body[6] != QLatin1Char(' ') && body[6] != QLatin1Char('\t') && body[6] != QLatin1Char('\n') &&
      body[6] != QLatin1Char('\r')) {
    return cues;
  }
  const QList<QStringList> all = blocks(body);
  // Block 0 holds the header line and whatever directly follows it, so cues start at 1.
  for (qsizetype b = 1; b < all.size(); ++b) {
    const QStringList& lines = all[b];
    const QString& first = lines.first();
    if (first.startsWith(QStringLiteral("NOTE")) || first.startsWith(QStringLiteral("STYLE")) ||
        first.startsWith(QStringLiteral("REGION"))) {
      continue;
    }
    // An optional identifier line, then the timing line.
    qsizetype timing = first.contains(QStringLiteral("-->")) ? 0 : 1;
    if (timing >= lines.size() || !lines[timing].contains(QStringLiteral("-->"))) continue;
    const QString& line = lines[timing];
    const qsizetype arrow = line.indexOf(QStringLiteral("-->"));
    const QString start = line.left(arrow).trimmed();
    QString rest = line.mid(arrow + 3).trimmed();
    const qsizetype space = rest.indexOf(QRegularExpression(QStringLiteral("[ \\t]")));
    const QString end = space < 0 ? rest : rest.left(space);
    WebVttCue cue;
    cue.startMs = parseTimestamp(start);
    cue.endMs = parseTimestamp(end);
    // A cue with equal times stays in the list, but textAt never matches it.
    if (cue.startMs < 0 || cue.endMs < 0 || cue.endMs < cue.startMs) continue;
    cue.text = lines.mid(timing + 1).join(QLatin1Char('\n'));
    cues.append(cue);
  }
  return cues;
}

QString WebVttParser::textAt(const QList<WebVttCue>& cues, qint64 positionMs) {
  QStringList texts;
  for (const WebVttCue& cue : cues) {
    // With cues 1000-2000 and 2000-3000, position 2000 yields only the second.
    if (positionMs >= cue.startMs && positionMs < cue.endMs && !cue.text.isEmpty()) texts.append(cue.text);
  }
  return texts.join(QLatin1Char('\n'));
}

}  // namespace vorlix
