// The media cache's metadata file and the headers of a resumed download: content range,
// entity tag and last-modified (joined repeats included).

#include "app/core/cache/media_cache_format.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlix;
  const QByteArray input = fuzz::bytes(data, size);
  (void)media_cache_format::parseMetadata(input);
  const QList<QByteArray> fields = fuzz::parts(input, 3);
  (void)media_cache_format::parseContentRange(QString::fromUtf8(fields[0]));
  const HttpHeaders headers{{QStringLiteral("content-range"), QString::fromUtf8(fields[0])},
                            {QStringLiteral("etag"), QString::fromUtf8(fields[1])},
                            {QStringLiteral("last-modified"), QString::fromUtf8(fields[2])}};
  (void)media_cache_format::validatorsOf(headers);
  return 0;
}
