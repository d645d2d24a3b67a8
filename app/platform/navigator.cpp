#include "app/platform/navigator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QResizeEvent>
#include <QScrollArea>

#include <utility>

#include "app/core/errors.h"

namespace vorlix {
namespace {

bool isInside(const QWidget* widget, const QWidget* container) {
  return widget && container && (widget == container || container->isAncestorOf(widget));
}

bool takesFocus(const QWidget* widget, const QWidget* container) {
  return widget->isEnabled() && widget->isVisibleTo(container) &&
         widget->focusPolicy() != Qt::NoFocus && !widget->focusProxy();
}

bool takesTabFocus(const QWidget* widget, const QWidget* container) {
  // A plain scroll area holding controls is a frame, not a control of its own.
  return takesFocus(widget, container) && (widget->focusPolicy() & Qt::TabFocus) &&
         !qobject_cast<const QScrollArea*>(widget);
}

// Keeps the keyboard with a navigator's top dialog. Focus that goes to nothing (a focused control
// deleted by a rebuild, a field's editing ended by a press beside it) or to a widget under the
// barrier is taken back; an Escape that no widget took closes the top dialog, if it allows.
class DialogKeyboard : public QObject {
 public:
  explicit DialogKeyboard(Navigator* navigator) : QObject(navigator), navigator_(navigator) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget*) {
      watchWindow();
      if (queued_) return;
      queued_ = true;
      // Once the change that moved the focus is over: a pop or a push may be on its way.
      QMetaObject::invokeMethod(
          this,
          [this] {
            queued_ = false;
            reclaim();
          },
          Qt::QueuedConnection);
    });
    connect(navigator, &Navigator::routePushed, this, [this] { watchWindow(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A key reaches the window only when the widgets below it left it, or when none has the focus.
    if (watched != window_ || event->type() != QEvent::KeyPress || escaping_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    QWidget* entry = topDialog();
    if (!entry) return false;
    // The barrier decides whether Escape closes its dialog.
    escaping_ = true;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(entry, &escape);
    escaping_ = false;
    return true;
  }

 private:
  void watchWindow() {
    QWidget* window = navigator_->window();
    if (window == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
  }

  // The entry of the dialog on top of this navigator, when it is the one the keys belong to.
  QWidget* topDialog() const {
    Route* top = navigator_->currentRoute();
    if (!top || top->isOpaque()) return nullptr;
    QWidget* entry = top->entry();
    if (!entry || !entry->isVisible() || Navigator::isCoveredByDialog(navigator_)) return nullptr;
    return entry;
  }

  bool underBarrier(const QWidget* widget) const {
    const Route* top = navigator_->currentRoute();
    for (const Route* route : navigator_->routes()) {
      if (route != top && isInside(widget, route->entry())) return true;
    }
    return false;
  }

  void reclaim() {
    QWidget* entry = topDialog();
    if (!entry || QApplication::activePopupWidget() || QApplication::activeWindow() != navigator_->window()) return;
    QWidget* now = QApplication::focusWidget();
    if (now && now != navigator_->window() && !underBarrier(now)) return;
    // Focus that went to nothing rests on the barrier, so a field whose editing ended stays so;
    // focus that strayed below goes to the dialog's first control.
    QWidget* target = now && now != navigator_->window() ? Navigator::initialFocusIn(entry) : nullptr;
    (target ? target : entry)->setFocus(Qt::OtherFocusReason);
  }

  Navigator* navigator_;
  QPointer<QWidget> window_;
  bool queued_ = false;
  bool escaping_ = false;
};

}  // namespace

// ---- RouteResult ----

RouteResult::RouteResult() : state_(std::make_shared<State>()) {}

void RouteResult::complete(const QVariant& value) const {
  if (state_->done) return;
  state_->done = true;
  state_->value = value;
  std::vector<std::coroutine_handle<>> waiters = std::move(state_->waiters);
  state_->waiters.clear();
  for (std::coroutine_handle<> handle : waiters) {
    // Resume on a later turn: the awaiting code must not run inside the navigator's change.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(app, [handle] { handle.resume(); }, Qt::QueuedConnection);
    } else {
      handle.resume();
    }
  }
}

// ---- Route ----

Route::Route(QWidget* entry, RouteSettings settings, bool opaque)
    : entry_(entry),
      settings_(std::move(settings)),
      opaque_(opaque) {
  if (!entry) throw StateError(QStringLiteral("A route needs an entry widget"));
}

Route::~Route() {
  // A route dropped without ending still releases whoever awaits it.
  result_.complete(QVariant());
}

bool Route::isCurrent() const { return navigator_ && navigator_->currentRoute() == this; }

bool Route::isFirst() const {
  return navigator_ && !navigator_->routes().isEmpty() && navigator_->routes().first() == this;
}

QList<PopPolicy*> Route::popPolicies() const {
  QList<PopPolicy*> policies;
  if (!entry_) return policies;
  QList<QWidget*> pending{entry_.data()};
  while (!pending.isEmpty()) {
    QWidget* w = pending.takeFirst();
    if (auto* policy = dynamic_cast<PopPolicy*>(w)) policies.append(policy);
    // A nested navigator's pages answer for its own routes.
    if (qobject_cast<Navigator*>(w)) continue;
    for (QObject* child : w->children()) {
      if (child->isWidgetType()) pending.append(static_cast<QWidget*>(child));
    }
  }
  return policies;
}

bool Route::mayPop() const {
  for (const PopPolicy* policy : popPolicies()) {
    if (!policy->mayPop()) return false;
  }
  return true;
}

void Route::finish(const QVariant& result) {
  navigator_ = nullptr;
  result_.complete(result);
  emit completed(result);
}

// ---- NavigatorOverlay ----

NavigatorOverlay::NavigatorOverlay(QWidget* host) : QObject(host), host_(host) {}

void NavigatorOverlay::insert(QWidget* entry, QWidget* below) {
  if (!entry) return;
  remove(entry);
  if (entry->parentWidget() != host_) entry->setParent(host_);
  qsizetype at = entries_.size();
  if (below) {
    for (qsizetype i = 0; i < entries_.size(); ++i) {
      if (entries_[i] == below) {
        at = i;
        break;
      }
    }
  }
  entries_.insert(at, QPointer<QWidget>(entry));
  entry->setGeometry(host_->rect());
  entry->show();
  relayout();
}

void NavigatorOverlay::remove(QWidget* entry) {
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    if (entries_[i] == entry) {
      entries_.removeAt(i);
      entry->hide();
      return;
    }
  }
}

bool NavigatorOverlay::contains(const QWidget* entry) const {
  for (const QPointer<QWidget>& e : entries_) {
    if (e == entry) return true;
  }
  return false;
}

QList<QWidget*> NavigatorOverlay::entries() const {
  QList<QWidget*> out;
  for (const QPointer<QWidget>& e : entries_) {
    if (e) out.append(e);
  }
  return out;
}

void NavigatorOverlay::relayout() {
  entries_.removeIf([](const QPointer<QWidget>& e) { return e.isNull(); });
  for (const QPointer<QWidget>& e : entries_) {
    e->setGeometry(host_->rect());
    e->raise();
  }
}

// ---- Navigator ----

Navigator::Navigator(QWidget* parent, NavigatorKey* key)
    : QWidget(parent), overlay_(new NavigatorOverlay(this)) {
  if (key) key->navigator_ = this;
  new DialogKeyboard(this);
}

Navigator::~Navigator() {
  // Routes go with their navigator: whoever awaits one gets null on a later turn. No signals
  // are sent, since their receivers may be the very widgets being torn down around us.
  const QList<Route*> routes = std::exchange(routes_, {});
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    (*it)->navigator_ = nullptr;
    delete *it;
  }
}

