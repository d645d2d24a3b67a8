#pragma once

#include <QObject>

#include <memory>
#include <optional>

class QWidget;

namespace vorlix {

class DesktopSettingsPortal;

// The accessibility setting that asks to disable animations, followed live: animated surfaces
// read animationsDisabled() and listen to changed().
//
// The desktop's value (desktop()) is the environment switch VORLIX_REDUCED_MOTION when set
// ("1" disables, "0" enables), otherwise GNOME's "enable-animations" of
// "org.gnome.desktop.interface" through the desktop portal; animations run until the desktop
// says otherwise. An override (tests, a screenshot run) wins over the platform's value.
class ReducedMotion : public QObject {
  Q_OBJECT

 public:
  // A setting that is not connected to the desktop; it answers platformDisabled until told.
  explicit ReducedMotion(bool platformDisabled = false, QObject* parent = nullptr);

  // A setting that follows the desktop.
  static std::unique_ptr<ReducedMotion> fromDesktop(QObject* parent = nullptr);
  // The process's desktop setting, made on first use and kept for the life of the application.
  static ReducedMotion* desktop();

  // The setting provided above widget (provide()), else the desktop's.
  static ReducedMotion* of(const QWidget* widget);
  void provide(QWidget* host);

  bool animationsDisabled() const { return override_.value_or(platformDisabled_); }
  bool platformDisabled() const { return platformDisabled_; }
  std::optional<bool> overrideValue() const { return override_; }

  void setPlatformDisabled(bool disabled);
  // nullopt returns to the platform's value.
  void setOverride(std::optional<bool> disabled);

 signals:
  // animationsDisabled() changed.
  void changed();

 private:
  void update(bool platformDisabled, std::optional<bool> overrideValue);

  bool platformDisabled_;
  std::optional<bool> override_;
};

}  // namespace vorlix
