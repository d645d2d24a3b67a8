#include "app/core/cache/cached_network_image.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>

#include "app/core/async/launch.h"
#include "app/core/diagnostics.h"
#include "app/core/cache/image_work_pool.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

const char* const kTag = "[image]";

// Animations are drawn from their frames as they are; faster than this is not shown.
constexpr int kMinFrameDelayMs = 20;

QString unknownFailure() { return QStringLiteral("unknown failure"); }

QImage renderScaled(DecodedImagePtr image, int frame, QRectF source, QSize pixelSize, bool smooth) {
  return renderForDisplay(*image, frame, source, pixelSize, smooth);
}

}  // namespace

CachedNetworkImage::CachedNetworkImage(QWidget* parent, ImageFileCache* cache)
    : QWidget(parent), cache_(cache ? cache : &ImageFileCache::shared()) {
  animation_.setSingleShot(true);
  connect(&animation_, &QTimer::timeout, this, &CachedNetworkImage::advanceFrame);
}

CachedNetworkImage::~CachedNetworkImage() = default;

void CachedNetworkImage::setUrl(const QString& url) {
  // The same picture again only reloads after a failure (a retry).
  if (url == url_ && (status_ == Status::loading || status_ == Status::shown)) return;
  url_ = url;
  ++request_;
  animation_.stop();
  image_.reset();
  scaled_ = QImage();
  scaledKey_.reset();
  errorText_.clear();
  loadedAtOnce_ = false;
  frame_ = 0;
  loopsDone_ = 0;
  updateAccessibleName();
  if (url.trimmed().isEmpty() || !cache_) {
    setStatus(Status::empty);
    rebuildOverlay();
    update();
    return;
  }
  loading_ = false;
  deferred_ = false;
  CachedNetworkImageProvider provider(url, {}, cache_);
  if (DecodedImagePtr hit = provider.cachedCopy()) {
    showImage(std::move(hit), true);
    reconsiderLoad();  // a smaller copy shows at once until a sharper one is decoded
    return;
  }
  setStatus(Status::loading);
  rebuildOverlay();
  update();
  startLoad();
}

void CachedNetworkImage::startLoad() {
  if (loading_ || !cache_ || url_.trimmed().isEmpty()) return;
  loading_ = true;
  deferred_ = false;
  const quint64 request = request_;
  CachedNetworkImageProvider provider(url_, {}, cache_);
  launch(load(std::move(provider), request), QString::fromLatin1(kTag));
}

void CachedNetworkImage::reconsiderLoad() {
  if (loading_ || outOfSight()) return;
  if (status_ == Status::loading && deferred_) {
    startLoad();
  } else if (status_ == Status::shown && image_ && !rect().isEmpty() && !coversTarget(*image_, decodeTarget())) {
    startLoad();
  }
}

ImageDecodeTarget CachedNetworkImage::decodeTarget() const {
  ImageDecodeTarget target;
  target.fit = fit_;
  target.alignment = alignment_;
  if (!rect().isEmpty()) {
    const qreal ratio = devicePixelRatioF();
    target.box = QSize(std::max(1, int(std::ceil(width() * ratio))), std::max(1, int(std::ceil(height() * ratio))));
  }
  return target;
}

bool CachedNetworkImage::outOfSight() const {
  if (!isVisible()) return shownOnce_;  // never shown yet: a page being made, not one left
  if (rect().isEmpty()) return false;   // not laid out yet; its size may come from the picture
  // Clipped by every ancestor up to the window, as a scrolled viewport clips its content.
  QRect visible = rect();
  const QWidget* widget = this;
  while (!widget->isWindow() && widget->parentWidget()) {
    visible.translate(widget->pos());
    widget = widget->parentWidget();
    visible &= widget->rect();
    if (visible.isEmpty()) return true;
  }
  return false;
}

void CachedNetworkImage::setFit(ImageFit fit) {
  fit_ = fit;
  scheduleRescale();
  update();
}

void CachedNetworkImage::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  scheduleRescale();
  update();
}

void CachedNetworkImage::setFilterQuality(ImageFilterQuality quality) {
  filterQuality_ = quality;
  scaledKey_.reset();
  scheduleRescale();
  update();
}

void CachedNetworkImage::setLoadingBuilder(WidgetBuilder builder) {
  loadingBuilder_ = std::move(builder);
  if (status_ == Status::loading) rebuildOverlay();
}

void CachedNetworkImage::setLoadingPainter(Painter painter) {
  loadingPainter_ = std::move(painter);
  update();
}

void CachedNetworkImage::setErrorBuilder(WidgetBuilder builder) {
  errorBuilder_ = std::move(builder);
  if (status_ == Status::failed) rebuildOverlay();
}

void CachedNetworkImage::setErrorPainter(Painter painter) {
  errorPainter_ = std::move(painter);
  update();
}

void CachedNetworkImage::setFrameBuilder(FrameBuilder builder) {
  frameBuilder_ = std::move(builder);
  if (status_ == Status::loading || status_ == Status::shown) rebuildOverlay();
}

void CachedNetworkImage::setSemanticLabel(const QString& label) {
  semanticLabel_ = label;
  updateAccessibleName();
}

void CachedNetworkImage::setExcludeFromSemantics(bool exclude) {
  excludeFromSemantics_ = exclude;
  updateAccessibleName();
}

QSize CachedNetworkImage::sizeHint() const {
  if (image_) return image_->size();
  return QWidget::sizeHint();
}

bool CachedNetworkImage::isDisplayReady() const {
  if (status_ != Status::shown || !image_) return false;
  if (image_->isAnimated()) return true;
  const std::optional<DisplayKey> key = displayKey();
  return !key || (scaledKey_ && *scaledKey_ == *key);
}

QCoro::Task<void> CachedNetworkImage::load(CachedNetworkImageProvider provider, quint64 request) {
  QPointer<CachedNetworkImage> self(this);
  const ImageDecodeTarget initial = decodeTarget();
  // When its turn comes the decode asks this view whether it is still wanted, and at what
  // size; a view that is gone, or shows another picture, lets it finish for the next viewer.
  ImageDemand demand = [self, request, initial]() -> std::optional<ImageDecodeTarget> {
    if (!self || self->request_ != request) return initial;
    if (self->outOfSight()) return std::nullopt;
    return self->decodeTarget();
  };
  DecodedImagePtr image;
  QString error;
  bool failed = false;
  try {
    image = co_await provider.load(std::move(demand), initial);
  } catch (const std::exception& e) {
    error = describeException(e);
    failed = true;
  } catch (...) {
    error = unknownFailure();
    failed = true;
  }
  if (!self || self->request_ != request) co_return;  // gone, or showing another image now
  self->loading_ = false;
  if (!image && !failed) {
    // Declined while out of sight: decoded when it comes into view again. The decline may be
    // another view's of the same picture, whose load this one joined; asked again at once, this
    // view would join that finished load again and again. On the next turn it has its own.
    self->deferred_ = true;
    QTimer::singleShot(0, self, [self] {
      if (self) self->reconsiderLoad();
    });
    co_return;
  }
  if (image && self->status_ == Status::shown && self->image_) {
    // A sharper copy of the picture shown: drawn from it once scaled, the caller's views stay.
    // The same copy again means none sharper can be had now: asking once more would only get
    // it again, at once, without end (a hidden and a shown view of one picture met that).
    if (image != self->image_) {
      self->image_ = std::move(image);
      self->scaledKey_.reset();
      self->scheduleRescale();
      self->update();
      self->reconsiderLoad();
    }
  } else if (image) {
    self->showImage(std::move(image), false);
    self->reconsiderLoad();  // resized meanwhile
  } else if (self->status_ == Status::shown) {
    // A sharper copy could not be had; the one shown stays.
    debugLog(kTag, provider.key().logName() + QString::fromLatin1(" failed: ") + error);
  } else {
    debugLog(kTag, provider.key().logName() + QString::fromLatin1(" failed: ") + error);
    self->showFailure(error);
  }
}

void CachedNetworkImage::showImage(DecodedImagePtr image, bool atOnce) {
  image_ = std::move(image);
  loadedAtOnce_ = atOnce;
  frame_ = 0;
  loopsDone_ = 0;
  setStatus(Status::shown);
  rebuildOverlay();
  updateGeometry();
  scheduleRescale();
  if (image_->isAnimated() && isVisible()) {
    animation_.start(std::max(kMinFrameDelayMs, image_->frameDelaysMs.value(0)));
  }
  update();
}

void CachedNetworkImage::showFailure(const QString& error) {
  errorText_ = error;
  image_.reset();
  scaled_ = QImage();
  scaledKey_.reset();
  setStatus(Status::failed);
  rebuildOverlay();
  update();
}

void CachedNetworkImage::setStatus(Status status) {
  if (status_ == status) return;
  status_ = status;
  emit statusChanged(status);
}

void CachedNetworkImage::rebuildOverlay() {
  if (overlay_) {
    overlay_->hide();
    overlay_->deleteLater();
    overlay_ = nullptr;
  }
  QWidget* made = nullptr;
  switch (status_) {
    case Status::empty:
      break;
    case Status::loading:
      if (loadingBuilder_) {
        made = loadingBuilder_(this);
      } else if (frameBuilder_) {
        made = frameBuilder_(this, std::nullopt, false);
      }
      break;
    case Status::shown:
      if (frameBuilder_) made = frameBuilder_(this, frame_, loadedAtOnce_);
      break;
    case Status::failed:
      if (errorBuilder_) made = errorBuilder_(this);
      break;
  }
  if (!made) return;
  if (made->parentWidget() != this) made->setParent(this);
  made->setGeometry(rect());
  made->show();
  made->raise();
  overlay_ = made;
}

