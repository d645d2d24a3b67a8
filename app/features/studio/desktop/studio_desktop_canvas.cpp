#include "app/features/studio/desktop/studio_desktop_canvas.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointingDevice>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QThread>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace studio_canvas_detail {

namespace {
QString s(const char* text) { return QString::fromUtf8(text); }
bool zh(const QWidget* w) { return strings(w).isChinese() || w->locale().language() == QLocale::Chinese; }
constexpr char32_t kMoveGlyph = 0xE121;     // move
constexpr char32_t kZoomOutGlyph = 0xE1B7;  // zoom-out
constexpr char32_t kZoomInGlyph = 0xE1B6;   // zoom-in
constexpr char32_t kFitGlyph = 0xE112;      // maximize
constexpr char32_t kListGlyph = 0xE106;     // list
}  // namespace

CanvasGeometry canvasGeometry(const QList<StudioCanvasNode>& nodes) {
  CanvasGeometry g;
  if (nodes.isEmpty()) return g;
  double minX = nodes.front().x, minY = nodes.front().y, maxX = minX, maxY = minY;
  for (const StudioCanvasNode& n : nodes) {
    minX = std::min(minX, n.x);
    minY = std::min(minY, n.y);
    maxX = std::max(maxX, n.x);
    maxY = std::max(maxY, n.y);
  }
  g.size = QSizeF(std::max(1400.0, maxX - minX + 720), std::max(1000.0, maxY - minY + 620));
  g.origin = QPointF(minX, minY);
  for (const StudioCanvasNode& n : nodes) {
    g.positions.insert(n.id, QPointF(n.x - minX + kCanvasMargin, n.y - minY + kCanvasMargin));
  }
  g.contentBounds = QRectF(QPointF(kCanvasMargin, kCanvasMargin),
                           QPointF(maxX - minX + kCanvasMargin + kCardWidth, maxY - minY + kCanvasMargin + 200));
  return g;
}

CanvasColors canvasColors(const QWidget* context) {
  const QPalette p = context->palette();
  CanvasColors c;
  c.grid = p.color(QPalette::Mid);
  c.edge = p.color(QPalette::Highlight);
  c.card = p.color(QPalette::Base);
  c.cardBorder = p.color(QPalette::Mid);
  c.text = p.color(QPalette::Text);
  c.mutedText = p.color(QPalette::PlaceholderText);
  return c;
}

QColor canvasNodeColor(const QString& type, const QPalette& palette) {
  const QColor base = palette.color(QPalette::Base);
  auto tint = [&](QColor accent) {
    return QColor::fromRgbF(base.redF() * 0.8 + accent.redF() * 0.2, base.greenF() * 0.8 + accent.greenF() * 0.2,
                            base.blueF() * 0.8 + accent.blueF() * 0.2);
  };
  if (type == QLatin1String("image")) return tint(QColor(0x7D, 0x52, 0x60));
  if (type == QLatin1String("video")) return tint(QColor(0x62, 0x5B, 0x71));
  if (type == QLatin1String("skill")) return tint(palette.color(QPalette::Highlight));
  return palette.color(QPalette::AlternateBase);
}

char32_t canvasNodeGlyph(const QString& type) {
  if (type == QLatin1String("image")) return 0xE0F6;  // image
  if (type == QLatin1String("video")) return 0xE1A5;  // video
  if (type == QLatin1String("skill")) return 0xE412;  // sparkles
  return 0xE198;                                      // type
}

double canvasFitScale(QSizeF viewport, const QRectF& bounds) {
  if (viewport.width() <= 0 || viewport.height() <= 0) return 1;
  return std::min({1.0, viewport.width() / (bounds.width() + 64), viewport.height() / (bounds.height() + 64)});
}

double canvasMinimumScale(double fit, double scale) { return std::min({fit, scale, 0.25}); }

CanvasTransform canvasZoom(const CanvasTransform& current, QPointF focal, double factor, double minimum) {
  const double next = std::clamp(current.s * factor, minimum, kMaxScale);
  const QPointF p = (focal - current.t) / current.s;
  return CanvasTransform{next, focal - next * p};
}

CanvasTransform canvasFit(QPointF centre, double fit, const QRectF& bounds) {
  return CanvasTransform{fit, centre - fit * bounds.center()};
}

void CanvasPictureCache::clear() {
  pictures_.clear();
  backdrop_ = Backdrop();
  bytes_ = 0;
}

const QImage& CanvasPictureCache::picture(const QString& key, const std::function<QImage()>& make) {
  auto it = pictures_.find(key);
  if (it == pictures_.end()) {
    Entry entry{make(), 0};
    bytes_ += entry.image.sizeInBytes();
    it = pictures_.insert(key, std::move(entry));
  }
  it->frame = frame_;
  return it->image;
}

void CanvasPictureCache::endFrame() {
  if (bytes_ > budget_) {
    for (auto it = pictures_.begin(); it != pictures_.end();) {
      if (it->frame != frame_) {
        bytes_ -= it->image.sizeInBytes();
        it = pictures_.erase(it);
      } else {
        ++it;
      }
    }
  }
  ++frame_;
}

double canvasPictureLevel(double s) {
  if (s <= 0) return 1;
  const double steps = std::ceil(std::log2(s) * 2 - 1e-9);
  return std::min(std::pow(2.0, steps / 2), kMaxScale);
}

namespace {

// Thin strokes are drawn one device pixel wide: the same look, far less work for the rasteriser.
QPen canvasPen(const QColor& color, double width, double scale) {
  QPen p(color, width);
  if (width * scale < 1) p.setCosmetic(true), p.setWidthF(std::max(0.5, width * scale));
  return p;
}

struct CardLook {
  const CanvasColors* colors;
  QPalette palette;
  QFont titleFont;
  QFont bodyFont;
  QString emptyContent;
};

// One card with its corner at `corner`, on a painter already scaled by `scale`.
void paintCard(QPainter& painter, const StudioCanvasNode& n, QPointF corner, const CardLook& look, double scale,
               bool readable) {
  const CanvasColors& colors = *look.colors;
  const QRectF card(corner, QSizeF(kCardWidth, kCardHeight));
  painter.setPen(canvasPen(colors.cardBorder, 1, scale));
  painter.setBrush(colors.card);
  painter.drawRoundedRect(card, 12, 12);
  const QRectF header(corner, QSizeF(kCardWidth, 38));
  QPainterPath headerPath;
  headerPath.moveTo(header.bottomLeft());
  headerPath.lineTo(header.left(), header.top() + 12);
  headerPath.arcTo(QRectF(header.topLeft(), QSizeF(24, 24)), 180, -90);
  headerPath.lineTo(header.right() - 12, header.top());
  headerPath.arcTo(QRectF(header.right() - 24, header.top(), 24, 24), 90, -90);
  headerPath.lineTo(header.bottomRight());
  headerPath.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(canvasNodeColor(n.type, look.palette));
  painter.drawPath(headerPath);
  if (!readable) return;
  painter.setPen(colors.text);
  painter.setFont(look.titleFont);
  const QRectF titleRect = header.adjusted(12 + 26, 8, -6 - 29, -8);
  AppIcon::paint(&painter, QRectF(header.left() + 12, header.top() + 11, 16, 16), canvasNodeGlyph(n.type), colors.text);
  painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                   painter.fontMetrics().elidedText(n.title(), Qt::ElideRight, int(titleRect.width())));
  AppIcon::paint(&painter, QRectF(header.right() - 29 + 6.5, header.top() + 11, 16, 16), kMoveGlyph, colors.text);
  painter.setFont(look.bodyFont);
  const QString content = n.content();
  painter.setPen(content.isEmpty() ? colors.mutedText : colors.text);
  painter.drawText(QRectF(corner + QPointF(12, 38 + 12), QSizeF(kCardWidth - 24, kCardHeight - 38 - 24)),
                   Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, content.isEmpty() ? look.emptyContent : content);
}

