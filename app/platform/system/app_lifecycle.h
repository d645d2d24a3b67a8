#pragma once

#include <QObject>

namespace vorlix {

// The application's foreground state. "resumed" is emitted when the application becomes
// active again after it has been active before and then left that state (another window
// took the focus, it was hidden or suspended); the first activation at start is not a resume.
class AppLifecycle : public QObject {
  Q_OBJECT
 public:
  // Follows QGuiApplication's state when one exists.
  explicit AppLifecycle(QObject* parent = nullptr);
  // Starts from the given state and changes only through applyState (for tests).
  AppLifecycle(Qt::ApplicationState initial, QObject* parent);

  Qt::ApplicationState state() const { return state_; }

  // Applies a state change; the platform's changes arrive here too.
  void applyState(Qt::ApplicationState state);

 signals:
  void resumed();
  void stateChanged(Qt::ApplicationState state);

 private:
  Qt::ApplicationState state_ = Qt::ApplicationInactive;
  bool wasActive_ = false;
  bool leftActive_ = false;
};

}  // namespace vorlix
