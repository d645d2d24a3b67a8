#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace vorlix {

// Glyphs of the Lucide icon font that the app cites, by code point.
namespace LucideGlyph {
inline constexpr char32_t check = 0xE06C;
inline constexpr char32_t chevronDown = 0xE06D;
inline constexpr char32_t chevronLeft = 0xE06E;
inline constexpr char32_t chevronRight = 0xE06F;
inline constexpr char32_t chevronUp = 0xE070;
inline constexpr char32_t circleAlert = 0xE077;
inline constexpr char32_t info = 0xE0F9;
inline constexpr char32_t circleCheck = 0xE226;
}  // namespace LucideGlyph

// Every icon of the app: a glyph of the Lucide font (compiled in as a resource), drawn by code
// point in a colour. The font is loaded on first use; call from the UI thread.
class AppIcon {
 public:
  // The family name the font registered under ("lucide"); empty if it failed to load.
  static QString fontFamily();
  static bool isAvailable() { return !fontFamily().isEmpty(); }
  // The icon font at a pixel size.
  static QFont font(qreal pixelSize);
  // Whether the font has a glyph for the code point.
  static bool hasGlyph(char32_t codePoint);

  // An icon that draws the glyph in the colour of the application palette for each mode:
  // WindowText normally, HighlightedText when selected, the disabled WindowText when disabled.
  // The colour is taken when painted, so the icon follows a change of theme.
  static QIcon icon(char32_t codePoint);
  // An icon in one fixed colour (disabled: the colour at 38 % opacity).
  static QIcon icon(char32_t codePoint, const QColor& color);

  // Draws the glyph centred in rect, as large as the rect's smaller side.
  static void paint(QPainter* painter, const QRectF& rect, char32_t codePoint, const QColor& color);

  // The glyph as text, for QPainter::drawText or a label in font().
  static QString glyph(char32_t codePoint);
};

}  // namespace vorlix
