/*
 * Turns an image URL into a decoded picture and renders the wanted part of it for display. A load
 * answers from the memory cache when the copy there is sharp enough for the box. Otherwise it gets
 * the file, waits for a decode turn and decodes on the image thread pool, at about the size shown.
 * Raster decoders draw their working memory from one semaphore shared by the process, so a large
 * picture can hold others back. Placement is given in the picture's intrinsic pixels, and helpers
 * convert it for frames that were decoded smaller.
 */
#include "app/core/cache/cached_network_image_provider.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSemaphore>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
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

// Carries either a picture or a failure back from the image thread; an empty error means success.
struct DecodeOutcome {
  DecodedImage image;
  QString error;
};

// Exceptions become text here because QtConcurrent passes on one that is not a QException as a
// QUnhandledException, which hides its type. loadAndDecode throws the text again as a
// FormatException on its own side.
DecodeOutcome decodeOffThread(const QString& path, const QString& label, ImageDecodeTarget target) {
  DecodeOutcome outcome;
  try {
    outcome.image = decodeImageFile(path, label, target);
  } catch (const FormatException& e) {
    outcome.error = e.message();
  } catch (const std::exception& e) {
    outcome.error = QString::fromUtf8(e.what());
  }
  return outcome;
}

// These two 32-bit formats are the ones Qt's raster painter handles fastest, so converting once
// here spares work at each later draw.
QImage premultiplied(QImage image) {
  const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  if (image.format() != format) image.convertTo(format);
  return image;
}

// What the image threads' decoders may hold at once. A decode larger than all of it runs alone.
constexpr qint64 kDecodeBudgetBytes = 256LL * 1024 * 1024;
constexpr qint64 kBudgetUnit = 1024 * 1024;

// Counts in units of 1 MiB, 256 in all, because a semaphore counts in int.
QSemaphore& decodeBudget() {
  static QSemaphore budget(int(kDecodeBudgetBytes / kBudgetUnit));
  return budget;
}

// Holds its share of the decode budget while it lives (on an image thread, which may wait).
class DecodeMemory {
 public:
  // Rounds up to whole units, so 3,000,000 bytes take 3. The upper clamp matters: acquiring more
  // units than the semaphore ever has would block forever. The lower one makes even a tiny decode
  // count.
  explicit DecodeMemory(qint64 bytes)
      : units_(int(std::clamp<qint64>((bytes + kBudgetUnit - 1) / kBudgetUnit, 1, kDecodeBudgetBytes / kBudgetUnit))) {
    decodeBudget().acquire(units_);
  }
  ~DecodeMemory() { decodeBudget().release(units_); }
  DecodeMemory(const DecodeMemory&) = delete;
  DecodeMemory& operator=(const DecodeMemory&) = delete;

 private:
  int units_;
};

QString decodeFailure(const QString& label, const QString& reason) {
  return QStringLiteral("Could not decode the image ") + label + QStringLiteral(": ") + reason;
}

QString noCacheMessage() { return QStringLiteral("The image cache is gone."); }

// The frame area a decoded picture holds, to tell a sharper decode from a coarser one.
qint64 frameArea(const DecodedImagePtr& image) {
  if (!image || image->frames.isEmpty()) return 0;
  return qint64(image->frames.first().width()) * image->frames.first().height();
}

