#include "app/features/referral/referral_poster_exporter.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/platform/file_dialogs.h"
#include "app/platform/qr_matrix.h"
#include "app/platform/save_file_as.h"

namespace vorlix {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");
constexpr double kLayerMargin = 80;

struct Glow {
  double cx, cy, radius;
  QRgb color;
};
constexpr Glow kGlows[] = {
    {0.86, 0.08, 0.31, 0x57D946EF},
    {0.06, 0.67, 0.36, 0x4D8B5CF6},
    {0.90, 0.94, 0.23, 0x3DEC4899},
};

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return color;
}

Qt::Alignment alignmentOf(const QString& align) {
  if (align == QStringLiteral("center")) return Qt::AlignHCenter;
  if (align == QStringLiteral("right")) return Qt::AlignRight;
  return Qt::AlignLeft;
}

double alignedX(double width, double advance, const QString& align) {
  const Qt::Alignment a = alignmentOf(align);
  if (a == Qt::AlignHCenter) return (width - advance) / 2;
  if (a == Qt::AlignRight) return width - advance;
  return 0;
}

// The text shortened so that it, followed by "…", fits `width`.
QString withEllipsis(QString text, const QFontMetricsF& metrics, double width) {
  while (!text.isEmpty() && metrics.horizontalAdvance(text + kEllipsis) > width) text.chop(1);
  return text + kEllipsis;
}

// Measures as the poster image paints (96 dpi), whatever the screens are.
QPaintDevice* measureDevice() {
  thread_local QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
  return &device;
}

// A text style: the font, the line height in pixels and the fill.
struct PosterTextStyle {
  QFont font;
  double lineHeight = 0;
  QBrush brush;
};

// Draws laid out lines, each line's top at box top + its top.
void drawLines(QPainter& p, const poster_paint::PosterTextLayout& layout, const PosterTextStyle& style, const QPointF& origin) {
  const QFontMetricsF metrics(style.font, measureDevice());
  p.save();
  p.setFont(style.font);
  p.setPen(QPen(style.brush, 0));
  const double lead = (layout.lineHeight - metrics.height()) / 2;
  for (const poster_paint::PosterTextLine& line : layout.lines) {
    p.drawText(QPointF(origin.x() + line.x, origin.y() + line.top + lead + metrics.ascent()), line.text);
  }
  p.restore();
}

// One line at most, ellipsised at max(box width, 1), aligned within that width, top at the box's.
void paintSingleLine(QPainter& p, const QString& text, const PosterTextStyle& style, const QRectF& box, const QString& align) {
  const auto layout =
      poster_paint::PosterTextLayout::layout(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')), style.font,
                                             std::max(box.width(), 1.0), style.lineHeight, 1, align);
  drawLines(p, layout, style, box.topLeft());
}

// One unconstrained line's advance and height.
QSizeF singleLineSize(const QString& text, const PosterTextStyle& style) {
  const QFontMetricsF metrics(style.font, measureDevice());
  return {metrics.horizontalAdvance(text), style.lineHeight};
}

// A separable box blur of every channel, three passes (close to a Gaussian).
void blurImage(QImage& image, int radius) {
  if (radius < 1) return;
  const int w = image.width();
  const int h = image.height();
  std::vector<int> line(size_t(std::max(w, h)) * 4);
  auto pass = [&](bool horizontal) {
    const int outer = horizontal ? h : w;
    const int inner = horizontal ? w : h;
    for (int o = 0; o < outer; ++o) {
      auto pixel = [&](int i) -> QRgb& {
        return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(o))[i] : reinterpret_cast<QRgb*>(image.scanLine(i))[o];
      };
      for (int i = 0; i < inner; ++i) {
        const QRgb c = pixel(i);
        line[size_t(i) * 4 + 0] = qAlpha(c);
        line[size_t(i) * 4 + 1] = qRed(c);
        line[size_t(i) * 4 + 2] = qGreen(c);
        line[size_t(i) * 4 + 3] = qBlue(c);
      }
      int sum[4] = {0, 0, 0, 0};
      const int span = radius * 2 + 1;
      for (int i = -radius - 1; i < inner; ++i) {
        const int add = i + radius;
        const int drop = i - radius - 1;
        for (int k = 0; k < 4; ++k) {
          if (add >= 0 && add < inner) sum[k] += line[size_t(add) * 4 + k];
          if (drop >= 0 && drop < inner) sum[k] -= line[size_t(drop) * 4 + k];
        }
        if (i >= 0) pixel(i) = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
      }
    }
  };
  for (int n = 0; n < 3; ++n) {
    pass(true);
    pass(false);
  }
}

