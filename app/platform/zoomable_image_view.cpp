#include "app/platform/zoomable_image_view.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vorlix {
namespace {

// One wheel notch (120) zooms by about 20%.
constexpr double kWheelStep = 1.0015;

}  // namespace

ZoomableImageView::ZoomableImageView(QWidget* parent, double minScale, double maxScale)
    : QWidget(parent), minScale_(minScale), maxScale_(std::max(minScale, maxScale)) {
  setAttribute(Qt::WA_AcceptTouchEvents);
  grabGesture(Qt::PinchGesture);
  setMouseTracking(false);
}

void ZoomableImageView::setImage(const QImage& image) {
  image_ = image;
  resetView();
}

void ZoomableImageView::setScaleRange(double minScale, double maxScale) {
  minScale_ = minScale;
  maxScale_ = std::max(minScale, maxScale);
  zoomTo(scale_, rect().center());
}

QSizeF ZoomableImageView::fittedSize() const {
  if (image_.isNull() || width() <= 0 || height() <= 0) return {};
  return QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
}

QRectF ZoomableImageView::imageRect() const {
  const QSizeF shown = fittedSize() * scale_;
  const QPointF centre = QRectF(rect()).center() + offset_;
  return QRectF(centre.x() - shown.width() / 2, centre.y() - shown.height() / 2, shown.width(),
                shown.height());
}

void ZoomableImageView::zoomTo(double scale, QPointF anchor) {
  const double clamped = std::clamp(scale, minScale_, maxScale_);
  if (scale_ > 0) {
    // Keep the image point under the anchor where it is.
    const QPointF centre = QRectF(rect()).center() + offset_;
    const double ratio = clamped / scale_;
    offset_ = anchor - (anchor - centre) * ratio - QRectF(rect()).center();
  }
  const bool changed = clamped != scale_;
  scale_ = clamped;
  clampOffset();
  update();
  if (changed) emit scaleChanged(scale_);
}

void ZoomableImageView::resetView() {
  const bool changed = scale_ != 1.0;
  scale_ = std::clamp(1.0, minScale_, maxScale_);
  offset_ = {};
  update();
  if (changed) emit scaleChanged(scale_);
}

// A larger-than-view image may be panned until its edge meets the view's edge; a smaller one
// stays centred on that axis.
void ZoomableImageView::clampOffset() {
  const QSizeF shown = fittedSize() * scale_;
  const double spareX = std::max(0.0, (shown.width() - width()) / 2);
  const double spareY = std::max(0.0, (shown.height() - height()) / 2);
  offset_.setX(std::clamp(offset_.x(), -spareX, spareX));
  offset_.setY(std::clamp(offset_.y(), -spareY, spareY));
}

bool ZoomableImageView::event(QEvent* event) {
  if (event->type() == QEvent::Gesture) {
    auto* gestures = static_cast<QGestureEvent*>(event);
    if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
      if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
        zoomTo(scale_ * pinch->scaleFactor(), mapFromGlobal(pinch->centerPoint().toPoint()));
      }
      gestures->accept(pinch);
      return true;
    }
  }
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      zoomTo(scale_ * (1.0 + gesture->value()), gesture->position());
      return true;
    }
  }
  return QWidget::event(event);
}

void ZoomableImageView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(imageRect(), image_);
}

void ZoomableImageView::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) {
    event->ignore();
    return;
  }
  zoomTo(scale_ * std::pow(kWheelStep, delta), event->position());
  event->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  dragFrom_ = event->position();
  setCursor(Qt::ClosedHandCursor);
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  offset_ += event->position() - dragFrom_;
  dragFrom_ = event->position();
  clampOffset();
  update();
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  unsetCursor();
}

void ZoomableImageView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  resetView();
}

void ZoomableImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  clampOffset();
}

}  // namespace vorlix
