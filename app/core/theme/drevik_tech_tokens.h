#pragma once

#include <QColor>

namespace vorlix {

// The ten colours of the tech chrome (flat backgrounds, panels and their borders) that
// custom-painted surfaces read through techTokens(widget). A value type; themes carry one.
struct DrevikTechTokens {
  QColor background;
  QColor backgroundSecondary;
  QColor backgroundTertiary;
  QColor panel;
  QColor panelRaised;
  QColor border;
  QColor glow;
  QColor glowSecondary;
  QColor accent;
  QColor accentMuted;

  static DrevikTechTokens light();
  static DrevikTechTokens dark();
  // What a surface paints with when its theme carries no tokens: a dark chrome close to, but
  // not the same as, dark().
  static DrevikTechTokens fallback();

  // Each colour interpolated per channel (alpha included) between this (t = 0) and other
  // (t = 1). t outside [0, 1] is clamped.
  DrevikTechTokens lerp(const DrevikTechTokens& other, double t) const;
  // A missing other leaves the tokens as they are.
  DrevikTechTokens lerp(const DrevikTechTokens* other, double t) const;

  bool operator==(const DrevikTechTokens&) const = default;
};

// Linear interpolation of two colours per ARGB channel, rounded to 8 bits per channel.
QColor lerpColor(const QColor& a, const QColor& b, double t);

}  // namespace vorlix
