#pragma once

#include <memory>

#include "host/title_bar_theme.h"
#include "host/window_size_store.h"

namespace vorlix {

// What the host needs from the operating system. Each build picks its system's form: the
// registry and the desktop window manager on Windows, settings files and the window manager's
// own frame elsewhere.
struct HostPlatform {
  std::unique_ptr<WindowSizeStore> windowSizeStore;
  std::unique_ptr<TitleBarTheme> titleBarTheme;
};

HostPlatform createHostPlatform();

// Process set-up before the window opens: on Windows the parent's console (or a new one under
// a debugger) and COM for this thread; nothing elsewhere.
void prepareWindowProcess();
// After the window's message loop: COM is released on Windows.
void finishWindowProcess();

}  // namespace vorlix
