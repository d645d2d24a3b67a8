#pragma once
// What the media cache reads from outside: its metadata files on disk and the headers of a
// (range) response. Kept apart from the cache so each reader can be exercised on its own.

#include <QByteArray>
#include <QString>

#include <optional>

#include "app/core/net/http_transport.h"

namespace vorlix::media_cache_format {

// "<sha256>.media.json": {"validator": text or null, "total": integer or null}.
struct Metadata {
  std::optional<QString> validator;
  std::optional<qint64> total;
};

// Malformed metadata (not JSON, not an object, a field of the wrong type) is empty metadata.
Metadata parseMetadata(const QByteArray& bytes);

// "bytes <start>-<end>/<size>", each a decimal number that fits in 64 bits.
struct ContentRange {
  qint64 start = 0;
  qint64 end = 0;
  qint64 size = 0;
};
std::optional<ContentRange> parseContentRange(const QString& value);

// What validates a resumed download: the strong entity tag, else a "last-modified" date, else
// none. `repeated` when a field came more than once (the bytes cannot be trusted then).
struct Validators {
  bool repeated = false;
  std::optional<QString> validator;
};
Validators validatorsOf(const HttpHeaders& headers);

}  // namespace vorlix::media_cache_format
