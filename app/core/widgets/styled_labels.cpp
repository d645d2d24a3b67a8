#include "app/core/widgets/styled_labels.h"

#include <QLabel>
#include <QPalette>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"

namespace vorlix::labels {

QColor mutedTextColor(const ColorRoles& colors) {
  return colors.onSurfaceVariant.isValid() ? colors.onSurfaceVariant : colors.onSurface;
}

QLabel* styledLabel(const QString& value, const TextStyle& style, const QColor& color, const QString& name,
                    bool wordWrap) {
  auto* label = new QLabel(value);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setFont(style.font());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setWordWrap(wordWrap);
  return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

QLabel* glyphLabel(char32_t glyph, const QColor& color, int size) {
  auto* label = new QLabel;
  label->setPixmap(AppIcon::icon(glyph, color).pixmap(size, size));
  label->setFixedSize(size, size);
  return label;
}

}  // namespace vorlix::labels
