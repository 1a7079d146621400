// The load generator's transports (the libcurl pool and the lean one) against a real HTTPS
// server on loopback: POSTs on connections that the server closes after each answer (each
// one a new socket, often under a number the last one had), the stall limit and a
// certificate refusal told in the words of any other exchange, and a cancel that wakes the
// pool's wait at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/client/transport.h"
#include "service/client/Vemira_Test.h"
#include "service/load/exchange_pool.h"
#include "service/net/curl_exchange.h"
#include "support/load_transports.h"
#include "support/log_folder.h"
#include "support/tls_test_server.h"

namespace vemira {
namespace {

using Clock = std::chrono::steady_clock;
using test::HttpAnswer;
using test::Reply;
using test::TlsTestServer;

const std::string kBody = R"({"patient":"0012345678"})";
const std::string kAnswer = R"({"error_Code":"0"})";

class ExchangePoolTest : public ::testing::TestWithParam<test::TransportKind> {
protected:
    test::ScopedEnv authority{"VEMIRA_CA_FILE", VEMIRA_CERT_DIR "/ca.pem"};
    test::ScopedEnv connectLimit{"VEMIRA_CONNECT_TIMEOUT_MS", "5000"};
    std::optional<test::ScopedEnv> stallLimit{std::in_place, "VEMIRA_STALL_TIMEOUT_MS", "5000"};
    test::ScopedEnv httpsProxy{"https_proxy", std::nullopt};
    test::ScopedEnv httpsProxyUpper{"HTTPS_PROXY", std::nullopt};
    test::ScopedEnv allProxy{"all_proxy", std::nullopt};
    test::ScopedEnv allProxyUpper{"ALL_PROXY", std::nullopt};
    std::optional<test::ScopedEnv> serviceUrl;

    void UseService(const TlsTestServer& server) {
        serviceUrl.reset();
        serviceUrl.emplace("VEMIRA_SERVICE_URL", server.BaseAddress());
    }
    void UseStallLimit(const char* ms) {
        stallLimit.reset();
        stallLimit.emplace("VEMIRA_STALL_TIMEOUT_MS", ms);
    }
    static std::unique_ptr<LoadTransport> MakePool(int slots) { return test::MakeTransport(GetParam(), slots); }
    static std::string Address() {
        std::string address, error;
        EXPECT_TRUE(SubmissionAddress(address, error)) << error;
        return address;
    }

    static std::vector<LoadTransport::Ended> Run(LoadTransport& pool, int count, std::chrono::milliseconds limit) {
        return test::RunPosts(pool, kBody, count, limit);
    }
};

// Each answer says the connection closes, so each POST opens a socket of its own, mostly
// under the number of the one just closed. The server serves one connection at a time.
TEST_P(ExchangePoolTest, PostsOnConnectionsTheServerClosesAreEachAnsweredWithTheirBody) {
    TlsTestServer server(Reply::Answer(200, kAnswer, "Connection: close\r\n"));
    UseService(server);
    const std::unique_ptr<LoadTransport> made = MakePool(1);
    LoadTransport& pool = *made;
    std::string error;
    ASSERT_TRUE(pool.Ready(error)) << error;

    const std::vector<LoadTransport::Ended> ends = Run(pool, 8, std::chrono::seconds(20));
    ASSERT_EQ(ends.size(), 8u);
    std::set<std::uint64_t> tags;
    for (const LoadTransport::Ended& end : ends) {
        EXPECT_TRUE(end.answered) << end.error;
        EXPECT_EQ(end.status, 200);
        EXPECT_EQ(end.answer, kAnswer);
        tags.insert(end.tag);
    }
    EXPECT_EQ(tags.size(), 8u);
    EXPECT_EQ(pool.InFlight(), 0);
    EXPECT_EQ(server.Connections(), 8);
    for (const test::ReceivedRequest& request : server.Requests()) EXPECT_EQ(request.body, kBody);
}

// A service that sends an answer nobody asked for behind each real one, on a kept
// connection: each POST still gets its own answer, the connection with bytes waiting
// closed and the POST sent on a new one. The stray answer comes with the real one (taken
// in by the same read) or a little after it (left in the system's buffer).
TEST_P(ExchangePoolTest, AnAnswerNobodyAskedForIsNeverTakenForTheNextPost) {
    constexpr int kPosts = 4;
    const auto answerOf = [](int n) { return R"({"error_Code":")" + std::to_string(n) + R"("})"; };
    for (const int strayDelayMs : {0, 5}) {
        SCOPED_TRACE("stray after " + std::to_string(strayDelayMs) + " ms");
        std::vector<Reply> replies;
        for (int n = 0; n < kPosts; ++n)
            replies.push_back(Reply::Answer(200, answerOf(n)).KeptOpen().FollowedBy(
                HttpAnswer(500, R"({"error_Msg":"stray"})"), std::chrono::milliseconds(strayDelayMs)));
        TlsTestServer server(replies);
        UseService(server);
        const std::unique_ptr<LoadTransport> made = MakePool(1);
        LoadTransport& pool = *made;
        std::string error;
        ASSERT_TRUE(pool.Ready(error)) << error;

        for (int n = 0; n < kPosts; ++n) {
            const std::vector<LoadTransport::Ended> ends = Run(pool, 1, std::chrono::seconds(20));
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_TRUE(ends[0].answered) << n << ": " << ends[0].error;
            EXPECT_EQ(ends[0].answer, answerOf(n));
            const Clock::time_point waitUntil = Clock::now() + std::chrono::seconds(20);
            while (server.StraysSent() < n + 1 && Clock::now() < waitUntil)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(server.StraysSent(), n + 1);
        }
        server.Stop();
        EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kPosts));
    }
}

