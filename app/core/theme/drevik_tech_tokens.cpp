#include "app/core/theme/drevik_tech_tokens.h"

#include <algorithm>
#include <cmath>

namespace vorlix {
namespace {

QColor argb(QRgb value) { return QColor::fromRgba(value); }

int lerpChannel(int a, int b, double t) {
  return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255);
}

}  // namespace

DrevikTechTokens DrevikTechTokens::light() {
  return {
      .background = argb(0xFFFFFFFF),
      .backgroundSecondary = argb(0xFFFFFFFF),
      .backgroundTertiary = argb(0xFFFFFFFF),
      .panel = argb(0xFFFFFFFF),
      .panelRaised = argb(0xFFFFFFFF),
      .border = argb(0xFFE5E5E5),
      .glow = argb(0x00000000),
      .glowSecondary = argb(0x00000000),
      .accent = argb(0xFF737373),
      .accentMuted = argb(0xFF737373),
  };
}

DrevikTechTokens DrevikTechTokens::dark() {
  return {
      .background = argb(0xFF0B0B0C),
      .backgroundSecondary = argb(0xFF0B0B0C),
      .backgroundTertiary = argb(0xFF0B0B0C),
      .panel = argb(0xFF181818),
      .panelRaised = argb(0xFF222222),
      .border = argb(0xFF2A2A2A),
      .glow = argb(0x00000000),
      .glowSecondary = argb(0x00000000),
      .accent = argb(0xFFD4D4D4),
      .accentMuted = argb(0xFF737373),
  };
}

DrevikTechTokens DrevikTechTokens::fallback() {
  return {
      .background = argb(0xFF0B0B0C),
      .backgroundSecondary = argb(0xFF0B0B0C),
      .backgroundTertiary = argb(0xFF0B0B0C),
      .panel = argb(0xFF171717),
      .panelRaised = argb(0xFF1F1F1F),
      .border = argb(0xFF2E2E2E),
      .glow = argb(0x00000000),
      .glowSecondary = argb(0x00000000),
      .accent = argb(0xFF737373),
      .accentMuted = argb(0xFF737373),
  };
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  const QRgb x = a.rgba();
  const QRgb y = b.rgba();
  return QColor::fromRgba(
      qRgba(lerpChannel(qRed(x), qRed(y), t), lerpChannel(qGreen(x), qGreen(y), t),
            lerpChannel(qBlue(x), qBlue(y), t), lerpChannel(qAlpha(x), qAlpha(y), t)));
}

DrevikTechTokens DrevikTechTokens::lerp(const DrevikTechTokens& other, double t) const {
  return {
      .background = lerpColor(background, other.background, t),
      .backgroundSecondary = lerpColor(backgroundSecondary, other.backgroundSecondary, t),
      .backgroundTertiary = lerpColor(backgroundTertiary, other.backgroundTertiary, t),
      .panel = lerpColor(panel, other.panel, t),
      .panelRaised = lerpColor(panelRaised, other.panelRaised, t),
      .border = lerpColor(border, other.border, t),
      .glow = lerpColor(glow, other.glow, t),
      .glowSecondary = lerpColor(glowSecondary, other.glowSecondary, t),
      .accent = lerpColor(accent, other.accent, t),
      .accentMuted = lerpColor(accentMuted, other.accentMuted, t),
  };
}

DrevikTechTokens DrevikTechTokens::lerp(const DrevikTechTokens* other, double t) const {
  return other ? lerp(*other, t) : *this;
}

}  // namespace vorlix
