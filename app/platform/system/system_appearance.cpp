#include "app/platform/system/system_appearance.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>

#include "app/platform/system/desktop_settings_portal.h"

namespace vorlix {
namespace {

const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

bool paletteLooksDark() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QPalette palette = QGuiApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

}  // namespace

DesktopSystemAppearance::DesktopSystemAppearance(QObject* parent)
    : SystemAppearance(parent),
      portal_(new DesktopSettingsPortal(this)),
      paletteIsDark_(paletteLooksDark()),
      locale_(systemLocale()) {
  connect(portal_, &DesktopSettingsPortal::settingChanged, this,
          [this](const QString& nameSpace, const QString& key, const QVariant& value) {
            if (nameSpace != kAppearanceNamespace || key != kColorSchemeKey) return;
            bool ok = false;
            const uint scheme = value.toUInt(&ok);
            if (ok) setColorScheme(scheme);
          });
  portal_->read(kAppearanceNamespace, kColorSchemeKey);
}

bool DesktopSystemAppearance::prefersDark() const {
  if (colorScheme_ == 1u) return true;
  if (colorScheme_ == 2u) return false;
  return paletteIsDark_;
}

void DesktopSystemAppearance::setColorScheme(uint scheme) {
  const bool before = prefersDark();
  colorScheme_ = scheme;
  if (prefersDark() != before) emit changed();
}

QLocale DesktopSystemAppearance::systemLocale() {
  const QLocale system = QLocale::system();
  const QStringList languages = system.uiLanguages();
  return languages.isEmpty() ? system : QLocale(languages.first());
}

void FixedSystemAppearance::setPrefersDark(bool dark) {
  if (dark == prefersDark_) return;
  prefersDark_ = dark;
  emit changed();
}

void FixedSystemAppearance::setLocale(const QLocale& locale) {
  if (locale == locale_) return;
  locale_ = locale;
  emit changed();
}

}  // namespace vorlix
