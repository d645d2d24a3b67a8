/*
 * Shows one image from a network address, an inline "data:" URL or, failing both, a fallback box.
 * The constructor picks the mode and makePlain starts the load, either in a CachedNetworkImage or
 * by decoding Base64 on the image work pool. Both routes report to fullShown or fullFailed, which
 * record the outcome, clear the loading badge and emit settled. A progressive surface holds a
 * second, plain surface for the thumbnail, stacked under the full image. A result may arrive while
 * the constructor still runs, so the state is set up before each load starts and checked again
 * after it.
 */
#include "app/features/image/image_surface.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "app/core/cache/image_work_pool.h"
#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"

namespace vorlix {

namespace {

constexpr char32_t kImageGlyph = 0xE0F6;

// A decoded inline image, placed by its fit.
class InlineImage : public QWidget {
 public:
  InlineImage(ImageFit fit, QWidget* parent) : QWidget(parent), fit_(fit) {}

  void setImage(QImage image) {
    image_ = std::move(image);
    update();
  }
  bool hasImage() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Nothing is painted until decoding has delivered an image, so whatever lies beneath stays
    // visible.
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    const ImagePlacement place = placeImage(fit_, Qt::AlignCenter, QSizeF(image_.size()), QRectF(rect()));
    painter.drawImage(place.destination, image_, place.source);
  }

 private:
  ImageFit fit_;
  QImage image_;
};

// The loading badge: a small spinner on a round backdrop of the surface colour at 84 %.
class LoadingBadge : public QWidget {
 public:
  explicit LoadingBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(36, 36);
    // Mouse events pass through to the widgets beneath, so the badge does not block clicks while
    // loading.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* spinner = new ProgressSpinner(20, this);
    // Centred by hand: (36 - 20) / 2 = 8 on each side.
    spinner->setGeometry(8, 8, 20, 20);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor backdrop = themeOf(this).colors.surface;
    backdrop.setAlphaF(0.84);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backdrop);
    painter.drawEllipse(rect());
  }
};

// A centred spinner over the whole surface while an image loads.
class CentredSpinner : public QWidget {
 public:
  explicit CentredSpinner(QWidget* parent) : QWidget(parent), spinner_(new ProgressSpinner(24, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->setObjectName(QStringLiteral("image-surface-spinner"));
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  }

 private:
  ProgressSpinner* spinner_;
};

QWidget* centredSpinner(QWidget* parent) { return new CentredSpinner(parent); }

// The default value means failure, so decodeInlineImage can return {} at each early exit.
struct DecodedInline {
  bool ok = false;
  QImage image;
};

// Runs on a pool thread, so it must touch no widget and works with QImage rather than QPixmap.
// Decoding is strict: white space at the ends is trimmed first, but a foreign character inside the
// text makes the whole image fail.
DecodedInline decodeInlineImage(const QString& payload) {
  const QByteArray::FromBase64Result bytes =
      QByteArray::fromBase64Encoding(payload.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  // Empty text is valid Base64 for zero bytes, so it needs its own test.
  if (!bytes || bytes.decoded.isEmpty()) return {};
  QImage image = QImage::fromData(bytes.decoded);
  if (image.isNull()) return {};
  return {true, std::move(image)};
}

}  // namespace

ImageSurfaceFallback::ImageSurfaceFallback(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("image-surface-fallback"));
}

void ImageSurfaceFallback::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const ColorRoles& colors = themeOf(this).colors;
  painter.fillRect(rect(), colors.surfaceContainerHighest.isValid() ? colors.surfaceContainerHighest : colors.surface);
  // A third of the shorter side, held between 12 and 32: 120 by 90 gives 30, 20 by 20 gives 12 and
  // 300 by 300 gives 32.
  const int edge = std::clamp(std::min(width(), height()) / 3, 12, 32);
  const QRectF icon((width() - edge) / 2.0, (height() - edge) / 2.0, edge, edge);
  AppIcon::paint(&painter, icon, kImageGlyph, colors.onSurfaceVariant);
}

