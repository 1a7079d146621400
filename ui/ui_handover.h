// The one road from a worker or loader thread to the windows: a step handed to the
// user-interface thread, bound to the window it serves, with the caller waiting until it
// has run.
#pragma once

#include <functional>

class QObject;

namespace vemira::ui {

// Runs `step` on the user-interface thread while `window` still exists, and returns true
// once it has run. The step is dropped, and the call returns false, when `window` goes
// before the step's turn comes, or once the program is closing (also when the caller was
// already waiting). Refused (false, with a warning) on the user-interface thread itself,
// where waiting for the event loop would wait forever. A step captures by value what it
// uses: it may outlive the caller's stack frame only as a dropped step, which never runs.
bool RunOnUiThread(QObject* window, std::function<void()> step);

// On the user-interface thread, when the program is closing: no step runs from now on,
// and every caller still waiting returns false.
void StopHandOvers();

// Undoes StopHandOvers, for test programs that run more than one closing.
void ResumeHandOvers();

}  // namespace vemira::ui