ImagePlacement CachedNetworkImage::placement() const {
  if (!image_) return {};
  return placeImage(fit_, alignment_, QSizeF(image_->size()), QRectF(rect()));
}

std::optional<CachedNetworkImage::DisplayKey> CachedNetworkImage::displayKey() const {
  if (!image_ || image_->isAnimated()) return std::nullopt;
  const ImagePlacement place = placement();
  if (place.destination.isEmpty()) return std::nullopt;
  const qreal ratio = devicePixelRatioF();
  const QSize pixels(std::max(1, int(std::lround(place.destination.width() * ratio))),
                     std::max(1, int(std::lround(place.destination.height() * ratio))));
  return DisplayKey{place.source, pixels, 0};
}

void CachedNetworkImage::scheduleRescale() {
  if (rescaling_ || status_ != Status::shown) return;
  const std::optional<DisplayKey> key = displayKey();
  if (!key || key == scaledKey_) return;
  // Drawn as it is when it already has the size it is shown at.
  const QImage& first = image_->frames.first();
  if (!image_->isVector() && key->pixelSize == first.size() &&
      sourceInFrame(*image_, first, key->source).toAlignedRect() == first.rect()) {
    scaled_ = image_->frames.first();
    scaledKey_ = key;
    return;
  }
  rescaling_ = true;
  launch(rescale(image_, *key, smooth(), request_), QString::fromLatin1(kTag));
}

QCoro::Task<void> CachedNetworkImage::rescale(DecodedImagePtr image, DisplayKey key, bool smooth, quint64 request) {
  QPointer<CachedNetworkImage> self(this);
  // A named future: GCC 12 destroys temporaries of a co_await expression twice.
  QFuture<QImage> scaling = QtConcurrent::run(&imageWorkPool(), renderScaled, image, key.frame, key.source, key.pixelSize, smooth);
  QImage scaled = co_await scaling;
  if (!self) co_return;
  self->rescaling_ = false;
  if (self->request_ != request || self->image_ != image) {
    self->scheduleRescale();
    co_return;
  }
  self->scaled_ = std::move(scaled);
  self->scaledKey_ = key;
  self->update();
  self->scheduleRescale();  // the size may have changed meanwhile
}

void CachedNetworkImage::advanceFrame() {
  if (!image_ || !image_->isAnimated()) return;
  int next = frame_ + 1;
  if (next >= image_->frames.size()) {
    ++loopsDone_;
    if (image_->loopCount >= 0 && loopsDone_ > image_->loopCount) return;  // played out
    next = 0;
  }
  frame_ = next;  // the frame builder heard of the first frame; later ones are only painted
  animation_.start(std::max(kMinFrameDelayMs, image_->frameDelaysMs.value(frame_)));
  update();
}

void CachedNetworkImage::paintEvent(QPaintEvent*) {
  // Painted means in sight: a decode declined while it was scrolled away runs now.
  if (deferred_ && !loading_) startLoad();
  QPainter painter(this);
  switch (status_) {
    case Status::empty:
      return;
    case Status::loading:
      if (loadingPainter_ && !loadingBuilder_) loadingPainter_(painter, rect());
      return;
    case Status::failed:
      if (errorPainter_ && !errorBuilder_) errorPainter_(painter, rect());
      return;
    case Status::shown:
      break;
  }
  if (!image_) return;
  const ImagePlacement place = placement();
  if (place.destination.isEmpty()) return;
  painter.setClipRect(rect());
  if (!scaled_.isNull() && scaledKey_ && scaledKey_ == displayKey()) {
    painter.drawImage(place.destination, scaled_);
    return;
  }
  // Until the scaled copy is ready (or for animations): the frame itself, scaled while drawn.
  const QImage& frame = image_->frames.at(std::min<int>(frame_, image_->frames.size() - 1));
  QRectF source = place.source;
  if (frame.size() != image_->size()) {
    const double sx = double(frame.width()) / image_->size().width();
    const double sy = double(frame.height()) / image_->size().height();
    source = QRectF(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy);
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth());
  painter.drawImage(place.destination, frame, source);
}

void CachedNetworkImage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (overlay_) overlay_->setGeometry(rect());
  scheduleRescale();
  reconsiderLoad();
}

void CachedNetworkImage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (image_ && image_->isAnimated() && !animation_.isActive()) {
    animation_.start(std::max(kMinFrameDelayMs, image_->frameDelaysMs.value(frame_)));
  }
  shownOnce_ = true;
  scheduleRescale();
  reconsiderLoad();
}

void CachedNetworkImage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  animation_.stop();
}

void CachedNetworkImage::updateAccessibleName() {
  setAccessibleName(excludeFromSemantics_ ? QString() : semanticLabel_);
}

}  // namespace vorlix
