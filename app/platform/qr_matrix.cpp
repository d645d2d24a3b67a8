#include "app/platform/qr_matrix.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace vorlix {
namespace {

QRecLevel recLevel(QrErrorLevel level) {
  switch (level) {
    case QrErrorLevel::low:
      return QR_ECLEVEL_L;
    case QrErrorLevel::medium:
      return QR_ECLEVEL_M;
    case QrErrorLevel::quartile:
      return QR_ECLEVEL_Q;
    case QrErrorLevel::high:
      break;
  }
  return QR_ECLEVEL_H;
}

}  // namespace

QrMatrix::QrMatrix(int size, int version, std::vector<bool> modules)
    : size_(size), version_(version), modules_(std::move(modules)) {}

std::optional<QrMatrix> QrMatrix::encode(const QString& text, QrErrorLevel level) {
  const QByteArray utf8 = text.toUtf8();
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(utf8.constData(), 0, recLevel(level), QR_MODE_8, 1), &QRcode_free);
  if (!code || code->width <= 0) return std::nullopt;
  const int size = code->width;
  std::vector<bool> modules(static_cast<size_t>(size) * size);
  for (int i = 0; i < size * size; ++i) modules[i] = (code->data[i] & 1) != 0;
  return QrMatrix(size, code->version, std::move(modules));
}

bool QrMatrix::dark(int x, int y) const {
  if (x < 0 || y < 0 || x >= size_ || y >= size_) return false;
  return modules_[static_cast<size_t>(y) * size_ + x];
}

QPainterPath qrModulesPath(const QrMatrix& matrix, const QRectF& area) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  const int size = matrix.size();
  if (size <= 0) return path;
  const qreal moduleWidth = area.width() / size;
  const qreal moduleHeight = area.height() / size;
  for (int y = 0; y < size; ++y) {
    int x = 0;
    while (x < size) {
      if (!matrix.dark(x, y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < size && matrix.dark(x, y)) ++x;
      path.addRect(QRectF(area.left() + start * moduleWidth, area.top() + y * moduleHeight,
                          (x - start) * moduleWidth, moduleHeight));
    }
  }
  return path;
}

void paintQrMatrix(QPainter& painter, const QrMatrix& matrix, const QRectF& bounds,
                   const QColor& color, qreal margin) {
  const QRectF area = bounds.adjusted(margin, margin, -margin, -margin);
  if (area.isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  // Merged into one outline: no shared edges left for antialiasing to show.
  painter.drawPath(qrModulesPath(matrix, area).simplified());
  painter.restore();
}

}  // namespace vorlix
