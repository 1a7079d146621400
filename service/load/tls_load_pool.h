// The load generator's lean transport: HTTP/1.1 POSTs over TLS on OpenSSL and an epoll
// set of its own, one thread, each slot a connection kept alive from one POST to the next.
// Per POST it writes one prepared request (head and body, one TLS record) and reads the
// answer with large reads into buffers kept from one POST to the next; no per-transfer
// set-up as libcurl does. The TLS checks, limits, cancel and failure words are the libcurl
// exchanges': the same settings read by the same functions, the peer's chain and name
// verified. MakeLoadTransport (load_transport.h) chooses it only where it serves.
#pragma once

#include <memory>

#include "service/load/load_transport.h"

namespace vemira {

class TlsLoadConnection;

class TlsLoadPool : public LoadTransport {
public:
    // At most `slots` POSTs in flight, each on a connection of its own.
    explicit TlsLoadPool(int slots);
    ~TlsLoadPool() override;
    TlsLoadPool(const TlsLoadPool&) = delete;
    TlsLoadPool& operator=(const TlsLoadPool&) = delete;

    // TLS set up from the settings; else false with `error`.
    bool Ready(std::string& error) const override;
    bool HasFreeSlot() const override { return !free_.empty(); }
    int InFlight() const override { return static_cast<int>(slots_.size() - free_.size()); }
    // Only https addresses the lean transport takes (https_target.h), of one host and port
    // while POSTs are in flight.
    bool Start(const std::string& address, std::string_view body, std::uint64_t tag, std::string& error) override;
    int Progress(const std::function<void(Ended&)>& ended) override;
    bool Wait(int timeoutMs, int wakeFd) override;
    std::vector<std::uint64_t> Abandon() override;

private:
    struct Internals;
    std::unique_ptr<Internals> internals_;
    std::vector<std::unique_ptr<TlsLoadConnection>> slots_;  // by their key in the epoll set
    std::vector<TlsLoadConnection*> free_;
};

}  // namespace vemira
