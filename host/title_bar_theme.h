#pragma once

#include <QByteArray>

class QWidget;

namespace vorlix {

// Gives the main window's title bar the system's light or dark look. It follows the system
// setting, never the app's own theme.
class TitleBarTheme {
 public:
  virtual ~TitleBarTheme() = default;
  // Called once the native window exists; a setting that cannot be read changes nothing.
  virtual void apply(QWidget* window) = 0;
  // Every native message of the window passes here, so a change of the system setting can be
  // followed. Answers nothing: the window goes on with its own handling.
  virtual void handleNativeEvent(QWidget* window, const QByteArray& eventType, void* message) {
    (void)window;
    (void)eventType;
    (void)message;
  }
};

}  // namespace vorlix
