#include "app/platform/desktop/desktop_popover.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "app/core/scope.h"

namespace vorlix {
namespace {

qreal clampTo(qreal value, qreal low, qreal high) {
  // Like a clamp that tolerates an empty range (the box larger than the area): low wins.
  return std::max(low, std::min(value, high));
}

// A clamp for limits that may cross (a minimum above the maximum): the maximum wins.
int boundedBy(int value, int low, int high) { return std::min(std::max(value, low), high); }

// Half-open containment, as hit tests count it.
bool containsPoint(const QRectF& rect, const QPointF& point) {
  return rect.left() <= point.x() && point.x() < rect.right() && rect.top() <= point.y() &&
         point.y() < rect.bottom();
}

bool isWithin(const QWidget* widget, const QWidget* ancestor) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == ancestor) return true;
  }
  return false;
}

bool isTapTarget(const QWidget* widget) {
  return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         widget->property(DesktopPopoverScope::kTapTargetProperty).toBool();
}

std::chrono::microseconds steadyNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

// The entry of a dialog route: it fills the overlay, lets the page behind show through,
// and keeps its box placed as the overlay or the box changes size.
class PopoverRouteView : public QWidget {
 public:
  PopoverRouteView(bool barrierDismissible, std::optional<QRectF> anchor)
      : barrierDismissible_(barrierDismissible), anchor_(anchor) {
    setObjectName(QStringLiteral("dialog-barrier"));
    setFocusPolicy(Qt::StrongFocus);
  }

  void setBox(QWidget* box) {
    box_ = box;
    boxMinimum_ = box->minimumSize();
    box->installEventFilter(this);
    placeBox();
  }

  // The control the anchor is: when it or a box around it moves or resizes (a language switch
  // relabels the row it sits in, the window is resized), the dialog moves with it.
  void followAnchor(QWidget* widget) {
    anchorWidget_ = widget;
    for (QWidget* w = widget; w && w != parentWidget(); w = w->parentWidget()) {
      w->installEventFilter(this);
      if (w->isWindow()) break;
    }
  }

  QWidget* box() const { return box_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    placeBox();
  }

  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    placeBox();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != box_ && anchorWidget_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
      reanchor();
      return QWidget::eventFilter(watched, event);
    }
    if (watched == box_ && event->type() == QEvent::LayoutRequest) {
      // The box's content changed size: place it now, before its layout runs, so it never
      // shows (or takes a press) at a size and place it is about to leave. Its size hints
      // are already the new ones; a later change inside asks again.
      placeBox();
    }
    return QWidget::eventFilter(watched, event);
  }

  void mousePressEvent(QMouseEvent* event) override {
    // Presses the box's content leaves unhandled bubble up here; only those outside count.
    event->accept();
    if (box_ && box_->geometry().contains(event->position().toPoint())) return;
    if (barrierDismissible_) dismiss();
  }

  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      event->accept();
      if (barrierDismissible_) dismiss();
      return;
    }
    QWidget::keyPressEvent(event);
  }

  bool focusNextPrevChild(bool next) override {
    // Focus traversal loops inside the dialog.
    if (!box_) return true;
    QList<QWidget*> chain;
    for (QWidget* w : box_->findChildren<QWidget*>()) {
      if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
        chain.append(w);
      }
    }
    if (chain.isEmpty()) return true;
    // findChildren lists in creation order; follow the widgets' own tab order instead.
    QList<QWidget*> ordered;
    QWidget* start = chain.first();
    QWidget* w = start;
    do {
      if (chain.contains(w) && !ordered.contains(w)) ordered.append(w);
      w = w->nextInFocusChain();
    } while (w && w != start && ordered.size() < chain.size());
    for (QWidget* c : chain) {
      if (!ordered.contains(c)) ordered.append(c);
    }
    const qsizetype at = ordered.indexOf(QApplication::focusWidget());
    const qsizetype n = ordered.size();
    qsizetype target = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    ordered[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }

 private:
  void dismiss() {
    Route* route = Navigator::routeOf(this);
    if (route && route->isCurrent()) route->navigator()->maybePop();
  }

  QSize boxSize() const {
    const int inset = static_cast<int>(kPopoverInset);
    const QSize area(std::max(0, width() - 2 * inset), std::max(0, height() - 2 * inset));
    const QSize hint = box_->sizeHint().expandedTo(box_->minimumSizeHint());
    int w = boundedBy(hint.width(), box_->minimumWidth(), box_->maximumWidth());
    w = std::min(w, area.width());
    int h = box_->hasHeightForWidth() ? box_->heightForWidth(w) : -1;
    if (h < 0) h = hint.height();
    h = boundedBy(h, box_->minimumHeight(), box_->maximumHeight());
    h = std::min(h, area.height());
    return {std::max(0, w), std::max(0, h)};
  }

  // The anchor taken again from the control, while it is shown and still a usable anchor.
  void reanchor() {
    if (!anchorWidget_ || !anchorWidget_->isVisible() || !isVisible()) return;
    const QRectF bounds(QPointF(mapFromGlobal(anchorWidget_->mapToGlobal(QPoint(0, 0)))), QSizeF(anchorWidget_->size()));
    if (!containsPoint(QRectF(rect()), bounds.center()) || !(bounds.height() < height() / 2.0)) return;
    if (anchor_ == bounds) return;
    anchor_ = bounds;
    placeBox();
  }

  void placeBox() {
    if (!box_) return;
    // A window smaller than the box's minimum gets a smaller box rather than one spilling out of
    // it (a widget cannot be set below its minimum); a larger window gives the minimum back.
    const int inset = static_cast<int>(kPopoverInset);
    const QSize room(std::max(0, width() - 2 * inset), std::max(0, height() - 2 * inset));
    const QSize allowed = boxMinimum_.boundedTo(room);
    if (box_->minimumSize() != allowed) box_->setMinimumSize(allowed);
    const QSize size = boxSize();
    const QPointF at = dialogBoxPosition(anchor_, QSizeF(size), QSizeF(this->size()));
    const QRect geometry(QPoint(qRound(at.x()), qRound(at.y())), size);
    if (box_->geometry() != geometry) box_->setGeometry(geometry);
  }

  bool barrierDismissible_;
  std::optional<QRectF> anchor_;
  QPointer<QWidget> anchorWidget_;
  QPointer<QWidget> box_;
  QSize boxMinimum_;
};

}  // namespace

