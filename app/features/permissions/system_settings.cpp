/*
 * Turns the replies of the system settings channel into typed results for the permission features.
 * Reading is strict: an absent or misshapen reply throws, so a caller gets a complete snapshot or
 * none. The yes-or-no calls are lenient about the reply and count a null as false, but only the
 * launcher also absorbs the two channel errors.
 */
#include "app/features/permissions/system_settings.h"

#include "app/core/errors.h"

namespace vorlix {
namespace {
// Literal texts live outside the coroutines: GCC 12 cannot compile QStringLiteral or
// brace-initialised lists inside them.
const QString kRead = QStringLiteral("getPermissionStatuses");
const QString kRequest = QStringLiteral("requestPermission");
const QString kOpen = QStringLiteral("openAppSettings");
const QString kPermission = QStringLiteral("permission");
const QString kPlatform = QStringLiteral("platform");
const QString kStatuses = QStringLiteral("statuses");
const QString kUnavailable = QStringLiteral("Permission status unavailable");
const QString kInvalid = QStringLiteral("Invalid permission status reply");
}  // namespace

QCoro::Task<PermissionSnapshot> PermissionStatusReader::read() const {
  const QVariant reply = co_await channel_.invoke(kRead);
  if (!reply.isValid() || reply.isNull()) {
    throw StateError(kUnavailable);
  }
  const QVariantMap map = reply.toMap();
  const QVariant platform = map.value(kPlatform);
  const QVariant statuses = map.value(kStatuses);
  // The conversions above do not fail on a wrong type, they give empty values, so the types are
  // compared here. A missing key gives an invalid variant and is rejected too.
  if (reply.typeId() != QMetaType::QVariantMap || platform.typeId() != QMetaType::QString ||
      statuses.typeId() != QMetaType::QVariantMap) {
    throw FormatException(kInvalid);
  }
  PermissionSnapshot snapshot;
  snapshot.platform = platform.toString();
  const QVariantMap entries = statuses.toMap();
  for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
    // One status that is not a string rejects the whole reply; an empty status map passes.
    if (it.value().typeId() != QMetaType::QString) {
      throw FormatException(kInvalid);
    }
    snapshot.statuses.insert(it.key(), it.value().toString());
  }
  co_return snapshot;
}

QCoro::Task<bool> PermissionStatusReader::request(QString permission) const {
  QVariantMap argument;
  argument.insert(kPermission, permission);
  const QVariant reply = co_await channel_.invoke(kRequest, argument);
  co_return reply.isValid() && !reply.isNull() && reply.toBool();
}

QCoro::Task<bool> MethodChannelSystemSettingsLauncher::openAppSettings() const {
  QVariant reply;
  try {
    reply = co_await channel_.invoke(kOpen);
  } catch (const MissingPluginException&) {
    // Exceptions of other types still reach the caller.
    co_return false;
  } catch (const PlatformException&) {
    co_return false;
  }
  co_return reply.isValid() && !reply.isNull() && reply.toBool();
}

}  // namespace vorlix
