#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <coroutine>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

namespace vorlix {

class Navigator;

// Name and arguments of a route (the arguments carry, for example, the rail destination).
struct RouteSettings {
  QString name;
  QVariant arguments;
};

// A page (or dialog content, or any widget inside them) that may refuse a polite pop declares
// it by implementing this. A plain pop ignores it; maybePop and popUntilFirst respect it.
// Widgets inside a nested navigator speak for that navigator's routes only.
class PopPolicy {
 public:
  virtual ~PopPolicy() = default;
  // False while the page must not be popped (unsaved input, a running step).
  virtual bool mayPop() const = 0;
  // A polite pop was refused; the page may react, for example by asking for confirmation.
  virtual void popRefused() {}
};

// The value a route completes with: what it was popped with, or null when it was dismissed,
// removed or its navigator went away. co_await it for the value; it resumes on a later turn
// of the event loop, never inside the navigator call that ended the route.
class RouteResult {
 public:
  RouteResult();

  bool isCompleted() const { return state_->done; }
  QVariant value() const { return state_->value; }

  bool await_ready() const noexcept { return state_->done; }
  void await_suspend(std::coroutine_handle<> handle) { state_->waiters.push_back(handle); }
  QVariant await_resume() const { return state_->value; }

 private:
  friend class Route;
  struct State {
    bool done = false;
    QVariant value;
    std::vector<std::coroutine_handle<>> waiters;
  };
  void complete(const QVariant& value) const;
  std::shared_ptr<State> state_;
};

// One entry of a navigator's history. Its entry widget fills the navigator: a page for page
// routes (opaque: pages below it are hidden but stay alive), a barrier holding a box for
// dialog routes (not opaque: the page below stays visible).
class Route : public QObject {
  Q_OBJECT

 public:
  // `entry` becomes the navigator's child when pushed.
  Route(QWidget* entry, RouteSettings settings, bool opaque = true);
  ~Route() override;

  QWidget* entry() const { return entry_; }
  const RouteSettings& settings() const { return settings_; }
  QVariant arguments() const { return settings_.arguments; }
  bool isOpaque() const { return opaque_; }

  // The navigator while the route is in its history; null before the push and once ended.
  Navigator* navigator() const { return navigator_; }
  bool isActive() const { return navigator_ != nullptr; }
  bool isCurrent() const;
  bool isFirst() const;

  // Whether a polite pop may take this route now: no pop policy in the entry refuses.
  bool mayPop() const;

  RouteResult result() const { return result_; }

 signals:
  // The route left its navigator (popped, removed, replaced or reset away) with this value.
  // Not sent when the navigator itself is destroyed; the result still completes then.
  void completed(const QVariant& result);

 private:
  friend class Navigator;
  void finish(const QVariant& result);
  QList<PopPolicy*> popPolicies() const;

  QPointer<QWidget> entry_;
  RouteSettings settings_;
  bool opaque_ = true;
  Navigator* navigator_ = nullptr;
  QPointer<QWidget> lastFocus_;
  // What had the focus when the route was pushed: it gets it back when the route ends.
  QPointer<QWidget> focusBeforePush_;
  RouteResult result_;
};

// The layer on top of a navigator's routes, for popovers and toasts: every entry fills the
// navigator and lies above all route entries; later entries lie above earlier ones.
class NavigatorOverlay : public QObject {
  Q_OBJECT

 public:
  explicit NavigatorOverlay(QWidget* host);

  // The widget the entries fill; its bounds are the overlay's bounds.
  QWidget* host() const { return host_; }

  // Adds the entry on top (or just below `below`, when given and present) and shows it.
  void insert(QWidget* entry, QWidget* below = nullptr);
  // Takes the entry out and hides it; the caller disposes of it. Unknown entries are ignored.
  void remove(QWidget* entry);
  bool contains(const QWidget* entry) const;
  QList<QWidget*> entries() const;

  // Fits every entry to the host and restores their stacking order.
  void relayout();

 private:
  QWidget* host_;
  QList<QPointer<QWidget>> entries_;
};

// Holds a navigator for objects made before the widgets (services, controllers): they keep
// the key and ask it for the navigator when they need one.
class NavigatorKey {
 public:
  NavigatorKey() = default;
  NavigatorKey(const NavigatorKey&) = delete;
  NavigatorKey& operator=(const NavigatorKey&) = delete;