// The three finder patterns' top-left modules.
bool inEye(int x, int y, int size) {
  const auto within = [](int v, int start) { return v >= start && v < start + 7; };
  return (within(x, 0) && within(y, 0)) || (within(x, size - 7) && within(y, 0)) || (within(x, 0) && within(y, size - 7));
}

QrErrorLevel qrLevel(const QString& level) {
  if (level == QStringLiteral("L")) return QrErrorLevel::low;
  if (level == QStringLiteral("M")) return QrErrorLevel::medium;
  if (level == QStringLiteral("Q")) return QrErrorLevel::quartile;
  return QrErrorLevel::high;
}

}  // namespace

// --- helpers ------------------------------------------------------------------------------------

namespace poster_paint {

QColor posterColor(const QString& text) {
  QString hex = text.trimmed();
  if (hex.startsWith(QLatin1Char('#'))) hex.remove(0, 1);
  bool ok = false;
  const qulonglong value = hex.toULongLong(&ok, 16);
  if (!ok || hex.isEmpty()) return QColor(Qt::white);
  return QColor::fromRgb(QRgb(0xFF000000u | (value & 0xFFFFFFu)));
}

QLinearGradient linearGradient(const QRectF& rect, const QColor& from, const QColor& to, double angle) {
  const double a = angle * M_PI / 180.0;
  const QPointF d(std::cos(a), std::sin(a));
  const double half = (rect.width() * std::abs(d.x()) + rect.height() * std::abs(d.y())) / 2;
  QLinearGradient gradient(rect.center() - d * half, rect.center() + d * half);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  gradient.setSpread(QGradient::PadSpread);
  return gradient;
}

QPainterPath roundedRectPath(const QRectF& rect, double radius) {
  const double r = std::clamp(radius, 0.0, std::max(0.0, std::min(rect.width(), rect.height()) / 2));
  QPainterPath path;
  if (r <= 0) {
    path.addRect(rect);
  } else {
    path.addRoundedRect(rect, r, r);
  }
  return path;
}

int fontWeight(double value) {
  if (!std::isfinite(value)) return 400;
  const double w = std::round(value / 100);  // half away from zero
  return int(std::clamp(w, 1.0, 9.0)) * 100;
}

QFont posterFont(const QString& family, double size, double weight, double letterSpacing) {
  static const bool substituted = [] {
    // The serif family is asked for by its design name; the system's CJK serif stands behind it.
    QFont::insertSubstitution(QStringLiteral("Noto Serif SC"), QStringLiteral("Noto Serif CJK SC"));
    return true;
  }();
  (void)substituted;
  QFont font;
  if (family == QStringLiteral("display")) {
    font.setFamilies({QStringLiteral("Impact")});
  } else if (family == QStringLiteral("serif")) {
    font.setFamilies({QStringLiteral("Noto Serif SC")});
  } else if (family == QStringLiteral("mono")) {
    font.setFamilies({QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
  }
  // Canvas pixels at the 96 dpi of an image; pixel sizes would be whole numbers only.
  font.setPointSizeF(std::max(size, 0.1) * 72.0 / 96.0);
  font.setWeight(QFont::Weight(fontWeight(weight)));
  font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  font.setKerning(true);
  return font;
}

PosterTextLayout PosterTextLayout::layout(const QString& text, const QFont& font, double width, double lineHeight,
                                          int maxLines, const QString& align) {
  PosterTextLayout result;
  result.lineHeight = lineHeight;
  const QFontMetricsF metrics(font, measureDevice());
  const QStringList paragraphs = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  for (int pi = 0; pi < paragraphs.size() && result.lines.size() < maxLines; ++pi) {
    const QString& paragraph = paragraphs[pi];
    QTextLayout lay(paragraph, font, measureDevice());
    lay.setTextOption(option);
    lay.beginLayout();
    QList<std::pair<int, int>> spans;
    for (QTextLine line = lay.createLine(); line.isValid(); line = lay.createLine()) {
      line.setLineWidth(width);
      spans.append({line.textStart(), line.textLength()});
    }
    lay.endLayout();
    if (spans.isEmpty()) spans.append({0, 0});
    for (int li = 0; li < spans.size() && result.lines.size() < maxLines; ++li) {
      QString lineText = paragraph.mid(spans[li].first, spans[li].second);
      const bool last = result.lines.size() + 1 == maxLines;
      const bool more = li + 1 < spans.size() || pi + 1 < paragraphs.size();
      if (last && more) {
        QString rest = paragraph.mid(spans[li].first);
        const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
        lineText = elided.endsWith(kEllipsis) && elided != rest ? elided : withEllipsis(rest.trimmed(), metrics, width);
      }
      while (lineText.endsWith(QLatin1Char(' '))) lineText.chop(1);
      PosterTextLine out;
      out.text = lineText;
      out.width = metrics.horizontalAdvance(lineText);
      out.x = alignedX(width, out.width, align);
      out.top = result.lines.size() * lineHeight;
      result.lines.append(out);
    }
  }
  return result;
}

int textLineLimit(double textBoxHeight, double fontSize, double lineHeight) {
  const double line = fontSize * lineHeight;
  if (!(line > 0)) return 1;
  return std::max(1, int(std::floor(textBoxHeight / line + 1e-9)));
}

QRectF insetBox(const QRectF& box, double padding) {
  const double inset = std::max(0.0, std::min({padding, box.width() / 2, box.height() / 2}));
  return box.adjusted(inset, inset, -inset, -inset);
}

OfferGeometry offerGeometry(const ReferralPosterElement& e, const QRectF& box) {
  OfferGeometry g;
  g.inner = insetBox(box, e.padding);
  const ReferralPosterOfferSettings& o = e.offer;
  if (!o.accentVisible) return g;
  const double t = std::min({o.accentThickness, box.width(), box.height()});
  const QString& position = o.accentPosition;
  const bool side = position == QStringLiteral("left") || position == QStringLiteral("right");
  const double i = std::min(o.accentInset, side ? box.width() : box.height());
  QRectF bar;
  if (side) {
    const double length = std::max(box.height() * o.accentLength, t);
    const double left = position == QStringLiteral("left") ? box.left() + i : box.right() - i - t;
    bar = QRectF(left, box.center().y() - length / 2, t, length);
    if (position == QStringLiteral("left")) {
      g.inner.setLeft(std::max(g.inner.left(), bar.left() + t + o.accentGap));
    } else {
      g.inner.setRight(std::min(g.inner.right(), bar.left() - o.accentGap));
    }
  } else {
    const double length = std::max(box.width() * o.accentLength, t);
    const double top = position == QStringLiteral("bottom") ? box.bottom() - i - t : box.top() + i;
    bar = QRectF(box.center().x() - length / 2, top, length, t);
    if (position == QStringLiteral("bottom")) {
      g.inner.setBottom(std::min(g.inner.bottom(), bar.top() - o.accentGap));
    } else {
      g.inner.setTop(std::max(g.inner.top(), bar.top() + t + o.accentGap));
    }
  }
  g.bar = bar;
  g.barRadius = std::min(o.accentRadius, t / 2);
  return g;
}

QrGeometry qrGeometry(const ReferralPosterElement& e, const QRectF& box) {
  QrGeometry g;
  const double pad = std::min({e.padding, 0.3 * box.width(), 0.3 * box.height()});
  const double side = std::min(std::max(box.width() - 2 * pad, 8.0), std::max(box.height() - 2 * pad, 8.0));
  g.square = QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  g.quietZone = std::min(e.qr.margin / 45.0 * side, 0.2 * side);
  g.symbol = g.square.adjusted(g.quietZone, g.quietZone, -g.quietZone, -g.quietZone);
  const double icon = e.qr.iconSize * side;
  g.iconBox = QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon);
  const double grow = std::min(e.qr.iconPadding, 0.08 * side);
  g.plate = g.iconBox.adjusted(-grow, -grow, grow, grow);
  return g;
}

}  // namespace poster_paint

using namespace poster_paint;

// --- painter ------------------------------------------------------------------------------------

namespace {

PosterTextStyle textStyle(const ReferralPosterElement& e, const QRectF& rect, double lineHeight) {
  PosterTextStyle style;
  style.font = posterFont(e.fontFamily, e.fontSize, e.fontWeight, e.letterSpacing);
  style.lineHeight = e.fontSize * lineHeight;
  if (e.textFillMode == QStringLiteral("gradient")) {
    style.brush = QBrush(linearGradient(rect, posterColor(e.textGradientFrom), posterColor(e.textGradientTo), e.textGradientAngle));
  } else {
    style.brush = QBrush(posterColor(e.color));
  }
  return style;
}

}  // namespace

QString ReferralPosterPainter::qrIconReference(const ReferralPosterElement& e, const QString& brandIcon) {
  if (!e.qr.iconEnabled) return {};
  if (e.qr.iconSource == QStringLiteral("custom")) return e.qr.iconUrl;
  if (!brandIcon.isEmpty()) return brandIcon;
  return QString::fromLatin1(kPosterBrandIconReference);
}

const PosterAsset* ReferralPosterPainter::asset(const QString& reference) const {
  if (reference.isEmpty()) return nullptr;
  const auto it = assets_.find(reference);
  if (it == assets_.end() || !it->second || it->second->isDisposed()) return nullptr;
  return &*it->second;
}

void ReferralPosterPainter::paint(QPainter& p) const {
  p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  drawBackground(p);
  const QList<ReferralPosterElement> elements = design_.resolvedElements(data_.copy);
  QString brandIcon;
  for (const ReferralPosterElement& e : elements) {
    if (e.role == QStringLiteral("logo") && !e.assetUrl.isEmpty()) {
      brandIcon = e.assetUrl;
      break;
    }
  }
  for (const ReferralPosterElement& e : elements) {
    if (e.isDisplayed(data_.copy)) drawElement(p, e, brandIcon);
  }
}

void ReferralPosterPainter::drawBackground(QPainter& p) const {
  const ReferralPosterBackground& bg = design_.background;
  const QRectF canvas(0, 0, design_.width, design_.height);
  if (bg.mode == QStringLiteral("gradient")) {
    p.fillRect(canvas, QBrush(linearGradient(canvas, posterColor(bg.gradientFrom), posterColor(bg.gradientTo), bg.gradientAngle)));
  } else {
    p.fillRect(canvas, posterColor(bg.color));
  }
  if (bg.glow) {
    for (const Glow& glow : kGlows) {
      const QPointF centre(glow.cx * canvas.width(), glow.cy * canvas.height());
      const double radius = glow.radius * canvas.width();
      if (radius <= 0) continue;
      QRadialGradient gradient(centre, radius);
      const QColor colour = QColor::fromRgba(glow.color);
      QColor clear = colour;
      clear.setAlpha(0);
      gradient.setColorAt(0, colour);
      gradient.setColorAt(1, clear);
      p.save();
      p.setPen(Qt::NoPen);
      p.setBrush(gradient);
      p.drawEllipse(centre, radius, radius);
      p.restore();
    }
  }
  if (const PosterAsset* image = asset(bg.imageUrl); image && bg.imageOpacity > 0) {
    p.save();
    p.setOpacity(std::min(bg.imageOpacity, 1.0));
    image->draw(p, canvas, bg.imageFit);
    p.restore();
  }
}

void ReferralPosterPainter::drawElement(QPainter& p, const ReferralPosterElement& e, const QString& brandIcon) const {
  const QRectF box(-e.width / 2, -e.height / 2, e.width, e.height);
  p.save();
  p.translate(e.x + e.width / 2, e.y + e.height / 2);
  p.rotate(e.rotation);
  if (e.opacity < 1) {
    // A layer: everything of the element drawn opaque, then composited at its opacity.
    const QRectF bounds = box.adjusted(-kLayerMargin, -kLayerMargin, kLayerMargin, kLayerMargin);
    const QSize size(int(std::ceil(bounds.width())), int(std::ceil(bounds.height())));
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    if (!layer.isNull()) {
      QPainter lp(&layer);
      lp.setRenderHints(p.renderHints());
      lp.translate(-bounds.topLeft());
      drawElementContent(lp, e, box, brandIcon);
      lp.end();
      p.setOpacity(p.opacity() * std::max(e.opacity, 0.0));
      p.drawImage(bounds.topLeft(), layer);
    }
  } else {
    drawElementContent(p, e, box, brandIcon);
  }
  p.restore();
}

void ReferralPosterPainter::drawElementContent(QPainter& p, const ReferralPosterElement& e, const QRectF& box,
                                               const QString& brandIcon) const {
  drawElementShadow(p, e, box);
  drawElementBox(p, e, box);
  if (e.type == QStringLiteral("text")) {
    drawTextElement(p, e, box);
  } else if (e.type == QStringLiteral("offer")) {
    drawOfferElement(p, e, box);
  } else if (e.type == QStringLiteral("image")) {
    drawImageElement(p, e, box);
  } else if (e.type == QStringLiteral("qr")) {
    drawQrElement(p, e, box, brandIcon);
  }
}

void ReferralPosterPainter::drawElementShadow(QPainter& p, const ReferralPosterElement& e, const QRectF& box) const {
  double dy = 0;
  double elevation = 0;
  QRgb colour = 0;
  if (e.type == QStringLiteral("qr") && e.qr.shadow) {
    dy = 12, elevation = 25, colour = 0x99101A2A;
  } else if (e.type == QStringLiteral("image")) {
    dy = 6, elevation = 12, colour = 0x66000000;
  } else {
    return;
  }
  // The opaque shape, blurred by a radius that grows with the elevation.
  const int blur = int(std::lround(elevation / 2));
  const double margin = blur * 3 + 2;
  const QRectF shape = box.translated(0, dy);
  const QRectF bounds = shape.adjusted(-margin, -margin, margin, margin);
  QImage mask(QSize(int(std::ceil(bounds.width())), int(std::ceil(bounds.height()))), QImage::Format_ARGB32_Premultiplied);
  if (mask.isNull()) return;
  mask.fill(Qt::transparent);
  {
    QPainter mp(&mask);
    mp.setRenderHint(QPainter::Antialiasing);
    mp.translate(-bounds.topLeft());
    mp.fillPath(roundedRectPath(shape, e.borderRadius), QColor::fromRgba(colour));
  }
  blurImage(mask, blur);
  p.drawImage(bounds.topLeft(), mask);
}

void ReferralPosterPainter::drawElementBox(QPainter& p, const ReferralPosterElement& e, const QRectF& box) const {
  const QPainterPath path = roundedRectPath(box, e.borderRadius);
  if (e.backgroundOpacity > 0) p.fillPath(path, withOpacity(posterColor(e.backgroundColor), e.backgroundOpacity));
  if (e.borderWidth > 0) p.strokePath(path, QPen(posterColor(e.borderColor), e.borderWidth));
}

void ReferralPosterPainter::drawTextElement(QPainter& p, const ReferralPosterElement& e, const QRectF& box) const {
  const QRectF textBox = insetBox(box, e.padding);
  const QString text = e.resolvedContent(data_.copy, data_.localeCode, data_.referralUrl);
  const int limit = textLineLimit(textBox.height(), e.fontSize, e.lineHeight);
  const PosterTextStyle style = textStyle(e, textBox, e.lineHeight);
  const PosterTextLayout layout =
      PosterTextLayout::layout(text, style.font, std::max(textBox.width(), 1.0), style.lineHeight, limit, e.textAlign);
  drawLines(p, layout, style, textBox.topLeft());
}

void ReferralPosterPainter::drawImageElement(QPainter& p, const ReferralPosterElement& e, const QRectF& box) const {
  const PosterAsset* image = asset(e.assetUrl);
  if (!image) return;
  const double inset = std::max(0.0, std::min({e.padding, box.width() / 2, box.height() / 2}));
  const QRectF imageBox = box.adjusted(inset, inset, -inset, -inset);
  p.save();
  p.setClipPath(roundedRectPath(imageBox, std::max(e.borderRadius - inset, 0.0)), Qt::IntersectClip);
  image->draw(p, imageBox, e.objectFit);
  p.restore();
}

void ReferralPosterPainter::drawOfferElement(QPainter& p, const ReferralPosterElement& e, const QRectF& box) const {
  const QStringList lines = e.resolvedContent(data_.copy, data_.localeCode, data_.referralUrl).split(QLatin1Char('\n'));
  const QString label = lines.value(0);
  const QString value = lines.mid(1).join(QLatin1Char(' '));
  const OfferGeometry g = offerGeometry(e, box);
  if (g.bar) {
    QPainterPath bar;
    bar.addRoundedRect(*g.bar, g.barRadius, g.barRadius);
    p.fillPath(bar, posterColor(e.accentColor));
  }
  const QRectF inner = g.inner;
  if (inner.width() <= 1 || inner.height() <= 1) return;
  const ReferralPosterOfferSettings& o = e.offer;
  PosterTextStyle labelStyle;
  labelStyle.font = posterFont(e.fontFamily, o.labelFontSize, o.labelFontWeight, o.labelLetterSpacing);
  labelStyle.lineHeight = o.labelFontSize * 1.15;
  labelStyle.brush = QBrush(posterColor(e.secondaryColor));
  const PosterTextStyle valueStyle = textStyle(e, inner, 1.0);
  if (o.layout == QStringLiteral("horizontal")) {
    QSizeF ls = singleLineSize(label, labelStyle);
    QSizeF vs = singleLineSize(value, valueStyle);
    const double rowHeight = std::max(ls.height(), vs.height());
    double top = inner.top();
    if (o.verticalAlign == QStringLiteral("center")) top = inner.top() + (inner.height() - rowHeight) / 2;
    if (o.verticalAlign == QStringLiteral("end")) top = inner.bottom() - rowHeight;
    if (o.distribution == QStringLiteral("spaceBetween")) {
      const double split = inner.left() + 0.45 * inner.width();
      paintSingleLine(p, label, labelStyle, QRectF(inner.left(), top, split - inner.left(), rowHeight), QStringLiteral("left"));
      paintSingleLine(p, value, valueStyle, QRectF(split, top, inner.right() - split, rowHeight), QStringLiteral("right"));
      return;
    }
    double lw = ls.width();
    double vw = vs.width();
    const double total = lw + o.gap + vw;
    double x = inner.left();
    if (e.textAlign == QStringLiteral("center")) x = inner.left() + (inner.width() - total) / 2;
    if (e.textAlign == QStringLiteral("right")) x = inner.right() - total;
    x = std::max(x, inner.left());
    if (total > inner.width()) {
      const double available = std::max(inner.width() - o.gap, 1.0);
      lw = lw + vw > 0 ? available * lw / (lw + vw) : available / 2;
      vw = available - lw;
    }
    paintSingleLine(p, label, labelStyle, QRectF(x, top, lw, rowHeight), QStringLiteral("left"));
    paintSingleLine(p, value, valueStyle, QRectF(x + lw + o.gap, top, vw, rowHeight), QStringLiteral("left"));
    return;
  }
  const double lh = o.labelFontSize * 1.15;
  const double vh = e.fontSize;
  const double block = lh + o.gap + vh;
  double labelTop = inner.top();
  double valueTop = 0;
  if (o.distribution == QStringLiteral("spaceBetween")) {
    valueTop = inner.bottom() - vh;
  } else {
    if (o.verticalAlign == QStringLiteral("center")) labelTop = inner.top() + (inner.height() - block) / 2;
    if (o.verticalAlign == QStringLiteral("end")) labelTop = inner.bottom() - block;
    valueTop = labelTop + lh + o.gap;
  }
  paintSingleLine(p, label, labelStyle, QRectF(inner.left(), labelTop, inner.width(), lh), e.textAlign);
  paintSingleLine(p, value, valueStyle, QRectF(inner.left(), valueTop, inner.width(), vh), e.textAlign);
}

void ReferralPosterPainter::drawQrElement(QPainter& p, const ReferralPosterElement& e, const QRectF& box,
                                          const QString& brandIcon) const {
  const QrGeometry g = qrGeometry(e, box);
  const ReferralPosterQrSettings& q = e.qr;
  p.fillRect(g.square, withOpacity(posterColor(q.backgroundColor), q.backgroundOpacity));
  const std::optional<QrMatrix> matrix = QrMatrix::encode(data_.referralUrl, qrLevel(q.errorCorrectionLevel));
  if (!matrix) throw ReferralPosterException("The referral link is too long for a QR code.");
  const int n = matrix->size();
  const double module = g.symbol.width() / n;
  const auto cell = [&](int x, int y) {
    return QRectF(g.symbol.left() + x * module, g.symbol.top() + y * module, module, module);
  };
  QPainterPath modules;
  modules.setFillRule(Qt::WindingFill);
  const bool dots = q.moduleStyle != QStringLiteral("square");
  for (int y = 0; y < n; ++y) {
    int run = -1;
    for (int x = 0; x <= n; ++x) {
      const bool on = x < n && matrix->dark(x, y) && !inEye(x, y, n);
      if (dots) {
        if (on) modules.addEllipse(cell(x, y));
        continue;
      }
      if (on && run < 0) run = x;
      if (!on && run >= 0) {
        modules.addRect(QRectF(cell(run, y).topLeft(), QSizeF((x - run) * module, module)));
        run = -1;
      }
    }
  }
  p.fillPath(modules, posterColor(q.foregroundColor));
  const bool round = q.eyeStyle == QStringLiteral("circle");
  QPainterPath eyes;
  eyes.setFillRule(Qt::OddEvenFill);
  for (const QPoint corner : {QPoint(0, 0), QPoint(n - 7, 0), QPoint(0, n - 7)}) {
    const QRectF outer(cell(corner.x(), corner.y()).topLeft(), QSizeF(7 * module, 7 * module));
    const QRectF ring = outer.adjusted(module, module, -module, -module);
    const QRectF centre = outer.adjusted(2 * module, 2 * module, -2 * module, -2 * module);
    if (round) {
      eyes.addEllipse(outer);
      eyes.addEllipse(ring);
      eyes.addEllipse(centre);
    } else {
      eyes.addRect(outer);
      eyes.addRect(ring);
      eyes.addRect(centre);
    }
  }
  p.fillPath(eyes, posterColor(q.eyeColor));
  const PosterAsset* icon = asset(qrIconReference(e, brandIcon));
  if (!icon) return;
  if (q.iconBackgroundOpacity > 0) {
    p.fillPath(roundedRectPath(g.plate, g.plate.width() * q.iconRadius),
               withOpacity(posterColor(q.iconBackgroundColor), q.iconBackgroundOpacity));
  }
  p.save();
  p.setClipPath(roundedRectPath(g.iconBox, g.iconBox.width() * q.iconRadius), Qt::IntersectClip);
  icon->draw(p, g.iconBox, QStringLiteral("cover"));
  p.restore();
}

// --- export -------------------------------------------------------------------------------------

QImage paintReferralPoster(const ReferralPosterExportData& data, const ReferralPosterDesign& design,
                           const PosterAssetMap& assets) {
  QImage image(QSize(std::max(design.width, 1), std::max(design.height, 1)), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) throw ReferralPosterException(kPosterEncodeFailure);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  ReferralPosterPainter(data, design, assets).paint(painter);
  painter.end();
  return image;
}

namespace {

struct RenderResult {
  QByteArray png;
  QString error;
};

// Paints and encodes; runs on the thread pool, so failures come back as a text.
RenderResult renderPosterPng(ReferralPosterExportData data, ReferralPosterDesign design, PosterAssetMap assets) {
  RenderResult result;
  try {
    QImage image = paintReferralPoster(data, design, assets);
    QBuffer buffer(&result.png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || result.png.isEmpty()) {
      result.png.clear();
      result.error = QString::fromLatin1(kPosterEncodeFailure);
    }
  } catch (const std::exception& error) {
    result.png.clear();
    result.error = QString::fromUtf8(error.what());
  }
  return result;
}

}  // namespace

QCoro::Task<QByteArray> generateReferralPosterPng(ReferralPosterExportData data, PosterAssetLoader loader,
                                                  ReferralPosterDesign design) {
  PosterAssetMap assets = co_await loadPosterAssets(design, std::move(loader));
  QFuture<RenderResult> rendering = QtConcurrent::run(renderPosterPng, data, design, assets);
  RenderResult result = co_await rendering;
  disposePosterAssets(assets);
  if (!result.error.isEmpty()) throw ReferralPosterException(result.error.toStdString());
  co_return result.png;
}

QCoro::Task<std::optional<QString>> saveReferralPosterPng(ReferralPosterExportData data, PosterAssetLoader loader,
                                                          ReferralPosterDesign design, FileDialogs* dialogs,
                                                          QWidget* parent) {
  QByteArray png = co_await generateReferralPosterPng(data, std::move(loader), std::move(design));
  SaveFileRequest request;
  request.suggestedName = safeReferralPosterFilename(data.fileName);
  FileFilter filter;
  filter.name = QStringLiteral("PNG image");
  filter.patterns = QStringList{QStringLiteral("*.png")};
  request.filters.append(filter);
  FileDialogs& chooser = dialogs ? *dialogs : FileDialogs::system();
  std::optional<PickedFile> picked = co_await chooser.saveFile(parent, request);
  if (!picked || picked->path.isEmpty()) co_return std::nullopt;
  const QString path = picked->path;
  co_await saveFileAs(path, png);
  co_return path;
}

QString safeReferralPosterFilename(const QString& name) {
  static const QRegularExpression forbidden(QStringLiteral(R"([\\/:*?"<>|]+)"));
  static const QRegularExpression blanks(QStringLiteral(R"(\s+)"));
  static const QRegularExpression dashes(QStringLiteral("-+"));
  static const QRegularExpression ends(QStringLiteral("^-+|-+$"));
  QString result = name;
  result.replace(forbidden, QStringLiteral("-"));
  result.replace(blanks, QStringLiteral("-"));
  result.replace(dashes, QStringLiteral("-"));
  result.remove(ends);
  if (result.isEmpty()) return QStringLiteral("referral-poster.png");
  if (!result.toLower().endsWith(QStringLiteral(".png"))) result += QStringLiteral(".png");
  return result;
}

}  // namespace vorlix
