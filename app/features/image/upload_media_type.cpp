/*
 * Checks uploads in two independent ways: by the declared MIME text and by the leading bytes of
 * the data. The text is split at its first ";" into type/subtype and parameters, each part is
 * validated, and a normalised header value is put together; a part that does not parse throws. The
 * byte check only compares signatures and decodes nothing.
 */
#include "app/features/image/upload_media_type.h"

#include <QRegularExpression>

#include "app/core/errors.h"

namespace vorlix {
namespace {

// Refuses control characters, the space, everything beyond ASCII and the listed separators.
bool isTokenChar(QChar c) {
  if (c.unicode() > 0x7E || c.unicode() <= 0x20) return false;
  static const QString separators = QStringLiteral("()<>@,;:\\\"/[]?={}");
  return !separators.contains(c);
}

bool isToken(QStringView text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

}  // namespace

// " Image/PNG ; q=1" becomes "image/png; q=1": type and subtype are lower-cased, while parameter
// names and values keep their case.
QByteArray uploadContentType(const QString& mimeType) {
  // type "/" subtype, then parameters "; name=value" (a token or a quoted text).
  const QString text = mimeType.trimmed();
  const qsizetype semicolon = text.indexOf(QLatin1Char(';'));
  const QString essence = (semicolon < 0 ? text : text.left(semicolon)).trimmed();
  const qsizetype slash = essence.indexOf(QLatin1Char('/'));
  const auto invalid = [&mimeType] {
    return FormatException(QStringLiteral("Invalid media type \"%1\"").arg(mimeType));
  };
  if (slash < 0) throw invalid();
  const QString type = essence.left(slash).trimmed();
  const QString subtype = essence.mid(slash + 1).trimmed();
  if (!isToken(type) || !isToken(subtype)) throw invalid();
  QString result = type.toLower() + QLatin1Char('/') + subtype.toLower();
  if (semicolon >= 0) {
    static const QRegularExpression parameter(QStringLiteral(
        R"(\G\s*;\s*([!#$%&'*+.^_`|~0-9A-Za-z-]+)=([!#$%&'*+.^_`|~0-9A-Za-z-]+|"(?:[^"\\]|\\.)*")\s*)"));
    qsizetype at = semicolon;
    while (at < text.size()) {
      // Each match must start exactly at `at`, so stray text between parameters fails instead of
      // being skipped. A bare ";" at the end fails too.
      const QRegularExpressionMatch match = parameter.match(text, at, QRegularExpression::NormalMatch,
                                                            QRegularExpression::AnchorAtOffsetMatchOption);
      if (!match.hasMatch() || match.capturedLength() == 0) throw invalid();
      result += QStringLiteral("; ") + match.captured(1) + QLatin1Char('=') + match.captured(2);
      at = match.capturedEnd();
    }
  }
  return result.toLatin1();
}

bool looksLikeImage(const QByteArray& bytes) {
  if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return true;
  if (bytes.startsWith("\xff\xd8\xff")) return true;
  if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return true;
  // Bytes 4 to 7 hold the RIFF size, so the format name is compared from byte 8.
  if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return true;
  // Two letters are a weak signature, so a minimum length is asked for as well.
  if (bytes.startsWith("BM") && bytes.size() >= 26) return true;
  // The brand after "ftyp" decides, since other media such as MP4 start with the same box.
  if (bytes.size() >= 12 && bytes.mid(4, 4) == "ftyp") {
    static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"};
    const QByteArray brand = bytes.mid(8, 4);
    for (const char* b : brands) {
      if (brand == b) return true;
    }
  }
  return false;
}

}  // namespace vorlix
