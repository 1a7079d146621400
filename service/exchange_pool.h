// Many POSTs at once on one libcurl multi handle, driven by one thread, over connections
// kept alive from one POST to the next: the load generator's transport. It waits on the
// sockets itself (epoll, curl_multi_socket_action), so a step moves only the transfers
// whose socket moved. Each slot is a CurlExchange reused for POST after POST, so the load
// meets the service with the same settings, certificate checks, limits and error texts as
// any other exchange. The load makes no journal entries: the pool does not go through the
// exchange log or the journal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vemira {

class CurlExchange;

// The service's submission address under the base address the settings name now; false
// with `error` when that is not an https address.
bool SubmissionAddress(std::string& address, std::string& error);

class ExchangePool {
public:
    // At most `slots` POSTs in flight, each on a connection of its own.
    explicit ExchangePool(int slots);
    ~ExchangePool();
    ExchangePool(const ExchangePool&) = delete;
    ExchangePool& operator=(const ExchangePool&) = delete;

    // libcurl loaded and the multi handle made; else false with `error`.
    bool Ready(std::string& error) const;
    bool HasFreeSlot() const { return !free_.empty(); }
    int InFlight() const { return static_cast<int>(slots_.size() - free_.size()); }

    // Starts a POST of `body` to `address` on a free slot; `body` must live until the POST
    // ends. False with `error` when it cannot start.
    bool Start(const std::string& address, std::string_view body, std::uint64_t tag, std::string& error);

    struct Ended {
        std::uint64_t tag = 0;
        bool answered = false;    // the service answered with 2xx; the body is in `answer`
        long status = 0;          // the HTTP status, 0 when no answer arrived
        std::string answer;
        std::string failureKind;  // a short stable reason when not answered
        std::string error;        // the full error text when not answered
    };
    // Moves the transfers along and hands each that ended to `ended`; its slot is free
    // again when `ended` is called. Returns how many ended.
    int Progress(const std::function<void(Ended&)>& ended);
    // Waits until a transfer can move, `wakeFd` (when not -1) is readable, or `timeoutMs`
    // passes. True when the load's exchanges were cancelled (CancelExchanges).
    bool Wait(int timeoutMs, int wakeFd);
    // Drops the transfers in flight; returns their tags.
    std::vector<std::uint64_t> Abandon();

private:
    struct Slot;
    struct Internals;
    std::unique_ptr<Internals> internals_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
};

}  // namespace vemira
