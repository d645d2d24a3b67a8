#pragma once

namespace vorlix {

// The whole life of the host process; answers its exit code. A single sign-in callback
// argument is first offered to the running instance: when that instance confirms it, the
// process ends with 0 without a window. Otherwise the app starts in the main window and the
// process ends with 0 when the window closes, or with 1 when the window cannot be opened.
int runHostProcess(int argc, char** argv);

}  // namespace vorlix