  Navigator* currentNavigator() const { return navigator_; }

 private:
  friend class Navigator;
  QPointer<Navigator> navigator_;
};

// A stack of routes. Pages are pushed with route arguments and popped with a result; the
// routes above the first are what `canPop` reports. A navigator inside another navigator's
// page is a nested navigator: back requests reach it first.
class Navigator : public QWidget {
  Q_OBJECT

 public:
  explicit Navigator(QWidget* parent = nullptr, NavigatorKey* key = nullptr);
  ~Navigator() override;

  // The nearest navigator at or above `widget`; a widget inside a dialog finds the navigator
  // that holds the dialog. `of` throws StateError when there is none.
  static Navigator* maybeOf(const QWidget* widget);
  static Navigator& of(const QWidget* widget);
  // The outermost navigator above `widget`.
  static Navigator* rootOf(const QWidget* widget);
  // The route whose entry holds `widget`, if any.
  static Route* routeOf(const QWidget* widget);

  // A control inside a dialog route that sets this property to true takes the focus when the
  // dialog opens; otherwise its first focusable control does.
  static constexpr const char* kInitialFocusProperty = "vorlix.initialFocus";
  // The control a dialog's entry gives the focus to when it opens (null when it has none).
  static QWidget* initialFocusIn(QWidget* entry);
  // Whether `widget` lies under a dialog route of its own or any enclosing navigator, so a
  // modal covers it.
  static bool isCoveredByDialog(const QWidget* widget);

  // The navigator this one is nested in, if any.
  Navigator* parentNavigator() const;

  // Pushes a page route and returns it; the route's result completes when it ends.
  Route* pushRoute(QWidget* page, RouteSettings settings = {});
  // Pushes any route; the navigator takes ownership.
  Route* pushRoute(Route* route);
  // Pushes a page and awaits the value it is popped with (null when removed or dismissed).
  QCoro::Task<QVariant> push(QWidget* page, RouteSettings settings = {});

  // Pops the top route with `result`, whatever its pop policy. Nothing happens (false) when
  // only the first route is left.
  bool pop(const QVariant& result = {});
  // Pops the top route when its page allows it; a refusing page is told so. False when there
  // was nothing to pop (only the first route is left), true when the request was handled.
  bool maybePop(const QVariant& result = {});
  // Pops routes from the top down to the first one, stopping at a route that refuses; a
  // refusing route is then asked to maybePop and the answer is false. True when the first
  // route was reached (or there was nothing to pop).
  bool popUntilFirst();
  // Takes a route out of the history wherever it is; its result completes with null.
  void removeRoute(Route* route);
  // Puts a new page route at the place of `oldRoute`, which completes with null.
  Route* replace(Route* oldRoute, QWidget* page, RouteSettings settings = {});
  // Drops every route and shows `page` as the only one.
  Route* resetTo(QWidget* page, RouteSettings settings = {});

  // A back request (system back, a pane's back handler): the nested navigators in the top
  // route take it first, then this navigator maybePops. False when nobody could pop.
  bool handleBackRequest();

  bool canPop() const { return routes_.size() > 1; }
  bool isActive(const Route* route) const;
  QList<Route*> routes() const { return routes_; }
  Route* currentRoute() const { return routes_.isEmpty() ? nullptr : routes_.last(); }

  NavigatorOverlay* overlay() const { return overlay_; }

 signals:
  void routePushed(vorlix::Route* route, vorlix::Route* previousRoute);
  void routePopped(vorlix::Route* route, vorlix::Route* previousRoute);
  void routeRemoved(vorlix::Route* route, vorlix::Route* previousRoute);
  void routeReplaced(vorlix::Route* newRoute, vorlix::Route* oldRoute);
  void canPopChanged(bool canPop);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  void adopt(Route* route);
  void endRoute(Route* route, const QVariant& result);
  void updateStack(Route* focusTarget, QWidget* restoreFocus = nullptr);
  void notifyCanPop(bool before);

  QList<Route*> routes_;
  NavigatorOverlay* overlay_;
};

}  // namespace vorlix
