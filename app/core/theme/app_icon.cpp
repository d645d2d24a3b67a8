/*
 * Draws single glyphs of an icon font, directly or wrapped in a QIcon. icon() puts a code point
 * and an optional colour into a GlyphIconEngine; when Qt asks that engine for a painting or a
 * pixmap, it picks the colour for the mode and ends in AppIcon::paint(). That method takes its
 * font from font(), which rests on the family name that fontFamily() registers once and keeps.
 */
#include "app/core/theme/app_icon.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QResource>

#include <optional>

#include "app/core/diagnostics.h"

namespace vorlix {
namespace {

const QString kFontResource = QStringLiteral(":/assets/fonts/lucide.ttf");

class GlyphIconEngine : public QIconEngine {
 public:
  GlyphIconEngine(char32_t codePoint, std::optional<QColor> color)
      : codePoint_(codePoint), color_(std::move(color)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    AppIcon::paint(painter, rect, codePoint_, colorFor(mode));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    // The pixmap is sized in device pixels while painting stays in logical ones: 20x20 at scale 2
    // makes a 40x40 pixmap, still drawn through a 20x20 rect.
    QPixmap pm(size * scale);
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    // An empty size makes a null pixmap, on which a QPainter cannot begin.
    if (!size.isEmpty()) {
      QPainter p(&pm);
      paint(&p, QRect(QPoint(0, 0), size), mode, state);
    }
    return pm;
  }

  QIconEngine* clone() const override { return new GlyphIconEngine(codePoint_, color_); }
  QString key() const override { return QStringLiteral("vorlix.lucide"); }

  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {QSize(16, 16), QSize(20, 20), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
  }

 private:
  QColor colorFor(QIcon::Mode mode) const {
    if (color_) {
      if (mode != QIcon::Disabled) return *color_;
      QColor c = *color_;
      // Scales the alpha the colour already has, so a half-transparent colour goes from 0.5 to
      // 0.19.
      c.setAlphaF(c.alphaF() * 0.38);
      return c;
    }
    const QPalette palette = QApplication::palette();
    switch (mode) {
      case QIcon::Disabled:
        return palette.color(QPalette::Disabled, QPalette::WindowText);
      case QIcon::Selected:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
      default:
        return palette.color(QPalette::Active, QPalette::WindowText);
    }
  }

  char32_t codePoint_;
  std::optional<QColor> color_;
};

}  // namespace

QString AppIcon::fontFamily() {
  // The static initializer runs once, so a failed load is also kept: the family stays empty and is
  // not tried again.
  static const QString family = [] {
    // The build stores the font uncompressed, so its bytes are handed over where they lie;
    // loading it by name made two heap copies of it (the database's and the face's).
    const QResource resource(kFontResource);
    // fromRawData() does not copy, so the bytes must outlive this function, as data compiled into
    // the program does. data() does not decompress, so a compressed resource would not be readable
    // as a font here.
    const int id = QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
        reinterpret_cast<const char*>(resource.data()), resource.size()));
    const QStringList families =
        id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
      debugLog("[icons]", QStringLiteral("the Lucide font did not load"));
      return QString();
    }
    return families.first();
  }();
  return family;
}

QFont AppIcon::font(qreal pixelSize) {
  QFont f(fontFamily());
  // QFont rejects pixel sizes of zero or less, so 0.4 becomes 1 rather than 0.
  f.setPixelSize(qMax(1, qRound(pixelSize)));
  f.setStyleStrategy(QFont::NoFontMerging);  // a missing glyph must not borrow another font's
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

bool AppIcon::hasGlyph(char32_t codePoint) {
  // With an empty family QFont would resolve to some other font, and the answer would be about
  // that one.
  if (!isAvailable()) return false;
  return QFontMetricsF(font(24)).inFontUcs4(static_cast<uint>(codePoint));
}

QIcon AppIcon::icon(char32_t codePoint) {
  return QIcon(new GlyphIconEngine(codePoint, std::nullopt));
}

QIcon AppIcon::icon(char32_t codePoint, const QColor& color) {
  return QIcon(new GlyphIconEngine(codePoint, color));
}

QString AppIcon::glyph(char32_t codePoint) { return QString::fromUcs4(&codePoint, 1); }

void AppIcon::paint(QPainter* painter, const QRectF& rect, char32_t codePoint,
                    const QColor& color) {
  if (rect.isEmpty() || !isAvailable()) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::TextAntialiasing);
  painter->setFont(font(qMin(rect.width(), rect.height())));
  painter->setPen(color);
  painter->drawText(rect, Qt::AlignCenter, glyph(codePoint));
  painter->restore();
}

}  // namespace vorlix
