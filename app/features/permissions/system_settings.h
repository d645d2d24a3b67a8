#pragma once

#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include "app/platform/system/method_channel.h"

namespace vorlix {

inline const QString kSystemSettingsChannel = QStringLiteral("drevik/system_settings");

// The operating system's permission state as the host reports it.
struct PermissionSnapshot {
  QString platform;                 // "ios", "android", ...
  QMap<QString, QString> statuses;  // permission key -> status word
};

// Reads and requests permissions over "drevik/system_settings". Channel errors, including a
// missing handler, reach the caller.
class PermissionStatusReader {
 public:
  explicit PermissionStatusReader(MethodChannelRegistry& channels)
      : channel_(channels, kSystemSettingsChannel) {}
  virtual ~PermissionStatusReader() = default;

  virtual QCoro::Task<PermissionSnapshot> read() const;
  // True when granted; a null reply is false.
  virtual QCoro::Task<bool> request(QString permission) const;

 private:
  MethodChannel channel_;
};

class SystemSettingsLauncher {
 public:
  virtual ~SystemSettingsLauncher() = default;
  // True when the app's page in the system settings opened.
  virtual QCoro::Task<bool> openAppSettings() const = 0;
};

// A missing handler or a platform error counts as "did not open".
class MethodChannelSystemSettingsLauncher : public SystemSettingsLauncher {
 public:
  explicit MethodChannelSystemSettingsLauncher(MethodChannelRegistry& channels)
      : channel_(channels, kSystemSettingsChannel) {}
  QCoro::Task<bool> openAppSettings() const override;

 private:
  MethodChannel channel_;
};

}  // namespace vorlix
