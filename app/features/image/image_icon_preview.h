#pragma once
// The icon maker's preview under its results: the first icon on a light, dark or brand
// background, large and at 16, 32 and 64 px, with the button that exports it.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QVariantAnimation;

namespace vorlix {

class ImageFileCache;
class ImageSurface;

// The backgrounds the preview offers, in chip order.
const QStringList& iconPreviewBackgrounds();

// The preview's background for a choice: "dark" (17, 24, 39); "brand" the first palette colour
// when it is a "#RRGGBB" text, else `primary`; anything else ("light") (248, 250, 252).
QColor iconPreviewBackgroundColor(const QString& background, const QStringList& paletteColors,
                                  const QColor& primary);

// A rounded box in a background colour with an image fitted inside a margin. A new colour
// fades in from the one last shown: `shown` is shared by every box of one page, so a box built
// after a redraw starts where the previous one stopped.
class ImageIconPreviewBox : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kAnimationMs = 180;

  ImageIconPreviewBox(std::optional<QString> imageUrl, QColor background, int margin, int radius,
                      std::shared_ptr<QColor> shown, QWidget* parent = nullptr, ImageFileCache* cache = nullptr,
                      int animationMs = kAnimationMs);

  // The colour painted now, and the one it is heading for.
  QColor currentColor() const { return current_; }
  QColor targetColor() const { return target_; }
  bool isAnimating() const;
  int margin() const { return margin_; }
  int radius() const { return radius_; }
  ImageSurface* surface() const { return surface_; }
  // Where the image is placed, in the box's coordinates.
  QRect imageRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showColor(const QColor& color);

  QColor target_;
  QColor current_;
  int margin_;
  int radius_;
  std::shared_ptr<QColor> shown_;
  ImageSurface* surface_;
  QPointer<QVariantAnimation> animation_;
};

}  // namespace vorlix
