#include "service/net/exchange_cancel.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "service/net/curl_library.h"
#include "service/net/exchange_canceller.h"

namespace vemira::exchange_cancel {
namespace {

std::atomic<bool> cancelled{false};
thread_local ExchangeCanceller* currentCanceller = nullptr;

struct Registered {
    const Registration* registration;
    CURLM* multi;
    int eventFd;  // -1: woken through libcurl
    const ExchangeCanceller* owner;
};
std::mutex registryMutex;
std::vector<Registered>& Registry() {
    static std::vector<Registered> registry;
    return registry;
}

// Wakes the registered waits that `owner` cancels (all of them for null). A multi handle
// is registered only by an exchange, which loaded libcurl first.
void Wake(const ExchangeCanceller* owner) {
    for (const Registered& entry : Registry()) {
        if (owner && entry.owner != owner) continue;
        if (entry.eventFd < 0) {
            if (const curl_library::Api* curl = curl_library::Loaded()) curl->multi_wakeup(entry.multi);
            continue;
        }
        const std::uint64_t one = 1;
        // Fails only when the counter is full, and then the wait is woken already.
        [[maybe_unused]] const ssize_t written = write(entry.eventFd, &one, sizeof one);
    }
}

}  // namespace

Registration::Registration(CURLM* multi) : Registration(multi, -1) {}

Registration::Registration(CURLM* multi, int eventFd) : multi_(multi), owner_(currentCanceller) {
    std::lock_guard lock(registryMutex);
    Registry().push_back({this, multi_, eventFd, owner_});
}

Registration::~Registration() {
    // Removed before the caller frees the handle, so a cancel never wakes a freed handle.
    std::lock_guard lock(registryMutex);
    auto& registry = Registry();
    registry.erase(std::find_if(registry.begin(), registry.end(),
                                [this](const Registered& entry) { return entry.registration == this; }));
}

bool Registration::Cancelled() const { return cancelled.load() || (owner_ && owner_->Cancelled()); }

ExchangeCanceller* CurrentCanceller() { return currentCanceller; }

void CancelAll() {
    std::lock_guard lock(registryMutex);
    cancelled.store(true);
    Wake(nullptr);
}

void Resume() { cancelled.store(false); }

}  // namespace vemira::exchange_cancel

namespace vemira {

void CancelExchanges() { exchange_cancel::CancelAll(); }
void ResumeExchanges() { exchange_cancel::Resume(); }

void ExchangeCanceller::Cancel() {
    std::lock_guard lock(exchange_cancel::registryMutex);
    cancelled_.store(true);
    exchange_cancel::Wake(this);
}

CancellableExchanges::CancellableExchanges(ExchangeCanceller& canceller)
    : previous_(exchange_cancel::currentCanceller) {
    exchange_cancel::currentCanceller = &canceller;
}

CancellableExchanges::~CancellableExchanges() { exchange_cancel::currentCanceller = previous_; }

}  // namespace vemira
