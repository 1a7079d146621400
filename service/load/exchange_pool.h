// Many POSTs at once on one libcurl multi handle, driven by one thread, over connections
// kept alive from one POST to the next: the load generator's transport where the lean one
// (tls_load_pool.h) does not serve. It waits on the sockets itself (epoll,
// curl_multi_socket_action), so a step moves only the transfers whose socket moved. Each slot is a CurlExchange reused for POST after POST, so the load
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

#include "service/load/load_transport.h"

namespace vemira {

class CurlExchange;

class ExchangePool : public LoadTransport {
public:
    // At most `slots` POSTs in flight, each on a connection of its own.
    explicit ExchangePool(int slots);
    ~ExchangePool() override;
    ExchangePool(const ExchangePool&) = delete;
    ExchangePool& operator=(const ExchangePool&) = delete;

    // libcurl loaded and the multi handle made; else false with `error`.
    bool Ready(std::string& error) const override;
    bool HasFreeSlot() const override { return !free_.empty(); }
    int InFlight() const override { return static_cast<int>(slots_.size() - free_.size()); }
    bool Start(const std::string& address, std::string_view body, std::uint64_t tag, std::string& error) override;
    int Progress(const std::function<void(Ended&)>& ended) override;
    bool Wait(int timeoutMs, int wakeFd) override;
    std::vector<std::uint64_t> Abandon() override;

private:
    struct Slot;
    struct Internals;
    std::unique_ptr<Internals> internals_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
};

}  // namespace vemira
