#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>

#include "app/features/referral/referral_poster_models.h"

class QPainter;

namespace vorlix {

// A decoded poster image the painter draws: the first frame of a bitmap, or an SVG document
// with its natural size. Both hold only immutable, implicitly shared data, so an asset decoded
// on a worker thread can be drawn on whichever thread paints (the SVG renderer is made where
// it draws).
class PosterAsset {
 public:
  enum class Kind { raster, vector };

  static PosterAsset raster(QImage image);
  // `svg` must be a document the SVG renderer accepts; `naturalSize` is its own size.
  static PosterAsset vector(QByteArray svg, QSizeF naturalSize);

  Kind kind() const { return kind_; }
  // The natural width and height (pixels of a bitmap, the SVG's own size); empty once disposed.
  QSizeF size() const;
  // Draws into rect: "cover" fills it and crops the asset's centred part of the rect's
  // proportions; anything else ("contain") shows the whole asset. Centred either way.
  void draw(QPainter& painter, const QRectF& rect, const QString& fit) const;
  // Releases the bitmap or the document; drawing then does nothing.
  void dispose();
  bool isDisposed() const { return disposed_; }

 private:
  PosterAsset(Kind kind, QImage image, QByteArray svg, QSizeF size)
      : kind_(kind), image_(std::move(image)), svg_(std::move(svg)), size_(size) {}

  Kind kind_;
  QImage image_;
  QByteArray svg_;
  QSizeF size_;
  bool disposed_ = false;
};

// Every asset reference of one export to its asset, or to nothing when it could not be loaded
// or decoded.
using PosterAssetMap = std::map<QString, std::optional<PosterAsset>>;

// The bytes of one asset reference, or nothing; may fail.
using PosterAssetLoader = std::function<QCoro::Task<std::optional<QByteArray>>(QString reference)>;

// The packaged brand icon, used where a design names none.
inline constexpr char kPosterBrandIconReference[] = "/brand/icon.svg";

// The references a design draws, each once, in order: the background image, every image
// element (displayed or not), then each QR icon (custom, else the first logo element's asset,
// else the packaged brand icon).
QStringList posterAssetReferences(const ReferralPosterDesign& design);

// Loads and decodes every reference of the design at once. A load or decode that fails, or
// gives no bytes, maps its reference to nothing; the others go on.
QCoro::Task<PosterAssetMap> loadPosterAssets(ReferralPosterDesign design, PosterAssetLoader loader);

// Decodes one asset off the UI thread: SVG when the reference says so (an "image/svg+xml" data
// URI, a ".svg" path) or the first 200 bytes hold "<svg"; otherwise the first frame of a bitmap.
// Throws FormatException when the bytes do not decode.
QCoro::Task<PosterAsset> decodePosterAsset(QString reference, QByteArray bytes);

// Releases every asset of the map.
void disposePosterAssets(PosterAssetMap& assets);

}  // namespace vorlix