// Device pixels of clear border around a card picture, for its antialiased outline.
constexpr int kPictureMargin = 2;

QImage cardPicture(const StudioCanvasNode& n, const CardLook& look, double level, qreal dpr, const QPaintDevice* device,
                   bool readable) {
  const QSize pixels(int(std::ceil(kCardWidth * level * dpr)) + 2 * kPictureMargin,
                     int(std::ceil(kCardHeight * level * dpr)) + 2 * kPictureMargin);
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (device) {
    // Text sizes in points resolve as on the device the picture is shown on.
    image.setDotsPerMeterX(qRound(device->logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(device->logicalDpiY() / 0.0254));
  }
  image.setDevicePixelRatio(dpr);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setFont(look.bodyFont);
  painter.translate(kPictureMargin / dpr, kPictureMargin / dpr);
  painter.scale(level, level);
  paintCard(painter, n, QPointF(0, 0), look, level, readable);
  return image;
}

QString colorKey(const CanvasColors& c) {
  QString key;
  for (const QColor* color : {&c.grid, &c.edge, &c.card, &c.cardBorder, &c.text, &c.mutedText}) {
    key += QString::number(color->rgba(), 16) + QLatin1Char(',');
  }
  return key;
}

// Grid and edges rasterised by hand into one layer of device pixels over the view, copied to
// the device in one untransformed blit. Qt's raster engine hands every batch of a few hundred
// spans to its thread pool; long grid lines and long antialiased edges are hundreds of
// thousands of one-pixel spans, and those hand-offs cost many times the blending itself. Here
// a few bands of rows are drawn side by side instead, each on its own.
class CanvasLayer {
 public:
  // `origin` and `scale`: device pixels of the canvas point (0, 0) and per canvas unit.
  CanvasLayer(QSize pixels, QPointF origin, double scale)
      : width_(pixels.width()), height_(pixels.height()), origin_(origin), scale_(scale) {}

  QPointF map(QPointF p) const { return origin_ + scale_ * p; }

  // Lines every 40 units over the surface of w by h units, one device pixel wide below natural
  // size (`thin`) and one unit wide from it; a crossing is covered twice, as two strokes are.
  void setGrid(double w, double h, QRgb premultiplied, bool thin) {
    // The surface's clip, on the pixels the painter rounds it to.
    x0_ = std::clamp(int(std::floor(origin_.x() + 0.5)), 0, width_);
    x1_ = std::clamp(int(std::floor(origin_.x() + scale_ * w + 0.5)), 0, width_);
    y0_ = std::clamp(int(std::floor(origin_.y() + 0.5)), 0, height_);
    y1_ = std::clamp(int(std::floor(origin_.y() + scale_ * h + 0.5)), 0, height_);
    auto marks = [&](double o, double length, int from, int to) {
      std::vector<quint8> out(size_t(std::max(0, to - from)), 0);
      const double first = std::max(0.0, std::floor((from - o) / scale_ / 40) * 40);
      for (double v = first; v <= length; v += 40) {
        const double at = o + scale_ * v;
        const int a = thin ? int(std::floor(at)) : int(std::ceil(at - scale_ / 2 - 0.5));
        const int b = thin ? a + 1 : int(std::ceil(at + scale_ / 2 - 0.5));
        if (a >= to) break;
        for (int i = std::max(a, from); i < std::min(b, to); ++i) out[size_t(i - from)] = 1;
      }
      return out;
    };
    for (int x = x0_; const quint8 m : marks(origin_.x(), w, x0_, x1_)) {
      if (m) columns_.push_back(x);
      ++x;
    }
    rows_ = marks(origin_.y(), h, y0_, y1_);
    grid_ = premultiplied;
  }

  // A cubic curve in device pixels, cut into straight pieces within a quarter of a pixel of it;
  // the pieces that lie off the layer are left out.
  void addCurve(QPointF p0, QPointF p1, QPointF p2, QPointF p3) {
    const double margin = 4 + scale_ * 2;
    const double left = std::min({p0.x(), p1.x(), p2.x(), p3.x()}), right = std::max({p0.x(), p1.x(), p2.x(), p3.x()});
    const double top = std::min({p0.y(), p1.y(), p2.y(), p3.y()}), bottom = std::max({p0.y(), p1.y(), p2.y(), p3.y()});
    if (right < -margin || bottom < -margin || left > width_ + margin || top > height_ + margin) return;
    // n even pieces stray at most |B''| / (8 n²) from the curve, and |B''| is at most six times
    // the larger second difference of the control points.
    const QPointF d1 = p0 - 2 * p1 + p2, d2 = p1 - 2 * p2 + p3;
    const double bend = std::sqrt(std::max(QPointF::dotProduct(d1, d1), QPointF::dotProduct(d2, d2)));
    const int n = std::clamp(int(std::ceil(std::sqrt(6 * bend / (8 * 0.25)))), 1, 1024);
    QPointF previous = p0;
    for (int i = 1; i <= n; ++i) {
      const double u = double(i) / n, v = 1 - u;
      const QPointF p = i == n ? p3 : v * v * v * p0 + 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u * p3;
      if (std::max(previous.x(), p.x()) >= -margin && std::min(previous.x(), p.x()) <= width_ + margin &&
          std::max(previous.y(), p.y()) >= -margin && std::min(previous.y(), p.y()) <= height_ + margin) {
        pieces_.push_back(
            {float(previous.x()), float(previous.y()), float(p.x()), float(p.y()), curves_, i == 1, i == n});
      }
      previous = p;
    }
    ++curves_;
  }

  // Draws the layer into `image`, of the layer's size: grid, then the pieces in one
  // premultiplied colour, antialiased with `radius` on each side of their middle or one pixel
  // wide and hard-edged. Where pieces of one curve overlap they cover once.
  void render(QImage& image, QRgb edge, double radius, bool antialiased) {
    for (int i = 0; i < 256; ++i) edgeTable_[i] = multiply(edge, uint(i));
    radius_ = float(radius);
    antialiased_ = antialiased;
    const int bandCount = std::clamp(QThread::idealThreadCount(), 1, 16);
    const int rowsPerBand = (height_ + bandCount - 1) / bandCount;
    // Each band gets the pieces that reach its rows.
    std::vector<int> starts;
    for (int y = 0; y < height_; y += rowsPerBand) starts.push_back(y);
    std::vector<std::vector<int>> bandPieces(starts.size());
    const float reach = (radius_ + 0.5f) * 1.42f + 1;  // as far as a square end reaches, and a pixel
    for (int i = 0; i < int(pieces_.size()); ++i) {
      const Piece& p = pieces_[size_t(i)];
      const int first = std::max(0, int(std::floor((std::min(p.ay, p.by) - reach) / rowsPerBand)));
      const int last = std::min(int(starts.size()) - 1, int(std::floor((std::max(p.ay, p.by) + reach) / rowsPerBand)));
      for (int band = first; band <= last; ++band) bandPieces[size_t(band)].push_back(i);
    }
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    std::vector<int> bands(starts.size());
    for (int i = 0; i < int(bands.size()); ++i) bands[size_t(i)] = i;
    QtConcurrent::blockingMap(bands, [&](int band) {
      const int from = starts[size_t(band)];
      drawBand(bits, stride, from, std::min(height_, from + rowsPerBand), bandPieces[size_t(band)]);
    });
  }

 private:
  struct Piece {
    float ax, ay, bx, by;
    int curve;
    bool start, end;  // the first or last piece of its curve, whose end is square
  };

  void drawBand(uchar* bits, qsizetype stride, int from, int to, const std::vector<int>& pieces) const {
    const int rows = to - from;
    std::vector<quint8> coverage(size_t(rows) * width_, 0);
    std::vector<std::pair<int, int>> dirty(size_t(rows), {width_, -1});
    // A curve covers a pixel once however many of its pieces reach it; curves over one another
    // cover as their strokes' union does.
    std::vector<quint8> own(coverage.size(), 0);
    std::vector<std::array<int, 3>> touched;  // row, first and last column of the curve so far
    int curve = -1;
    auto merge = [&] {
      for (const auto& [row, left, right] : touched) {
        quint8* mine = own.data() + size_t(row - from) * width_;
        quint8* all = coverage.data() + size_t(row - from) * width_;
        for (int x = left; x <= right; ++x) {
          if (!mine[x]) continue;
          all[x] = quint8(all[x] + mine[x] - (all[x] * mine[x] + 127) / 255);
          mine[x] = 0;
        }
      }
      touched.clear();
    };
    for (int i : pieces) {
      const Piece& piece = pieces_[size_t(i)];
      if (piece.curve != curve) merge(), curve = piece.curve;
      cover(piece, from, to, own.data(), dirty.data(), touched);
    }
    merge();
    const QRgb twice = over(grid_, grid_);
    for (int y = from; y < to; ++y) {
      auto* line = reinterpret_cast<QRgb*>(bits + stride * y);
      std::fill(line, line + width_, 0u);
      if (y >= y0_ && y < y1_ && grid_) {
        const bool across = rows_[size_t(y - y0_)] != 0;
        if (across) std::fill(line + x0_, line + x1_, grid_);
        for (int x : columns_) line[x] = across ? twice : grid_;
      }
      const auto [left, right] = dirty[size_t(y - from)];
      const quint8* cover = coverage.data() + size_t(y - from) * width_;
      for (int x = left; x <= right; ++x) {
        if (cover[x]) line[x] = over(edgeTable_[cover[x]], line[x]);
      }
    }
  }

  // The coverage of one piece in the rows [from, to).
  void cover(const Piece& piece, int from, int to, quint8* coverage, std::pair<int, int>* dirty,
             std::vector<std::array<int, 3>>& touched) const {
    if (!antialiased_) return coverHard(piece, from, to, coverage, dirty, touched);
    const Piece& p = piece;
    const float dx = p.bx - p.ax, dy = p.by - p.ay;
    const float length2 = dx * dx + dy * dy;
    const float inverse = length2 > 0 ? 1 / length2 : 0;
    const float inverseLength = length2 > 0 ? 1 / std::sqrt(length2) : 0;
    // Curves end square, as strokes do: `radius` beyond their ends, as wide as the stroke.
    const bool squareStart = p.start && length2 > 0, squareEnd = p.end && length2 > 0;
    const float reach = (radius_ + 0.5f) * ((p.start || p.end) ? 1.42f : 1.0f);
    const int rowFrom = std::max(from, int(std::floor(std::min(p.ay, p.by) - reach - 0.5f)));
    const int rowTo = std::min(to - 1, int(std::ceil(std::max(p.ay, p.by) + reach - 0.5f)));
    const float reach2 = reach * reach;
    const float edgeAt = radius_ + 0.5f;
    for (int row = rowFrom; row <= rowTo; ++row) {
      const float yc = row + 0.5f;
      float u0 = 0, u1 = 1;
      if (std::abs(dy) > 1e-6f) {
        float ua = (yc - reach - p.ay) / dy, ub = (yc + reach - p.ay) / dy;
        if (ua > ub) std::swap(ua, ub);
        u0 = std::max(0.0f, ua);
        u1 = std::min(1.0f, ub);
        if (u0 > u1) continue;
      } else if (std::abs(p.ay - yc) > reach) {
        continue;
      }
      const float xa = p.ax + u0 * dx, xb = p.ax + u1 * dx;
      const int left = std::max(0, int(std::floor(std::min(xa, xb) - reach - 0.5f)));
      const int right = std::min(width_ - 1, int(std::ceil(std::max(xa, xb) + reach - 0.5f)));
      if (left > right) continue;
      quint8* line = coverage + size_t(row - from) * width_;
      const float py = yc - p.ay;
      for (int x = left; x <= right; ++x) {
        const float px = x + 0.5f - p.ax;
        const float along = (px * dx + py * dy) * inverse;
        int value;
        if ((along < 0 && squareStart) || (along > 1 && squareEnd)) {
          const float beyond = (along < 0 ? -along : along - 1) * length2 * inverseLength;
          const float across = std::abs(px * dy - py * dx) * inverseLength;
          const float coverage = std::clamp(edgeAt - across, 0.0f, 1.0f) * std::clamp(edgeAt - beyond, 0.0f, 1.0f);
          value = int(coverage * 255 + 0.5f);
          if (value <= 0) continue;
        } else {
          const float u = std::clamp(along, 0.0f, 1.0f);
          const float ex = px - u * dx, ey = py - u * dy;
          const float d2 = ex * ex + ey * ey;
          if (d2 >= reach2) continue;
          value = int(std::min(1.0f, edgeAt - std::sqrt(d2)) * 255 + 0.5f);
        }
        if (value > line[x]) line[x] = quint8(value);
      }
      touched.push_back({row, left, right});
      auto& [first, last] = dirty[row - from];
      first = std::min(first, left);
      last = std::max(last, right);
    }
  }

  // A hard-edged piece one pixel wide: as the painter draws it, the pixel a flat line passes
  // through in each column, and the one a steep line passes nearest in each row.
  void coverHard(const Piece& p, int from, int to, quint8* coverage, std::pair<int, int>* dirty,
                 std::vector<std::array<int, 3>>& touched) const {
    const float dx = p.bx - p.ax, dy = p.by - p.ay;
    auto mark = [&](int x, int y) {
      if (x < 0 || x >= width_ || y < from || y >= to) return;
      coverage[size_t(y - from) * width_ + x] = 255;
      touched.push_back({y, x, x});
      auto& [first, last] = dirty[y - from];
      first = std::min(first, x);
      last = std::max(last, x);
    };
    if (std::abs(dx) >= std::abs(dy)) {
      if (dx == 0) return;
      const float slope = dy / dx;
      const int x0 = std::max(0, int(std::ceil(std::min(p.ax, p.bx) - 0.5f)));
      const int x1 = std::min(width_, int(std::ceil(std::max(p.ax, p.bx) - 0.5f)));
      for (int x = x0; x < x1; ++x) mark(x, int(std::floor(p.ay + (x + 0.5f - p.ax) * slope)));
    } else {
      const float slope = dx / dy;
      const int y0 = std::max(from, int(std::ceil(std::min(p.ay, p.by) - 0.5f)));
      const int y1 = std::min(to, int(std::ceil(std::max(p.ay, p.by) - 0.5f)));
      for (int y = y0; y < y1; ++y) mark(int(std::floor(p.ax + (y + 0.5f - p.ay) * slope + 0.5f)), y);
    }
  }

  static QRgb multiply(QRgb p, uint a) {
    uint rb = (p & 0xff00ff) * a;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    uint ag = ((p >> 8) & 0xff00ff) * a;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return ag | rb;
  }
  static QRgb over(QRgb source, QRgb destination) { return source + multiply(destination, 255 - qAlpha(source)); }

  int width_, height_;
  QPointF origin_;
  double scale_;
  int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
  std::vector<int> columns_;
  std::vector<quint8> rows_;
  QRgb grid_ = 0;
  std::vector<Piece> pieces_;
  int curves_ = 0;
  float radius_ = 1;
  bool antialiased_ = true;
  QRgb edgeTable_[256] = {};
};

// An image of `size` in the memory of `storage`, which grows to hold it: a layer of a new size
// does not allocate and fault in megabytes anew.
QImage imageIn(QImage& storage, QSize size, qreal dpr) {
  if (storage.width() < size.width() || storage.height() < size.height()) {
    storage = QImage(size.expandedTo(storage.size()), QImage::Format_ARGB32_Premultiplied);
  }
  QImage image(storage.bits(), size.width(), size.height(), storage.bytesPerLine(),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  return image;
}

// The grid and the edges through a layer, or copied from the one the cache kept when only
// whole pixels of pan tell the views apart.
void drawBackdrop(QPainter& painter, const QTransform& base, const CanvasScene& scene, qreal dpr, QSize device,
                  QColor grid, const QColor& edge, bool smooth) {
  const CanvasGeometry& g = *scene.geometry;
  const double s = scene.transform.s;
  const QPointF origin = scene.transform.t * dpr;  // device pixels of the canvas point (0, 0)
  auto blit = [&](const QImage& image, QPoint at) {
    painter.save();
    painter.setWorldTransform(base);
    painter.drawImage(QPointF(at) / dpr, image);
    painter.restore();
  };
  // All the picture depends on but the pan.
  size_t key = qHashMulti(0, s, dpr, device.width(), device.height(), qRound(1024 * (origin.x() - std::floor(origin.x()))),
                          qRound(1024 * (origin.y() - std::floor(origin.y()))), grid.rgba(), edge.rgba(),
                          g.size.width(), g.size.height(), scene.edges != nullptr);
  std::vector<std::pair<QPointF, QPointF>> ends;  // of each edge drawn
  if (scene.edges) {
    ends.reserve(size_t(scene.edges->size()));
    for (const StudioCanvasEdge& e : *scene.edges) {
      const auto from = g.positions.constFind(e.source);
      const auto to = g.positions.constFind(e.target);
      if (from == g.positions.constEnd() || to == g.positions.constEnd()) continue;
      ends.emplace_back(*from + QPointF(kCardWidth, 72), *to + QPointF(0, 72));
      key = qHashMulti(key, from->x(), from->y(), to->x(), to->y());
    }
  }
  CanvasPictureCache::Backdrop* kept = scene.pictures ? &scene.pictures->backdrop() : nullptr;
  const bool same = kept && kept->key == key;
  if (same && !kept->image.isNull()) {
    const QPointF corner = origin - kept->origin;
    const QPoint at(qRound(corner.x()), qRound(corner.y()));
    if (at.x() <= 0 && at.y() <= 0 && at.x() + kept->image.width() >= device.width() &&
        at.y() + kept->image.height() >= device.height()) {
      blit(kept->image, at);
      return;
    }
  }
  // A first frame draws the view alone, in a buffer shared by every view; from the second
  // frame of a view on, it is drawn with a margin around the view for the pans to copy from.
  const int margin = same ? 256 : 0;
  static QImage shared;
  if (kept) kept->image = QImage();  // it may lie in memory that grows
  QImage target = imageIn(margin ? kept->storage : shared, device + QSize(2 * margin, 2 * margin), dpr);
  CanvasLayer layer(target.size(), origin + QPointF(margin, margin), s * dpr);
  // A line thinner than a pixel is one pixel wide and as much fainter, as the painter draws it.
  if (s < 1) grid.setAlphaF(grid.alphaF() * std::max(0.5, s));
  layer.setGrid(g.size.width(), g.size.height(), qPremultiply(grid.rgba()), s < 1);
  QColor piece = edge;
  if (scene.edges) {
    for (const auto& [start, end] : ends) {
      const double c = std::max(80.0, 0.45 * std::abs(end.x() - start.x()));
      layer.addCurve(layer.map(start), layer.map(QPointF(start.x() + c, start.y())),
                     layer.map(QPointF(end.x() - c, end.y())), layer.map(end));
    }
    if (!smooth) piece.setAlphaF(piece.alphaF() * std::max(0.5, 2.5 * s));
  }
  layer.render(target, qPremultiply(piece.rgba()), 1.25 * s * dpr, smooth);
  if (kept) {
    kept->key = key;
    kept->origin = origin + QPointF(margin, margin);
    kept->image = margin ? target : QImage();
  }
  blit(target, QPoint(-margin, -margin));
}

}  // namespace

void paintCanvas(QPainter& painter, const CanvasScene& scene) {
  const CanvasGeometry& g = *scene.geometry;
  // Where card pictures are copied to: below the view's own transformation.
  const QTransform base = painter.worldTransform();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.translate(scene.transform.t);
  painter.scale(scene.transform.s, scene.transform.s);
  const double w = g.size.width(), h = g.size.height();
  painter.setClipRect(QRectF(0, 0, w, h));

  // Only what the device shows is drawn; the rest of the surface is clipped away anyway.
  const QRectF visible = painter.device()
                             ? QRectF(QPointF(0, 0), QSizeF(painter.device()->width(), painter.device()->height()))
                             : QRectF();
  const QRectF shown = (visible.isEmpty() ? QRectF(0, 0, w, h)
                                          : QRectF((visible.topLeft() - scene.transform.t) / scene.transform.s,
                                                   visible.size() / scene.transform.s))
                           .intersected(QRectF(0, 0, w, h));
  auto pen = [&](const QColor& color, double width) { return canvasPen(color, width, scene.transform.s); };

  // Grid and edges go through a layer where the painter puts the view on whole device pixels; a
  // rotated, sheared or scaled painter draws them through itself.
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const bool layered = !visible.isEmpty() && base.type() <= QTransform::TxTranslate &&
                       base.dx() == std::round(base.dx()) && base.dy() == std::round(base.dy());
  // Below a device pixel an antialiased stroke looks no better and costs several times more.
  const bool smooth = 2.5 * scene.transform.s >= 1;
  QColor grid = scene.colors.grid;
  grid.setAlphaF(0.55);
  QColor edge = scene.colors.edge;
  edge.setAlphaF(0.7);
  if (layered) {
    drawBackdrop(painter, base, scene, dpr,
                 QSize(int(std::ceil(visible.width() * dpr)), int(std::ceil(visible.height() * dpr))), grid, edge,
                 smooth);
  } else {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(pen(grid, 1));
    QVector<QLineF> lines;
    const double firstX = std::floor(shown.left() / 40) * 40, firstY = std::floor(shown.top() / 40) * 40;
    // Each line only as long as the view: the rasteriser would stroke the whole surface's length.
    const double top = std::max(0.0, shown.top() - 1), bottom = std::min(h, shown.bottom() + 1);
    const double left = std::max(0.0, shown.left() - 1), right = std::min(w, shown.right() + 1);
    for (double x = std::max(0.0, firstX); x <= std::min(w, shown.right()); x += 40) lines.append(QLineF(x, top, x, bottom));
    for (double y = std::max(0.0, firstY); y <= std::min(h, shown.bottom()); y += 40) lines.append(QLineF(left, y, right, y));
    painter.drawLines(lines);
    painter.setRenderHint(QPainter::Antialiasing, true);
  }

  if (scene.edges) {
    QVector<QLineF> segments;
    QPainterPath heads;
    // The view grown by the stroke's width, so a piece just off the side still draws its edge.
    const double stroke = std::max(2.5, 1.0 / scene.transform.s);
    const QRectF reach = shown.adjusted(-stroke, -stroke, stroke, stroke);
    for (const StudioCanvasEdge& e : *scene.edges) {
      const auto from = g.positions.constFind(e.source);
      const auto to = g.positions.constFind(e.target);
      if (from == g.positions.constEnd() || to == g.positions.constEnd()) continue;
      const QPointF start = *from + QPointF(kCardWidth, 72);
      const QPointF end = *to + QPointF(0, 72);
      const double c = std::max(80.0, 0.45 * std::abs(end.x() - start.x()));
      const QPointF c1(start.x() + c, start.y()), c2(end.x() - c, end.y());
      if (!QRectF(start, end).normalized().adjusted(-c, -1, c, 1).intersects(shown)) continue;
      if (!layered) {
        // Flattened here into about one segment per 16 device pixels: the rasteriser's own curve
        // stroking is several times slower for the same look.
        const double span = (QLineF(start, c1).length() + QLineF(c1, c2).length() + QLineF(c2, end).length()) *
                            scene.transform.s;
        const int steps = std::clamp(int(span / 16), 4, 32);
        QPointF previous = start;
        for (int i = 1; i <= steps; ++i) {
          const double u = double(i) / steps, v = 1 - u;
          const QPointF p = v * v * v * start + 3 * v * v * u * c1 + 3 * v * u * u * c2 + u * u * u * end;
          // The rasteriser strokes a line over its whole length before it clips: pieces off the
          // view are left out, or a long edge across a zoomed-in view costs its full length.
          if (std::max(previous.x(), p.x()) >= reach.left() && std::min(previous.x(), p.x()) <= reach.right() &&
              std::max(previous.y(), p.y()) >= reach.top() && std::min(previous.y(), p.y()) <= reach.bottom()) {
            segments.append(QLineF(previous, p));
          }
          previous = p;
        }
      }
      if (QRectF(end.x() - 10, end.y() - 6, 10, 12).intersects(shown)) {
        heads.moveTo(end);
        heads.lineTo(end.x() - 10, end.y() - 6);
        heads.lineTo(end.x() - 10, end.y() + 6);
        heads.closeSubpath();
      }
    }
    if (!layered) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(pen(edge, 2.5));
      painter.setRenderHint(QPainter::Antialiasing, smooth);
      painter.drawLines(segments);
    }
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    painter.setPen(Qt::NoPen);
    painter.setBrush(edge);
    painter.drawPath(heads);
    painter.setRenderHint(QPainter::Antialiasing, true);
  }

  if (scene.nodes) {
    CardLook look;
    look.colors = &scene.colors;
    look.palette.setColor(QPalette::Base, scene.colors.card);
    look.palette.setColor(QPalette::AlternateBase, scene.colors.card.darker(108));
    look.palette.setColor(QPalette::Highlight, scene.colors.edge);
    look.titleFont = painter.font();
    look.titleFont.setBold(true);
    look.bodyFont = painter.font();
    look.emptyContent = scene.emptyContent;
    const double s = scene.transform.s;
    // Text smaller than this many device pixels cannot be read: it is left out.
    const bool readable = look.bodyFont.pointSizeF() * s >= 3.5 || look.bodyFont.pixelSize() * s >= 4.5;
    // Pictures are copied straight to the device; a rotated or sheared painter draws in full.
    CanvasPictureCache* pictures = base.type() <= QTransform::TxScale ? scene.pictures : nullptr;
    const QPaintDevice* device = painter.device();
    const qreal dpr = device ? device->devicePixelRatioF() : 1.0;
    const double level = canvasPictureLevel(s);
    QString prefix;
    if (pictures) {
      prefix = QString::number(level) + QLatin1Char('/') + QString::number(dpr) + QLatin1Char('/') +
               QString::number(device ? device->logicalDpiY() : 0) + QLatin1Char('/') + colorKey(scene.colors) +
               look.bodyFont.key() + QLatin1Char('/') + (readable ? scene.emptyContent : QString()) + QChar(0x1f);
      painter.setWorldTransform(base);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, level != s);
    }
    const double margin = kPictureMargin / dpr * (s / level);
    for (const StudioCanvasNode& n : *scene.nodes) {
      const QPointF corner = g.positions.value(n.id);
      const QRectF card(corner, QSizeF(kCardWidth, kCardHeight));
      if (!card.intersects(shown)) continue;
      // Cards sit on whole pixels, drawn or copied alike: crisp outlines and text, and a copied
      // picture lands exactly where the card would have been drawn.
      const QPointF mapped = scene.transform.map(corner);
      const QPointF snapped(std::round(mapped.x()), std::round(mapped.y()));
      if (!pictures) {
        painter.save();
        painter.setWorldTransform(QTransform(base).translate(snapped.x(), snapped.y()).scale(s, s));
        paintCard(painter, n, QPointF(0, 0), look, s, readable);
        painter.restore();
        continue;
      }
      // Zoomed out past readable text, a card is its colours alone: one picture per type.
      QString key = prefix + n.type;
      if (readable) key += QChar(0x1f) + n.title() + QChar(0x1f) + n.content();
      const QImage& picture =
          pictures->picture(key, [&] { return cardPicture(n, look, level, dpr, device, readable); });
      const QPointF at = snapped - QPointF(margin, margin);
      const QSizeF size = picture.deviceIndependentSize() * (s / level);
      painter.drawImage(QRectF(at, size), picture);
    }
    if (pictures) pictures->endFrame();
  }
  painter.restore();
}

}  // namespace studio_canvas_detail

