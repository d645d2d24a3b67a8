#include "app/platform/system/desktop_settings_portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vorlix {

DesktopSettingsPortal::DesktopSettingsPortal(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  available_ = bus.isConnected();
  if (!available_) return;
  subscribed_ = bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
              QString::fromLatin1(kInterface), QStringLiteral("SettingChanged"), this,
              SLOT(onSettingChanged(QDBusMessage)));
}

void DesktopSettingsPortal::read(const QString& nameSpace, const QString& key) {
  if (!available_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
      QStringLiteral("Read"));
  call << nameSpace << key;
  call.setAutoStartService(false);
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, nameSpace, key] {
            watcher->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *watcher;
            if (reply.isError()) return;  // no portal, or it does not know the key
            emit settingChanged(nameSpace, key, unwrap(reply.argumentAt(0)));
          });
}

QVariant DesktopSettingsPortal::unwrap(const QVariant& value) {
  QVariant v = value;
  // Older portals answer Read with the value wrapped twice.
  for (int depth = 0; depth < 4; ++depth) {
    if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>()) {
      v = v.value<QDBusVariant>().variant();
    } else if (v.userType() == qMetaTypeId<QDBusArgument>()) {
      const QDBusArgument argument = v.value<QDBusArgument>();
      if (argument.currentType() != QDBusArgument::VariantType) break;
      v = qdbus_cast<QDBusVariant>(argument).variant();
    } else {
      break;
    }
  }
  return v;
}

void DesktopSettingsPortal::onSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() < 3) return;
  emit settingChanged(arguments.at(0).toString(), arguments.at(1).toString(),
                      unwrap(arguments.at(2)));
}

}  // namespace vorlix
