#pragma once

#include <QList>
#include <QString>

namespace vorlix {

struct WebVttCue {
  qint64 startMs = 0;
  qint64 endMs = 0;
  QString text;  // the cue's lines joined with "\n"
};

// Captions from a WebVTT file (Qt Multimedia of this Qt reads no external ones): the "WEBVTT"
// header, cues timed "hh:mm:ss.mmm --> hh:mm:ss.mmm" or "mm:ss.mmm", cue settings ignored,
// NOTE, STYLE and REGION blocks skipped, CRLF accepted; a malformed cue is skipped.
class WebVttParser {
 public:
  // No cues when the header is missing.
  static QList<WebVttCue> parse(const QString& text);
  // A timestamp in milliseconds, or -1.
  static qint64 parseTimestamp(QStringView text);
  // The text of the cues covering `positionMs` (start inclusive, end exclusive), joined by "\n".
  static QString textAt(const QList<WebVttCue>& cues, qint64 positionMs);
};

}  // namespace vorlix