using namespace studio_canvas_detail;

// ---- node card ----

// The drag handle at the header's right end: each movement reports its displacement in canvas
// units and the drag never reaches the viewport.
class CanvasHandle : public QWidget {
 public:
  explicit CanvasHandle(StudioCanvasNodeCard* card) : QWidget(card), card_(card) {
    setObjectName(QStringLiteral("studio-canvas-node-handle"));
    setCursor(Qt::OpenHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    last_ = e->globalPosition();
    card_->handleHeld_ = true;
    setCursor(Qt::ClosedHandCursor);
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    e->accept();
    if (!last_) return;
    const QPointF delta = (e->globalPosition() - *last_) / std::max(card_->scale, 1e-6);
    last_ = e->globalPosition();
    if (!delta.isNull() && card_->onDrag) card_->onDrag(delta);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    last_.reset();
    card_->handleHeld_ = false;
    setCursor(Qt::OpenHandCursor);
    e->accept();
  }

 private:
  StudioCanvasNodeCard* card_;
  std::optional<QPointF> last_;
};

StudioCanvasNodeCard::StudioCanvasNodeCard(QString id, QWidget* parent) : QWidget(parent), id_(std::move(id)) {
  setObjectName(QStringLiteral("studio-canvas-node-") + id_);
  setCursor(Qt::PointingHandCursor);
  handle_ = new CanvasHandle(this);
}

void StudioCanvasNodeCard::setNode(const StudioCanvasNode& node) {
  setAccessibleName(node.title());
  setAccessibleDescription(node.content());
  setToolTip(node.title());
}

void StudioCanvasNodeCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedAt_ = event->globalPosition();
  // Left to the viewport too, which pans while the press moves.
  event->ignore();
}

