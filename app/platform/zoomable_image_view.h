#pragma once
// An image to look at closely: shown whole (fit inside the view, centred), zoomed with the
// mouse wheel or a pinch about the point under the cursor, panned by dragging, and reset to
// the fit by a double-click. The zoom is relative to the fit (1.0 = fit) and clamped to a
// range each preview chooses (0.6-5.0 by default). Used by the image previews.

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

namespace vorlix {

class ZoomableImageView : public QWidget {
  Q_OBJECT

 public:
  explicit ZoomableImageView(QWidget* parent = nullptr, double minScale = 0.6,
                             double maxScale = 5.0);

  void setImage(const QImage& image);  // resets the view
  const QImage& image() const { return image_; }

  void setScaleRange(double minScale, double maxScale);
  double minScale() const { return minScale_; }
  double maxScale() const { return maxScale_; }

  double scale() const { return scale_; }
  // Zooms to `scale` (clamped) keeping the image point under `anchor` (view coordinates) still.
  void zoomTo(double scale, QPointF anchor);
  void resetView();

  // Where the image is drawn now, in view coordinates.
  QRectF imageRect() const;

 signals:
  void scaleChanged(double scale);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QSizeF fittedSize() const;
  void clampOffset();

  QImage image_;
  double minScale_;
  double maxScale_;
  double scale_ = 1.0;
  QPointF offset_;  // of the image centre from the view centre
  bool dragging_ = false;
  QPointF dragFrom_;
};

}  // namespace vorlix
