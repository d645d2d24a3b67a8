#include "app/platform/reduced_motion.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariant>

#include "app/platform/system/desktop_settings_portal.h"
#include "app/core/scope.h"

namespace vorlix {
namespace {

const QString kInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kEnableAnimationsKey = QStringLiteral("enable-animations");
constexpr const char* kEnvironmentSwitch = "VORLIX_REDUCED_MOTION";

}  // namespace

ReducedMotion::ReducedMotion(bool platformDisabled, QObject* parent)
    : QObject(parent), platformDisabled_(platformDisabled) {}

std::unique_ptr<ReducedMotion> ReducedMotion::fromDesktop(QObject* parent) {
  if (qEnvironmentVariableIsSet(kEnvironmentSwitch)) {
    return std::make_unique<ReducedMotion>(qEnvironmentVariableIntValue(kEnvironmentSwitch) != 0,
                                           parent);
  }
  auto motion = std::make_unique<ReducedMotion>(false, parent);
  auto* portal = new DesktopSettingsPortal(motion.get());
  ReducedMotion* self = motion.get();
  QObject::connect(portal, &DesktopSettingsPortal::settingChanged, self,
                   [self](const QString& nameSpace, const QString& key, const QVariant& value) {
                     if (nameSpace != kInterfaceNamespace || key != kEnableAnimationsKey) return;
                     if (value.userType() != QMetaType::Bool) return;
                     self->setPlatformDisabled(!value.toBool());
                   });
  portal->read(kInterfaceNamespace, kEnableAnimationsKey);
  return motion;
}

ReducedMotion* ReducedMotion::desktop() {
  static QPointer<ReducedMotion> instance;
  if (!instance) instance = fromDesktop(QCoreApplication::instance()).release();
  return instance;
}

ReducedMotion* ReducedMotion::of(const QWidget* widget) {
  if (ReducedMotion* provided = Scope<ReducedMotion>::maybeOf(widget)) return provided;
  return desktop();
}

void ReducedMotion::provide(QWidget* host) { Scope<ReducedMotion>::provide(host, this); }

void ReducedMotion::setPlatformDisabled(bool disabled) { update(disabled, override_); }

void ReducedMotion::setOverride(std::optional<bool> disabled) { update(platformDisabled_, disabled); }

void ReducedMotion::update(bool platformDisabled, std::optional<bool> overrideValue) {
  const bool before = animationsDisabled();
  platformDisabled_ = platformDisabled;
  override_ = overrideValue;
  if (animationsDisabled() != before) emit changed();
}

}  // namespace vorlix
