#pragma once

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

#include "app/core/cache/image_disk_cache_key.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/cache/image_fit.h"
#include "app/core/cache/image_memory_cache.h"

namespace vorlix {

// The box a picture is shown in, so it can be decoded at that size rather than its own.
struct ImageDecodeTarget {
  QSize box;  // device pixels; empty: the whole picture at its own size
  ImageFit fit = ImageFit::contain;
  Qt::Alignment alignment = Qt::AlignCenter;
};

// Asked on the UI thread when a decode's turn comes: nothing when the picture is not wanted
// any more (scrolled past, its page hidden), else the box it is shown in now.
using ImageDemand = std::function<std::optional<ImageDecodeTarget>()>;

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

  // The decoded image at its own size when it is in memory now, else null.
  DecodedImagePtr cachedImage() const;
  // The decoded image at whatever size memory holds it (an image view's may be smaller than
  // the picture), else null.
  DecodedImagePtr cachedCopy() const;
  // The decoded image: from memory, else from the disk cache (downloading it first when
  // needed). When the file cannot be had or decoded, the image leaves memory and its file is
  // deleted, so the next attempt downloads it again; the failure is rethrown.
  QCoro::Task<DecodedImagePtr> load() const;
  // The same, decoded at the size `demand` asks for when its turn comes (a picture already in
  // memory at that size or larger is taken as it is). Null when the demand declined: nothing
  // was decoded, and nothing changed in memory or on disk.
  QCoro::Task<DecodedImagePtr> load(ImageDemand demand, ImageDecodeTarget initial) const;

 private:
  QString url_;
  ImageRequestHeaders headers_;
  QPointer<ImageFileCache> cache_;
  ImageDiskCacheKey key_;
};

size_t qHash(const CachedNetworkImageProvider& provider, size_t seed = 0);

// Decodes an image file of any format Qt's image plugins read (every frame of an animation);
// throws FormatException, naming `label`, when it holds no readable image. Safe on any thread.
// A still raster picture is decoded no larger than `target` shows it (JPEG decodes scaled
// directly); its intrinsic size stays its own.
DecodedImage decodeImageFile(const QString& path, const QString& label, const ImageDecodeTarget& target = {});

// The size to decode a picture of `intrinsic` size at for the target: the whole picture at the
// scale the box shows it, never larger than its own size.
QSize decodeSizeFor(const ImageDecodeTarget& target, const QSize& intrinsic);
// Whether the decoded picture is sharp enough for the target (vector, animated and full-size
// pictures always are).
bool coversTarget(const DecodedImage& image, const ImageDecodeTarget& target);
// `source` (in the picture's intrinsic pixels) in the pixels of a decoded frame.
QRectF sourceInFrame(const DecodedImage& image, const QImage& frame, const QRectF& source);

// One frame of the image, the placed source part drawn at pixelSize device pixels (a vector
// image is drawn from its source, sharp). Safe on any thread.
QImage renderForDisplay(const DecodedImage& image, int frame, const QRectF& source,
                        const QSize& pixelSize, bool smooth);

}  // namespace vorlix
