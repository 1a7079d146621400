/*
 * Turns SIGINT into a counter and a flag, both atomics that ordinary code polls; neither changes
 * until CatchInterrupt has installed the handler.
 */
#include "cli/interrupt.h"

#include <signal.h>

namespace vemira::cli {
namespace {

std::atomic<bool> interrupted{false};
std::atomic<int> interrupts{0};  // lock-free, so a signal handler may touch it
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    // Counted first, so code that sees the flag finds at least 1 in Interrupts().
    interrupts.fetch_add(1);
    interrupted = true;
}

}  // namespace

const std::atomic<bool>& CatchInterrupt() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    return interrupted;
}

int Interrupts() { return interrupts.load(); }

}  // namespace vemira::cli
