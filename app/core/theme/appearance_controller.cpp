/*
 * Turns the stored theme and language choices into a concrete brightness and locale, and tells
 * listeners when the choices or their outcome change. A load or a setter updates the held choices
 * and then runs notify(); a change in the operating system arrives through the handler connected
 * in the constructor. Both paths compare a fresh resolved() with announced_, the last outcome
 * told, so a change that leaves the outcome alike does not raise resolvedChanged().
 * loadDesktopAppearance() wraps the load for start-up and turns its failure into a log line.
 */
#include "app/core/theme/appearance_controller.h"

#include <exception>

#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"

namespace vorlix {
namespace {

constexpr AppThemePreference kThemePreferences[] = {
    AppThemePreference::system, AppThemePreference::dark, AppThemePreference::light};
constexpr AppLocalePreference kLocalePreferences[] = {
    AppLocalePreference::system, AppLocalePreference::english, AppLocalePreference::chinese};

// Compares through storageValue(), so reading and writing share one spelling. members[0] is the
// fallback, so system must stay first in both tables. The match is case-sensitive: "Dark" gives
// system. A member missing from its table would be stored but read back as system.
template <typename Enum, size_t N>
Enum fromStorage(const Enum (&members)[N], const std::optional<QString>& text) {
  if (!text) return members[0];
  for (Enum member : members) {
    if (storageValue(member) == *text) return member;
  }
  return members[0];
}

}  // namespace

QString storageValue(AppThemePreference preference) {
  switch (preference) {
    case AppThemePreference::system: return QStringLiteral("system");
    case AppThemePreference::dark: return QStringLiteral("dark");
    case AppThemePreference::light: return QStringLiteral("light");
  }
  return QStringLiteral("system");
}

QString storageValue(AppLocalePreference preference) {
  switch (preference) {
    case AppLocalePreference::system: return QStringLiteral("system");
    case AppLocalePreference::english: return QStringLiteral("en");
    case AppLocalePreference::chinese: return QStringLiteral("zh");
  }
  return QStringLiteral("system");
}

AppThemePreference themePreferenceFromStorage(const std::optional<QString>& text) {
  return fromStorage(kThemePreferences, text);
}

AppLocalePreference localePreferenceFromStorage(const std::optional<QString>& text) {
  return fromStorage(kLocalePreferences, text);
}

bool isChineseLocale(const QLocale& locale) { return locale.language() == QLocale::Chinese; }

QLocale resolveSupportedLocale(const QLocale& locale) {
  return isChineseLocale(locale) ? QLocale(QLocale::Chinese) : QLocale(QLocale::English);
}

// resolved() can run in the initializer list because announced_ is declared last: system_ and both
// preferences, still at system, are set before it.
DrevikAppearanceController::DrevikAppearanceController(Preferences& preferences,
                                                       SystemAppearance& system, QObject* parent)
    : QObject(parent), preferences_(preferences), system_(system), announced_(resolved()) {
  // With two fixed choices, such as dark and English, resolved() does not depend on the system, so
  // the handler returns early.
  connect(&system_, &SystemAppearance::changed, this, [this] {
    const Resolved now = resolved();
    if (now == announced_) return;
    announced_ = now;
    emit resolvedChanged();
  });
}

Brightness DrevikAppearanceController::resolvedBrightness() const {
  switch (themePreference_) {
    case AppThemePreference::dark: return Brightness::dark;
    case AppThemePreference::light: return Brightness::light;
    case AppThemePreference::system: break;
  }
  return system_.prefersDark() ? Brightness::dark : Brightness::light;
}

QLocale DrevikAppearanceController::resolvedLocale() const {
  switch (localePreference_) {
    case AppLocalePreference::english: return QLocale(QLocale::English);
    case AppLocalePreference::chinese: return QLocale(QLocale::Chinese);
    case AppLocalePreference::system: break;
  }
  return resolveSupportedLocale(system_.locale());
}

QCoro::Task<void> DrevikAppearanceController::load() {
  // Both are read before either is applied: a store that fails half-way changes nothing.
  const auto theme = themePreferenceFromStorage(preferences_.getString(QString::fromLatin1(kThemeKey)));
  const auto locale =
      localePreferenceFromStorage(preferences_.getString(QString::fromLatin1(kLocaleKey)));
  themePreference_ = theme;
  localePreference_ = locale;
  isLoaded_ = true;
  notify();
  // Makes this a coroutine, so an exception from a read is kept in the task and thrown where the
  // task is awaited.
  co_return;
}

QCoro::Task<void> DrevikAppearanceController::setThemePreference(AppThemePreference preference) {
  if (preference == themePreference_) co_return;
  themePreference_ = preference;
  if (!preferences_.setString(QString::fromLatin1(kThemeKey), storageValue(preference))) {
    throw AppearanceWriteException(QString::fromLatin1(kThemeKey));
  }
  notify();
}

QCoro::Task<void> DrevikAppearanceController::setLocalePreference(AppLocalePreference preference) {
  if (preference == localePreference_) co_return;
  localePreference_ = preference;
  if (!preferences_.setString(QString::fromLatin1(kLocaleKey), storageValue(preference))) {
    throw AppearanceWriteException(QString::fromLatin1(kLocaleKey));
  }
  notify();
}

// Going from system to dark while the system already prefers dark emits changed() but not
// resolvedChanged().
void DrevikAppearanceController::notify() {
  emit changed();
  const Resolved now = resolved();
  if (now == announced_) return;
  // Stored before the signal, so a slot that leads back here compares with the new outcome and
  // does not announce it twice.
  announced_ = now;
  emit resolvedChanged();
}

QCoro::Task<void> loadDesktopAppearance(DrevikAppearanceController& controller) {
  QString failure;
  try {
    co_await controller.load();
  } catch (const std::exception& e) {
    failure = describeException(e);
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  // A null string means success; an error described by an empty but non-null text is still logged.
  if (!failure.isNull()) {
    debugLog(QStringLiteral("Could not load desktop appearance preferences: ") + failure);
  }
}

}  // namespace vorlix