// Parameters are taken by value so that the coroutine frame owns them across each suspension;
// references could dangle once the caller has moved on.
QCoro::Task<DecodedImagePtr> loadAndDecode(QString url, ImageRequestHeaders headers,
                                           QPointer<ImageFileCache> cache, ImageDiskCacheKey key,
                                           ImageDemand demand, ImageDecodeTarget initial) {
  // Read before the first suspension, to notice below whether the memory cache moved to another
  // generation while this load waited.
  const quint64 generation = cache->memoryCache().generation();
  DecodedImagePtr image;
  std::exception_ptr failure;
  bool declined = false;
  try {
    const QString file = co_await cache->getFile(url, headers);
    // The turn is taken only after the file is there, so a slow download does not keep other
    // pictures from decoding.
    co_await ImageDecodeTurns::instance().acquire();
    ImageDecodeTurn turn;
    turn.hold();
    // Asked now, not when the load began: the picture may have been scrolled past meanwhile.
    const std::optional<ImageDecodeTarget> target = demand ? demand() : std::optional<ImageDecodeTarget>(initial);
    if (target) {
      // A named future: GCC 12 destroys temporaries of a co_await expression twice.
      QFuture<DecodeOutcome> decoding =
          QtConcurrent::run(&imageWorkPool(), decodeOffThread, file, key.logName(), *target);
      DecodeOutcome outcome = co_await decoding;
      if (!outcome.error.isEmpty()) throw FormatException(outcome.error);
      image = std::make_shared<const DecodedImage>(std::move(outcome.image));
    } else {
      declined = true;
    }
  } catch (...) {
    // The failure is kept for later because co_await is not allowed inside a catch handler, and
    // the cleanup has to await the file's removal.
    failure = std::current_exception();
  }
  // The cache may have been destroyed during any of the waits above, so the pointer is tested
  // again before use. This error then replaces whatever failure was caught.
  if (!cache) throw StateError(noCacheMessage());
  if (failure) {
    cache->memoryCache().evict(key.identity());
    co_await cache->remove(url);
    std::rethrow_exception(failure);
  }
  if (declined) co_return DecodedImagePtr();
  // If the generation changed, the picture is still returned to the caller but is not put into
  // memory.
  if (cache->memoryCache().generation() == generation) {
    // A sharper copy another view asked for stays; this view scales it down.
    DecodedImagePtr kept = cache->memoryCache().find(key.identity());
    // On equal area the copy already in memory wins, so views share one picture. A kept 1000x750
    // frame also beats a new 400x300 one.
    if (kept && frameArea(kept) >= frameArea(image)) co_return kept;
    cache->memoryCache().insert(key.identity(), image);
  }
  co_return image;
}

// Makes loads for different boxes, fits or alignments run under different keys. An empty box adds
// nothing, so a full-size load runs under the plain identity.
QString targetKey(const ImageDecodeTarget& target) {
  if (target.box.isEmpty()) return QString();
  return QStringLiteral("@%1x%2/%3/%4")
      .arg(target.box.width())
      .arg(target.box.height())
      .arg(int(target.fit))
      .arg(int(target.alignment));
}

}  // namespace

// Members are initialised in the order they are declared, url_ before key_. The key must be built
// from url_, since the parameter has been moved from by then.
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

// The default target has an empty box and so asks for the full size: a 4000x3000 picture held at
// 1000x750 gives null here, while cachedCopy returns it.
DecodedImagePtr CachedNetworkImageProvider::cachedImage() const {
  DecodedImagePtr copy = cachedCopy();
  return copy && coversTarget(*copy, ImageDecodeTarget()) ? copy : nullptr;
}

DecodedImagePtr CachedNetworkImageProvider::cachedCopy() const {
  return cache_ ? cache_->memoryCache().find(key_.identity()) : nullptr;
}

QCoro::Task<DecodedImagePtr> CachedNetworkImageProvider::load() const { return load(ImageDemand(), ImageDecodeTarget()); }

// This is a plain function, not a coroutine, so a missing cache throws at the call itself and not
// when the task is awaited.
QCoro::Task<DecodedImagePtr> CachedNetworkImageProvider::load(ImageDemand demand, ImageDecodeTarget initial) const {
  QPointer<ImageFileCache> cache = cache_;
  if (!cache) throw StateError(noCacheMessage());
  // A view not laid out yet takes what memory holds and asks again once it has its size.
  if (DecodedImagePtr hit = cache->memoryCache().find(key_.identity());
      hit && (coversTarget(*hit, initial) || (demand && initial.box.isEmpty()))) {
    // The image is passed as a parameter, not captured: the closure is a temporary that dies with
    // this statement, while parameters live in the coroutine frame.
    return [](DecodedImagePtr image) -> QCoro::Task<DecodedImagePtr> { co_return image; }(std::move(hit));
  }
  // The lambda captures copies and not this, so the provider may be destroyed while the load runs.
  return cache->memoryCache().pending().run(
      key_.identity() + targetKey(initial),
      [url = url_, headers = headers_, cache, key = key_, demand = std::move(demand), initial]() {
        return loadAndDecode(url, headers, cache, key, demand, initial);
      });
}

