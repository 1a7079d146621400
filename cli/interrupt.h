// Ctrl+C for the commands that run for a while (run, load): it ends the work early and the
// command still reports what ran.
#pragma once

#include <atomic>

namespace vemira::cli {

// Takes SIGINT from now on; the flag is set once it came.
const std::atomic<bool>& CatchInterrupt();

// How many times SIGINT came since CatchInterrupt (a second one asks for more haste).
int Interrupts();

}  // namespace vemira::cli
