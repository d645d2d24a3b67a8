#include "host/host_platform.h"

#ifndef _WIN32
// Windows builds use host/windows/win32_host_platform.cpp instead.

namespace vorlix {
namespace {

// The window manager draws the frame and follows the desktop's colour scheme by itself.
class WindowManagerTitleBarTheme : public TitleBarTheme {
 public:
  void apply(QWidget* window) override { (void)window; }
};

}  // namespace

HostPlatform createHostPlatform() {
  HostPlatform platform;
  platform.windowSizeStore = std::make_unique<SettingsWindowSizeStore>();
  platform.titleBarTheme = std::make_unique<WindowManagerTitleBarTheme>();
  return platform;
}

void prepareWindowProcess() {}

void finishWindowProcess() {}

}  // namespace vorlix

#endif
