#pragma once

#include <QString>

namespace vorlix {

// What the installed package says about itself. The values are fixed by the build; the
// Windows executable's version resource is made from the same values.
struct PackageInfo {
  QString packageName;  // "ai.vorlix.app"
  QString version;      // "1.3.0"
  QString buildNumber;  // "28"; may be empty
  // The name the version manager knows this build's platform by: "WINDOWS" for a Windows
  // build, "LINUX" for a Linux one, "MACOS" for a macOS one.
  QString platform;

  // The running build's package.
  static PackageInfo current();
};

// The platform name of the running build.
QString currentPlatformName();

}  // namespace vorlix
