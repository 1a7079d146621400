/*
 * Puts both load transports behind one interface and drives a batch of POSTs through either by
 * filling free slots, collecting ends and waiting only when nothing has ended.
 */
#include "support/load_transports.h"

#include <gtest/gtest.h>

#include "service/client/transport.h"
#include "service/load/exchange_pool.h"
#include "service/load/tls_load_pool.h"

namespace vemira::test {

std::unique_ptr<LoadTransport> MakeTransport(TransportKind kind, int slots) {
    if (kind == TransportKind::Curl) return std::make_unique<ExchangePool>(slots);
    return std::make_unique<TlsLoadPool>(slots);
}

std::string TransportName(TransportKind kind) { return kind == TransportKind::Curl ? "Curl" : "Lean"; }

std::vector<LoadTransport::Ended> RunPosts(LoadTransport& transport, std::string_view body, int count,
                                           std::chrono::milliseconds limit) {
    std::string address, error;
    EXPECT_TRUE(SubmissionAddress(address, error)) << error;
    std::vector<LoadTransport::Ended> ends;
    const auto giveUpAt = std::chrono::steady_clock::now() + limit;
    int started = 0;
    // The limit is checked between rounds, so a batch that runs out of time returns fewer than
    // count ends.
    while (static_cast<int>(ends.size()) < count && std::chrono::steady_clock::now() < giveUpAt) {
        while (started < count && transport.HasFreeSlot()) {
            EXPECT_TRUE(transport.Start(address, body, static_cast<std::uint64_t>(started), error)) << error;
            ++started;
        }
        // An end may have freed a slot, so the loop refills before it considers waiting; otherwise
        // slots would idle through the wait.
        if (transport.Progress([&](LoadTransport::Ended& end) { ends.push_back(end); }) > 0) continue;
        transport.Wait(50, -1);
    }
    return ends;
}

}  // namespace vemira::test
