#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/cache/cached_network_image_provider.h"
#include "app/core/cache/image_fit.h"

class QPainter;

namespace vorlix {

// How finely a scaled image is filtered; anything but none scales smoothly.
enum class ImageFilterQuality { none, low, medium, high };

// A network image shown through the image disk cache (downloaded once, then read from disk,
// decoded images kept in memory), placed in the widget by its fit and alignment. It has no
// placeholder or error view of its own: the caller supplies them, as widgets or as painting.
// Decoding and scaling run off the UI thread; a result that arrives after the widget is gone
// is dropped.
class CachedNetworkImage : public QWidget {
  Q_OBJECT
 public:
  enum class Status { empty, loading, shown, failed };

  // A widget made for this image view (its parent); it covers the whole view.
  using WidgetBuilder = std::function<QWidget*(QWidget* parent)>;
  // Paints into the view's whole rectangle.
  using Painter = std::function<void(QPainter& painter, const QRect& rect)>;
  // A widget laid over the image; frame is none until the first frame is shown, and
  // loadedAtOnce tells whether the image was there at once (already decoded in memory).
  // Returning null lays nothing over it.
  using FrameBuilder = std::function<QWidget*(QWidget* parent, std::optional<int> frame, bool loadedAtOnce)>;

  // Without a cache: the shared one.
  explicit CachedNetworkImage(QWidget* parent = nullptr, ImageFileCache* cache = nullptr);
  ~CachedNetworkImage() override;

  // Starts showing the image of that URL (an empty URL shows nothing). Set the builders first.
  void setUrl(const QString& url);
  const QString& url() const { return url_; }

  void setFit(ImageFit fit);
  ImageFit fit() const { return fit_; }
  void setAlignment(Qt::Alignment alignment);
  Qt::Alignment alignment() const { return alignment_; }
  void setFilterQuality(ImageFilterQuality quality);

  // Shown while the image loads (the builder wins over the painter).
  void setLoadingBuilder(WidgetBuilder builder);
  void setLoadingPainter(Painter painter);
  // Shown in place of the image when it cannot be loaded or decoded.
  void setErrorBuilder(WidgetBuilder builder);
  void setErrorPainter(Painter painter);
  void setFrameBuilder(FrameBuilder builder);

  // The label assistive technology reads, unless the image is excluded from it.
  void setSemanticLabel(const QString& label);
  void setExcludeFromSemantics(bool exclude);

  Status status() const { return status_; }
  bool loadedAtOnce() const { return loadedAtOnce_; }
  // Why the image failed, for diagnostics.
  const QString& errorText() const { return errorText_; }
  // The caller's widget shown now (loading, frame or error), or null.
  QWidget* overlay() const { return overlay_; }
  // The decoded image shown now, or null.
  DecodedImagePtr image() const { return image_; }
  int currentFrame() const { return frame_; }
  // Shown, and drawn from a copy already scaled to the view (animations are drawn as they are).
  bool isDisplayReady() const;

  QSize sizeHint() const override;

 signals:
  void statusChanged(vorlix::CachedNetworkImage::Status status);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct DisplayKey {
    QRectF source;
    QSize pixelSize;
    int frame = 0;
    bool operator==(const DisplayKey& o) const {
      return source == o.source && pixelSize == o.pixelSize && frame == o.frame;
    }
  };

  QCoro::Task<void> load(CachedNetworkImageProvider provider, quint64 request);
  // Starts loading the current picture at the size shown now, unless a load runs.
  void startLoad();
  // Loads again when a decode was declined and the picture is wanted now, or when the copy
  // shown is too coarse for the size shown now.
  void reconsiderLoad();
  // The box the picture is shown in now, in device pixels.
  ImageDecodeTarget decodeTarget() const;
  // Whether a decode for this view would be wasted now: the view was shown and is hidden
  // again, or it is shown but lies wholly outside its scrolled viewport.
  bool outOfSight() const;
  QCoro::Task<void> rescale(DecodedImagePtr image, DisplayKey key, bool smooth, quint64 request);
  void setStatus(Status status);
  void showImage(DecodedImagePtr image, bool atOnce);
  void showFailure(const QString& error);
  void rebuildOverlay();
  void scheduleRescale();
  std::optional<DisplayKey> displayKey() const;
  ImagePlacement placement() const;
  void advanceFrame();
  void updateAccessibleName();
  bool smooth() const { return filterQuality_ != ImageFilterQuality::none; }

  QPointer<ImageFileCache> cache_;
  QString url_;
  ImageFit fit_ = ImageFit::contain;
  Qt::Alignment alignment_ = Qt::AlignCenter;
  ImageFilterQuality filterQuality_ = ImageFilterQuality::medium;
  WidgetBuilder loadingBuilder_;
  Painter loadingPainter_;
  WidgetBuilder errorBuilder_;
  Painter errorPainter_;
  FrameBuilder frameBuilder_;
  QString semanticLabel_;
  bool excludeFromSemantics_ = false;

  Status status_ = Status::empty;
  bool loadedAtOnce_ = false;
  QString errorText_;
  quint64 request_ = 0;  // changes with every new URL, so stale results are dropped
  DecodedImagePtr image_;
  int frame_ = 0;
  int loopsDone_ = 0;
  QTimer animation_;
  QImage scaled_;
  std::optional<DisplayKey> scaledKey_;
  bool rescaling_ = false;
  bool loading_ = false;    // a load of the current request runs
  bool deferred_ = false;   // its decode was declined while out of sight
  bool shownOnce_ = false;
  QPointer<QWidget> overlay_;
};

}  // namespace vorlix
