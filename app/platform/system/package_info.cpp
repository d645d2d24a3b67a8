#include "app/platform/system/package_info.h"

#include "vorlix/build_config.h"

namespace vorlix {

QString currentPlatformName() {
#if defined(Q_OS_WIN)
  return QStringLiteral("WINDOWS");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("MACOS");
#else
  return QStringLiteral("LINUX");
#endif
}

PackageInfo PackageInfo::current() {
  return PackageInfo{QString::fromUtf8(build::kPackageName), QString::fromUtf8(build::kAppVersion),
                     QString::fromUtf8(build::kAppBuildNumber), currentPlatformName()};
}

}  // namespace vorlix
