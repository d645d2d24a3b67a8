#pragma once
// What a person sees of a control, read from the window's grab: the fill beside its left edge,
// the ink of its text (the colour that stands out most from that fill), and the contrast rule of
// the screen lint over a part of a screen.

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "tests/support/screen_lint.h"

namespace vorlix::test {

// What the window shows over a widget's rectangle (its own grab leaves out what lies behind).
inline QImage shotOf(QWidget* widget) {
  QWidget* window = widget->window();
  return window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage();
}

// The fill of a control beside its left border, half-way down.
inline QColor fillOf(QWidget* widget) { return shotOf(widget).pixelColor(4, widget->height() / 2); }

// The colour in `area` of the shot that stands out most from `background`: the ink of a text.
inline QColor inkOf(const QImage& shot, QRect area, const QColor& background) {
  QColor best = background;
  double most = 1;
  area &= shot.rect();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      const double r = contrastRatio(c, background);
      if (r > most) most = r, best = c;
    }
  }
  return best;
}

// The contrast of a control's text on its own fill, away from its border.
inline double inkContrast(QWidget* widget) {
  const QColor fill = fillOf(widget);
  return contrastRatio(inkOf(shotOf(widget), widget->rect().adjusted(6, 4, -6, -4), fill), fill);
}

// The contrast findings of the screen lint for the widgets under `part` (their names or texts).
inline QStringList contrastFindings(QWidget* part) {
  LintContext context;
  context.screen = part->objectName();
  context.area = QStringLiteral("studio");
  context.content = part;
  context.contentOnly = true;
  QStringList found;
  for (const LintFinding& f : lintScreen(part->window(), context)) {
    if (f.rule == LintRule::contrast) found.append(f.widget + QStringLiteral(": ") + f.detail);
  }
  return found;
}

}  // namespace vorlix::test
