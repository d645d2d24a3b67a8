#pragma once

#include <functional>
#include <memory>

namespace vorlix {

class AppRuntime;
struct HostContext;
using AppStarter = std::function<std::unique_ptr<AppRuntime>(const HostContext&)>;

// The whole life of the host process; answers its exit code. A single sign-in callback
// argument is first offered to the running instance: when that instance confirms it, the
// process ends with 0 without a window. Otherwise the app starts in the main window and the
// process ends with 0 when the window closes, or with 1 when the window cannot be opened.
// However the event loop ends (the window closed, a quit, a signal), the app's outside work
// and every child process are ended first, within a bound, and the instance's temporary
// folder goes. `start` makes the app (the app library's entry unless given).
int runHostProcess(int argc, char** argv, AppStarter start = {});

}  // namespace vorlix
