/*
 * Lays out rail, divider and content navigator in a row and turns the navigator's signals into a
 * report of the current rail destination. Pushes, pops, removals and replacements update routes_,
 * a mirror of the navigator's stack; updateDestination then searches that mirror from the top and
 * schedules one deferred callback. Destinations travel as typed route arguments, written by
 * routeSettings and read back by railDestinationOf. Pushed pages and pages uncovered by a pop also
 * fade in, through a temporary opacity effect on the route's entry widget.
 */
#include "app/platform/desktop/desktop_chat_layout.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

#include "app/core/widgets/app_viewport.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/reduced_motion.h"

namespace vorlix {
namespace {

// There is no default case, so compilers can warn when a new enumerator lacks a name. A value
// outside the enumeration gives an empty string.
const char* destinationName(DesktopRailDestination destination) {
  switch (destination) {
    case DesktopRailDestination::login: return "login";
    case DesktopRailDestination::registration: return "register";
    case DesktopRailDestination::image: return "image";
    case DesktopRailDestination::video: return "video";
    case DesktopRailDestination::studio: return "studio";
    case DesktopRailDestination::storage: return "storage";
    case DesktopRailDestination::marketplace: return "marketplace";
    case DesktopRailDestination::aiDevelopment: return "aiDevelopment";
    case DesktopRailDestination::plan: return "plan";
    case DesktopRailDestination::settings: return "settings";
  }
  return "";
}

// The 1 px line between the rail and the content, in the theme's divider colour.
class VerticalDivider : public QWidget {
 public:
  explicit VerticalDivider(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedWidth(1);
    // Qt does not clear the background of an opaque widget, so paintEvent has to fill the whole
    // rectangle with a solid colour.
    setAttribute(Qt::WA_OpaquePaintEvent);
    followTheme(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), themeOf(this).components.divider.color);
  }
};

// Forwards a back request of the pointer's back button to the content navigator.
class BackButtonForwarder : public QObject {
 public:
  BackButtonForwarder(Navigator* navigator, QObject* parent)
      : QObject(parent), navigator_(navigator) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The release is consumed even if maybePop closes nothing. Once the navigator is gone, the
    // event passes on as usual.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::BackButton && navigator_) {
      navigator_->maybePop();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<Navigator> navigator_;
};

}  // namespace

QString toString(DesktopRailDestination destination) {
  return QStringLiteral("DesktopRailDestination.") + QLatin1String(destinationName(destination));
}

RouteSettings routeSettings(DesktopRailDestination destination) {
  return RouteSettings{QString(), QVariant::fromValue(destination)};
}

std::optional<DesktopRailDestination> railDestinationOf(const Route* route) {
  if (!route) return std::nullopt;
  const QVariant arguments = route->arguments();
  // The type must match exactly: arguments that could merely be converted, such as an integer, do
  // not count as a destination.
  if (arguments.metaType() != QMetaType::fromType<DesktopRailDestination>()) return std::nullopt;
  return arguments.value<DesktopRailDestination>();
}

std::optional<DesktopRailDestination> topmostRailDestination(const QList<Route*>& routes) {
  // Routes without a destination are skipped, not taken as an answer: with home, an image page and
  // a dialog stacked in that order, the result is still image.
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    if (auto destination = railDestinationOf(*it)) return destination;
  }
  return std::nullopt;
}

DesktopChatLayout::DesktopChatLayout(NavigatorKey* contentNavigatorKey, QWidget* rail,
                                     QWidget* home, OnCanPopChanged onCanPopChanged,
                                     OnDestinationChanged onDestinationChanged, int transitionMs,
                                     QWidget* parent)
    : QWidget(parent),
      row_(new QHBoxLayout(this)),
      rail_(rail),
      divider_(new VerticalDivider(this)),
      onCanPopChanged_(std::move(onCanPopChanged)),
      onDestinationChanged_(std::move(onDestinationChanged)),
      transitionMs_(transitionMs) {
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  divider_->setObjectName(QStringLiteral("desktop-chat-divider"));

  navigator_ = new Navigator(nullptr, contentNavigatorKey);
  navigator_->setObjectName(QStringLiteral("desktop-content-navigator"));
  // The content area measures its pages against itself, not the window.
  contentArea_ = new AppViewport(navigator_);
  contentArea_->setObjectName(QStringLiteral("desktop-content-area"));
  contentArea_->setAccessibleName(QStringLiteral("content"));
  // The filter sits on the content area alone, so a release over a child widget gets here only if
  // that child leaves it unaccepted and Qt passes it up.
  contentArea_->installEventFilter(new BackButtonForwarder(navigator_, contentArea_));

  // These connections have to exist before the home page is pushed below; otherwise routes_ would
  // lack its first entry and the size test in observePushed would be off by one.
  connect(navigator_, &Navigator::routePushed, this,
          [this](Route* route, Route*) { observePushed(route); });
  connect(navigator_, &Navigator::routePopped, this, [this](Route* route, Route* previous) {
    observeRemoved(route);
    fadeIn(previous);
  });
  connect(navigator_, &Navigator::routeRemoved, this,
          [this](Route* route, Route*) { observeRemoved(route); });
  connect(navigator_, &Navigator::routeReplaced, this,
          [this](Route* newRoute, Route* oldRoute) { observeReplaced(newRoute, oldRoute); });
  connect(navigator_, &Navigator::canPopChanged, this, [this](bool canPop) {
    if (onCanPopChanged_) onCanPopChanged_(canPop);
  });

  if (rail_) row_->addWidget(rail_);
  row_->addWidget(divider_);
  row_->addWidget(contentArea_, 1);

  // The first page is the home; it stays alive while covered.
  navigator_->pushRoute(home ? home : new QWidget, RouteSettings{QStringLiteral("/"), {}});
}

