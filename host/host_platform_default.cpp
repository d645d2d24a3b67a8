#include "host/host_platform.h"

#ifndef _WIN32
// Windows builds use host/windows/win32_host_platform.cpp instead.

#include "host/desktop_title_bar_theme.h"

namespace vorlix {

HostPlatform createHostPlatform() {
  HostPlatform platform;
  platform.windowSizeStore = std::make_unique<SettingsWindowSizeStore>();
  platform.titleBarTheme = std::make_unique<DesktopTitleBarTheme>();
  return platform;
}

void prepareWindowProcess() {}

void finishWindowProcess() {}

}  // namespace vorlix

#endif
