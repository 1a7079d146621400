#include "service/exchange_cancel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "service/Vemira_Test.h"
#include "service/curl_library.h"

namespace vemira::exchange_cancel {
namespace {

std::atomic<bool> cancelled{false};
std::mutex registryMutex;
std::vector<CURLM*>& Registry() {
    static std::vector<CURLM*> registry;
    return registry;
}

}  // namespace

Registration::Registration(CURLM* multi) : multi_(multi) {
    std::lock_guard lock(registryMutex);
    Registry().push_back(multi_);
}

Registration::~Registration() {
    // Removed before the caller frees the handle, so a cancel never wakes a freed handle.
    std::lock_guard lock(registryMutex);
    auto& registry = Registry();
    registry.erase(std::find(registry.begin(), registry.end(), multi_));
}

bool Cancelled() { return cancelled.load(); }

void CancelAll() {
    std::lock_guard lock(registryMutex);
    cancelled.store(true);
    // A handle is registered only by an exchange, which loaded libcurl first.
    if (const curl_library::Api* curl = curl_library::Loaded())
        for (CURLM* multi : Registry()) curl->multi_wakeup(multi);
}

void Resume() { cancelled.store(false); }

}  // namespace vemira::exchange_cancel

namespace vemira {

void CancelExchanges() { exchange_cancel::CancelAll(); }
void ResumeExchanges() { exchange_cancel::Resume(); }

}  // namespace vemira
