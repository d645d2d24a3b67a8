/*
 * Collects the image references of a poster design, loads them and draws the results.
 * loadPosterAssets starts one load per distinct reference; each gets its bytes from the caller's
 * loader and decodes them on the image work pool, as SVG or as a bitmap. A reference that fails
 * ends as an empty entry in the map, so one bad image does not fail the poster. Once disposed, an
 * asset reports an empty size and draws nothing.
 */
#include "app/features/referral/referral_poster_assets.h"

#include <QBuffer>
#include <QFuture>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>
#include <memory>
#include <vector>

#include "app/core/async/shared_future.h"
#include "app/core/cache/image_fit.h"
#include "app/core/cache/image_work_pool.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

constexpr qsizetype kSvgSniffBytes = 200;

// The reference decides first, whatever the bytes hold: a bitmap under a name ending in ".svg"
// goes to the SVG reader. A name such as "a.svg?v=2" misses the suffix test and depends on "<svg",
// in lower case, within the first bytes.
bool looksLikeSvg(const QString& reference, const QByteArray& bytes) {
  const QString lower = reference.toLower();
  if (lower.contains(QLatin1String("image/svg+xml")) || lower.endsWith(QLatin1String(".svg"))) return true;
  return bytes.left(kSvgSniffBytes).contains("<svg");
}

struct Decoded {
  std::optional<PosterAsset> asset;
  QString failure;
};

// Runs on a worker thread: touches nothing but its inputs.
Decoded decodeBytes(const QString& reference, const QByteArray& bytes) {
  if (looksLikeSvg(reference, bytes)) {
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid()) return {std::nullopt, QStringLiteral("The SVG image could not be read.")};
    QSizeF natural = renderer.defaultSize();
    // A document without a usable default size takes that of its view box.
    if (natural.isEmpty()) natural = renderer.viewBoxF().size();
    return {PosterAsset::vector(bytes, natural), QString()};
  }
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // Only the sniffing above makes a document SVG; the codec's own SVG plugin would take one
  // whose "<svg" comes later, which a bitmap path must not.
  if (reader.format().startsWith("svg")) return {std::nullopt, QStringLiteral("The image could not be decoded.")};
  QImage frame = reader.read();  // the first frame of an animation
  if (frame.isNull()) return {std::nullopt, QStringLiteral("The image could not be decoded: ") + reader.errorString()};
  return {PosterAsset::raster(std::move(frame)), QString()};
}

