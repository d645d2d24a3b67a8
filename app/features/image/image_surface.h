#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/cache/image_fit.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace vorlix {

class CachedNetworkImage;
class ImageFileCache;

// The one way the image studio shows an image: a network image through the image disk cache,
// an inline "data:" image, or a thumbnail first with the full image fading in over it; every
// failure ends in the same fallback box. Sends nothing and holds no state beyond what it shows.
class ImageSurface : public QWidget {
  Q_OBJECT

 public:
  enum class Mode { fallback, plain, progressive };

  // `placeholderKey` and `loadingKey` are the object names of the thumbnail's subtree and of
  // the loading badge. `cache` null: the shared image cache.
  explicit ImageSurface(std::optional<QString> url, std::optional<QString> placeholderUrl = std::nullopt,
                        QString placeholderKey = {}, QString loadingKey = {}, ImageFit fit = ImageFit::contain,
                        QWidget* parent = nullptr, ImageFileCache* cache = nullptr, int fadeMs = 200);
  ~ImageSurface() override;

  Mode mode() const { return mode_; }
  // Whether the fallback box shows in place of this surface's own image (for a progressive
  // surface: the full image failed, so only the placeholder is left).
  bool isShowingFallback() const;
  // The full image is shown (decoded, or its first frame arrived).
  bool isLoaded() const { return loaded_; }
  // The placeholder surface of a progressive surface, else null.
  ImageSurface* placeholder() const { return placeholder_; }

  // The rule for choosing what to show.
  static Mode modeFor(const std::optional<QString>& url, const std::optional<QString>& placeholderUrl);
  // The Base64 text of a "data:" URL with a "," after its first character; nothing otherwise.
  static std::optional<QString> inlinePayload(const QString& url);

  QSize sizeHint() const override { return {120, 120}; }

 signals:
  // The full image is shown, or it failed (then isShowingFallback()).
  void settled();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* makePlain(const QString& url);
  QCoro::Task<void> decodeInline(QString payload);
  void fullShown(bool atOnce);
  void fullFailed();
  void layoutChildren();

  Mode mode_;
  ImageFit fit_;
  ImageFileCache* cache_;
  int fadeMs_;
  bool loaded_ = false;
  bool failed_ = false;
  QPointer<ImageSurface> placeholder_;
  QPointer<QWidget> full_;            // the plain image: a CachedNetworkImage or an inline image
  QPointer<QWidget> fallback_;        // shown in place of the full image
  QPointer<QWidget> badge_;           // the loading badge of a progressive surface
  QPointer<QWidget> inlineSpinner_;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
};

// The fallback box: the highest surface-container colour with a centred image icon.
class ImageSurfaceFallback : public QWidget {
  Q_OBJECT

 public:
  explicit ImageSurfaceFallback(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorlix
