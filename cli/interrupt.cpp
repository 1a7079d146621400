#include "cli/interrupt.h"

#include <signal.h>

namespace vemira::cli {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted = true; }

}  // namespace

const std::atomic<bool>& CatchInterrupt() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    return interrupted;
}

}  // namespace vemira::cli