// Nothing wakes a transfer that waits on a silent service but the pool's own look at it:
// the stall limit still ends it, with the words every exchange uses.
TEST_P(ExchangePoolTest, AServiceSilentPastTheStallLimitEndsThePostAsAnyExchangeWould) {
    UseStallLimit("300");
    TlsTestServer silent(Reply::Stalled(HttpAnswer(200, kAnswer), 0));
    UseService(silent);
    const std::unique_ptr<LoadTransport> made = MakePool(1);
    LoadTransport& pool = *made;

    const Clock::time_point start = Clock::now();
    const std::vector<LoadTransport::Ended> ends = Run(pool, 1, std::chrono::seconds(10));
    const auto took = Clock::now() - start;
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].answered);
    EXPECT_EQ(ends[0].failureKind, "stall limit");
    EXPECT_EQ(ends[0].error, "the service sent nothing for 300 ms (stall limit)");
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_P(ExchangePoolTest, ACertificateRefusalIsToldAsAnyExchangeTellsIt) {
    TlsTestServer server(Reply::Answer(200, kAnswer), "selfsigned");
    UseService(server);
    std::string expected;
    {
        CurlExchange exchange;
        std::string answer;
        ASSERT_FALSE(exchange.Post(Address(), kBody, answer, expected));
    }
    const std::unique_ptr<LoadTransport> made = MakePool(1);
    LoadTransport& pool = *made;
    const std::vector<LoadTransport::Ended> ends = Run(pool, 1, std::chrono::seconds(10));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].answered);
    EXPECT_EQ(ends[0].status, 0);
    EXPECT_EQ(ends[0].error, expected);
    EXPECT_TRUE(server.Requests().empty());
}

// A cancel from another thread ends the wait at once, long before the stall limit; the
// POST in flight is then abandoned. A canceller held in scope reaches its own pool.
TEST_P(ExchangePoolTest, ACancelWakesTheWaitAtOnce) {
    UseStallLimit("600000");
    for (const bool ownCanceller : {false, true}) {
        SCOPED_TRACE(ownCanceller ? "the thread's canceller" : "CancelExchanges");
        TlsTestServer silent(Reply::Stalled(HttpAnswer(200, kAnswer), 0));
        UseService(silent);
        ExchangeCanceller canceller;
        std::optional<CancellableExchanges> scope;
        if (ownCanceller) scope.emplace(canceller);
        const std::unique_ptr<LoadTransport> made = MakePool(1);
    LoadTransport& pool = *made;
        std::string error;
        ASSERT_TRUE(pool.Start(Address(), kBody, 7, error)) << error;

        Clock::time_point issuedAt;
        std::thread cancelling([&] {
            while (silent.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            issuedAt = Clock::now();
            if (ownCanceller)
                canceller.Cancel();
            else
                CancelExchanges();
        });
        bool cancelled = false;
        const Clock::time_point giveUpAt = Clock::now() + std::chrono::seconds(120);
        while (!cancelled && Clock::now() < giveUpAt) {
            pool.Progress([](LoadTransport::Ended&) { ADD_FAILURE() << "a POST ended"; });
            cancelled = pool.Wait(60000, -1);
        }
        const Clock::time_point cancelledAt = Clock::now();
        cancelling.join();
        ResumeExchanges();
        ASSERT_TRUE(cancelled);
        EXPECT_LT(cancelledAt - issuedAt, std::chrono::seconds(20));  // far inside the 60 s wait it cut short
        EXPECT_EQ(pool.Abandon(), std::vector<std::uint64_t>{7});
        EXPECT_EQ(pool.InFlight(), 0);
    }
}

// With nothing in flight the wait is the caller's whole time-out: only the cancel ends it.
TEST_P(ExchangePoolTest, ACancelWakesAnIdleWait) {
    const std::unique_ptr<LoadTransport> made = MakePool(1);
    LoadTransport& pool = *made;
    std::string error;
    ASSERT_TRUE(pool.Ready(error)) << error;
    std::thread cancelling([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CancelExchanges();
    });
    const Clock::time_point start = Clock::now();
    const bool cancelled = pool.Wait(60000, -1);
    const auto took = Clock::now() - start;
    cancelling.join();
    ResumeExchanges();
    EXPECT_TRUE(cancelled);
    EXPECT_LT(took, std::chrono::seconds(20));  // far inside the 60 s wait it cut short
}

INSTANTIATE_TEST_SUITE_P(BothTransports, ExchangePoolTest, ::testing::ValuesIn(test::kBothTransports),
                         [](const auto& info) { return test::TransportName(info.param); });

}  // namespace
}  // namespace vemira
