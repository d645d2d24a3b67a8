#include "app/features/image/image_colors.h"

namespace vorlix {

namespace {

constexpr int kMaxColors = 5;

bool isHexColorText(const QString& text) {
  if (text.size() != 7 || text[0] != u'#') return false;
  for (int i = 1; i < 7; ++i) {
    const char16_t c = text[i].unicode();
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

std::optional<QString> hexColor(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString text = jsonToQString(value);
  if (!isHexColorText(text)) return std::nullopt;
  return text.toUpper();
}

QStringList hexColors(const Json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const Json& entry : value) {
    if (out.size() >= kMaxColors) break;
    const std::optional<QString> color = hexColor(entry);
    if (color && !out.contains(*color)) out << *color;
  }
  return out;
}

QColor parseHexColor(const std::optional<QString>& text, const QColor& fallback) {
  if (!text || !isHexColorText(*text)) return fallback;
  const uint rgb = text->mid(1).toUInt(nullptr, 16);
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
}

}  // namespace vorlix