Navigator* Navigator::maybeOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* navigator = qobject_cast<const Navigator*>(w)) {
      return const_cast<Navigator*>(navigator);
    }
  }
  return nullptr;
}

Navigator& Navigator::of(const QWidget* widget) {
  Navigator* navigator = maybeOf(widget);
  if (!navigator) throw StateError(QStringLiteral("No navigator above this widget"));
  return *navigator;
}

Navigator* Navigator::rootOf(const QWidget* widget) {
  Navigator* root = nullptr;
  for (Navigator* n = maybeOf(widget); n; n = n->parentNavigator()) root = n;
  return root;
}

Route* Navigator::routeOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const auto* navigator = qobject_cast<const Navigator*>(w->parentWidget());
    if (!navigator) continue;
    for (Route* route : navigator->routes_) {
      if (route->entry() == w) return route;
    }
  }
  return nullptr;
}

QWidget* Navigator::initialFocusIn(QWidget* entry) {
  if (!entry) return nullptr;
  const QList<QWidget*> inside = entry->findChildren<QWidget*>();
  for (QWidget* w : inside) {
    if (w->property(kInitialFocusProperty).toBool() && w->isEnabled() && w->isVisibleTo(entry)) {
      return w;
    }
  }
  // The first Tab stop: follow the focus chain from the entry, as Tab does.
  QWidget* w = entry->nextInFocusChain();
  for (int guard = 0; w && w != entry && guard < 100000; ++guard, w = w->nextInFocusChain()) {
    if (entry->isAncestorOf(w) && takesTabFocus(w, entry)) return w;
  }
  for (QWidget* c : inside) {
    if (takesTabFocus(c, entry)) return c;
  }
  return nullptr;
}

