#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/core/config.h"
#include "app/platform/system/package_info.h"

namespace vorlix {

// The installed version, as the app shows it.
class AppVersionInfo {
 public:
  AppVersionInfo(AppEnvironment environment, QString version, QString buildNumber)
      : environment_(environment), version_(std::move(version)), buildNumber_(std::move(buildNumber)) {}

  // Reads the platform's package information once.
  static QCoro::Task<AppVersionInfo> fromPlatform(AppEnvironment environment);
  static AppVersionInfo fromPackage(AppEnvironment environment, const PackageInfo& package);

  AppEnvironment environment() const { return environment_; }
  const QString& version() const { return version_; }
  const QString& buildNumber() const { return buildNumber_; }

  // "1.3.0 (28)"; the parenthesised part is left out when the build number is blank.
  QString displayLabel() const;

 private:
  AppEnvironment environment_;
  QString version_;
  QString buildNumber_;
};

}  // namespace vorlix