// Progressive needs a thumbnail that differs from the full image; the same address, even with
// spaces around it, gives plain, as loading it twice would gain nothing. Only the placeholder is
// trimmed, so a `url` of spaces alone still counts as an address.
ImageSurface::Mode ImageSurface::modeFor(const std::optional<QString>& url,
                                         const std::optional<QString>& placeholderUrl) {
  if (!url || url->isEmpty()) return Mode::fallback;
  if (placeholderUrl) {
    const QString placeholder = placeholderUrl->trimmed();
    if (!placeholder.isEmpty() && placeholder != *url) return Mode::progressive;
  }
  return Mode::plain;
}

// "data:image/png;base64,AAAA" gives "AAAA". The part before the comma is not examined, so text
// that is not Base64 is only rejected when decoded. Without a comma makePlain treats the URL as a
// network address.
std::optional<QString> ImageSurface::inlinePayload(const QString& url) {
  if (!url.startsWith(QLatin1String("data:"))) return std::nullopt;
  const qsizetype comma = url.indexOf(QLatin1Char(','), 1);
  if (comma < 0) return std::nullopt;
  return url.mid(comma + 1);
}

ImageSurface::ImageSurface(std::optional<QString> url, std::optional<QString> placeholderUrl, QString placeholderKey,
                           QString loadingKey, ImageFit fit, QWidget* parent, ImageFileCache* cache, int fadeMs)
    : QWidget(parent), mode_(modeFor(url, placeholderUrl)), fit_(fit), cache_(cache), fadeMs_(fadeMs) {
  setObjectName(QStringLiteral("image-surface"));
  switch (mode_) {
    case Mode::fallback:
      fallback_ = new ImageSurfaceFallback(this);
      break;
    case Mode::plain:
      full_ = makePlain(*url);
      break;
    case Mode::progressive: {
      // Made before the full image so that it lies below it. It gets no placeholder of its own, so
      // the nesting stops at one level, and if it fails it shows its own fallback box.
      placeholder_ = new ImageSurface(placeholderUrl->trimmed(), std::nullopt, {}, {}, fit, this, cache, fadeMs);
      if (!placeholderKey.isEmpty()) placeholder_->setObjectName(placeholderKey);
      full_ = makePlain(*url);
      // makePlain may already have settled the image. A badge or zero opacity added after that
      // would never be removed, because fullShown has already run.
      if (!loaded_ && !failed_) {
        opacity_ = new QGraphicsOpacityEffect(full_);
        opacity_->setOpacity(0.0);
        full_->setGraphicsEffect(opacity_);
        badge_ = new LoadingBadge(this);
        if (!loadingKey.isEmpty()) badge_->setObjectName(loadingKey);
      }
      break;
    }
  }
  layoutChildren();
}

ImageSurface::~ImageSurface() = default;

QWidget* ImageSurface::makePlain(const QString& url) {
  if (const std::optional<QString> payload = inlinePayload(url)) {
    auto* image = new InlineImage(fit_, this);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Set before the decode starts, because decodeInline finds its target through full_.
    full_ = image;
    if (mode_ == Mode::plain) inlineSpinner_ = centredSpinner(this);
    launch(decodeInline(*payload), QStringLiteral("[image-surface]"));
    return image;
  }
  auto* image = new CachedNetworkImage(this, cache_);
  image->setAttribute(Qt::WA_TransparentForMouseEvents);
  image->setFit(fit_);
  image->setAlignment(Qt::AlignCenter);
  image->setFilterQuality(ImageFilterQuality::medium);
  // A plain network image draws its own spinner and fallback box. In a progressive surface they
  // would cover the thumbnail, so they are left out and the badge shows the loading.
  if (mode_ == Mode::plain) {
    image->setLoadingBuilder([](QWidget* parent) { return centredSpinner(parent); });
    image->setErrorBuilder([](QWidget* parent) { return new ImageSurfaceFallback(parent); });
  }
  connect(image, &CachedNetworkImage::statusChanged, this, [this, image](CachedNetworkImage::Status status) {
    if (status == CachedNetworkImage::Status::shown) fullShown(image->loadedAtOnce());
    if (status == CachedNetworkImage::Status::failed) fullFailed();
  });
  full_ = image;
  // Comes last: the status may change during this call, and the connection and full_ must be in
  // place by then.
  image->setUrl(url);
  return image;
}

