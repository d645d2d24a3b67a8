// The image cache's choice of what it fetches: any link that is not http or https fails at
// once, without a request, without touching a local file and without a file in the cache.

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>
#include <exception>

#include "app/core/cache/image_file_cache.h"
#include "fuzz/fuzz_input.h"

namespace vorlix {
namespace {

QCoro::Task<void> fetch(ImageFileCache* cache, QString url, bool* done) {
  try {
    co_await cache->getFile(url);
  } catch (const std::exception&) {
  }
  *done = true;
}

}  // namespace
}  // namespace vorlix

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlix;
  fuzz::ensureApplication();
  const QString url = QString::fromUtf8(fuzz::bytes(data, size));
  const QString scheme = QUrl(url.trimmed()).scheme().toLower();
  // Web links would go to the network; this target is about everything else.
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return 0;
  static QTemporaryDir root;
  static ImageFileCache cache([] { return root.path(); });
  bool done = false;
  QCoro::Task<void> task = fetch(&cache, url, &done);
  // Refused before anything that could wait: the task has ended already.
  if (!done) std::abort();
  const QDir folder(cache.imageFolder());
  if (folder.exists() && !folder.isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) std::abort();
  return 0;
}
