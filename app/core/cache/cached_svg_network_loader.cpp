/*
 * Fetches an SVG file through the image file cache and hands back its raw bytes, checked on
 * request. The checked path builds on the plain one: it reads the file, tries it in a renderer,
 * and drops it from the cache if that fails.
 */
#include "app/core/cache/cached_svg_network_loader.h"

#include <QFile>
#include <QSvgRenderer>

#include "app/core/errors.h"

namespace vorlix {
namespace {

QString noCacheMessage() { return QStringLiteral("The image cache is gone."); }

QString unreadableMessage(const QString& identity, const QString& reason) {
  return QStringLiteral("Could not read the vector image ") + identity + QStringLiteral(": ") + reason;
}

QString invalidMessage(const QString& identity) {
  return QStringLiteral("The vector image ") + identity + QStringLiteral(" is not a valid SVG.");
}

// Arguments come by value because the loader may be gone when the coroutine resumes.
QCoro::Task<QByteArray> readCachedFile(QString url, QPointer<ImageFileCache> cache, QString identity) {
  if (!cache) throw StateError(noCacheMessage());
  const QString path = co_await cache->getFile(url);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw FormatException(unreadableMessage(identity, file.errorString()));
  co_return file.readAll();
}

QCoro::Task<QByteArray> readCheckedSvg(QString url, QPointer<ImageFileCache> cache, QString identity) {
  const QByteArray bytes = co_await readCachedFile(url, cache, identity);
  if (QSvgRenderer(bytes).isValid()) co_return bytes;
  // The cache may have been destroyed while the file was fetched, hence the second test; the
  // exception is thrown either way.
  if (cache) co_await cache->remove(url);
  throw FormatException(invalidMessage(identity));
}

}  // namespace

CachedSvgNetworkLoader::CachedSvgNetworkLoader(QString url, ImageFileCache* cache)
    : url_(std::move(url)),
      cache_(cache ? cache : &ImageFileCache::shared()),
      key_(ImageDiskCacheKey::fromUrl(url_)) {}

QString CachedSvgNetworkLoader::toString() const {
  return QStringLiteral("CachedSvgNetworkLoader(") + key_.identity() + QLatin1Char(')');
}

QCoro::Task<QByteArray> CachedSvgNetworkLoader::loadBytes() const {
  return readCachedFile(url_, cache_, key_.logName());
}

QCoro::Task<QByteArray> CachedSvgNetworkLoader::loadSvg() const {
  return readCheckedSvg(url_, cache_, key_.logName());
}

// Uses the same two values as operator==, so equal loaders hash alike.
size_t qHash(const CachedSvgNetworkLoader& loader, size_t seed) {
  return qHashMulti(seed, loader.cache(), loader.key());
}

}  // namespace vorlix
