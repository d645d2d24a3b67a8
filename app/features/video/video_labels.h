#pragma once
// The labels of the video pages: plain text (a product name is never taken for markup), in a
// colour role of the theme, so that a live theme switch repaints them as a fresh page would be.

#include <QLabel>
#include <QString>

#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix::video {

// Secondary text: hints, captions, counts.
inline constexpr labels::ColorRole kMutedRole = &ColorRoles::onSurfaceVariant;

inline QLabel* textLabel(const QString& value, const TextStyle& style, labels::ColorRole role,
                         const QString& name = {}, bool wordWrap = false) {
  QLabel* label = labels::styledLabel(value, style, role, name, wordWrap);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A glyph of the icon font in a role's colour; the glyph is kept as a property, so two icons
// of one size tell apart.
inline QLabel* glyphIcon(char32_t glyph, labels::ColorRole role, int size) {
  QLabel* label = labels::glyphLabel(glyph, role, size);
  label->setProperty("glyph", uint(glyph));
  return label;
}

}  // namespace vorlix::video
