// What the load generator sends its POSTs through: many at once, driven by one thread, on
// connections kept alive from one POST to the next. Two transports serve it: a lean one of
// our own on OpenSSL (tls_load_pool.h), and the libcurl pool (exchange_pool.h) for what
// the lean one does not do. MakeLoadTransport chooses, in this one place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vemira {

class LoadTransport {
public:
    virtual ~LoadTransport() = default;

    // Set up and able to send; else false with `error`.
    virtual bool Ready(std::string& error) const = 0;
    virtual bool HasFreeSlot() const = 0;
    virtual int InFlight() const = 0;

    // Starts a POST of `body` to `address` on a free slot; `body` must live until the POST
    // ends. False with `error` when it cannot start.
    virtual bool Start(const std::string& address, std::string_view body, std::uint64_t tag, std::string& error) = 0;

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
    virtual int Progress(const std::function<void(Ended&)>& ended) = 0;
    // Waits until a transfer can move, `wakeFd` (when not -1) is readable, or `timeoutMs`
    // passes. True when the load's exchanges were cancelled (CancelExchanges).
    virtual bool Wait(int timeoutMs, int wakeFd) = 0;
    // Drops the transfers in flight; returns their tags.
    virtual std::vector<std::uint64_t> Abandon() = 0;
};

// The lean transport when it serves `address` as the settings ask (no proxy, no TLS key
// log, a plain https address, its TLS set up from the trusted authorities and client
// certificate named); else the libcurl pool, which tells any fault in the settings in its
// own words.
std::unique_ptr<LoadTransport> MakeLoadTransport(const std::string& address, int slots);

}  // namespace vemira
