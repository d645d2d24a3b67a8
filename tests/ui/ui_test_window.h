#pragma once

#include <QPoint>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "app/platform/desktop/desktop_popover.h"
#include "app/platform/navigator.h"

#include <ostream>
#include <optional>

inline void PrintTo(const QPointF& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
inline void PrintTo(const QRectF& r, std::ostream* os) {
  *os << "(" << r.x() << ", " << r.y() << " " << r.width() << "x" << r.height() << ")";
}

namespace vorlix::test {

// A shown top-level window holding a root navigator with a plain home page, and the
// pointer-anchor recorder above it, as the app's window has.
struct UiTestWindow {
  explicit UiTestWindow(QSize size = QSize(1000, 800), DesktopPopoverScope::Clock clock = {}) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator(window.get());
    layout->addWidget(navigator);
    home = new QWidget;
    navigator->pushRoute(home);
    popoverScope = new DesktopPopoverScope(window.get(), std::chrono::seconds(2), std::move(clock));
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowExposed(window.get());
    (void)QTest::qWaitForWindowActive(window.get());
  }

  // Clicks at `pos` of `widget` through the window, so the press finds its target the way a
  // real pointer does (through whatever lies on top).
  void clickAt(const QWidget* widget, QPoint pos) const {
    const QPoint inWindow = widget->mapTo(window.get(), pos);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
  }

  void clickCentre(const QWidget* widget) const { clickAt(widget, widget->rect().center()); }

  // A widget's top-left corner in window coordinates.
  QPoint topLeftInWindow(const QWidget* widget) const {
    return widget->mapTo(window.get(), QPoint(0, 0));
  }

  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  QWidget* home = nullptr;
  DesktopPopoverScope* popoverScope = nullptr;
};

}  // namespace vorlix::test
