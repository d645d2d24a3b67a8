#include "app/core/version/app_version_info.h"

namespace vorlix {

QCoro::Task<AppVersionInfo> AppVersionInfo::fromPlatform(AppEnvironment environment) {
  co_return fromPackage(environment, PackageInfo::current());
}

AppVersionInfo AppVersionInfo::fromPackage(AppEnvironment environment, const PackageInfo& package) {
  return AppVersionInfo(environment, package.version, package.buildNumber);
}

QString AppVersionInfo::displayLabel() const {
  const QString version = version_.trimmed();
  const QString build = buildNumber_.trimmed();
  if (build.isEmpty()) return version;
  return version + QStringLiteral(" (") + build + QLatin1Char(')');
}

}  // namespace vorlix
