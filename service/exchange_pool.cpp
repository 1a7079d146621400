/*
 * Runs a fixed set of reusable POST slots on one libcurl multi handle. Start takes a slot from the
 * free list and adds its transfer, Wait sleeps until something can move, and Progress drives the
 * transfers, reports those that ended and gives their slots back. The slots and the free list
 * carry no lock, so these calls belong on one thread; a cancel from elsewhere reaches only the
 * registered multi handle.
 */
#include "service/exchange_pool.h"

#include <poll.h>

#include "service/curl_exchange.h"
#include "service/exchange_cancel.h"

namespace vemira {

struct ExchangePool::Slot {
    CurlExchange exchange;
    CURL* handle = nullptr;  // while a POST runs
    std::uint64_t tag = 0;
    Ended ended;             // its answer buffer is reused from one POST to the next
};

struct ExchangePool::Internals {
    std::string loadError;
    const curl_library::Api* curl = nullptr;
    CURLM* multi = nullptr;
    std::unique_ptr<exchange_cancel::Registration> registration;
};

// Without libcurl or a multi handle no slots are made, so both lists stay empty and Ready tells
// why.
ExchangePool::ExchangePool(int slots) : internals_(std::make_unique<Internals>()) {
    internals_->curl = curl_library::Load(internals_->loadError);
    if (!internals_->curl) return;
    internals_->multi = internals_->curl->multi_init();
    if (!internals_->multi) return;
    internals_->registration = std::make_unique<exchange_cancel::Registration>(internals_->multi);
    for (int i = 0; i < slots; ++i) {
        slots_.push_back(std::make_unique<Slot>());
        free_.push_back(slots_.back().get());
    }
}

ExchangePool::~ExchangePool() {
    // Transfers leave the multi handle first, then the slots go, and the multi handle is cleaned
    // up last, the order libcurl asks for.
    Abandon();
    slots_.clear();
    if (!internals_->multi) return;
    internals_->registration.reset();  // before the handle goes: a cancel never wakes a freed one
    internals_->curl->multi_cleanup(internals_->multi);
}

bool ExchangePool::Ready(std::string& error) const {
    if (!internals_->curl) {
        error = internals_->loadError;
        return false;
    }
    if (!internals_->multi) {
        error = "cannot set up the HTTP client";
        return false;
    }
    return true;
}

bool ExchangePool::Start(const std::string& address, std::string_view body, std::uint64_t tag, std::string& error) {
    if (!Ready(error)) return false;
    if (free_.empty()) {
        error = "no connection is free";
        return false;
    }
    Slot* slot = free_.back();
    CURL* handle = slot->exchange.BeginPost(address, body, slot->ended.answer, error);
    if (!handle) return false;
    internals_->curl->easy_setopt(handle, CURLOPT_PRIVATE, slot);
    if (internals_->curl->multi_add_handle(internals_->multi, handle) != CURLM_OK) {
        error = "cannot start the exchange";
        return false;
    }
    slot->handle = handle;
    slot->tag = tag;
    // The slot leaves the free list only once its transfer is added, so a failed start keeps it
    // free.
    free_.pop_back();
    return true;
}

int ExchangePool::Progress(const std::function<void(Ended&)>& ended) {
    if (!internals_->multi || free_.size() == slots_.size()) return 0;
    const curl_library::Api& curl = *internals_->curl;
    int running = 0;
    curl.multi_perform(internals_->multi, &running);
    int count = 0;
    int queued = 0;
    while (const CURLMsg* message = curl.multi_info_read(internals_->multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        // Both values are copied out now because the message does not outlive multi_remove_handle.
        CURL* handle = message->easy_handle;
        const CURLcode code = message->data.result;
        char* owner = nullptr;
        curl.easy_getinfo(handle, CURLINFO_PRIVATE, &owner);
        Slot& slot = *reinterpret_cast<Slot*>(owner);
        curl.multi_remove_handle(internals_->multi, handle);
        Ended& end = slot.ended;
        end.tag = slot.tag;
        end.status = slot.exchange.Status();
        end.error.clear();
        end.answered = slot.exchange.EndTransfer(code, end.error);
        end.failureKind = end.answered ? std::string() : slot.exchange.FailureKind(code);
        slot.handle = nullptr;
        // Freed before the callback so that it can call Start, which then takes this very slot and
        // hands its answer buffer to the new POST; the callback must be done with the Ended by
        // then.
        free_.push_back(&slot);
        ++count;
        ended(end);
    }
    return count;
}

bool ExchangePool::Wait(int timeoutMs, int wakeFd) {
    if (!internals_->multi) return false;
    if (internals_->registration->Cancelled()) return true;
    // A cancel that lands after the check above still ends this poll at once, since libcurl keeps
    // a wakeup for the next poll.
    curl_waitfd extra = {wakeFd, CURL_WAIT_POLLIN, 0};
    internals_->curl->multi_poll(internals_->multi, wakeFd >= 0 ? &extra : nullptr, wakeFd >= 0 ? 1 : 0, timeoutMs,
                                 nullptr);
    return internals_->registration->Cancelled();
}

// No Ended is reported for these POSTs; the returned tags are the only notice of them.
std::vector<std::uint64_t> ExchangePool::Abandon() {
    std::vector<std::uint64_t> tags;
    for (auto& slot : slots_) {
        if (!slot->handle) continue;
        internals_->curl->multi_remove_handle(internals_->multi, slot->handle);
        std::string ignored;
        slot->exchange.EndTransfer(CURLE_ABORTED_BY_CALLBACK, ignored);
        slot->handle = nullptr;
        tags.push_back(slot->tag);
        free_.push_back(slot.get());
    }
    return tags;
}

}  // namespace vemira