// One reference: its bytes, then its asset; nothing on any failure.
QCoro::Task<std::optional<PosterAsset>> loadOne(PosterAssetLoader loader, QString reference) {
  // Covers the loader's own errors as well as the FormatException from decoding. Both parameters
  // are taken by value, because the coroutine still needs them after it has suspended and the
  // caller has moved on.
  try {
    const std::optional<QByteArray> bytes = co_await loader(reference);
    if (!bytes || bytes->isEmpty()) co_return std::nullopt;
    co_return co_await decodePosterAsset(reference, *bytes);
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace

// ---- PosterAsset ---------------------------------------------------------------------------------

PosterAsset PosterAsset::raster(QImage image) {
  const QSizeF size = image.size();
  return PosterAsset(Kind::raster, std::move(image), QByteArray(), size);
}

PosterAsset PosterAsset::vector(QByteArray svg, QSizeF naturalSize) {
  return PosterAsset(Kind::vector, QImage(), std::move(svg), naturalSize);
}

QSizeF PosterAsset::size() const { return disposed_ ? QSizeF() : size_; }

void PosterAsset::draw(QPainter& painter, const QRectF& rect, const QString& fit) const {
  if (disposed_) return;
  // Any other word than "cover", an empty one included, means contain.
  const ImageFit boxFit = fit == QLatin1String("cover") ? ImageFit::cover : ImageFit::contain;
  const ImagePlacement placement = placeImage(boxFit, Qt::AlignCenter, size_, rect);
  // Also keeps the scale below from dividing by a zero width or height.
  if (placement.source.isEmpty() || placement.destination.isEmpty()) return;
  const QRectF& source = placement.source;
  const QRectF& destination = placement.destination;
  if (kind_ == Kind::raster) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(destination, image_, source);
    painter.restore();
    return;
  }
  QSvgRenderer renderer(svg_);
  if (!renderer.isValid()) return;
  painter.save();
  // The whole document is rendered, even when only part of it is the source, so the clip cuts off
  // what falls outside the target.
  painter.setClipRect(rect, Qt::IntersectClip);
  // Together these map the source rectangle onto the destination; the last call acts on the points
  // first. With a 200x100 document, a source of 100x100 at x = 50 and a destination of 100x100 at
  // the origin, the document spans x = -50 to 150 and the clip leaves 0 to 100.
  painter.translate(destination.topLeft());
  painter.scale(destination.width() / source.width(), destination.height() / source.height());
  painter.translate(-source.topLeft());
  renderer.render(&painter, QRectF(QPointF(0, 0), size_));
  painter.restore();
}

void PosterAsset::dispose() {
  image_ = QImage();
  svg_ = QByteArray();
  disposed_ = true;
}

// ---- loading -------------------------------------------------------------------------------------

QStringList posterAssetReferences(const ReferralPosterDesign& design) {
  QStringList references;
  // Keeps each reference once, at its first place in the order.
  const auto add = [&references](const QString& reference) {
    if (!reference.isEmpty() && !references.contains(reference)) references.append(reference);
  };
  add(design.background.imageUrl);
  for (const ReferralPosterElement& element : design.elements) {
    if (element.type == QLatin1String("image")) add(element.assetUrl);
  }
  // The first logo element with an asset lends its image to the QR codes that have no custom icon.
  QString brandReference;
  for (const ReferralPosterElement& element : design.elements) {
    if (element.role == QLatin1String("logo") && !element.assetUrl.isEmpty()) {
      brandReference = element.assetUrl;
      break;
    }
  }
  for (const ReferralPosterElement& element : design.elements) {
    if (element.type != QLatin1String("qr") || !element.qr.iconEnabled) continue;
    if (element.qr.iconSource == QLatin1String("custom")) {
      // A custom icon without a URL adds nothing; it does not fall back to the brand image.
      add(element.qr.iconUrl);
    } else {
      add(brandReference.isEmpty() ? QString::fromLatin1(kPosterBrandIconReference) : brandReference);
    }
  }
  return references;
}

QCoro::Task<PosterAssetMap> loadPosterAssets(ReferralPosterDesign design, PosterAssetLoader loader) {
  const QStringList references = posterAssetReferences(design);
  std::vector<SharedFuture<std::optional<PosterAsset>>> loads;
  loads.reserve(static_cast<size_t>(references.size()));
  for (const QString& reference : references) {
    // The loads are all created before the first one is awaited; awaiting in this loop would fetch
    // the images one after another.
    loads.push_back(SharedFuture<std::optional<PosterAsset>>::start(loadOne(loader, reference)));
  }
  PosterAssetMap assets;
  for (qsizetype i = 0; i < references.size(); ++i) {
    std::optional<PosterAsset> asset = co_await loads[static_cast<size_t>(i)].get();
    // A failed load keeps its key with an empty value, so it can be told from a reference that was
    // not part of the design.
    assets.emplace(references[i], std::move(asset));
  }
  co_return assets;
}

QCoro::Task<PosterAsset> decodePosterAsset(QString reference, QByteArray bytes) {
  QFuture<Decoded> decoding = QtConcurrent::run(&imageWorkPool(), decodeBytes, reference, bytes);
  Decoded decoded = co_await decoding;
  // The worker hands its failure back as text, and it becomes an exception only here, in the
  // awaiting coroutine.
  if (!decoded.asset) throw FormatException(decoded.failure);
  co_return std::move(*decoded.asset);
}

void disposePosterAssets(PosterAssetMap& assets) {
  for (auto& [reference, asset] : assets) {
    // The entries stay in the map; only what they hold is released.
    if (asset) asset->dispose();
  }
}

}  // namespace vorlix
