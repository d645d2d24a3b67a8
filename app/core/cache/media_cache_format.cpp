#include "app/core/cache/media_cache_format.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include "app/core/json/json.h"

namespace vorlix::media_cache_format {
namespace {

const QString kEtag = QStringLiteral("etag");
const QString kLastModified = QStringLiteral("last-modified");
const QString kContentRange = QStringLiteral("content-range");

// The network stack joins repeated header fields with ", ". An entity tag or a content range
// never holds a comma outside quotes, so one there means the field came more than once.
bool hasTopLevelComma(const QString& value) {
  bool quoted = false;
  for (QChar c : value) {
    if (c == QLatin1Char('"')) {
      quoted = !quoted;
    } else if (c == QLatin1Char(',') && !quoted) {
      return true;
    }
  }
  return false;
}

// IMF-fixdate, the obsolete RFC 850 form and asctime, as HTTP allows.
bool isHttpDate(const QString& value) {
  const QString text = value.simplified();
  if (text.isEmpty()) return false;
  static const char* const formats[] = {"ddd, dd MMM yyyy HH:mm:ss 'GMT'",
                                        "dddd, dd-MMM-yy HH:mm:ss 'GMT'",
                                        "ddd MMM d HH:mm:ss yyyy"};
  const QLocale c = QLocale::c();
  for (const char* format : formats) {
    if (c.toDateTime(text, QString::fromLatin1(format)).isValid()) return true;
  }
  return false;
}

// A date itself holds a comma, so a joined "last-modified" is told by splitting it into dates.
bool isRepeatedHttpDate(const QString& value) {
  for (qsizetype at = value.indexOf(QLatin1Char(',')); at >= 0;
       at = value.indexOf(QLatin1Char(','), at + 1)) {
    const QString rest = value.mid(at + 1);
    if (isHttpDate(value.left(at)) && (isHttpDate(rest) || isRepeatedHttpDate(rest))) return true;
  }
  return false;
}

}  // namespace

Metadata parseMetadata(const QByteArray& bytes) {
  const std::optional<Json> parsed = tryParseJson(bytes);
  if (!parsed || !parsed->is_object()) return {};
  Metadata metadata;
  if (auto it = parsed->find("total"); it != parsed->end() && !it->is_null()) {
    if (!it->is_number_integer()) return {};
    metadata.total = it->get<qint64>();
  }
  if (auto it = parsed->find("validator"); it != parsed->end() && !it->is_null()) {
    if (!it->is_string()) return {};
    metadata.validator = jsonToQString(*it);
  }
  return metadata;
}

// The strong entity tag, else a "last-modified" date, else none. A weak tag never validates a
// range: the bytes behind it may differ.
Validators validatorsOf(const HttpHeaders& headers) {
  Validators result;
  const QString etag = headers.value(kEtag).trimmed();
  const QString lastModified = headers.value(kLastModified).trimmed();
  const QString contentRange = headers.value(kContentRange);
  if (hasTopLevelComma(etag) || hasTopLevelComma(contentRange) || isRepeatedHttpDate(lastModified)) {
    result.repeated = true;
    return result;
  }
  if (!etag.isEmpty() && !etag.startsWith(QLatin1String("W/"))) {
    result.validator = etag;
  } else if (isHttpDate(lastModified)) {
    result.validator = lastModified;
  }
  return result;
}

std::optional<ContentRange> parseContentRange(const QString& value) {
  static const QRegularExpression pattern(QStringLiteral("^bytes ([0-9]+)-([0-9]+)/([0-9]+)$"));
  const QRegularExpressionMatch match = pattern.match(value);
  if (!match.hasMatch()) return std::nullopt;
  bool okStart = false;
  bool okEnd = false;
  bool okSize = false;
  ContentRange range{match.captured(1).toLongLong(&okStart), match.captured(2).toLongLong(&okEnd),
                     match.captured(3).toLongLong(&okSize)};
  if (!okStart || !okEnd || !okSize) return std::nullopt;
  return range;
}

}  // namespace vorlix::media_cache_format
