/*
 * Plays the desktop's settings service for tests, over the real session bus. Values sit in a hash
 * keyed by namespace and key; Read answers from it, and announce() changes it and broadcasts the
 * change. start() has to succeed before clients can find the object, while values may be stored
 * before or after it.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

namespace vorlix::test {

// A desktop portal's Settings interface on its own connection to the session bus, answering
// Read (with the value wrapped twice, as older portals do) and announcing changes.
class FakeSettingsPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // A separately named connection keeps the fake apart from the code under test, which then talks
  // to it over the bus as it would to another process.
  FakeSettingsPortal()
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                           QStringLiteral("vorlix-fake-portal"))) {}
  ~FakeSettingsPortal() override {
    // The names are given back only if start() took them; the named connection is closed in either
    // case.
    if (registered_) {
      bus_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
      bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("vorlix-fake-portal"));
  }

  // False when there is no session bus or the name is taken (a real portal runs).
  bool start() {
    if (!bus_.isConnected()) return false;
    // The object is exported before the name is claimed, so a client that sees the name appear can
    // call it at once.
    if (!bus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)) {
      return false;
    }
    registered_ = bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    return registered_;
  }

  // Changes the stored value silently; clients see it at their next Read.
  void set(const QString& nameSpace, const QString& key, const QVariant& value) {
    values_.insert({nameSpace, key}, value);
  }

  void announce(const QString& nameSpace, const QString& key, const QVariant& value) {
    set(nameSpace, key, value);
    // The signal is built by hand with the portal's path and interface. The value is stored first,
    // so a client that reads on hearing it gets the new one.
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    // Wrapped once here, unlike the reply to Read.
    signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
    bus_.send(signal);
  }

  int reads() const { return reads_; }

 public slots:
  // Qt fills in the trailing message parameter itself; callers send just the two strings. Reads
  // that find nothing are counted too.
  QDBusVariant Read(const QString& nameSpace, const QString& key, const QDBusMessage& message) {
    ++reads_;
    const auto it = values_.constFind({nameSpace, key});
    if (it == values_.constEnd()) {
      // Marks the call as answered by hand. Without it Qt would also send the empty return value
      // as a second reply to the same call.
      message.setDelayedReply(true);
      bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("Requested setting not found")));
      return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
  }

 private:
  QDBusConnection bus_;
  bool registered_ = false;
  QHash<QPair<QString, QString>, QVariant> values_;
  int reads_ = 0;
};

}  // namespace vorlix::test
