#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>

#include "host/desktop_apps_platform.h"

namespace vorlix {

class MethodChannelRegistry;

inline constexpr const char* kDesktopAppsChannelName = "drevik/desktop_apps";

// The host's side of the "drevik/desktop_apps" channel: machine facts, the sign-in URL scheme,
// and finding, opening and installing desktop programs. Every call is answered with a value
// (false, or null for "device", when anything is wrong), or with the not-implemented reply for
// a method it does not know; never with an error. Only signed files are ever started.
class DesktopAppsChannel {
 public:
  explicit DesktopAppsChannel(DesktopAppsPlatform platform);
  ~DesktopAppsChannel();

  DesktopAppsChannel(const DesktopAppsChannel&) = delete;
  DesktopAppsChannel& operator=(const DesktopAppsChannel&) = delete;

  // Answers the call; nothing means the not-implemented reply.
  std::optional<QVariant> handleCall(const QString& method, const QVariant& argument);

  // Answers the channel's calls on the registry until this object goes.
  void registerWith(MethodChannelRegistry& registry);

  QVariant readDeviceInfo();
  bool registerLoginUrlScheme(const QString& scheme);
  // The installed program's executable, or empty.
  QString findInstalledExecutable(const QVariantMap& arguments);
  bool install(const QVariantMap& arguments);

 private:
  QCoro::Task<QVariant> call(QString method, QVariant argument);
  std::optional<QVariant> dispatch(const QString& method, const QVariant& argument);

  DesktopAppsPlatform platform_;
  MethodChannelRegistry* registry_ = nullptr;
};

}  // namespace vorlix