QPointF placePopover(const QRectF& anchor, const QSizeF& box, const QSizeF& area) {
  const qreal freeWidth = area.width() - box.width();
  const qreal freeHeight = area.height() - box.height();
  const qreal below = anchor.bottom() + kPopoverGap;
  const qreal above = anchor.top() - kPopoverGap - box.height();
  if (below <= freeHeight || above >= 0) {
    const qreal y = below <= freeHeight ? below : above;
    return {clampTo(anchor.left(), 0, freeWidth), clampTo(y, 0, freeHeight)};
  }
  const qreal right = anchor.right() + kPopoverGap;
  const qreal left = anchor.left() - kPopoverGap - box.width();
  if (right <= freeWidth) return {right, clampTo(anchor.top(), 0, freeHeight)};
  if (left >= 0) return {left, clampTo(anchor.top(), 0, freeHeight)};
  return {clampTo(anchor.left(), 0, freeWidth), freeHeight};
}

QPointF dialogBoxPosition(const std::optional<QRectF>& anchor, const QSizeF& box,
                          const QSizeF& overlay, qreal inset) {
  const QSizeF area(overlay.width() - 2 * inset, overlay.height() - 2 * inset);
  if (!anchor) return {inset + (area.width() - box.width()) / 2, inset};
  const QPointF at = placePopover(anchor->translated(-inset, -inset), box, area);
  return at + QPointF(inset, inset);
}

std::optional<QRectF> choosePopoverAnchor(const PopoverAnchorCandidates& candidates,
                                          const std::optional<QRectF>& overlayBounds) {
  if (candidates.anchorToWindow) return std::nullopt;
  std::optional<QRectF> anchor = candidates.given;
  if (!anchor) anchor = candidates.recentPointer;
  if (!anchor) anchor = candidates.focused;
  if (!anchor || !overlayBounds) return std::nullopt;
  if (!containsPoint(*overlayBounds, anchor->center())) return std::nullopt;
  if (!(anchor->height() < overlayBounds->height() / 2)) return std::nullopt;
  return anchor->translated(-overlayBounds->topLeft());
}

std::optional<QRectF> globalBounds(const QWidget* widget) {
  if (!widget || !widget->isVisible()) return std::nullopt;
  return QRectF(QPointF(widget->mapToGlobal(QPoint(0, 0))), QSizeF(widget->size()));
}

// ---- DesktopPopoverScope ----

