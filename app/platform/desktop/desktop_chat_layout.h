#pragma once

#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/platform/navigator.h"

class QHBoxLayout;

namespace vorlix {

class AppViewport;

// The destinations the rail can mark as current, in their declared order. A page that belongs
// to one is pushed with the value as its route arguments; the chat itself carries none.
// (`registration` stands for the destination named "register", a reserved word here.)
enum class DesktopRailDestination {
  login,
  registration,
  image,
  video,
  studio,
  storage,
  marketplace,
  aiDevelopment,
  plan,
  settings,
};

// "DesktopRailDestination." followed by the destination's name.
QString toString(DesktopRailDestination destination);

// Route settings with no name whose arguments are the destination.
RouteSettings routeSettings(DesktopRailDestination destination);

// The destination a route carries as its arguments, if any.
std::optional<DesktopRailDestination> railDestinationOf(const Route* route);

// The destination of the topmost route that carries one, in stack order (first route first).
std::optional<DesktopRailDestination> topmostRailDestination(const QList<Route*>& routes);

// The home frame of the desktop app: the rail on the left, a 1 px divider, and the content
// navigator, whose first page is `home` and on which every feature page is pushed. The layout
// reports when the navigator gains or loses pages above the first one and, at most once per
// turn of the event loop, which rail destination the topmost page carries.
class DesktopChatLayout : public QWidget {
  Q_OBJECT

 public:
  using OnCanPopChanged = std::function<void(bool canPop)>;
  using OnDestinationChanged = std::function<void(std::optional<DesktopRailDestination>)>;

  // Page switches fade for this long unless animations are disabled.
  static constexpr int kDefaultTransitionMs = 300;

  DesktopChatLayout(NavigatorKey* contentNavigatorKey, QWidget* rail, QWidget* home,
                    OnCanPopChanged onCanPopChanged, OnDestinationChanged onDestinationChanged,
                    int transitionMs = kDefaultTransitionMs, QWidget* parent = nullptr);
  ~DesktopChatLayout() override;

  // Replaces the rail (the old one is deleted later, so it may be the sender of the call).
  void setRail(QWidget* rail);
  QWidget* rail() const { return rail_; }
  QWidget* divider() const { return divider_; }
  Navigator* contentNavigator() const { return navigator_; }
  AppViewport* contentArea() const { return contentArea_; }

  // The destination computed last (what was or is about to be reported).
  std::optional<DesktopRailDestination> destination() const { return destination_; }

  int transitionMs() const { return transitionMs_; }

  // Whether page switches animate now (false with reduced motion).
  bool animatesTransitions() const;

 private:
  void observePushed(Route* route);
  void observeRemoved(Route* route);
  void observeReplaced(Route* newRoute, Route* oldRoute);
  void updateDestination();
  void fadeIn(Route* route);

  QHBoxLayout* row_;
  QPointer<QWidget> rail_;
  QWidget* divider_;
  AppViewport* contentArea_;
  Navigator* navigator_;
  OnCanPopChanged onCanPopChanged_;
  OnDestinationChanged onDestinationChanged_;
  int transitionMs_;

  // The routes of the content navigator as observed, in stack order.
  QList<QPointer<Route>> routes_;
  std::optional<DesktopRailDestination> destination_;
  bool reportPending_ = false;
};

}  // namespace vorlix

Q_DECLARE_METATYPE(vorlix::DesktopRailDestination)
