/*
 * Reads image data URIs, writes and finds markdown image text, and draws one image of a message as
 * a button whose box follows the picture's shape. load() picks the source for the URI: inline
 * bytes, decoded at once or by decodeInline(), or a CachedNetworkImage child that paints itself.
 * Each source ends in frameShown(), which announces the box size and schedules the loaded report.
 * generation_ grows with every load(), so a decode or report that belongs to an earlier URI is
 * dropped when it arrives.
 */
#include "app/features/chat/markdown_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image.h"
#include "app/core/cache/image_decode.h"
#include "app/core/cache/image_fit.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {
namespace {

// Pixels of an inline picture decoded on the spot (a thumbnail); larger ones go to the image threads.
constexpr qint64 kDecodeAtOnceMaxPixels = 256 * 256;


constexpr char32_t kImageGlyph = 0xE0F6;  // image
constexpr int kRadius = 8;
constexpr int kPlaceholderIconSize = 24;

// Characters a URI may hold as it stands (RFC 3986), "%" included.
bool isUriCharacter(QChar c) {
  const char16_t u = c.unicode();
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
  return QStringView(u"-._~:/?#[]@!$&'()*+,;=%").contains(c);
}

// With the abort option a character outside the Base64 alphabet gives nothing; the default option
// would skip it and return other bytes.
std::optional<QByteArray> base64Bytes(const QByteArray& encoded) {
  auto result = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  if (!result) return std::nullopt;
  return std::move(result.decoded);
}

// RFC 2397 read as a URI parser reads it: the fragment is no data; every parameter but a final
// "base64" is "name=value"; Base64 data is whole and padded.
std::optional<QByteArray> strictDataUriBytes(const QString& text, bool* parsed) {
  *parsed = false;
  // Until the syntax is accepted, parsed stays false, which sends dataImageBytes() on to the
  // lenient reading. A blank inside the text is enough for that.
  if (!std::all_of(text.begin(), text.end(), isUriCharacter)) return std::nullopt;
  QString body = text.mid(5);  // after "data:"
  const qsizetype hash = body.indexOf(QLatin1Char('#'));
  if (hash >= 0) body.truncate(hash);
  const qsizetype comma = body.indexOf(QLatin1Char(','));
  if (comma < 0) return std::nullopt;
  const QStringList header = body.left(comma).split(QLatin1Char(';'));
  const QString mimeType = header.first();
  bool base64 = false;
  // The first part is the media type. "image/png;a=b;base64" passes, while "image/png;base64;a=b"
  // is refused, because "base64" counts only in the last place.
  for (qsizetype i = 1; i < header.size(); ++i) {
    if (i == header.size() - 1 && header[i] == QLatin1String("base64")) {
      base64 = true;
    } else if (!header[i].contains(QLatin1Char('='))) {
      return std::nullopt;
    }
  }
  // Only ASCII is left after the check above, so toLatin1() loses nothing. Percent-decoding comes
  // before the Base64 test, so "%3D" counts as padding.
  const QByteArray data = QByteArray::fromPercentEncoding(body.mid(comma + 1).toLatin1());
  std::optional<QByteArray> bytes = data;
  if (base64) {
    // Seven characters are refused here; the lenient reading then pads them to eight.
    if (data.size() % 4 != 0) return std::nullopt;
    bytes = base64Bytes(data);
    if (!bytes) return std::nullopt;
  }
  *parsed = true;
  if (!mimeType.toLower().startsWith(QLatin1String("image/"))) return std::nullopt;
  return bytes;
}

std::optional<QByteArray> lenientDataUriBytes(const QString& text) {
  QString head = text;
  const qsizetype hash = head.indexOf(QLatin1Char('#'));
  if (hash >= 0) head.truncate(hash);
  const qsizetype comma = head.indexOf(QLatin1Char(','));
  if (comma < 0) return std::nullopt;
  if (!head.left(comma).toLower().contains(QLatin1String(";base64"))) return std::nullopt;
  // The padding is taken off and counted anew, so "QUI" and "QUI==" both become "QUI=".
  QByteArray payload = QByteArray::fromPercentEncoding(head.mid(comma + 1).toUtf8());
  while (payload.endsWith('=')) payload.chop(1);
  while (payload.size() % 4 != 0) payload.append('=');
  return base64Bytes(payload);
}

}  // namespace

std::optional<QByteArray> dataImageBytes(const QString& text) {
  const QString trimmed = text.trimmed();
  if (!trimmed.startsWith(QLatin1String("data:image/"))) return std::nullopt;
  bool parsed = false;
  std::optional<QByteArray> strict = strictDataUriBytes(trimmed, &parsed);
  // A strict reading is final. "data:image/png;BASE64,QUI=" does not parse strictly because of the
  // capitals, so it goes on to the lenient reading and still decodes.
  if (parsed) return strict;
  return lenientDataUriBytes(trimmed);
}

