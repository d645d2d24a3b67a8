#pragma once

#include <QLocale>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

#include "app/core/theme/drevik_app_theme.h"

namespace vorlix {

class Preferences;
class SystemAppearance;

// The colour theme the user chose, in the order the settings list them.
enum class AppThemePreference { system, dark, light };
// The interface language the user chose.
enum class AppLocalePreference { system, english, chinese };

// The stored texts: "system", "dark", "light" and "system", "en", "zh".
QString storageValue(AppThemePreference preference);
QString storageValue(AppLocalePreference preference);
// The member whose stored text equals text exactly; any other text, and none, give system.
AppThemePreference themePreferenceFromStorage(const std::optional<QString>& text);
AppLocalePreference localePreferenceFromStorage(const std::optional<QString>& text);

// Chinese when the locale's language is Chinese, whatever its country or script; else English.
QLocale resolveSupportedLocale(const QLocale& locale);
bool isChineseLocale(const QLocale& locale);

// A preference could not be stored.
class AppearanceWriteException : public std::runtime_error {
 public:
  explicit AppearanceWriteException(const QString& key)
      : std::runtime_error("Could not store the preference " + key.toStdString()) {}
};

// The user's theme and language choices: loaded from the preferences at start-up, stored on
// every change and announced at once. With "system" the operating system decides, through
// the SystemAppearance given; its changes are followed live.
class DrevikAppearanceController : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kThemeKey = "appearance.theme";
  static constexpr const char* kLocaleKey = "appearance.locale";

  // Both must outlive the controller.
  DrevikAppearanceController(Preferences& preferences, SystemAppearance& system,
                             QObject* parent = nullptr);

  AppThemePreference themePreference() const { return themePreference_; }
  AppLocalePreference localePreference() const { return localePreference_; }
  bool isLoaded() const { return isLoaded_; }

  // What the choices come to now: the theme's brightness, and the locale of the string table
  // (English or Chinese).
  Brightness resolvedBrightness() const;
  QLocale resolvedLocale() const;
  bool usesChinese() const { return isChineseLocale(resolvedLocale()); }

  // Reads "appearance.theme", then "appearance.locale", and notifies once. A store that cannot
  // be read fails the task; the choices then stay as they were and the controller stays
  // unloaded.
  QCoro::Task<void> load();

  // When the choice differs from the current one: holds it, stores it, then notifies. A failed
  // write fails the task with AppearanceWriteException; the choice is then held in memory but
  // nobody has been told. An equal choice does nothing.
  QCoro::Task<void> setThemePreference(AppThemePreference preference);
  QCoro::Task<void> setLocalePreference(AppLocalePreference preference);

 signals:
  // The choices changed (a load or a setter).
  void changed();
  // resolvedBrightness() or resolvedLocale() changed: with a notification of changed(), or
  // when the operating system's look or language changed while a choice follows it.
  void resolvedChanged();

 private:
  struct Resolved {
    Brightness brightness;
    QLocale locale;
    bool operator==(const Resolved&) const = default;
  };
  Resolved resolved() const { return {resolvedBrightness(), resolvedLocale()}; }
  void notify();

  Preferences& preferences_;
  SystemAppearance& system_;
  AppThemePreference themePreference_ = AppThemePreference::system;
  AppLocalePreference localePreference_ = AppLocalePreference::system;
  bool isLoaded_ = false;
  Resolved announced_;
};

// The entry's load of the appearance: awaits controller.load(); a failure is printed (qa) as
// "Could not load desktop appearance preferences: " and the error, and the defaults stay.
// Never throws.
QCoro::Task<void> loadDesktopAppearance(DrevikAppearanceController& controller);

}  // namespace vorlix