// `payload` is taken by value because the coroutine outlives the caller's string. The surface may
// be destroyed while the decode runs, so after the co_await members are reached only through
// `self`.
QCoro::Task<void> ImageSurface::decodeInline(QString payload) {
  QPointer<ImageSurface> self(this);
  QFuture<DecodedInline> future = QtConcurrent::run(&imageWorkPool(), decodeInlineImage, payload);
  const DecodedInline decoded = co_await future;
  if (!self) co_return;
  if (self->inlineSpinner_) self->inlineSpinner_->deleteLater();
  // InlineImage has no Q_OBJECT, so qobject_cast cannot be used for it.
  auto* image = dynamic_cast<InlineImage*>(self->full_.data());
  if (!decoded.ok || !image) {
    self->fullFailed();
    co_return;
  }
  image->setImage(decoded.image);
  self->fullShown(false);
}

void ImageSurface::fullShown(bool atOnce) {
  if (loaded_) return;
  loaded_ = true;
  if (badge_) {
    // Hidden at once, since deleteLater only takes effect when control returns to the event loop.
    badge_->hide();
    badge_->deleteLater();
  }
  if (opacity_) {
    // An image that was there at once appears without a fade, as does one with a fade time of zero
    // or less.
    if (atOnce || fadeMs_ <= 0) {
      opacity_->setOpacity(1.0);
    } else {
      fade_ = new QPropertyAnimation(opacity_, "opacity", this);
      fade_->setDuration(fadeMs_);
      fade_->setEasingCurve(QEasingCurve::OutCubic);
      fade_->setStartValue(0.0);
      fade_->setEndValue(1.0);
      fade_->start(QAbstractAnimation::DeleteWhenStopped);
    }
  }
  emit settled();
}

// A failure after a successful load is ignored. A plain network image needs no branch below,
// because its error builder already shows the box.
void ImageSurface::fullFailed() {
  if (failed_ || loaded_) return;
  failed_ = true;
  if (badge_) {
    badge_->hide();
    badge_->deleteLater();
  }
  if (mode_ == Mode::progressive) {
    // The placeholder alone stays.
    if (full_) full_->hide();
  } else if (dynamic_cast<InlineImage*>(full_.data())) {
    full_->hide();
    fallback_ = new ImageSurfaceFallback(this);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    fallback_->show();
    layoutChildren();
  }
  emit settled();
}

bool ImageSurface::isShowingFallback() const {
  if (mode_ == Mode::fallback) return true;
  if (mode_ == Mode::progressive) return failed_;
  if (fallback_) return true;
  // A plain network image never sets fallback_, so its own status is asked.
  auto* network = qobject_cast<CachedNetworkImage*>(full_.data());
  return network && network->status() == CachedNetworkImage::Status::failed;
}

void ImageSurface::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
}

// Runs at construction and on each resize. The QPointers turn null once a child is deleted, so the
// tests also cover a badge or spinner that has gone.
void ImageSurface::layoutChildren() {
  const QRect all = rect();
  if (placeholder_) placeholder_->setGeometry(all);
  if (full_) full_->setGeometry(all);
  if (fallback_) fallback_->setGeometry(all);
  if (inlineSpinner_) inlineSpinner_->setGeometry(all);
  if (badge_) {
    badge_->move((width() - badge_->width()) / 2, (height() - badge_->height()) / 2);
    badge_->raise();
  }
}

}  // namespace vorlix