size_t qHash(const CachedNetworkImageProvider& provider, size_t seed) {
  return qHashMulti(seed, provider.cache(), provider.key(), provider.scale());
}

QSize decodeSizeFor(const ImageDecodeTarget& target, const QSize& intrinsic) {
  if (target.box.isEmpty() || intrinsic.isEmpty()) return intrinsic;
  const ImagePlacement place = placeImage(target.fit, target.alignment, QSizeF(intrinsic), QRectF(QPointF(), QSizeF(target.box)));
  if (place.source.isEmpty() || place.destination.isEmpty()) return intrinsic;
  // The larger ratio is used so that neither axis is decoded with fewer pixels than the box shows.
  const double scale = std::max(place.destination.width() / place.source.width(),
                                place.destination.height() / place.source.height());
  if (scale >= 1.0) return intrinsic;
  const QSize scaled(std::max(1, int(std::ceil(intrinsic.width() * scale))),
                     std::max(1, int(std::ceil(intrinsic.height() * scale))));
  return scaled.boundedTo(intrinsic);
}

// With 1000x750 wanted, a held frame of 999x750 passes and one of 998x750 does not. An image
// without frames counts as covering.
bool coversTarget(const DecodedImage& image, const ImageDecodeTarget& target) {
  if (image.frames.isEmpty() || image.isVector() || image.isAnimated()) return true;
  const QSize held = image.frames.first().size();
  if (held == image.intrinsicSize) return true;
  const QSize wanted = decodeSizeFor(target, image.intrinsicSize);
  // A pixel short from rounding is as sharp.
  return held.width() + 1 >= wanted.width() && held.height() + 1 >= wanted.height();
}

// For a 4000x3000 picture held as 1000x750, a source at x 400 with width 2000 becomes x 100 with
// width 500.
QRectF sourceInFrame(const DecodedImage& image, const QImage& frame, const QRectF& source) {
  const QSize intrinsic = image.intrinsicSize;
  if (image.isVector() || intrinsic.isEmpty() || frame.size() == intrinsic) return source;
  const double sx = double(frame.width()) / intrinsic.width();
  const double sy = double(frame.height()) / intrinsic.height();
  return QRectF(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy);
}

