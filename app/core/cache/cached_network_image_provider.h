#pragma once

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>

#include <QCoro/QCoroTask>

#include "app/core/cache/image_disk_cache_key.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/cache/image_fit.h"
#include "app/core/cache/image_memory_cache.h"

namespace vorlix {

// The image source of a network image: the file from the image disk cache, decoded off the UI
// thread and kept in the cache's memory. Two providers name the same image when they use the
// same cache and their keys are equal (the headers do not count).
class CachedNetworkImageProvider {
 public:
  // Without a cache: the shared one.
  explicit CachedNetworkImageProvider(QString url, ImageRequestHeaders headers = {},
                                      ImageFileCache* cache = nullptr);

  const QString& url() const { return url_; }
  const ImageRequestHeaders& headers() const { return headers_; }
  double scale() const { return 1.0; }
  ImageFileCache* cache() const { return cache_.data(); }
  const ImageDiskCacheKey& key() const { return key_; }

  bool operator==(const CachedNetworkImageProvider& other) const {
    return cache_.data() == other.cache_.data() && key_ == other.key_;
  }
  bool operator!=(const CachedNetworkImageProvider& other) const { return !(*this == other); }
  // "CachedNetworkImageProvider(<identity>, scale: 1.0)"
  QString toString() const;

  // The decoded image when it is in memory now, else null.
  DecodedImagePtr cachedImage() const;
  // The decoded image: from memory, else from the disk cache (downloading it first when
  // needed). When the file cannot be had or decoded, the image leaves memory and its file is
  // deleted, so the next attempt downloads it again; the failure is rethrown.
  QCoro::Task<DecodedImagePtr> load() const;

 private:
  QString url_;
  ImageRequestHeaders headers_;
  QPointer<ImageFileCache> cache_;
  ImageDiskCacheKey key_;
};

size_t qHash(const CachedNetworkImageProvider& provider, size_t seed = 0);

// Decodes an image file of any format Qt's image plugins read (every frame of an animation);
// throws FormatException, naming `label`, when it holds no readable image. Safe on any thread.
DecodedImage decodeImageFile(const QString& path, const QString& label);

// One frame of the image, the placed source part drawn at pixelSize device pixels (a vector
// image is drawn from its source, sharp). Safe on any thread.
QImage renderForDisplay(const DecodedImage& image, int frame, const QRectF& source,
                        const QSize& pixelSize, bool smooth);

}  // namespace vorlix
