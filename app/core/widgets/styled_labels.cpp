/*
 * Builds labels whose text, colour and glyph come from the theme, and keeps label text from being
 * read as markup or mnemonics. A colour given as a role is applied through onThemeChange() under a
 * named hook, while a plain QColor is painted once. ElidedLabel keeps the whole text in full_ and
 * lets relayout() decide, on a new text, size, font or style, how much of it the base QLabel
 * shows.
 */
#include "app/core/widgets/styled_labels.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QResizeEvent>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix::labels {

QColor mutedTextColor(const ColorRoles& colors) {
  return colors.onSurfaceVariant.isValid() ? colors.onSurfaceVariant : colors.onSurface;
}

// The label has no parent yet; the caller owns it until a layout or parent takes it.
QLabel* styledLabel(const QString& value, const TextStyle& style, const QColor& color, const QString& name,
                    bool wordWrap) {
  auto* label = new QLabel(value);
  // Texts here come from the string table, users and the server: never markup.
  label->setTextFormat(Qt::PlainText);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setFont(style.font());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setWordWrap(wordWrap);
  return label;
}

namespace {

// Separate keys let one widget follow the theme for its text and its background at once, and let
// setTextColor() with a plain colour drop just the text hook.
constexpr const char* kTextColorHook = "vorlix.textColor";
constexpr const char* kBackgroundHook = "vorlix.backgroundColor";
constexpr const char* kGlyphHook = "vorlix.glyph";

void paintText(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

}  // namespace

QLabel* styledLabel(const QString& value, const TextStyle& style, ColorRole role, const QString& name,
                    bool wordWrap) {
  QLabel* label = styledLabel(value, style, QColor(), name, wordWrap);
  setTextColor(label, role);
  return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
  // A colour given as such replaces one that followed a role.
  clearThemeHook(widget, kTextColorHook);
  paintText(widget, color);
}

void setTextColor(QWidget* widget, ColorRole role) {
  onThemeChange(
      widget, [widget, role](const DrevikAppTheme& theme) { paintText(widget, theme.colors.*role); },
      kTextColorHook);
}

void setBackgroundColor(QWidget* widget, ColorRole role) {
  onThemeChange(
      widget,
      [widget, role](const DrevikAppTheme& theme) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, theme.colors.*role);
        palette.setColor(QPalette::Base, theme.colors.*role);
        widget->setPalette(palette);
        // A plain child widget does not paint its Window colour unless asked to.
        widget->setAutoFillBackground(true);
      },
      kBackgroundHook);
}

QLabel* glyphLabel(char32_t glyph, ColorRole role, int size) {
  auto* label = new QLabel;
  label->setFixedSize(size, size);
  onThemeChange(
      label,
      [label, glyph, role, size](const DrevikAppTheme& theme) {
        label->setPixmap(AppIcon::icon(glyph, theme.colors.*role).pixmap(size, size));
      },
      kGlyphHook);
  return label;
}

QFont scaledFont(QFont font, qreal factor) {
  // A QFont holds its size in one of the two units; the other reads as -1. 10 pt by 1.5 gives 15
  // pt; 14 px by 1.25 is 17.5, rounded to 18 px. The floor of 1 matters because Qt refuses sizes
  // of zero or less.
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(std::max(1.0, font.pointSizeF() * factor));
  } else if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
  }
  return font;
}

QString plainLabel(const QString& text) {
  QString out = text;
  // "R&D" becomes "R&&D", which Qt draws as "R&D". Run it once per text: a second pass would
  // double the signs again.
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return out;
}

void setPlainText(QAbstractButton* button, const QString& text) { button->setText(plainLabel(text)); }

void setPlainTabText(QTabBar* tabs, int index, const QString& text) {
  tabs->setTabText(index, plainLabel(text));
}

void setPlainTabText(QTabWidget* tabs, int index, const QString& text) {
  tabs->setTabText(index, plainLabel(text));
}

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  // full_ starts empty, so an empty first text would look unchanged; the null check lets that
  // first call through.
  if (text == full_ && !QLabel::text().isNull()) return;
  full_ = text;
  updateGeometry();
  relayout();
}

QSize ElidedLabel::sizeHint() const {
  // Measures full_, not the text on show: a label that asked for its cut width would not grow back
  // when room returns.
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  return {metrics.horizontalAdvance(full_) + 2 * margin() + m.left() + m.right() + 1,
          QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  // Room for the ellipsis and a letter or two.
  return {std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("Mm…"))),
          QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  relayout();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    updateGeometry();
    relayout();
  }
}

void ElidedLabel::relayout() {
  // The room left for text can be negative on a very narrow label, hence the floor of 0 below.
  const int room = contentsRect().width() - 2 * margin();
  const QString shown = QFontMetrics(font()).elidedText(full_, Qt::ElideRight, std::max(0, room));
  elided_ = shown != full_;
  if (QLabel::text() != shown) QLabel::setText(shown);
  // The tooltip carries the whole text only while it is cut; a tooltip set by the owner stays.
  if (elided_ && (toolTip().isEmpty() || ownTooltip_)) {
    // ownTooltip_ marks a tooltip set here. While the text is cut, a new full_ replaces such a
    // tooltip; once the text fits again, it is removed.
    setToolTip(full_);
    ownTooltip_ = true;
  } else if (!elided_ && ownTooltip_) {
    setToolTip(QString());
    ownTooltip_ = false;
  }
}

QLabel* glyphLabel(char32_t glyph, const QColor& color, int size) {
  auto* label = new QLabel;
  label->setPixmap(AppIcon::icon(glyph, color).pixmap(size, size));
  label->setFixedSize(size, size);
  return label;
}

}  // namespace vorlix::labels
