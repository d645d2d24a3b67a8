#pragma once
// QR codes for links the app shows or paints (referral posters and cards). QrMatrix encodes
// text (UTF-8, 8-bit mode) with libqrencode at the smallest version that holds it and gives the
// module grid; paintQrMatrix draws its dark modules as one filled path, so antialiasing leaves
// no hairline seams between neighbouring modules. Text too long for any version gives nothing.

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace vorlix {

enum class QrErrorLevel { low, medium, quartile, high };

class QrMatrix {
 public:
  // The code for `text`, or nothing when the text does not fit a QR code at this level.
  static std::optional<QrMatrix> encode(const QString& text, QrErrorLevel level = QrErrorLevel::high);

  int size() const { return size_; }        // modules per side (21 for version 1)
  int version() const { return version_; }  // 1..40
  bool dark(int x, int y) const;            // false outside the grid

 private:
  QrMatrix(int size, int version, std::vector<bool> modules);

  int size_;
  int version_;
  std::vector<bool> modules_;
};

// The dark modules as one path, the grid scaled to fill `area` (each row's runs as rectangles).
QPainterPath qrModulesPath(const QrMatrix& matrix, const QRectF& area);

// Paints the dark modules in `color` inside `bounds`, leaving `margin` clear on every side.
void paintQrMatrix(QPainter& painter, const QrMatrix& matrix, const QRectF& bounds,
                   const QColor& color, qreal margin);

}  // namespace vorlix