QString imageMarkdown(const QStringList& urls) {
  QStringList parts;
  parts.reserve(urls.size());
  for (const QString& url : urls) parts.append(QStringLiteral("![Generated image](") + url + QLatin1Char(')'));
  return parts.join(QStringLiteral("\n\n"));
}

// The alternative text may be empty but the target may not: "![](a)" matches, "![]()" does not.
bool containsMarkdownImage(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(R"(!\[[^\]]*\]\([^)]+\))"));
  return pattern.match(text).hasMatch();
}

MarkdownImage::MarkdownImage(Options options, QWidget* parent)
    : QAbstractButton(parent), options_(std::move(options)) {
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(options_.label);
  followTheme(this);
  // Reads options_ at the time of the click, so setOptions() needs no new connection.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (options_.onOpen) options_.onOpen(options_.uri);
  });
  // Even a picture decoded right here reports through a timer, so onLoaded does not run inside the
  // constructor.
  load();
}

MarkdownImage::~MarkdownImage() = default;

void MarkdownImage::setOptions(Options options) {
  // Both comparisons need the old options, so they come before the move.
  const bool newUri = options.uri != options_.uri;
  const bool resized = options.width != options_.width || options.height != options_.height;
  options_ = std::move(options);
  setAccessibleName(options_.label);
  // load() announces the box size itself, so a new URI that brings a new size needs no second
  // signal.
  if (newUri) {
    loadedReported_ = false;
    load();
  } else if (resized) {
    updateGeometry();
    emit boxSizeChanged();
  }
}

void MarkdownImage::load() {
  // Makes any running decode or waiting report stale. The stale timer returns without touching
  // reportScheduled_, so the flag has to be cleared here or the new URI could not schedule its own
  // report.
  ++generation_;
  reportScheduled_ = false;
  inlineBytes_ = dataImageBytes(options_.uri);
  inlineImage_ = QImage();
  if (inlineBytes_) {
    if (network_) network_->deleteLater();
    // Set to null at once, so that networkImage() and the layout stop using the view while it
    // waits for its deletion.
    network_ = nullptr;
    // A picture that does not decode never shows a frame: the placeholder stays. A thumbnail is
    // decoded at once; a larger picture (a generated image sent inline) holds the UI thread a
    // noticeable moment, so the image threads decode it and the placeholder shows meanwhile.
    QBuffer header(&*inlineBytes_);
    header.open(QIODevice::ReadOnly);
    const QSize declared = QImageReader(&header).size();
    // 256 x 256 is 65536 pixels and is decoded at once; 257 x 256 is not. A size the reader cannot
    // tell is left to the image threads. The product is taken in 64 bits because both sides come
    // from the picture's header and could overflow an int.
    if (declared.isValid() && qint64(declared.width()) * declared.height() <= kDecodeAtOnceMaxPixels) {
      inlineImage_ = QImage::fromData(*inlineBytes_);
      if (!inlineImage_.isNull()) frameShown();
    } else {
      launch(decodeInline(generation_, *inlineBytes_), QStringLiteral("[markdown-image]"));
    }
  } else {
    // The view is kept from one network URI to the next; only its URL changes.
    if (!network_) {
      network_ = new CachedNetworkImage(this, options_.cache);
      network_->setFit(ImageFit::cover);
      network_->setExcludeFromSemantics(true);
      // The view covers the inside of the button, so presses must pass through it to reach
      // clicked().
      network_->setAttribute(Qt::WA_TransparentForMouseEvents);
      connect(network_, &CachedNetworkImage::statusChanged, this,
              [this](CachedNetworkImage::Status status) {
                if (status == CachedNetworkImage::Status::shown) frameShown();
              });
      layoutNetworkView();
      network_->show();
    }
    network_->setUrl(options_.uri);
    // Covers a view that is already in the shown state after setUrl(). If statusChanged fired as
    // well, the flags in frameShown() keep the report single.
    if (network_->status() == CachedNetworkImage::Status::shown) frameShown();
  }
  updateGeometry();
  update();
  emit boxSizeChanged();
}

QCoro::Task<void> MarkdownImage::decodeInline(quint64 generation, QByteArray bytes) {
  QPointer<MarkdownImage> self(this);
  QImage image = co_await decodePicture(std::move(bytes));
  // The widget may be gone or have a new URI after the wait. self is tested first, because
  // generation_ is a member. A null image leaves the placeholder.
  if (!self || generation != generation_ || image.isNull()) co_return;
  inlineImage_ = std::move(image);
  frameShown();
}

void MarkdownImage::frameShown() {
  updateGeometry();
  update();
  emit boxSizeChanged();
  // Repeated calls still refresh the box, but only the first one for a URI schedules the report.
  if (loadedReported_ || reportScheduled_) return;
  reportScheduled_ = true;
  const quint64 generation = generation_;
  // After the frame is on screen, and only while this image (and its URI) still stands.
  QTimer::singleShot(0, this, [this, generation] {
    if (generation != generation_ || loadedReported_) return;
    reportScheduled_ = false;
    // Set before the callback, so a frameShown() that onLoaded causes does not schedule a second
    // report.
    loadedReported_ = true;
    if (options_.onLoaded) options_.onLoaded();
  });
}