bool Navigator::isCoveredByDialog(const QWidget* widget) {
  const QWidget* w = widget;
  while (w) {
    Route* route = routeOf(w);
    Navigator* navigator = route ? route->navigator() : nullptr;
    if (!navigator) return false;
    const QList<Route*> routes = navigator->routes();
    for (qsizetype i = routes.indexOf(route) + 1; i < routes.size(); ++i) {
      if (QWidget* entry = routes[i]->entry(); entry && entry->isVisible()) return true;
    }
    w = navigator;
  }
  return false;
}

Navigator* Navigator::parentNavigator() const { return maybeOf(parentWidget()); }

Route* Navigator::pushRoute(QWidget* page, RouteSettings settings) {
  return pushRoute(new Route(page, std::move(settings), true));
}

Route* Navigator::pushRoute(Route* route) {
  if (!route) throw StateError(QStringLiteral("Cannot push a null route"));
  if (route->navigator_ || routes_.contains(route)) {
    throw StateError(QStringLiteral("The route is already in a navigator"));
  }
  const bool before = canPop();
  Route* previous = currentRoute();
  QWidget* focus = QApplication::focusWidget();
  if (previous && isInside(focus, previous->entry())) previous->lastFocus_ = focus;
  if (focus && focus->window() == window()) route->focusBeforePush_ = focus;
  adopt(route);
  routes_.append(route);
  updateStack(route);
  emit routePushed(route, previous);
  notifyCanPop(before);
  return route;
}

QCoro::Task<QVariant> Navigator::push(QWidget* page, RouteSettings settings) {
  // Only the result is awaited: the navigator may be gone by the time the route ends.
  RouteResult result = pushRoute(page, std::move(settings))->result();
  co_return co_await result;
}

bool Navigator::pop(const QVariant& result) {
  if (!canPop()) return false;
  const bool before = canPop();
  Route* route = routes_.takeLast();
  QPointer<QWidget> restore = route->focusBeforePush_;
  endRoute(route, result);
  Route* top = currentRoute();
  updateStack(top, restore);
  emit routePopped(route, top);
  notifyCanPop(before);
  return true;
}

bool Navigator::maybePop(const QVariant& result) {
  Route* top = currentRoute();
  if (!top || !canPop()) return false;
  if (!top->mayPop()) {
    for (PopPolicy* policy : top->popPolicies()) policy->popRefused();
    return true;
  }
  return pop(result);
}

bool Navigator::popUntilFirst() {
  // Bounded by the starting depth, so an observer that pushes while we pop cannot loop us.
  for (qsizetype budget = routes_.size(); budget > 0 && canPop(); --budget) {
    if (!currentRoute()->mayPop()) {
      maybePop();
      return false;
    }
    pop();
  }
  return !canPop();
}

void Navigator::removeRoute(Route* route) {
  const qsizetype index = routes_.indexOf(route);
  if (index < 0) return;
  const bool before = canPop();
  const bool wasTop = index == routes_.size() - 1;
  routes_.removeAt(index);
  Route* below = index > 0 ? routes_[index - 1] : nullptr;
  QPointer<QWidget> restore = route->focusBeforePush_;
  endRoute(route, QVariant());
  updateStack(wasTop ? currentRoute() : nullptr, restore);
  emit routeRemoved(route, below);
  notifyCanPop(before);
}

Route* Navigator::replace(Route* oldRoute, QWidget* page, RouteSettings settings) {
  const qsizetype index = routes_.indexOf(oldRoute);
  if (index < 0) throw StateError(QStringLiteral("The route to replace is not in this navigator"));
  auto* route = new Route(page, std::move(settings), true);
  adopt(route);
  routes_[index] = route;
  endRoute(oldRoute, QVariant());
  updateStack(index == routes_.size() - 1 ? route : nullptr);
  emit routeReplaced(route, oldRoute);
  return route;
}

