#pragma once
// The referral poster as a PNG: the painter draws a design with the user's link and texts on a
// canvas of the design's size; the export loads the design's images, paints and encodes off the
// UI thread, then asks where to save and writes the file.

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

#include "app/features/referral/referral_poster_assets.h"
#include "app/features/referral/referral_poster_models.h"

class QPainter;
class QWidget;

namespace vorlix {

class FileDialogs;

// What the rewards page hands the export.
struct ReferralPosterExportData {
  QString referralUrl;
  QString fileName;
  ReferralPosterCopy copy;
  QString localeCode = QStringLiteral("en");  // "zh" or "en"
};

// A poster that could not be painted (the link does not fit a QR code) or encoded.
class ReferralPosterException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kPosterEncodeFailure[] = "Could not encode the promotion poster.";

namespace poster_paint {

// "#rrggbb" (or any hexadecimal number after one optional "#") as an opaque colour; white when
// unreadable.
QColor posterColor(const QString& text);
// From `from` to `to` across the rectangle at `angle` degrees (0 left to right, 90 top down).
QLinearGradient linearGradient(const QRectF& rect, const QColor& from, const QColor& to, double angle);
// Equal corners, the radius clamped to 0..min(width, height) / 2.
QPainterPath roundedRectPath(const QRectF& rect, double radius);
// Hundreds, rounded half away from zero and clamped to 100..900.
int fontWeight(double value);
// The font of a family name of a design: "display", "serif", "mono", anything else sans.
QFont posterFont(const QString& family, double size, double weight, double letterSpacing);

// Laid out lines of a text: line k's top is k × line height, its x the alignment's offset.
struct PosterTextLine {
  QString text;
  double x = 0;
  double top = 0;
  double width = 0;  // its natural advance
};
struct PosterTextLayout {
  QList<PosterTextLine> lines;
  double lineHeight = 0;
  // Wraps `text` at `width` (line breaks kept), at most `maxLines` lines, the last one ending in
  // "…" when text is left over.
  static PosterTextLayout layout(const QString& text, const QFont& font, double width, double lineHeight,
                                 int maxLines, const QString& align);
};

// max(1, floor(height / (fontSize × lineHeight))).
int textLineLimit(double textBoxHeight, double fontSize, double lineHeight);
// The box shrunk by min(padding, width / 2, height / 2).
QRectF insetBox(const QRectF& box, double padding);

// An offer's accent bar (none when hidden) and the inner box that remains beside it.
struct OfferGeometry {
  std::optional<QRectF> bar;
  double barRadius = 0;
  QRectF inner;
};
OfferGeometry offerGeometry(const ReferralPosterElement& element, const QRectF& box);

// A QR element's square, quiet zone, icon box and its plate, in element space.
struct QrGeometry {
  QRectF square;
  double quietZone = 0;
  QRectF symbol;
  QRectF iconBox;
  QRectF plate;
};
QrGeometry qrGeometry(const ReferralPosterElement& element, const QRectF& box);

}  // namespace poster_paint

// Draws one poster; the assets were decoded beforehand and a missing one leaves its place empty.
class ReferralPosterPainter {
 public:
  // All three must outlive the painter.
  ReferralPosterPainter(const ReferralPosterExportData& data, const ReferralPosterDesign& design,
                        const PosterAssetMap& assets)
      : data_(data), design_(design), assets_(assets) {}

  // Throws ReferralPosterException when the link does not fit a QR code at the element's level.
  void paint(QPainter& painter) const;

  // The reference a QR element's icon is drawn from; empty for none.
  static QString qrIconReference(const ReferralPosterElement& element, const QString& brandIcon);

 private:
  const PosterAsset* asset(const QString& reference) const;
  void drawBackground(QPainter& p) const;
  void drawElement(QPainter& p, const ReferralPosterElement& e, const QString& brandIcon) const;
  void drawElementContent(QPainter& p, const ReferralPosterElement& e, const QRectF& box, const QString& brandIcon) const;
  void drawElementShadow(QPainter& p, const ReferralPosterElement& e, const QRectF& box) const;
  void drawElementBox(QPainter& p, const ReferralPosterElement& e, const QRectF& box) const;
  void drawTextElement(QPainter& p, const ReferralPosterElement& e, const QRectF& box) const;
  void drawImageElement(QPainter& p, const ReferralPosterElement& e, const QRectF& box) const;
  void drawOfferElement(QPainter& p, const ReferralPosterElement& e, const QRectF& box) const;
  void drawQrElement(QPainter& p, const ReferralPosterElement& e, const QRectF& box, const QString& brandIcon) const;

  const ReferralPosterExportData& data_;
  const ReferralPosterDesign& design_;
  const PosterAssetMap& assets_;
};

// The poster painted into an ARGB image of the design's size, without loading anything.
QImage paintReferralPoster(const ReferralPosterExportData& data, const ReferralPosterDesign& design,
                           const PosterAssetMap& assets);

// The PNG bytes of the poster (width × height of the design). Loads the design's assets through
// `loader`; paints and encodes on the thread pool. Throws ReferralPosterException.
QCoro::Task<QByteArray> generateReferralPosterPng(ReferralPosterExportData data, PosterAssetLoader loader,
                                                  ReferralPosterDesign design);

// Renders, then asks where to save ("PNG image (*.png)", the safe suggested name) and writes
// the file; the path written, or nothing when the person cancels. Failures throw.
QCoro::Task<std::optional<QString>> saveReferralPosterPng(ReferralPosterExportData data, PosterAssetLoader loader,
                                                          ReferralPosterDesign design, FileDialogs* dialogs,
                                                          QWidget* parent);

// A file name the save dialog can propose: forbidden characters and blanks as single "-", no
// "-" at the ends, "referral-poster.png" when nothing is left, ".png" appended when missing.
QString safeReferralPosterFilename(const QString& name);

}  // namespace vorlix
