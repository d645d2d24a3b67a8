#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "app/platform/system/capture_devices.h"

namespace vorlix {

class MethodChannelRegistry;

inline constexpr const char* kSystemSettingsChannelName = "drevik/system_settings";

// The desktop portal's side of device permissions, for an app inside a Flatpak sandbox.
class PermissionPortal {
 public:
  virtual ~PermissionPortal() = default;
  // What the permission store holds for this app in the table's entry ("yes", "no", "ask"), or
  // empty when it holds nothing or cannot be asked.
  virtual QCoro::Task<QString> storedPermission(QString table, QString id) = 0;
  // Asks the user through the camera portal; true when access was granted.
  virtual QCoro::Task<bool> requestCamera() = 0;
};

// Opens the desktop's privacy settings; false when this desktop has no settings program to
// open.
class PrivacySettingsOpener {
 public:
  virtual ~PrivacySettingsOpener() = default;
  virtual bool openPrivacySettings() = 0;
};

// The settings programs of the common desktops, started with their privacy page where they
// have one. The desktop's own program first (by XDG_CURRENT_DESKTOP), then any other found.
class DesktopPrivacySettingsOpener : public PrivacySettingsOpener {
 public:
  struct Program {
    QString executable;
    QStringList arguments;
    QString desktop;  // as XDG_CURRENT_DESKTOP names it
  };
  using Finder = std::function<QString(const QString& executable)>;
  using Starter = std::function<bool(const QString& path, const QStringList& arguments)>;

  // Empty arguments: this machine's desktop, program search and process start.
  explicit DesktopPrivacySettingsOpener(QString currentDesktop = {}, Finder find = {}, Starter start = {});
  bool openPrivacySettings() override;

  static const QList<Program>& programs();

 private:
  QStringList desktops_;
  Finder find_;
  Starter start_;
};

struct SystemSettingsPlatform {
  const CaptureDeviceList* devices = nullptr;  // null: the machine's own
  bool sandboxed = false;                      // inside a Flatpak sandbox
  std::unique_ptr<PermissionPortal> portal;    // asked only when sandboxed
  QString picturesFolder;
  std::unique_ptr<PrivacySettingsOpener> settings;
};

// This machine: its devices, whether it runs in Flatpak, the portal over the session bus, the
// user's Pictures folder and the desktop's settings program.
SystemSettingsPlatform createSystemSettingsPlatform();

// The host's side of "drevik/system_settings" on Linux desktops. Camera and microphone are
// "restricted" without such a device; with one they are "granted" outside a sandbox, and inside
// Flatpak what the portal's permission store holds ("granted", "denied", or "notDetermined"
// when it holds nothing). Photos are "granted" while the Pictures folder can be written to. The
// platform is "linux". An unknown method gets the not-implemented reply.
class SystemSettingsChannel {
 public:
  explicit SystemSettingsChannel(SystemSettingsPlatform platform);
  ~SystemSettingsChannel();

  SystemSettingsChannel(const SystemSettingsChannel&) = delete;
  SystemSettingsChannel& operator=(const SystemSettingsChannel&) = delete;

  void registerWith(MethodChannelRegistry& registry);

  QCoro::Task<QVariant> call(QString method, QVariant argument);
  QCoro::Task<QVariantMap> readStatuses();
  QCoro::Task<bool> request(QString permission);
  bool openSettings();

 private:
  QCoro::Task<QString> deviceStatus(QString key);

  SystemSettingsPlatform platform_;
  MethodChannelRegistry* registry_ = nullptr;
};

}  // namespace vorlix
