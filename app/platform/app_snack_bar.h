#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

class QLabel;
class QTimer;

namespace vorlix {

// The app's one snack bar: a transient line of text at the bottom of the page that holds the
// widget it is shown for. One at a time: a new one replaces the one on screen at once. It
// takes no input and goes away by itself after the duration of its call.
class AppSnackBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kName = "app-snack-bar";
  // The dynamic property that marks a page as the host of the snack bars of its widgets.
  static constexpr const char* kHostProperty = "appSnackBarHost";

  // Shows the trimmed message over the nearest host above `context` (else its window). A
  // blank message, or a context that is not shown in any window, shows nothing; false then.
  static bool show(QWidget* context, const QString& message, std::chrono::milliseconds duration);
  // Removes the current snack bar at once.
  static void dismiss();
  // The snack bar on screen, or null.
  static AppSnackBar* current();
  // Marks `page` as the host of the snack bars of the widgets below it.
  static void markHost(QWidget* page);

  QString message() const;
  std::chrono::milliseconds duration() const { return duration_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  AppSnackBar(QWidget* host, const QString& message, std::chrono::milliseconds duration);
  void place();

  QLabel* label_;
  QTimer* timer_;
  std::chrono::milliseconds duration_;
};

}  // namespace vorlix
