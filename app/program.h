// The program's whole life: the application object, the eight windows, the event loop
// until the console closes, the release of the running workers, the windows deleted.
#pragma once

#include <functional>

namespace vemira::app {

// `onStart` runs once the application object exists, before any window is made (for the
// programs that drive or measure a session).
int RunProgram(int argc, char** argv, const std::function<void()>& onStart = {});

}  // namespace vemira::app