void StudioCanvasNodeCard::mouseReleaseEvent(QMouseEvent* event) {
  // Also the viewport's, which ends the pan the press began.
  event->ignore();
  if (event->button() != Qt::LeftButton) return;
  // The card rides along with a pan, so the release lands on it wherever the hand went: only
  // a press that stayed within the drag distance is a tap.
  const std::optional<QPointF> from = std::exchange(pressedAt_, std::nullopt);
  const bool stayed =
      from && (event->globalPosition() - *from).manhattanLength() < QApplication::startDragDistance();
  if (stayed && rect().contains(event->position().toPoint()) && onTap) {
    // The page may rebuild from the tap: run it after this event.
    QPointer<StudioCanvasNodeCard> self(this);
    QMetaObject::invokeMethod(
        this, [self] { if (self && self->onTap) self->onTap(); }, Qt::QueuedConnection);
  }
}

void StudioCanvasNodeCard::resizeEvent(QResizeEvent*) {
  const int side = std::max(8, int(std::round(29 * scale)));
  handle_->setGeometry(width() - side, 0, side, std::max(8, int(std::round(38 * scale))));
}

// ---- viewport ----

StudioDesktopCanvasViewport::StudioDesktopCanvasViewport(OnEdit onEdit, OnMove onMove, QWidget* parent)
    : QWidget(parent), onEdit_(std::move(onEdit)), onMove_(std::move(onMove)) {
  setObjectName(QStringLiteral("studio-canvas-viewport"));
  setAttribute(Qt::WA_AcceptTouchEvents, false);
  grabGesture(Qt::PinchGesture);
  zoomCard_ = new QFrame(this);
  zoomCard_->setObjectName(QStringLiteral("studio-canvas-zoom-card"));
  static_cast<QFrame*>(zoomCard_)->setFrameShape(QFrame::StyledPanel);
  zoomCard_->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(zoomCard_);
  row->setContentsMargins(4, 4, 4, 4);
  auto add = [&](const char* key, char32_t glyph, std::function<void()> run) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(key));
    b->setIcon(AppIcon::icon(glyph));
    b->setIconSize(QSize(18, 18));
    connect(b, &QToolButton::clicked, this, std::move(run));
    row->addWidget(b);
  };
  auto centre = [this] { return QPointF(width() / 2.0, height() / 2.0); };
  add("studio-canvas-zoom-out", kZoomOutGlyph, [this, centre] { zoom(centre(), 0.8); });
  add("studio-canvas-zoom-in", kZoomInGlyph, [this, centre] { zoom(centre(), 1.25); });
  add("studio-canvas-fit", kFitGlyph, [this] { fit(); });
  retranslate();
  zoomCard_->adjustSize();
  zoomCard_->move(12, 12);
}

