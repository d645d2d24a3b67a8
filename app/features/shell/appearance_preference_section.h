#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/core/theme/appearance_controller.h"

namespace vorlix {

// The theme and language choices of the settings, then the update check. Each choice is a tile
// showing the current option and moving to the next one on a tap (wrapping round). The section
// shows the new choice at once and hands it to the setter, which persists it and re-themes or
// re-localises the app.
class AppearancePreferenceSection : public QWidget {
  Q_OBJECT

 public:
  AppearancePreferenceSection(AppThemePreference themePreference,
                              AppLocalePreference localePreference,
                              std::function<void(AppThemePreference)> onThemePreferenceChanged,
                              std::function<void(AppLocalePreference)> onLocalePreferenceChanged,
                              QWidget* parent = nullptr);

  AppThemePreference themePreference() const { return themePreference_; }
  AppLocalePreference localePreference() const { return localePreference_; }

  // Reads the choices from these again whenever the theme or the language changes, so a
  // switch made elsewhere (another window, the system) shows here too.
  void followPreferences(std::function<AppThemePreference()> themePreference,
                         std::function<AppLocalePreference()> localePreference);

  QAbstractButton* themeTile() const { return themeTile_; }
  QAbstractButton* languageTile() const { return languageTile_; }

  // The option after `current` in `options`, wrapping round; the first when it is absent.
  template <typename T>
  static T nextValue(const QList<T>& options, T current) {
    const qsizetype at = options.indexOf(current);
    if (at < 0) return options.first();
    return options[(at + 1) % options.size()];
  }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void readPreferences();
  void refresh();

  AppThemePreference themePreference_;
  AppLocalePreference localePreference_;
  std::function<void(AppThemePreference)> onThemePreferenceChanged_;
  std::function<void(AppLocalePreference)> onLocalePreferenceChanged_;
  std::function<AppThemePreference()> currentThemePreference_;
  std::function<AppLocalePreference()> currentLocalePreference_;
  QAbstractButton* themeTile_;
  QAbstractButton* languageTile_;
};

}  // namespace vorlix
