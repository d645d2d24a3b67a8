// Whether what a storage sheet holds can be seen and reached inside its modal: the part of a
// widget its ancestors leave shown, the frame's rounded edge and the modal's Close row.
#pragma once

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLineEdit>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <functional>
#include <optional>

#include <QPointer>

#include "app/platform/app_dialog.h"
#include "tests/support/test_driver.h"

namespace vorlix::test::sheet_reach {

inline AppDialogFrame* frameOf(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget()) {
    if (auto* frame = qobject_cast<AppDialogFrame*>(p)) return frame;
  }
  return nullptr;
}

// Puts a bar of `height` above what the window holds, as the main window's bar sits above its
// pages: the page, and so the modal, then has less than the window's height.
inline void underABar(QWidget* window, int height) {
  auto* column = qobject_cast<QBoxLayout*>(window->layout());
  if (!column) return;
  auto* bar = new QWidget(window);
  bar->setObjectName(QStringLiteral("test-window-bar"));
  bar->setFixedHeight(height);
  column->insertWidget(0, bar);
  bar->show();
}

// The part of `w` its ancestors up to `top` leave shown, in `top`'s coordinates.
inline QRect shownRect(const QWidget* w, const QWidget* top) {
  QRect shown(w->mapTo(top, QPoint()), w->size());
  for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget()) {
    shown &= QRect(p->mapTo(top, QPoint()), p->size());
  }
  return shown & top->rect();
}

// Wholly shown inside its modal's frame.
inline bool wholeInFrame(QWidget* w) {
  AppDialogFrame* frame = frameOf(w);
  if (!frame || !w->isVisible()) return false;
  return shownRect(w, frame) == QRect(w->mapTo(frame, QPoint()), w->size());
}

// The modal's Close button, in the frame's coordinates.
inline QRect closeRect(QWidget* w) {
  AppDialogFrame* frame = frameOf(w);
  if (!frame) return {};
  auto* close = frame->findChild<QWidget*>(QStringLiteral("desktop-modal-close"));
  return close ? QRect(close->mapTo(frame, QPoint()), close->size()) : QRect();
}

// Wholly shown and wholly above the Close row.
inline bool reachable(QWidget* w) {
  AppDialogFrame* frame = frameOf(w);
  return frame && wholeInFrame(w) && w->mapTo(frame, QPoint(0, w->height())).y() <= closeRect(w).top();
}

// The sheet's bottom-most control (the last a person reaches).
inline QWidget* lastControl(QWidget* sheet) {
  QWidget* last = nullptr;
  int lowest = -1;
  for (QWidget* w : sheet->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(sheet) || !w->isEnabled()) continue;
    if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w)) continue;
    const int bottom = w->mapTo(sheet, QPoint(0, w->height())).y();
    if (bottom >= lowest) {
      lowest = bottom;
      last = w;
    }
  }
  return last;
}

// Turns the wheel over the scroll area holding the widget `find` answers until it is reachable
// or the list moves no more. Asked again after each turn: a list may remake its rows.
inline bool wheelTo(const std::function<QWidget*()>& find) {
  for (int i = 0; i < 60; ++i) {
    QWidget* w = find();
    if (!w) return false;
    drive::comeToRest(w);
    w = find();
    if (!w) return false;
    if (reachable(w)) return true;
    QScrollArea* scroll = nullptr;
    for (QWidget* p = w->parentWidget(); p && !scroll; p = p->parentWidget()) scroll = qobject_cast<QScrollArea*>(p);
    if (!scroll) return false;
    const int y = w->mapTo(scroll->viewport(), QPoint()).y();
    const int before = scroll->verticalScrollBar()->value();
    drive::wheel(scroll->viewport(), y < 0 ? 1 : -1);
    if (scroll->verticalScrollBar()->value() == before) return false;
  }
  return false;
}
inline bool wheelTo(QWidget* w) {
  QPointer<QWidget> kept(w);
  return wheelTo([kept] { return kept.data(); });
}

// The first shown widget of the sheet with no shown children that has a corner pixel outside
// the frame's rounded outline.
inline QWidget* crossingTheCorners(QWidget* sheet) {
  AppDialogFrame* frame = frameOf(sheet);
  if (!frame) return sheet;
  QPainterPath outline;
  outline.addRoundedRect(QRectF(frame->rect()), AppDialogFrame::kRadius, AppDialogFrame::kRadius);
  for (QWidget* w : sheet->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    bool leaf = true;
    for (QObject* child : w->children()) {
      if (auto* cw = qobject_cast<QWidget*>(child); cw && cw->isVisible()) leaf = false;
    }
    if (!leaf) continue;
    const QRectF r = shownRect(w, frame);
    if (r.isEmpty()) continue;
    const QRectF pixels = r.adjusted(0.5, 0.5, -0.5, -0.5);
    for (const QPointF& p : {pixels.topLeft(), pixels.topRight(), pixels.bottomLeft(), pixels.bottomRight()}) {
      if (!outline.contains(p)) return w;
    }
  }
  return nullptr;
}

inline QString describe(const QWidget* w) {
  if (!w) return QStringLiteral("<none>");
  return QStringLiteral("%1 (%2)").arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()));
}

}  // namespace vorlix::test::sheet_reach