void StudioDesktopCanvasViewport::retranslate() {
  const bool zhText = zh(this);
  const std::pair<const char*, QString> tips[] = {{"studio-canvas-zoom-out", zhText ? s("缩小") : s("Zoom out")},
                                                  {"studio-canvas-zoom-in", zhText ? s("放大") : s("Zoom in")},
                                                  {"studio-canvas-fit", zhText ? s("适应画布") : s("Fit canvas")}};
  for (const auto& [key, tip] : tips) {
    if (auto* b = zoomCard_->findChild<QToolButton*>(QLatin1String(key))) {
      b->setToolTip(tip);
      b->setAccessibleName(tip);
    }
  }
}

void StudioDesktopCanvasViewport::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Tooltips made before the view had a parent read no scope: a move or a switch reads them again.
  const QEvent::Type type = event->type();
  if (zoomCard_ && (type == QEvent::LanguageChange || type == QEvent::LocaleChange || type == QEvent::ParentChange)) {
    retranslate();
    update();  // the empty cards' hint is drawn in the language too
  }
}

StudioDesktopCanvasViewport::~StudioDesktopCanvasViewport() = default;

void StudioDesktopCanvasViewport::setGraph(const StudioCanvasGraph& graph) {
  CanvasGeometry next = canvasGeometry(graph.nodes);
  if (hasGraph_ && next.origin != geometry_.origin) {
    // Canvas positions all shifted by −d: move the view by s·d so unmoved cards stay put.
    transform_.t += transform_.s * (next.origin - geometry_.origin);
  }
  graph_ = graph;
  geometry_ = std::move(next);
  hasGraph_ = true;
  QHash<QString, StudioCanvasNodeCard*> kept;
  for (const StudioCanvasNode& node : graph_.nodes) {
    StudioCanvasNodeCard* card = cards_.take(node.id);
    if (!card) {
      card = new StudioCanvasNodeCard(node.id, this);
      const QString id = node.id;
      card->onTap = [this, id] {
        for (const StudioCanvasNode& n : graph_.nodes) {
          if (n.id == id) {
            if (onEdit_) onEdit_(n);
            return;
          }
        }
      };
      card->onDrag = [this, id](QPointF delta) {
        if (onMove_) onMove_(id, delta);
      };
      card->hide();  // placeCards shows it where the view reaches it
    }
    card->setNode(node);
    kept.insert(node.id, card);
  }
  // Cards of removed nodes go later: one of them may be handling the event that removed it.
  for (StudioCanvasNodeCard* gone : std::as_const(cards_)) {
    gone->hide();
    gone->deleteLater();
  }
  cards_ = std::move(kept);
  placeCards(true);
  update();
}