Route* Navigator::resetTo(QWidget* page, RouteSettings settings) {
  const bool before = canPop();
  auto* route = new Route(page, std::move(settings), true);
  adopt(route);
  const QList<Route*> old = std::exchange(routes_, {route});
  for (auto it = old.rbegin(); it != old.rend(); ++it) endRoute(*it, QVariant());
  updateStack(route);
  for (qsizetype i = old.size() - 1; i >= 0; --i) {
    emit routeRemoved(old[i], i > 0 ? old[i - 1] : nullptr);
  }
  emit routePushed(route, nullptr);
  notifyCanPop(before);
  return route;
}

bool Navigator::handleBackRequest() {
  Route* top = currentRoute();
  if (top && top->entry()) {
    QList<Navigator*> nested;
    if (auto* self = qobject_cast<Navigator*>(top->entry())) nested.append(self);
    nested.append(top->entry()->findChildren<Navigator*>());
    for (Navigator* navigator : nested) {
      if (navigator->parentNavigator() != this || !navigator->isVisibleTo(this)) continue;
      if (navigator->handleBackRequest()) return true;
    }
  }
  return maybePop();
}

bool Navigator::isActive(const Route* route) const {
  for (const Route* r : routes_) {
    if (r == route) return true;
  }
  return false;
}

void Navigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (Route* route : routes_) {
    if (QWidget* entry = route->entry()) entry->setGeometry(rect());
  }
  overlay_->relayout();
}

QSize Navigator::sizeHint() const {
  for (auto it = routes_.crbegin(); it != routes_.crend(); ++it) {
    if ((*it)->isOpaque() && (*it)->entry()) return (*it)->entry()->sizeHint();
  }
  return QWidget::sizeHint();
}

QSize Navigator::minimumSizeHint() const {
  for (auto it = routes_.crbegin(); it != routes_.crend(); ++it) {
    if ((*it)->isOpaque() && (*it)->entry()) return (*it)->entry()->minimumSizeHint();
  }
  return QWidget::minimumSizeHint();
}

void Navigator::adopt(Route* route) {
  route->setParent(this);
  route->navigator_ = this;
  QWidget* entry = route->entry();
  if (entry->parentWidget() != this) entry->setParent(this);
  entry->setGeometry(rect());
  // A page that deletes itself takes its route with it.
  connect(entry, &QObject::destroyed, route, [this, route] {
    route->entry_ = nullptr;
    removeRoute(route);
  });
}

void Navigator::endRoute(Route* route, const QVariant& result) {
  if (QWidget* entry = route->entry()) {
    disconnect(entry, &QObject::destroyed, route, nullptr);
    entry->hide();
    entry->deleteLater();
  }
  route->finish(result);
  route->deleteLater();
}

void Navigator::updateStack(Route* focusTarget, QWidget* restoreFocus) {
  // Pages stay alive below an opaque page but are hidden; a dialog keeps its page visible.
  bool covered = false;
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    QWidget* entry = (*it)->entry();
    if (!entry) continue;
    entry->setVisible(!covered);
    if ((*it)->isOpaque()) covered = true;
  }
  for (Route* route : routes_) {
    if (QWidget* entry = route->entry()) entry->raise();
  }
  overlay_->relayout();

  if (!focusTarget || !focusTarget->entry()) return;
  QWidget* entry = focusTarget->entry();
  // An ended dialog gives the focus back to what had it before, wherever that is, while it lives
  // and is not itself covered.
  if (restoreFocus && restoreFocus->isVisible() && restoreFocus->isEnabled() &&
      restoreFocus->window() == window() && !isCoveredByDialog(restoreFocus)) {
    restoreFocus->setFocus(Qt::OtherFocusReason);
    return;
  }
  QWidget* restore = focusTarget->lastFocus_;
  if (restore && isInside(restore, entry) && restore->isVisible() && restore->isEnabled()) {
    restore->setFocus(Qt::OtherFocusReason);
    return;
  }
  // A dialog's keys go to its first control (or the one it asks for), not to its barrier.
  if (!focusTarget->isOpaque()) {
    if (QWidget* first = initialFocusIn(entry)) {
      first->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  entry->setFocus(Qt::OtherFocusReason);
}

void Navigator::notifyCanPop(bool before) {
  const bool now = canPop();
  if (now != before) emit canPopChanged(now);
}

}  // namespace vorlix
