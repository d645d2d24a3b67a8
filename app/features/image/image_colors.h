#pragma once
// Colour texts of the image studio's generation settings ("#RRGGBB").

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// The colour text in upper case when `value` is a string of "#" and six hex digits; else none.
std::optional<QString> hexColor(const Json& value);
// For a list: its entries read by hexColor, invalid ones and repeats dropped (first kept, in
// order), at most five; anything else gives none.
QStringList hexColors(const Json& value);
// The colour a "#RRGGBB" text spells, opaque; none or any other text gives `fallback`.
QColor parseHexColor(const std::optional<QString>& text, const QColor& fallback);

}  // namespace vorlix
