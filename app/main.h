#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>

namespace vorlix {

class MethodChannelRegistry;
class IncomingLinks;
class OutsideWork;

// What the host hands the app library.
struct HostContext {
  QStringList arguments;                       // command-line arguments, program name excluded
  MethodChannelRegistry* channels = nullptr;   // handlers registered by the host
  IncomingLinks* incomingLinks = nullptr;      // forwarded sign-in callback URLs
  QString temporaryFolder{};                   // this instance's own; empty: the system's
};

// The running app library: owns its configuration and root state for the life of the window.
class AppRuntime {
 public:
  virtual ~AppRuntime() = default;
  // The widget the host shows inside its window. Owned by the runtime until reparented.
  virtual QWidget* rootWidget() = 0;
  // The owners of the app's work outside the program, which the host ends before the event
  // loop goes; null when there is none.
  virtual OutsideWork* outsideWork() { return nullptr; }
};

// The app library's entry. Selects the configuration first; on a configuration error it
// writes the error to standard error and returns null, before any window exists.
std::unique_ptr<AppRuntime> startApp(const HostContext& host);

}  // namespace vorlix
