#pragma once
// Pressing on studio screens that rebuild themselves from their state (after every load, poll
// and action) and lay out over a few passes: a person aims at what is shown and has stopped
// moving. What to press is given as a lookup, asked anew after every wait and every turn of
// the wheel, since a rebuild replaces the widgets.

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScrollBar>
#include <QSizePolicy>
#include <QString>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

using Locate = std::function<QWidget*()>;

// The height a layout gives the widget at the least, as QLayout reckons it.
inline int leastHeight(const QWidget* w) {
  int least = w->minimumHeight() > 0 ? w->minimumHeight() : w->minimumSizeHint().height();
  if (w->sizePolicy().verticalPolicy() == QSizePolicy::Ignored) least = w->minimumHeight();
  return std::min(least, w->maximumHeight());
}

// Why what `locate` answers cannot be pressed as it is now, or "" when it can. With `aim`, also
// whether a press at `at` (else the middle of its visible part) would reach it now.
inline QString unfit(const Locate& locate, bool aim = false, std::optional<QPoint> at = std::nullopt) {
  QWidget* w = locate();
  if (!w || !w->isVisible()) return QStringLiteral("is not shown");
  if (w->rect().isEmpty() || w->height() < leastHeight(w)) {
    return QStringLiteral("is squeezed to %1x%2 (it needs a height of %3)").arg(w->width()).arg(w->height()).arg(leastHeight(w));
  }
  if (!aim) return QString();
  const QRect visible = w->visibleRegion().boundingRect() & w->rect();
  if (visible.isEmpty()) return QStringLiteral("is scrolled or clipped away");
  QWidget* hit = drive::widgetUnder(w, at.value_or(visible.center()));
  if (hit != w && !w->isAncestorOf(hit)) {
    return QStringLiteral("is covered by ") + (hit->objectName().isEmpty() ? QString::fromLatin1(hit->metaObject()->className()) : hit->objectName());
  }
  return QString();
}

// Waits until what `locate` answers is shown, laid out at no less than its least height, and the
// same widget at the same place over a few passes of the event loop; with `aim`, until a press
// would also reach it.
inline bool settled(const Locate& locate, bool aim = false, std::optional<QPoint> at = std::nullopt, int timeoutMs = 5000) {
  QPointer<QWidget> lastWidget;
  QRect last;
  int still = 0;
  return waitUntil(
      [&] {
        if (!unfit(locate, aim, at).isEmpty()) {
          still = 0;
          return false;
        }
        QWidget* w = locate();
        const QRect place(w->mapTo(w->window(), QPoint()), w->size());
        still = w == lastWidget && place == last ? still + 1 : 0;
        lastWidget = w;
        last = place;
        return still >= 3;
      },
      timeoutMs);
}

// Scrolls `area` until what `locate` answers is in view: the wheel over the area, else (when
// what lies under the pointer takes the wheel for itself, a zoomable graph say) a press on the
// scroll bar's track, as a person does then.
inline void wheelToShow(QAbstractScrollArea* area, const Locate& locate) {
  bool wheelScrolls = true;
  for (int turn = 0; turn < 200; ++turn) {
    QWidget* w = locate();
    QWidget* view = area->viewport();
    if (!w || !view->isAncestorOf(w)) return;
    const QRect box(w->mapTo(view, QPoint()), w->size());
    if (view->rect().contains(box) || (box.top() <= 0 && box.bottom() >= view->height())) return;
    QScrollBar* bar = area->verticalScrollBar();
    const int before = bar->value();
    const bool up = box.top() < 0;
    if (wheelScrolls) {
      drive::wheel(view, up ? 1 : -1);
      if (bar->value() != before) continue;
      wheelScrolls = false;
    }
    if (!bar->isVisible()) return;
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    const QRect track = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                     up ? QStyle::SC_ScrollBarSubPage : QStyle::SC_ScrollBarAddPage, bar);
    if (track.isEmpty()) return;
    drive::click(bar, track.center());
    if (bar->value() == before) return;
  }
}

// Turns the wheel over every scrolling area around what `locate` answers, nearest first, until it
// is in view.
inline void bringIntoView(const Locate& locate) {
  QWidget* w = locate();
  if (!w) return;
  QList<QPointer<QAbstractScrollArea>> areas;
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) areas.append(area);
  }
  for (const QPointer<QAbstractScrollArea>& area : areas) {
    if (area) wheelToShow(area, locate);
  }
}

// Waits until what `locate` answers has settled in view, scrolling to it again when new content
// moves it away meanwhile.
inline bool settledInView(const Locate& locate, std::optional<QPoint> at = std::nullopt) {
  for (int round = 0; round < 5; ++round) {
    if (!settled(locate)) return false;
    bringIntoView(locate);
    if (settled(locate, true, at, 1000)) return true;
  }
  return false;
}

// Presses (at `at`, else the middle) what `locate` answers once it has settled, scrolled to
// first.
inline void pressSettled(const Locate& locate, const QString& what, std::optional<QPoint> at = std::nullopt) {
  ASSERT_TRUE(settledInView(locate, at)) << what.toStdString() << " " << unfit(locate, true, at).toStdString();
  QWidget* w = locate();
  ASSERT_TRUE(w->isEnabled()) << what.toStdString() << " is disabled";
  drive::click(w, at);
}

// The same for a widget in hand.
inline void pressSettled(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
  ASSERT_NE(widget, nullptr);
  QPointer<QWidget> guard(widget);
  pressSettled([guard]() -> QWidget* { return guard.data(); }, widget->objectName(), at);
}

// Clicks into the field once it has settled, scrolled to first, and types `text` over what it
// holds.
inline void replaceSettled(QWidget* field, const QString& text) {
  ASSERT_NE(field, nullptr);
  QPointer<QWidget> guard(field);
  const Locate locate = [guard]() -> QWidget* { return guard.data(); };
  ASSERT_TRUE(settledInView(locate)) << field->objectName().toStdString() << " " << unfit(locate, true).toStdString();
  drive::replaceText(field, text);
}

// Where a person presses a check box: on its box, since one stretched across its column takes
// no press on the empty space beyond its label.
inline QPoint boxPoint(const QCheckBox* box) {
  QStyleOptionButton option;
  option.initFrom(box);
  return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
}

// Finds `name` under `scope`; a rebuilt scope is found again by its object name under `root`.
inline Locate named(QWidget* root, const QString& name, QWidget* scope = nullptr) {
  QPointer<QWidget> rootGuard(root);
  QPointer<QWidget> scopeGuard(scope);
  const QString scopeName = scope ? scope->objectName() : QString();
  const bool scoped = scope != nullptr;
  return [=]() -> QWidget* {
    if (!rootGuard) return nullptr;
    QWidget* in = scopeGuard ? scopeGuard.data() : nullptr;
    if (scoped && !in && !scopeName.isEmpty()) in = rootGuard->findChild<QWidget*>(scopeName);
    if (scoped && !in) return nullptr;
    for (QWidget* w : (in ? in : rootGuard.data())->findChildren<QWidget*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  };
}

}  // namespace vorlix::test
