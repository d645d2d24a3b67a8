#include "app/core/cache/cached_network_image_provider.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>

#include "app/core/cache/image_work_pool.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

// A vector image's stand-in raster is at most this long on its longer side.
constexpr int kMaxVectorRaster = 2048;
// Frames of an animation are all decoded up front; past this much memory the animation plays
// only the frames decoded so far rather than exhausting memory.
constexpr qint64 kMaxAnimationBytes = 128LL * 1024 * 1024;

struct DecodeOutcome {
  DecodedImage image;
  QString error;
};

DecodeOutcome decodeOffThread(const QString& path, const QString& label) {
  DecodeOutcome outcome;
  try {
    outcome.image = decodeImageFile(path, label);
  } catch (const FormatException& e) {
    outcome.error = e.message();
  } catch (const std::exception& e) {
    outcome.error = QString::fromUtf8(e.what());
  }
  return outcome;
}

QImage premultiplied(QImage image) {
  const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  if (image.format() != format) image.convertTo(format);
  return image;
}

QString decodeFailure(const QString& label, const QString& reason) {
  return QStringLiteral("Could not decode the image ") + label + QStringLiteral(": ") + reason;
}

QString noCacheMessage() { return QStringLiteral("The image cache is gone."); }

QCoro::Task<DecodedImagePtr> loadAndDecode(QString url, ImageRequestHeaders headers,
                                           QPointer<ImageFileCache> cache, ImageDiskCacheKey key) {
  const quint64 generation = cache->memoryCache().generation();
  DecodedImagePtr image;
  std::exception_ptr failure;
  try {
    const QString file = co_await cache->getFile(url, headers);
    // A named future: GCC 12 destroys temporaries of a co_await expression twice.
    QFuture<DecodeOutcome> decoding = QtConcurrent::run(&imageWorkPool(), decodeOffThread, file, key.logName());
    DecodeOutcome outcome = co_await decoding;
    if (!outcome.error.isEmpty()) throw FormatException(outcome.error);
    image = std::make_shared<const DecodedImage>(std::move(outcome.image));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!cache) throw StateError(noCacheMessage());
  if (failure) {
    cache->memoryCache().evict(key.identity());
    co_await cache->remove(url);
    std::rethrow_exception(failure);
  }
  if (cache->memoryCache().generation() == generation) cache->memoryCache().insert(key.identity(), image);
  co_return image;
}

}  // namespace

CachedNetworkImageProvider::CachedNetworkImageProvider(QString url, ImageRequestHeaders headers,
                                                       ImageFileCache* cache)
    : url_(std::move(url)),
      headers_(std::move(headers)),
      cache_(cache ? cache : &ImageFileCache::shared()),
      key_(ImageDiskCacheKey::fromUrl(url_)) {}

QString CachedNetworkImageProvider::toString() const {
  return QStringLiteral("CachedNetworkImageProvider(") + key_.identity() + QStringLiteral(", scale: ") +
         QString::number(scale(), 'f', 1) + QLatin1Char(')');
}

DecodedImagePtr CachedNetworkImageProvider::cachedImage() const {
  return cache_ ? cache_->memoryCache().find(key_.identity()) : nullptr;
}

QCoro::Task<DecodedImagePtr> CachedNetworkImageProvider::load() const {
  QPointer<ImageFileCache> cache = cache_;
  if (!cache) throw StateError(noCacheMessage());
  if (DecodedImagePtr hit = cache->memoryCache().find(key_.identity())) return [](DecodedImagePtr image) -> QCoro::Task<DecodedImagePtr> { co_return image; }(std::move(hit));
  return cache->memoryCache().pending().run(
      key_.identity(), [url = url_, headers = headers_, cache, key = key_]() {
        return loadAndDecode(url, headers, cache, key);
      });
}

size_t qHash(const CachedNetworkImageProvider& provider, size_t seed) {
  return qHashMulti(seed, provider.cache(), provider.key(), provider.scale());
}

DecodedImage decodeImageFile(const QString& path, const QString& label) {
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);  // cached files have no extension
  reader.setAutoTransform(true);
  const QByteArray format = reader.format();
  if (format.isEmpty()) throw FormatException(decodeFailure(label, reader.errorString()));

  DecodedImage image;
  if (format == "svg" || format == "svgz") {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FormatException(decodeFailure(label, file.errorString()));
    image.svgSource = file.readAll();
    QSvgRenderer renderer(image.svgSource);
    if (!renderer.isValid()) throw FormatException(decodeFailure(label, QStringLiteral("not a valid SVG")));
    QSize size = renderer.defaultSize();
    if (size.isEmpty()) size = renderer.viewBoxF().size().toSize();
    if (size.isEmpty()) throw FormatException(decodeFailure(label, QStringLiteral("the SVG has no size")));
    image.intrinsicSize = size;
    const QSize raster = size.width() > kMaxVectorRaster || size.height() > kMaxVectorRaster
                             ? size.scaled(kMaxVectorRaster, kMaxVectorRaster, Qt::KeepAspectRatio)
                             : size;
    QImage frame(raster.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    renderer.render(&painter, QRectF(QPointF(0, 0), frame.size()));
    painter.end();
    image.frames.append(frame);
    return image;
  }

  const bool animated = reader.supportsAnimation() && reader.imageCount() != 1;
  QImage frame;
  qint64 bytes = 0;
  while (reader.read(&frame)) {
    bytes += frame.sizeInBytes();
    if (!image.frames.isEmpty() && bytes > kMaxAnimationBytes) break;
    image.frames.append(premultiplied(std::move(frame)));
    if (!animated) break;
    image.frameDelaysMs.append(reader.nextImageDelay());
    frame = QImage();
  }
  if (image.frames.isEmpty()) throw FormatException(decodeFailure(label, reader.errorString()));
  if (image.frames.size() == 1) image.frameDelaysMs.clear();
  image.loopCount = reader.loopCount();
  image.intrinsicSize = image.frames.first().size();
  return image;
}

QImage renderForDisplay(const DecodedImage& image, int frame, const QRectF& source,
                        const QSize& pixelSize, bool smooth) {
  if (image.frames.isEmpty() || pixelSize.isEmpty()) return {};
  if (image.isVector()) {
    QSvgRenderer renderer(image.svgSource);
    QImage out(pixelSize, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const QSizeF intrinsic = image.intrinsicSize;
    const double sx = pixelSize.width() / source.width();
    const double sy = pixelSize.height() / source.height();
    QPainter painter(&out);
    renderer.render(&painter, QRectF(-source.x() * sx, -source.y() * sy, intrinsic.width() * sx, intrinsic.height() * sy));
    return out;
  }
  const QImage& whole = image.frames.at(qBound(0, frame, int(image.frames.size()) - 1));
  const QRect part = source.toAlignedRect().intersected(whole.rect());
  const QImage cropped = part == whole.rect() ? whole : whole.copy(part);
  if (cropped.size() == pixelSize) return cropped;
  return cropped.scaled(pixelSize, Qt::IgnoreAspectRatio, smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
}

}  // namespace vorlix
