#pragma once

#include <QPoint>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "app/core/widgets/app_viewport.h"
#include "app/platform/navigator.h"
#include "tests/support/test_driver.h"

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

  // A person's click at a point of `widget` (its visible centre when none): it fails when
  // something else lies on top there.
  void clickAt(QWidget* widget, QPoint pos, drive::Where where = drive::Where::current()) const {
    drive::click(widget, pos, {}, Qt::LeftButton, where);
  }
  void clickCentre(QWidget* widget, drive::Where where = drive::Where::current()) const {
    drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
  }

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
