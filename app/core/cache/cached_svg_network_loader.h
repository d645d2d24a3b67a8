#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "app/core/cache/image_disk_cache_key.h"
#include "app/core/cache/image_file_cache.h"

namespace vorlix {

// The bytes of a vector image (provider logos) through the image disk cache: downloaded
// once without headers, then read from the cache folder. Two loaders are equal when they use
// the same cache and their keys are equal.
class CachedSvgNetworkLoader {
 public:
  // Without a cache: the shared one.
  explicit CachedSvgNetworkLoader(QString url, ImageFileCache* cache = nullptr);

  const QString& url() const { return url_; }
  ImageFileCache* cache() const { return cache_.data(); }
  const ImageDiskCacheKey& key() const { return key_; }

  bool operator==(const CachedSvgNetworkLoader& other) const {
    return cache_.data() == other.cache_.data() && key_ == other.key_;
  }
  bool operator!=(const CachedSvgNetworkLoader& other) const { return !(*this == other); }
  // "CachedSvgNetworkLoader(<identity>)"
  QString toString() const;

  // The bytes of the file ImageFileCache::getFile gives for the URL.
  QCoro::Task<QByteArray> loadBytes() const;
  // The same bytes, checked to be a drawable SVG. When they are not, the cached file is
  // deleted (so the next attempt downloads it again) and FormatException is thrown.
  QCoro::Task<QByteArray> loadSvg() const;

 private:
  QString url_;
  QPointer<ImageFileCache> cache_;
  ImageDiskCacheKey key_;
};

size_t qHash(const CachedSvgNetworkLoader& loader, size_t seed = 0);

}  // namespace vorlix
