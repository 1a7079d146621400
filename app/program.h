// The program's whole life: the application object, the eight windows, the event loop
// until the console closes, the end of the work still running, the windows deleted.
#pragma once

#include <functional>

namespace vemira::app {

// `onStart` runs once the application object exists, before any window is made (for the
// programs that drive or measure a session).
int RunProgram(int argc, char** argv, const std::function<void()>& onStart = {});

// How the program ends with work running, on the user-interface thread once its event loop
// has ended, before any window goes: hand-overs stop (a waiting worker gets "not run" and
// ends), every exchange in flight is cancelled (its wait wakes at once), and every worker
// thread is joined, which then takes only as long as a worker needs to notice.
void EndWork();

// Undoes EndWork's stops, for test programs that close more than once.
void ResumeWork();

}  // namespace vemira::app