void StudioDesktopCanvasViewport::placeCards(bool restack) {
  // Cards outside the view wait hidden: moving hundreds of shown widgets on every pan step costs
  // more than drawing the frame. One that holds the mouse or the focus stays, so a drag or a
  // keyboard user carries on wherever it goes.
  const QRect inside = rect();
  QWidget* focused = QApplication::focusWidget();
  // Later nodes above earlier ones.
  for (const StudioCanvasNode& node : graph_.nodes) {
    StudioCanvasNodeCard* card = cards_.value(node.id);
    if (!card) continue;
    card->scale = transform_.s;
    const QRect r =
        transform_.map(QRectF(geometry_.positions.value(node.id), QSizeF(kCardWidth, kCardHeight))).toAlignedRect();
    const bool held = card->isHeld() || (focused && (focused == card || card->isAncestorOf(focused)));
    const bool shown = held || r.intersects(inside);
    if (card->geometry() != r) card->setGeometry(r);
    if (shown != !card->isHidden()) card->setVisible(shown);
    if (restack) card->raise();
  }
  if (restack) zoomCard_->raise();
}

void StudioDesktopCanvasViewport::setTransform(const CanvasTransform& transform) {
  transform_ = transform;
  placeCards();
  update();
}

double StudioDesktopCanvasViewport::fitScale() const { return canvasFitScale(size(), geometry_.contentBounds); }

