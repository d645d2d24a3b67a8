#include "app/platform/system/app_lifecycle.h"

#include <QGuiApplication>

namespace vorlix {

AppLifecycle::AppLifecycle(QObject* parent) : QObject(parent) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    state_ = QGuiApplication::applicationState();
    wasActive_ = state_ == Qt::ApplicationActive;
    connect(app, &QGuiApplication::applicationStateChanged, this, &AppLifecycle::applyState);
  }
}

AppLifecycle::AppLifecycle(Qt::ApplicationState initial, QObject* parent)
    : QObject(parent), state_(initial), wasActive_(initial == Qt::ApplicationActive) {}

void AppLifecycle::applyState(Qt::ApplicationState state) {
  if (state == state_) return;
  state_ = state;
  emit stateChanged(state);
  if (state != Qt::ApplicationActive) {
    if (wasActive_) leftActive_ = true;
    return;
  }
  const bool resuming = wasActive_ && leftActive_;
  wasActive_ = true;
  leftActive_ = false;
  if (resuming) emit resumed();
}

}  // namespace vorlix
