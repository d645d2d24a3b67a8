#include "app/core/widgets/app_viewport.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/core/theme/theme_controller.h"
#include "app/core/scope.h"

namespace vorlix {

AppViewport::AppViewport(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Scope<AppViewport>::provide(this, this);
  followTheme(this);
  if (child) setChild(child);
}

AppViewport::~AppViewport() { Scope<AppViewport>::clear(this); }

void AppViewport::setChild(QWidget* child) {
  if (child_ == child) return;
  if (child_) {
    layout()->removeWidget(child_);
    child_->deleteLater();
  }
  child_ = child;
  if (child) layout()->addWidget(child);
}

AppViewport* AppViewport::maybeOf(const QWidget* widget) {
  return Scope<AppViewport>::maybeOf(widget);
}

void AppViewport::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), themeOf(this).colors.surface);
}

void AppViewport::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->size() != event->oldSize()) emit sizeChanged(event->size());
}

QSize viewportSize(const QWidget* widget) {
  if (!widget) return {};
  if (const AppViewport* viewport = AppViewport::maybeOf(widget)) return viewport->size();
  return widget->window()->size();
}

}  // namespace vorlix