double StudioDesktopCanvasViewport::minimumScale() const { return canvasMinimumScale(fitScale(), transform_.s); }

void StudioDesktopCanvasViewport::zoom(QPointF focal, double factor) {
  setTransform(canvasZoom(transform_, focal, factor, minimumScale()));
}

void StudioDesktopCanvasViewport::fit() {
  setTransform(canvasFit(QPointF(width() / 2.0, height() / 2.0), fitScale(), geometry_.contentBounds));
}

void StudioDesktopCanvasViewport::scroll(QPointF position, QPointF delta, Qt::KeyboardModifiers modifiers) {
  if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) {
    zoom(position, std::exp(-delta.y() / 200.0));
    return;
  }
  setTransform(CanvasTransform{transform_.s, transform_.t - delta});
}

StudioCanvasNodeCard* StudioDesktopCanvasViewport::card(const QString& id) const { return cards_.value(id); }

void StudioDesktopCanvasViewport::paintEvent(QPaintEvent*) {
  if (!hasGraph_) return;
  QPainter painter(this);
  CanvasScene scene;
  scene.geometry = &geometry_;
  scene.nodes = &graph_.nodes;
  scene.edges = &graph_.edges;
  scene.transform = transform_;
  scene.colors = canvasColors(this);
  scene.emptyContent = zh(this) ? s("点击编辑节点内容") : s("Tap to edit node content");
  scene.pictures = &pictures_;
  paintCanvas(painter, scene);
}

void StudioDesktopCanvasViewport::resizeEvent(QResizeEvent*) { placeCards(); }

void StudioDesktopCanvasViewport::wheelEvent(QWheelEvent* event) {
  // Touchpads pan through their own scroll deltas; only a mouse wheel goes to `scroll`.
  const QPointingDevice* device = event->pointingDevice();
  const bool mouse = !device || device->type() == QInputDevice::DeviceType::Mouse;
  if (!mouse) {
    setTransform(CanvasTransform{transform_.s, transform_.t + QPointF(event->pixelDelta())});
    event->accept();
    return;
  }
  QPointF delta = -QPointF(event->pixelDelta());
  if (event->pixelDelta().isNull()) delta = -QPointF(event->angleDelta());
  scroll(event->position(), delta, event->modifiers());
  event->accept();
}

bool StudioDesktopCanvasViewport::event(QEvent* event) {
  // Made before it was placed under its page, the view read its tips without the page's
  // language: read again once polished, where it is shown.
  if (event->type() == QEvent::Polish && zoomCard_) retranslate();
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      zoom(gesture->position(), 1 + gesture->value());
      return true;
    }
  }
  return QWidget::event(event);
}