bool MarkdownImage::hasFrame() const {
  // Inline bytes that do not decode mean no frame; the network is not tried for them.
  if (inlineBytes_) return !inlineImage_.isNull();
  return network_ && network_->status() == CachedNetworkImage::Status::shown;
}

QSize MarkdownImage::intrinsicSize() const {
  if (!hasFrame()) return {};
  if (inlineBytes_) return inlineImage_.size();
  const DecodedImagePtr image = network_->image();
  return image ? image->size() : QSize();
}

QSize MarkdownImage::boxSize(int availableWidth) const {
  // Keeps the upper bound at 1 or more, since std::clamp needs its bounds in order.
  const int available = std::max(1, availableWidth);
  const QSize natural = intrinsicSize();
  const auto clampWidth = [available](int w) { return std::clamp(w, 1, available); };
  const auto clampHeight = [](int h) { return std::clamp(h, 1, kMaxHeight); };
  // No frame yet. Returning here also keeps the divisions below away from a zero width.
  if (natural.isEmpty()) {
    return {clampWidth(options_.width.value_or(available)),
            clampHeight(options_.height.value_or(kPlaceholderHeight))};
  }
  const double aspect = double(natural.height()) / natural.width();
  if (options_.width && options_.height) return {clampWidth(*options_.width), clampHeight(*options_.height)};
  if (options_.width) {
    // The height follows the clamped width, not the one asked for: 400 asked in 260 available,
    // with a square picture, gives 260 x 260.
    const int w = clampWidth(*options_.width);
    return {w, clampHeight(int(std::lround(w * aspect)))};
  }
  if (options_.height) {
    const int h = clampHeight(*options_.height);
    return {clampWidth(int(std::lround(h / aspect))), h};
  }
  // The image's own size, made smaller to fit while keeping its shape.
  double w = natural.width();
  double h = natural.height();
  // Width first, then height; the second step only shrinks the width further, so both limits hold.
  // In 260 available, 1000 x 500 becomes 260 x 130, and 500 x 1000 becomes 260 x 520 and then 180
  // x 360. A smaller picture keeps its size.
  if (w > available) {
    w = available;
    h = w * aspect;
  }
  if (h > kMaxHeight) {
    h = kMaxHeight;
    w = h / aspect;
  }
  // A very flat picture can round to zero: 2000 x 1 in 260 gives a height of 0.13, which the clamp
  // raises to 1.
  return {clampWidth(int(std::lround(w))), clampHeight(int(std::lround(h)))};
}

void MarkdownImage::setAvailableWidth(int width) {
  if (width == availableWidth_) return;
  availableWidth_ = width;
  updateGeometry();
}

QSize MarkdownImage::sizeHint() const { return boxSize(availableWidth_); }

void MarkdownImage::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  layoutNetworkView();
}

void MarkdownImage::layoutNetworkView() {
  if (!network_) return;
  // Inside the 1 px border, its corners rounded like the box.
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  network_->setGeometry(inner);
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(inner.size())), kRadius - 1, kRadius - 1);
  // The child paints itself, so the clip path in paintEvent() does not reach it; the mask rounds
  // its corners. The radius is one less than the box's because the view sits 1 px further in.
  network_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MarkdownImage::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Half a pixel inward puts the 1 px outline on whole pixels.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kRadius, kRadius);
  painter.fillPath(shape, theme.colors.surfaceContainerLow);
  // A network picture is painted by its own child widget, so only inline pictures and the
  // placeholder are drawn here.
  if (!inlineImage_.isNull()) {
    painter.save();
    painter.setClipPath(shape);
    const ImagePlacement placement =
        placeImage(ImageFit::cover, Qt::AlignCenter, QSizeF(inlineImage_.size()), QRectF(rect()));
    painter.drawImage(placement.destination, inlineImage_, placement.source);
    painter.restore();
  } else if (!hasFrame()) {
    QColor icon = theme.colors.onSurface;
    icon.setAlphaF(0.36);
    const QRectF iconRect(QPointF(0, 0), QSizeF(kPlaceholderIconSize, kPlaceholderIconSize));
    AppIcon::paint(&painter, iconRect.translated(QRectF(rect()).center() - iconRect.center()), kImageGlyph, icon);
  }
  painter.setPen(QPen(theme.colors.outlineVariant, 1));
  painter.setBrush(Qt::NoBrush);
  // Drawn after the inline picture, which fills the whole box and would cover the outline.
  painter.drawPath(shape);
  if (hasFocus()) {
    QPen focus(theme.colors.primary, 2);
    painter.setPen(focus);
    // The 2 px pen runs 1 px inside the edge, so its whole stroke stays within the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
  }
}

}  // namespace vorlix
