// Cancelling exchanges, as the callers of the service client see it: all of them at once,
// or those of one piece of work.
#pragma once

#include <atomic>

namespace vemira {

// Fails every exchange in flight at once, and every exchange started afterwards, with the
// error text "the exchange was cancelled" ("the exchange was cancelled after the submission
// was sent: the service may have registered it" for a POST whose body went out), until ResumeExchanges(). A program that is closing calls it so that none of
// its threads waits on the service for a time limit. Safe to call from any thread.
void CancelExchanges();
void ResumeExchanges();

// The cancel of one piece of work's exchanges (a list load that nobody will see any more):
// the thread doing the work holds a CancellableExchanges scope for it, and any thread may
// Cancel it. Its exchanges in flight then fail at once, and later ones at their start,
// with "the exchange was cancelled"; other threads' exchanges go on.
class ExchangeCanceller {
public:
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

// For its life, the exchanges of the calling thread can be cancelled by `canceller`, which
// must outlive it.
class CancellableExchanges {
public:
    explicit CancellableExchanges(ExchangeCanceller& canceller);
    ~CancellableExchanges();
    CancellableExchanges(const CancellableExchanges&) = delete;
    CancellableExchanges& operator=(const CancellableExchanges&) = delete;

private:
    ExchangeCanceller* previous_;
};

}  // namespace vemira