DesktopPopoverScope::DesktopPopoverScope(QWidget* host, std::chrono::microseconds maxAge,
                                         Clock clock)
    : QObject(host), host_(host), maxAge_(maxAge), clock_(clock ? std::move(clock) : steadyNow) {
  Scope<DesktopPopoverScope>::provide(host, this);
  qApp->installEventFilter(this);
}

DesktopPopoverScope::~DesktopPopoverScope() {
  if (qApp) qApp->removeEventFilter(this);
  if (host_ && Scope<DesktopPopoverScope>::maybeOf(host_) == this) {
    Scope<DesktopPopoverScope>::clear(host_);
  }
}

DesktopPopoverScope* DesktopPopoverScope::maybeOf(const QWidget* widget) {
  return Scope<DesktopPopoverScope>::maybeOf(widget);
}

std::optional<QRectF> DesktopPopoverScope::recentPointerAnchor() const {
  if (!anchor_) return std::nullopt;
  if (clock_() - recordedAt_ >= maxAge_) return std::nullopt;
  return anchor_;
}

bool DesktopPopoverScope::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (watched->isWidgetType()) {
        auto* receiver = static_cast<QWidget*>(watched);
        if (isWithin(receiver, host_)) {
          recordPointer(receiver, static_cast<QMouseEvent*>(event)->globalPosition());
        }
      }
      break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
      anchor_.reset();
      break;
    default:
      break;
  }
  return false;
}

void DesktopPopoverScope::recordPointer(QWidget* receiver, const QPointF& globalPos) {
  anchor_ = QRectF(globalPos.x() - 0.5, globalPos.y() - 0.5, 1, 1);
  QWidget* window = receiver->window();
  QWidget* target = window->childAt(window->mapFromGlobal(globalPos.toPoint()));
  if (!target) target = receiver;
  for (QWidget* w = target; w; w = w->parentWidget()) {
    if (isTapTarget(w)) {
      const std::optional<QRectF> bounds = globalBounds(w);
      if (bounds && containsPoint(*bounds, globalPos)) {
        anchor_ = bounds;
        break;
      }
    }
    if (w->isWindow()) break;
  }
  recordedAt_ = clock_();
}

// ---- the dialog route ----

Route* desktopPopoverRoute(Navigator* navigator, QWidget* context, const PopoverBuilder& builder,
                           bool barrierDismissible, bool anchorToWindow, QWidget* anchorContext,
                           RouteSettings settings) {
  PopoverAnchorCandidates candidates;
  candidates.given = globalBounds(anchorContext);
  candidates.anchorToWindow = anchorToWindow;
  if (DesktopPopoverScope* scope = DesktopPopoverScope::maybeOf(context)) {
    candidates.recentPointer = scope->recentPointerAnchor();
  }
  candidates.focused = globalBounds(QApplication::focusWidget());
  const std::optional<QRectF> anchor = choosePopoverAnchor(candidates, globalBounds(navigator));
  // The control the chosen anchor is, to follow it: the given one, else the one whose bounds
  // the pointer's anchor recorded, else the focused one.
  QWidget* anchorWidget = nullptr;
  if (anchor) {
    if (candidates.given) {
      anchorWidget = anchorContext;
    } else if (candidates.recentPointer) {
      const QRectF recorded = *candidates.recentPointer;
      QWidget* window = navigator->window();
      QWidget* hit = window->childAt(window->mapFromGlobal(recorded.center().toPoint()));
      for (QWidget* w = hit; w; w = w->parentWidget()) {
        if (globalBounds(w) == recorded) {
          anchorWidget = w;
          break;
        }
        if (w->isWindow()) break;
      }
    } else {
      anchorWidget = QApplication::focusWidget();
    }
  }

  auto* view = new PopoverRouteView(barrierDismissible, anchor);
  // Inside the navigator (hidden) before the content is built, so the content finds the
  // app's scopes (strings, theme) while it is made.
  view->setParent(navigator);
  view->hide();
  QWidget* box = builder(view);
  if (!box) {
    delete view;
    throw StateError(QStringLiteral("A dialog builder made no widget"));
  }
  if (box->parentWidget() != view) box->setParent(view);
  // The dialog looks as the caller's part of the window does.
  if (context && context->palette() != navigator->palette()) box->setPalette(context->palette());
  if (context && context->font() != navigator->font()) box->setFont(context->font());
  box->show();
  view->setBox(box);
  if (anchorWidget) view->followAnchor(anchorWidget);
  return navigator->pushRoute(new Route(view, std::move(settings), false));
}

}  // namespace vorlix
