#pragma once
// The small labels every page builds: text in a theme style and colour, a glyph as a fixed-size
// icon, and the theme's muted text colour.

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

namespace vorlix {

struct ColorRoles;
struct TextStyle;

namespace labels {

// The on-surface variant colour, else the on-surface colour when the theme has none.
QColor mutedTextColor(const ColorRoles& colors);

// A label in `style` and `color`; `name` becomes its object name when given.
QLabel* styledLabel(const QString& value, const TextStyle& style, const QColor& color,
                    const QString& name = {}, bool wordWrap = false);

// Sets the widget's text colour (window text and edited text alike).
void setTextColor(QWidget* widget, const QColor& color);

// The glyph of the icon font drawn `size` pixels square in `color`.
QLabel* glyphLabel(char32_t glyph, const QColor& color, int size);

}  // namespace labels
}  // namespace vorlix
