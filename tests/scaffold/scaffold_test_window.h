#pragma once

#include <QPoint>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "app/core/widgets/app_viewport.h"
#include "app/platform/navigator.h"

namespace vorlix::test {

// A shown window as the app builds one: a viewport holding the root navigator, whose first
// page lays its children out top to bottom.
struct ScaffoldTestWindow {
  explicit ScaffoldTestWindow(QSize size = QSize(800, 600)) {
    window = std::make_unique<QWidget>();
    window->resize(size);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    viewport = new AppViewport(navigator, window.get());
    layout->addWidget(viewport);
    home = new QWidget;
    homeLayout = new QVBoxLayout(home);
    navigator->pushRoute(home);
  }

  void show() {
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowExposed(window.get());
  }

  // Clicks through the window at a point of `widget`, so the press lands on whatever lies on
  // top there, as a real pointer's does.
  void clickAt(const QWidget* widget, QPoint pos) const {
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      widget->mapTo(window.get(), pos));
  }
  void clickCentre(const QWidget* widget) const { clickAt(widget, widget->rect().center()); }

  QRect rectInWindow(const QWidget* widget) const {
    return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
  }

  std::unique_ptr<QWidget> window;
  AppViewport* viewport = nullptr;
  Navigator* navigator = nullptr;
  QWidget* home = nullptr;
  QVBoxLayout* homeLayout = nullptr;
};

}  // namespace vorlix::test
