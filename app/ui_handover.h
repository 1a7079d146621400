// The one road from a worker or loader thread to the windows: a step handed to the
// user-interface thread, with the caller waiting until it has run.
#pragma once

#include <functional>

namespace vemira::app {

// Runs `step` on the user-interface thread and returns true once it has run. Once the
// program is closing, steps are no longer run: the call returns false at once, also when
// it was already waiting. Refused (false, with a warning) on the user-interface thread
// itself, where waiting for the event loop would wait forever.
bool RunOnUiThread(const std::function<void()>& step);

// On the user-interface thread, when the program is closing: no step runs from now on,
// and every caller still waiting returns false.
void StopHandOvers();

// Undoes StopHandOvers, for test programs that run more than one closing.
void ResumeHandOvers();

}  // namespace vemira::app
