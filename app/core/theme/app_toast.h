#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <chrono>

namespace vorlix {

enum class AppToastTone { info, success, error };

// "AppToastTone." followed by the member name.
QString toString(AppToastTone tone);

// How long a toast stays and how long it takes to slide in.
struct AppToastTimings {
  std::chrono::milliseconds display{3000};
  std::chrono::milliseconds entrance{160};
};

// The colours of one tone; the one place they are chosen.
struct AppToastColors {
  QColor card;
  QColor text;
  QColor icon;
};
AppToastColors appToastColors(AppToastTone tone, const QWidget* widget);

// One short message at the top centre of the overlay of the navigator holding `context`,
// above the page; it takes no input and goes away by itself. Only one toast exists at a time:
// the next one replaces it at once.
class AppToast {
 public:
  AppToast() = delete;

  // Shows the trimmed message; a blank message, or a context outside any navigator, shows
  // nothing and leaves the current toast in place.
  static void show(QWidget* context, const QString& message,
                   AppToastTone tone = AppToastTone::info);
  // Removes the current toast, if any, at once.
  static void hide();

  // The toast shown now (the full-overlay view), for whoever needs to look at it.
  static QWidget* current();

  static void setTimings(AppToastTimings timings);
  static AppToastTimings timings();

  // The card's object name.
  static constexpr const char* kCardName = "app-toast";
  static constexpr int kMaxWidth = 560;
  static constexpr int kMaxLines = 4;

 private:
  static void dismiss(QWidget* entry);
};

}  // namespace vorlix