void StudioDesktopCanvasViewport::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) panFrom_ = event->position();
}

void StudioDesktopCanvasViewport::mouseMoveEvent(QMouseEvent* event) {
  if (!panFrom_) return;
  const QPointF delta = event->position() - *panFrom_;
  panFrom_ = event->position();
  setTransform(CanvasTransform{transform_.s, transform_.t + delta});
}

void StudioDesktopCanvasViewport::mouseReleaseEvent(QMouseEvent*) { panFrom_.reset(); }

// ---- layout ----

StudioDesktopCanvasLayout::StudioDesktopCanvasLayout(QWidget* canvas, QStringList nodeTitles,
                                                     std::function<void(int)> onOpenNode, QWidget* parent)
    : QWidget(parent), canvas_(canvas), titles_(std::move(nodeTitles)), onOpenNode_(std::move(onOpenNode)) {
  setObjectName(QStringLiteral("studio-canvas-layout"));
  canvas_->setParent(this);
  panel_ = new QFrame(this);
  panel_->setObjectName(QStringLiteral("studio-canvas-node-panel"));
  panel_->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(12, 12, 12, 12);
  heading_ = new QLabel;
  heading_->setTextFormat(Qt::PlainText);
  heading_->setObjectName(QStringLiteral("studio-canvas-node-panel-heading"));
  QFont f = heading_->font();
  f.setBold(true);
  heading_->setFont(f);
  column->addWidget(heading_);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* holder = new QWidget;
  list_ = new QVBoxLayout(holder);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->addStretch(1);
  rows_ = new KeyedRows(list_, 0, this);
  scroll->setWidget(holder);
  column->addWidget(scroll, 1);

  listButtonCard_ = new QFrame(this);
  static_cast<QFrame*>(listButtonCard_)->setFrameShape(QFrame::StyledPanel);
  listButtonCard_->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(listButtonCard_);
  row->setContentsMargins(4, 4, 4, 4);
  listButton_ = new QToolButton;
  listButton_->setObjectName(QStringLiteral("studio-canvas-node-list-button"));
  listButton_->setIcon(AppIcon::icon(kListGlyph));
  listButton_->setIconSize(QSize(18, 18));
  connect(listButton_, &QToolButton::clicked, this, [this] { openListDialog(); });
  row->addWidget(listButton_);
  listButtonCard_->adjustSize();
  retranslate();
  fillList();
}

void StudioDesktopCanvasLayout::retranslate() {
  const QString heading = zh(this) ? s("画布节点") : s("Canvas nodes");
  heading_->setText(heading);
  listButton_->setToolTip(heading);
  listButton_->setAccessibleName(heading);
}

bool StudioDesktopCanvasLayout::event(QEvent* event) {
  // As the view: the texts are read again once polished under the page.
  if (event->type() == QEvent::Polish && heading_) retranslate();
  return QWidget::event(event);
}

void StudioDesktopCanvasLayout::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  const QEvent::Type type = event->type();
  if (heading_ && (type == QEvent::LanguageChange || type == QEvent::LocaleChange || type == QEvent::ParentChange)) {
    retranslate();
  }
}

double StudioDesktopCanvasLayout::panelWidth(double width) {
  if (width < 680) return 0;
  return std::clamp(0.26 * width, 176.0, 232.0);
}

bool StudioDesktopCanvasLayout::isWide() const { return width() >= 680; }

void StudioDesktopCanvasLayout::setNodeTitles(QStringList titles) {
  if (titles == titles_) return;
  titles_ = std::move(titles);
  fillList();
  arrange();
}

void StudioDesktopCanvasLayout::fillList() {
  // A row per place in the list, kept and relabelled when the titles change.
  QStringList keys;
  for (int i = 0; i < titles_.size(); ++i) keys.append(QString::number(i));
  rows_->sync(
      keys,
      [this](const QString& key) -> QWidget* {
        const int i = key.toInt();
        auto* row = new QPushButton;
        row->setObjectName(QStringLiteral("studio-canvas-node-row-%1").arg(i));
        row->setIcon(AppIcon::icon(canvasNodeGlyph(QString())));
        row->setStyleSheet(QStringLiteral("text-align: left;"));
        connect(row, &QPushButton::clicked, this, [this, i] {
          if (onOpenNode_) onOpenNode_(i);
        });
        return row;
      },
      [this](QWidget* row, const QString& key) {
        const QString& title = titles_[key.toInt()];
        labels::setPlainText(static_cast<QPushButton*>(row), title);
        row->setAccessibleName(title);
      });
}

void StudioDesktopCanvasLayout::resizeEvent(QResizeEvent*) { arrange(); }

void StudioDesktopCanvasLayout::arrange() {
  const int w = width();
  const double panel = panelWidth(w);
  if (panel > 0) {
    const int pw = int(std::round(panel));
    canvas_->setGeometry(0, 0, w - pw, height());
    panel_->setGeometry(w - pw, 0, pw, height());
    panel_->show();
    listButtonCard_->hide();
  } else {
    canvas_->setGeometry(0, 0, w, height());
    panel_->hide();
    listButtonCard_->setVisible(!titles_.isEmpty());
    listButtonCard_->move(w - 12 - listButtonCard_->width(), 12);
    listButtonCard_->raise();
  }
}

void StudioDesktopCanvasLayout::openListDialog() {
  const QStringList titles = titles_;
  const QString heading = zh(this) ? s("画布节点") : s("Canvas nodes");
  AppDialogBuilder builder = [titles, heading](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("studio-canvas-node-list-dialog"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(heading));
    for (int i = 0; i < titles.size(); ++i) {
      auto* option = new QPushButton(titles[i]);
      option->setObjectName(QStringLiteral("studio-canvas-node-option-%1").arg(i));
      option->setMinimumHeight(48);
      option->setStyleSheet(QStringLiteral("text-align: left;"));
      QObject::connect(option, &QPushButton::clicked, box, [box, i] {
        if (Navigator* n = Navigator::maybeOf(box)) n->pop(i);
      });
      layout->addWidget(option);
    }
    return box;
  };
  launch(
      [](QPointer<StudioDesktopCanvasLayout> self, AppDialogBuilder b) -> QCoro::Task<void> {
        if (!self) co_return;
        const std::optional<int> chosen = co_await showAppDialog<int>(self.data(), std::move(b));
        if (!self || !chosen) co_return;
        if (self->onOpenNode_) self->onOpenNode_(*chosen);
      }(QPointer<StudioDesktopCanvasLayout>(this), std::move(builder)),
      QStringLiteral("[studio]"));
}

}  // namespace vorlix