// The base class destroys child widgets after routes_ and the callbacks are already gone, so a
// route signal arriving then would run the observers on dead members.
DesktopChatLayout::~DesktopChatLayout() {
  // Route signals during teardown reach nobody.
  disconnect(navigator_, nullptr, this, nullptr);
}

void DesktopChatLayout::setRail(QWidget* rail) {
  if (rail == rail_) return;
  if (rail_) {
    row_->removeWidget(rail_);
    // Deletion waits for the event loop, so the old rail is hidden now to keep it from showing
    // beside its replacement.
    rail_->hide();
    rail_->deleteLater();
  }
  rail_ = rail;
  // Index 0 keeps the rail to the left of the divider, even when there was no rail before.
  if (rail_) row_->insertWidget(0, rail_);
}

bool DesktopChatLayout::animatesTransitions() const {
  return transitionMs_ > 0 && !ReducedMotion::of(this)->animationsDisabled();
}

void DesktopChatLayout::observePushed(Route* route) {
  // Appended before the size test below, so the home page sees a size of 1 and appears without a
  // fade, while the second route sees 2.
  routes_.append(route);
  updateDestination();
  // Only pages fade: a dialog route brings its own entrance.
  if (route && route->isOpaque() && routes_.size() > 1) fadeIn(route);
}

void DesktopChatLayout::observeRemoved(Route* route) {
  // Runs backwards so that removing an entry does not shift those still to be visited. Entries
  // whose route was already destroyed read as null and are dropped along the way.
  for (qsizetype i = routes_.size() - 1; i >= 0; --i) {
    if (routes_[i] == route || routes_[i].isNull()) routes_.removeAt(i);
  }
  updateDestination();
}

void DesktopChatLayout::observeReplaced(Route* newRoute, Route* oldRoute) {
  if (!oldRoute || !newRoute) return;
  const qsizetype index = routes_.indexOf(oldRoute);
  if (index < 0) return;
  // The new route takes over the old one's position, because the search for the topmost
  // destination depends on stack order.
  routes_[index] = newRoute;
  updateDestination();
}

void DesktopChatLayout::updateDestination() {
  QList<Route*> live;
  for (const QPointer<Route>& route : routes_) {
    if (route) live.append(route.data());
  }
  const std::optional<DesktopRailDestination> value = topmostRailDestination(live);
  if (value == destination_) return;
  // Stored at once, so destination() can be ahead of the callback. Further changes before the
  // timer fires only overwrite this value, since reportPending_ stops them from queuing a second
  // report.
  destination_ = value;
  if (reportPending_) return;
  reportPending_ = true;
  // Reported once the current turn ends, with the value then in force, and only when it
  // differs from the last one reported: a page pushed and popped within one turn reports
  // nothing.
  QTimer::singleShot(0, this, [this] {
    reportPending_ = false;
    if (destination_ == reported_) return;
    reported_ = destination_;
    if (onDestinationChanged_) onDestinationChanged_(destination_);
  });
}

void DesktopChatLayout::fadeIn(Route* route) {
  if (!route || !animatesTransitions()) return;
  QWidget* entry = route->entry();
  if (!entry) return;
  auto* effect = new QGraphicsOpacityEffect(entry);
  effect->setOpacity(0.0);
  // The entry owns its effect and deletes the one set before. As each animation is a child of its
  // effect, a new fade on the same page also ends the one still running.
  entry->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", effect);
  animation->setDuration(transitionMs_);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  QPointer<QWidget> target(entry);
  connect(animation, &QPropertyAnimation::finished, entry, [target, effect] {
    // The page paints directly again once it is fully shown.
    if (target && target->graphicsEffect() == effect) target->setGraphicsEffect(nullptr);
  });
  animation->start();
}

}  // namespace vorlix
