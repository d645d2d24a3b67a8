#pragma once
// The small labels every page builds: text in a theme style and colour, a glyph as a fixed-size
// icon, and the theme's muted text colour; and the one way label text reaches a button, tab or
// check box.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

class QAbstractButton;
class QTabBar;
class QTabWidget;
class QWidget;

namespace vorlix {

struct ColorRoles;
struct TextStyle;

namespace labels {

// A colour role of the theme. Colours given by role follow a live theme switch; a QColor given
// directly stays as it is.
using ColorRole = QColor ColorRoles::*;

// The on-surface variant colour, else the on-surface colour when the theme has none.
QColor mutedTextColor(const ColorRoles& colors);

// A label in `style` and `color`; `name` becomes its object name when given.
QLabel* styledLabel(const QString& value, const TextStyle& style, const QColor& color,
                    const QString& name = {}, bool wordWrap = false);

// The same in a role of the theme in force, taken again on every switch.
QLabel* styledLabel(const QString& value, const TextStyle& style, ColorRole role,
                    const QString& name = {}, bool wordWrap = false);

// Sets the widget's text colour (window text and edited text alike).
void setTextColor(QWidget* widget, const QColor& color);
// The same in a role of the theme, re-applied on every theme switch.
void setTextColor(QWidget* widget, ColorRole role);
// The widget's background (window and base) in a role of the theme, re-applied on a switch.
void setBackgroundColor(QWidget* widget, ColorRole role);

// The glyph of the icon font drawn `size` pixels square in `color`.
QLabel* glyphLabel(char32_t glyph, const QColor& color, int size);
// The same in a role of the theme, drawn again on a switch.
QLabel* glyphLabel(char32_t glyph, ColorRole role, int size);

// `font` `factor` times as large, whether its size is set in points or in pixels (a theme's
// style sets pixels, where pointSizeF() is -1).
QFont scaledFont(QFont font, qreal factor);

// Text as a button, tab or check box shows it: each "&" doubled, so none becomes a mnemonic.
QString plainLabel(const QString& text);
void setPlainText(QAbstractButton* button, const QString& text);
void setPlainTabText(QTabBar* tabs, int index, const QString& text);
void setPlainTabText(QTabWidget* tabs, int index, const QString& text);

// A one-line label that elides its text at the end to the width it is given, showing the whole
// text as its tooltip while cut. Its minimum width is small, so a layout may narrow it.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  bool isElided() const { return elided_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();

  QString full_;
  bool elided_ = false;
  bool ownTooltip_ = false;
};

}  // namespace labels
}  // namespace vorlix