DecodedImage decodeImageFile(const QString& path, const QString& label, const ImageDecodeTarget& target) {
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
    // An SVG without a usable default size falls back to the size of its view box.
    if (size.isEmpty()) size = renderer.viewBoxF().size().toSize();
    if (size.isEmpty()) throw FormatException(decodeFailure(label, QStringLiteral("the SVG has no size")));
    image.intrinsicSize = size;
    // A 4096x1024 drawing gets a 2048x512 raster, while intrinsicSize keeps the original numbers
    // for placement.
    const QSize raster = size.width() > kMaxVectorRaster || size.height() > kMaxVectorRaster
                             ? size.scaled(kMaxVectorRaster, kMaxVectorRaster, Qt::KeepAspectRatio)
                             : size;
    // Scaling a very thin drawing can round one side to 0, which would make a null image, so each
    // side is at least 1.
    QImage frame(raster.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    renderer.render(&painter, QRectF(QPointF(0, 0), frame.size()));
    painter.end();
    image.frames.append(frame);
    return image;
  }

  // Qt reports a count of 0 when it does not know the number of frames, so only a count of exactly
  // 1 makes an animation format a still picture.
  const bool animated = reader.supportsAnimation() && reader.imageCount() != 1;
  // A still picture shown smaller than it is decodes at the shown size: JPEG scales while it
  // decodes, so neither the time nor the memory of the full size is spent.
  // Other formats decode whole and are scaled after (Qt's scaled PNG read is slower than that).
  QSize intrinsic;
  QSize scaleTo;
  const QSize stored = reader.size();
  // The reader reports its size before the orientation is applied, and the flag is set for turns
  // of 90 and 270 degrees alike.
  const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
  if (!animated && !target.box.isEmpty()) {
    intrinsic = turned ? stored.transposed() : stored;
    const QSize wanted = decodeSizeFor(target, intrinsic);
    if (!intrinsic.isEmpty() && wanted != intrinsic) {
      if (format == "jpeg" || format == "jpg") {
        // The scaled size applies before the turn, so it is swapped back: a stored 4000x3000 photo
        // shown upright and wanted at 750x1000 is read at 1000x750.
        reader.setScaledSize(turned ? wanted.transposed() : wanted);
      } else {
        scaleTo = wanted;
      }
    }
  }
  // The decoder's working memory, held from the budget while it runs: many small decodes run
  // side by side, a few large ones take turns.
  const QSize working = reader.scaledSize().isValid() ? reader.scaledSize() : stored;
  // Four bytes a pixel, doubled when a full and a scaled copy exist together. A 4000x3000 PNG to
  // be scaled counts 96,000,000 bytes, or 92 units; a JPEG read at 1000x750 takes 3. The share is
  // held until this method returns.
  const DecodeMemory memory(qint64(std::max(1, working.width())) * std::max(1, working.height()) * 4 *
                            (scaleTo.isValid() ? 2 : 1));
  QImage frame;
  qint64 bytes = 0;
  while (reader.read(&frame)) {
    bytes += frame.sizeInBytes();
    // The first frame is kept whatever its size. With 32-bit frames of 1000x1000, 33 fit and the
    // 34th ends the loop.
    if (!image.frames.isEmpty() && bytes > kMaxAnimationBytes) break;
    if (scaleTo.isValid()) frame = frame.scaled(scaleTo, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.frames.append(premultiplied(std::move(frame)));
    if (!animated) break;
    image.frameDelaysMs.append(reader.nextImageDelay());
    frame = QImage();
  }
  // A read error after the first frame only ends the loop, and the frames read so far are kept.
  if (image.frames.isEmpty()) throw FormatException(decodeFailure(label, reader.errorString()));
  if (image.frames.size() == 1) image.frameDelaysMs.clear();
  image.loopCount = reader.loopCount();
  // A picture decoded smaller must still report its full, turned size, because placement and
  // coversTarget compare against it.
  image.intrinsicSize = (reader.scaledSize().isValid() || scaleTo.isValid()) && !intrinsic.isEmpty()
                            ? intrinsic
                            : image.frames.first().size();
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
    // Draws the whole picture shifted and enlarged so that only the source part lands on the
    // output. For a 100x100 drawing with source 25,25 50x50 and a 200x200 output, the scale is 4
    // and the rectangle is -100,-100 400x400.
    renderer.render(&painter, QRectF(-source.x() * sx, -source.y() * sy, intrinsic.width() * sx, intrinsic.height() * sy));
    return out;
  }
  const QImage& whole = image.frames.at(qBound(0, frame, int(image.frames.size()) - 1));
  // Rounds outward to whole pixels, so x 10.5 with width 20 becomes x 10 with width 21, then cuts
  // off what lies beyond the frame.
  const QRect part = sourceInFrame(image, whole, source).toAlignedRect().intersected(whole.rect());
  const QImage cropped = part == whole.rect() ? whole : whole.copy(part);
  if (cropped.size() == pixelSize) return cropped;
  return cropped.scaled(pixelSize, Qt::IgnoreAspectRatio, smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
}

}  // namespace vorlix
