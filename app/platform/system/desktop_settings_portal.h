#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

namespace vorlix {

// The desktop's settings as the XDG desktop portal ("org.freedesktop.portal.Settings") publishes
// them on the session bus: the colour scheme, the GNOME interface keys and so on.
//
// Everything is asynchronous: read() asks, and the answer arrives through settingChanged(), as
// does every later change the portal announces. Where there is no session bus, no running portal
// or no such key, nothing arrives and callers keep their defaults. The portal is never started
// on demand: asking must not cost the start-up a service activation.
class DesktopSettingsPortal : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterface = "org.freedesktop.portal.Settings";

  explicit DesktopSettingsPortal(QObject* parent = nullptr);

  // Whether a session bus is there to ask.
  bool isAvailable() const { return available_; }

  // Whether the change announcements could be subscribed to.
  bool isSubscribed() const { return subscribed_; }

  // Asks for one value; the answer comes as settingChanged(nameSpace, key, value).
  void read(const QString& nameSpace, const QString& key);

  // The plain value inside a portal answer (which wraps it in one or two variants).
  static QVariant unwrap(const QVariant& value);

 signals:
  void settingChanged(const QString& nameSpace, const QString& key, const QVariant& value);

 private slots:
  void onSettingChanged(const QDBusMessage& message);

 private:
  bool available_ = false;
  bool subscribed_ = false;
};

}  // namespace vorlix
