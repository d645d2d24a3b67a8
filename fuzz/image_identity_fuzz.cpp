// The image cache's identity of a URL: normalisation and the image-extension strip.

#include "app/core/cache/image_disk_cache_key.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlix;
  const QString url = QString::fromUtf8(fuzz::bytes(data, size));
  (void)imageIdentity(url);
  (void)stripImageExtension(url);
  return 0;
}
