// The load's lean transport against a real HTTPS server on loopback, with real certificate
// checks: every framing of an answer read whole, connections kept alive and replaced, and
// each failure told with the same kind as the libcurl pool tells it, the same POST sent
// byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/client/Vemira_Test.h"
#include "service/load/exchange_pool.h"
#include "service/load/tls_load_pool.h"
#include "support/load_transports.h"
#include "support/log_folder.h"
#include "sandbox/sandbox_server.h"
#include "support/sandbox_fixture.h"
#include "support/tls_test_server.h"

namespace vemira {
namespace {

using test::HttpAnswer;
using test::Reply;
using test::TlsTestServer;
using test::TransportKind;

const std::string kBody = R"({"patient":"0012345678","comments":"under load"})";
const std::string kAnswer = R"({"error_Code":"0","error_Msg":"ok"})";
constexpr auto kPatience = std::chrono::seconds(20);

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Reply InRecordsOf(Reply reply, std::size_t bytes) {
    reply.recordBytes = bytes;
    return reply;
}

class TlsLoadPoolTest : public ::testing::Test {
protected:
    test::ScopedEnv authority{"VEMIRA_CA_FILE", VEMIRA_CERT_DIR "/ca.pem"};
    test::ScopedEnv connectLimit{"VEMIRA_CONNECT_TIMEOUT_MS", "5000"};
    test::ScopedEnv stallLimit{"VEMIRA_STALL_TIMEOUT_MS", "5000"};
    test::ScopedEnv httpsProxy{"https_proxy", std::nullopt};
    test::ScopedEnv httpsProxyUpper{"HTTPS_PROXY", std::nullopt};
    test::ScopedEnv allProxy{"all_proxy", std::nullopt};
    test::ScopedEnv allProxyUpper{"ALL_PROXY", std::nullopt};
    std::optional<test::ScopedEnv> serviceUrl;

    void UseService(const std::string& base) {
        serviceUrl.reset();
        serviceUrl.emplace("VEMIRA_SERVICE_URL", base);
    }

    // `count` POSTs through the transport `kind` with `slots` connections.
    static std::vector<LoadTransport::Ended> Post(TransportKind kind, int count, int slots = 1) {
        const std::unique_ptr<LoadTransport> transport = test::MakeTransport(kind, slots);
        std::string error;
        EXPECT_TRUE(transport->Ready(error)) << error;
        return test::RunPosts(*transport, kBody, count, kPatience);
    }
};

TEST_F(TlsLoadPoolTest, AnswersOfEveryFramingAreReadWhole) {
    const std::string bigJson = test::JsonArrayOfSize(300'000);
    struct Case {
        const char* name;
        Reply reply;
        std::string expected;
    };
    const Case cases[] = {
        {"Content-Length, one record", Reply::Answer(200, kAnswer), kAnswer},
        {"Content-Length, a record every 7 bytes", InRecordsOf(Reply::Answer(200, kAnswer), 7), kAnswer},
        {"Content-Length, large, in 1000-byte records", InRecordsOf(Reply::Answer(200, bigJson), 1000), bigJson},
        {"chunked, large", Reply::ChunkedJson(300'000), bigJson},
        {"chunked with extensions and a trailer, a record every 5 bytes",
         InRecordsOf(Reply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "c;name=value\r\n{\"error_Code\r\n17\r\n\":\"0\",\"error_Msg\":\"ok\"}\r\n"
                                "0\r\nX-Checked: yes\r\n\r\n"),
                     5),
         kAnswer},
        {"no length: the body runs to the close",
         Reply::Raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + kAnswer), kAnswer},
        {"an interim 100 Continue first", Reply::Raw("HTTP/1.1 100 Continue\r\n\r\n" + HttpAnswer(200, kAnswer)),
         kAnswer},
        {"header names in any case, HTTP/1.0",
         Reply::Raw("HTTP/1.0 200 OK\r\ncontent-LENGTH: " + std::to_string(kAnswer.size()) + "\r\n\r\n" + kAnswer),
         kAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(c.reply);
        UseService(server.BaseAddress());
        const auto ends = Post(TransportKind::Lean, 1);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_TRUE(ends[0].answered) << ends[0].error;
        EXPECT_EQ(ends[0].status, 200);
        EXPECT_EQ(ends[0].answer.size(), c.expected.size());
        EXPECT_TRUE(ends[0].answer == c.expected);
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].body, kBody);
    }
}

// The service keeps the connection: every POST after the first goes on it.
TEST_F(TlsLoadPoolTest, AKeptAliveConnectionCarriesPostAfterPost) {
    TlsTestServer server(Reply::Answer(200, kAnswer).KeptOpen());
    UseService(server.BaseAddress());
    const auto ends = Post(TransportKind::Lean, 5);
    ASSERT_EQ(ends.size(), 5u);
    for (const auto& end : ends) EXPECT_EQ(end.answer, kAnswer) << end.error;
    server.Stop();
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(server.Requests().size(), 5u);
}

// The second POST finds its kept-alive connection closed by the service with no answer: it
// is sent once more on a new connection, by either transport, and answered there.
TEST_F(TlsLoadPoolTest, APostOnAConnectionTheServiceClosedIsSentAgainOnANewOne) {
    for (const TransportKind kind : test::kBothTransports) {
        SCOPED_TRACE(test::TransportName(kind));
        TlsTestServer server({Reply::Answer(200, kAnswer).KeptOpen(), Reply::Raw(""), Reply::Answer(200, kAnswer)});
        UseService(server.BaseAddress());
        const auto ends = Post(kind, 2);
        ASSERT_EQ(ends.size(), 2u);
        for (const auto& end : ends) EXPECT_TRUE(end.answered) << end.error;
        server.Stop();
        EXPECT_EQ(server.Connections(), 2);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[2].raw, requests[1].raw);
    }
}

// A service that closes each connection after its answer without saying so: the closed
// connection is never used for the next POST, or the POST is sent again.
TEST_F(TlsLoadPoolTest, ConnectionsClosedAfterEachAnswerWithoutNoticeLoseNoPost) {
    TlsTestServer server(Reply::Answer(200, kAnswer));
    UseService(server.BaseAddress());
    const auto ends = Post(TransportKind::Lean, 6);
    ASSERT_EQ(ends.size(), 6u);
    for (const auto& end : ends) EXPECT_TRUE(end.answered) << end.error;
    server.Stop();
    EXPECT_EQ(server.Connections(), 6);
}

// Both transports on the same server: the service gets the same bytes from each.
TEST_F(TlsLoadPoolTest, TheServiceReceivesTheSameRequestFromBothTransports) {
    TlsTestServer server(Reply::Answer(200, kAnswer));
    UseService(server.BaseAddress() + "/");  // the base address's trailing "/" is dropped
    // The lean one first: libcurl keeps its connection in the program's shared pool, and
    // the server serves one connection at a time.
    for (const TransportKind kind : {TransportKind::Lean, TransportKind::Curl}) {
        SCOPED_TRACE(test::TransportName(kind));
        const auto ends = Post(kind, 1);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_TRUE(ends[0].answered) << ends[0].error;
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw, requests[0].raw);
    const std::vector<std::string>& headers = requests[1].headerLines;
    const auto has = [&](const std::string& line) {
        return std::find(headers.begin(), headers.end(), line) != headers.end();
    };
    EXPECT_TRUE(has("Host: localhost:" + std::to_string(server.Port()))) << requests[1].raw;
    EXPECT_TRUE(has("Content-Type: application/json")) << requests[1].raw;
    EXPECT_TRUE(has("Content-Length: " + std::to_string(kBody.size()))) << requests[1].raw;
    EXPECT_EQ(requests[1].body, kBody);
}

// The sandbox service records what it received: the same from both transports.
TEST_F(TlsLoadPoolTest, TheSandboxReceivesTheSamePostFromBothTransports) {
    sandbox::SandboxServer& sandbox = test::RunningSandbox();
    UseService("https://localhost:" + std::to_string(sandbox.Port()));
    std::vector<sandbox::RecordedRequest> received;
    for (const TransportKind kind : test::kBothTransports) {
        SCOPED_TRACE(test::TransportName(kind));
        sandbox.ClearRequests();
        const auto ends = Post(kind, 1);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_TRUE(ends[0].answered) << ends[0].error;
        ASSERT_EQ(sandbox.Requests().size(), 1u);
        received.push_back(sandbox.Requests()[0]);
    }
    EXPECT_EQ(received[1].method, received[0].method);
    EXPECT_EQ(received[1].target, received[0].target);
    EXPECT_EQ(received[1].body, received[0].body);
    EXPECT_EQ(received[1].headers, received[0].headers);
    EXPECT_EQ(received[1].body, kBody);
}

// An address by IP: the certificate must name that address (the test certificate does).
TEST_F(TlsLoadPoolTest, AnAddressByIpIsCheckedAgainstTheCertificatesAddresses) {
    TlsTestServer server(Reply::Answer(200, kAnswer));
    UseService("https://127.0.0.1:" + std::to_string(server.Port()));
    const auto ends = Post(TransportKind::Lean, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].answered) << ends[0].error;
}

// Each failure, through each transport: the lean one counts it under the libcurl pool's
// kind and says why in words that name the same thing; a refused certificate's kind names
// what was wrong with it.
TEST_F(TlsLoadPoolTest, FailuresAreToldAsTheLibcurlPoolTellsThem) {
    struct Case {
        const char* name;
        const char* certificate;    // null: nothing listens
        std::vector<Reply> replies;
        std::vector<std::string> errorParts;  // in both transports' error texts
        long status;
        const char* sizeLimit;  // VEMIRA_MAX_ANSWER_BYTES when not null
    };
    const std::string cutLength = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"error_Msg\":";
    const std::string cutChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n";
    const Case cases[] = {
        {"certificate for another host", "wronghost", {Reply::Answer(200, kAnswer)}, {"subject name", "localhost"}, 0,
         nullptr},
        {"certificate from an untrusted authority", "unknown", {Reply::Answer(200, kAnswer)},
         {"unable to get local issuer", "VEMIRA_CA_FILE"}, 0, nullptr},
        {"self-signed certificate", "selfsigned", {Reply::Answer(200, kAnswer)}, {"self-signed", "VEMIRA_CA_FILE"}, 0,
         nullptr},
        {"expired certificate", "expired", {Reply::Answer(200, kAnswer)}, {"expired"}, 0, nullptr},
        {"connection refused", nullptr, {}, {"Failed to connect to localhost port"}, 0, nullptr},
        {"closed with no answer", "server", {Reply::Raw("")}, {"Empty reply from server"}, 0, nullptr},
        {"body shorter than its Content-Length", "server", {Reply::Raw(cutLength)},
         {"transfer closed with 87 bytes remaining"}, 200, nullptr},
        {"chunked body cut off", "server", {Reply::Raw(cutChunked)}, {"transfer closed with outstanding read data"}, 200, nullptr},
        {"status 500", "server", {Reply::Answer(500, kAnswer)}, {"HTTP status 500"}, 500, nullptr},
        {"over the size limit, with Content-Length", "server", {Reply::Answer(200, test::JsonArrayOfSize(1001))},
         {"answer size limit of 1000 bytes"}, 200, "1000"},
        {"over the size limit, chunked", "server", {Reply::ChunkedJson(1001)}, {"answer size limit of 1000 bytes"}, 200, "1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::ScopedEnv> sizeLimit;
        if (c.sizeLimit) sizeLimit.emplace("VEMIRA_MAX_ANSWER_BYTES", c.sizeLimit);
        std::optional<TlsTestServer> server;
        if (c.certificate) {
            server.emplace(c.replies, c.certificate);
            UseService(server->BaseAddress());
        } else {
            UseService("https://localhost:" + std::to_string(test::ClosedPort()));
        }
        // The lean one first: libcurl keeps its connection in the program's shared pool,
        // and the server serves one connection at a time.
        std::vector<LoadTransport::Ended> ends;
        for (const TransportKind kind : {TransportKind::Lean, TransportKind::Curl}) {
            auto one = Post(kind, 1);
            ASSERT_EQ(one.size(), 1u) << test::TransportName(kind);
            ends.push_back(one[0]);
        }
        const LoadTransport::Ended& lean = ends[0];
        const LoadTransport::Ended& curl = ends[1];
        EXPECT_FALSE(lean.answered);
        EXPECT_FALSE(curl.answered);
        EXPECT_EQ(lean.failureKind, curl.failureKind) << "lean: " << lean.error << "\nlibcurl: " << curl.error;
        EXPECT_EQ(lean.status, c.status);
        EXPECT_EQ(curl.status, c.status);
        EXPECT_EQ(lean.answer, "");
        for (const std::string& part : c.errorParts) {
            EXPECT_TRUE(Contains(lean.error, part)) << lean.error;
            EXPECT_TRUE(Contains(curl.error, part)) << curl.error;
        }
        if (server && std::string(c.certificate) != "server") {
            EXPECT_TRUE(server->Requests().empty()) << "a request crossed an untrusted connection";
            // Counted by what was wrong with the certificate, not as one "not OK" for all.
            for (const std::string& part : c.errorParts)
                EXPECT_TRUE(Contains(lean.failureKind, part)) << lean.failureKind;
        }
    }
}

// A service that requires a client certificate: the one the settings name is offered, and
// a refusal says, in both transports, whether one was asked for and which was offered.
TEST_F(TlsLoadPoolTest, AClientCertificateIsOfferedAndARefusalSaysWhich) {
    const std::string certs = VEMIRA_CERT_DIR;
    sandbox::SandboxOptions options;
    options.certFile = certs + "/server.pem";
    options.keyFile = certs + "/server.key";
    options.dataDir = VEMIRA_SANDBOX_DATA_DIR;
    options.clientAuthorityFile = certs + "/ca.pem";
    sandbox::SandboxServer sandbox(options);
    std::string error;
    ASSERT_TRUE(sandbox.Start(0, error)) << error;
    UseService("https://localhost:" + std::to_string(sandbox.Port()));
    struct Case {
        const char* name;
        std::string certificate, key;  // empty: none offered
        std::string said;              // empty: answered
    };
    const Case cases[] = {
        {"from the trusted authority", certs + "/client.pem", certs + "/client.key", ""},
        {"none", "", "", "the service asked for a client certificate and none was offered"},
        {"from another authority", certs + "/client_other.pem", certs + "/client_other.key",
         "the service refused the client certificate offered, " + certs + "/client_other.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv certificate("VEMIRA_CLIENT_CERT", c.certificate);
        test::ScopedEnv key("VEMIRA_CLIENT_KEY", c.key);
        std::vector<LoadTransport::Ended> ends;
        for (const TransportKind kind : {TransportKind::Lean, TransportKind::Curl}) {
            auto one = Post(kind, 1);
            ASSERT_EQ(one.size(), 1u) << test::TransportName(kind);
            ends.push_back(one[0]);
        }
        for (const auto& end : ends) {
            EXPECT_EQ(end.answered, c.said.empty()) << end.error;
            if (!c.said.empty()) {
                EXPECT_TRUE(Contains(end.error, c.said)) << end.error;
            }
        }
        // No kinds compared: under TLS 1.3 the refusal comes after the handshake, and
        // whether the write or the read fails first is a matter of timing for libcurl.
    }
}

// A service that names no length and holds the connection: the stall limit ends the POST.
TEST_F(TlsLoadPoolTest, AnAnswerThatStopsMidwayEndsAtTheStallLimit) {
    test::ScopedEnv shortStall{"VEMIRA_STALL_TIMEOUT_MS", "300"};
    const std::string answer = HttpAnswer(200, kAnswer);
    TlsTestServer server(Reply::Stalled(answer, answer.size() - 5));
    UseService(server.BaseAddress());
    const auto ends = Post(TransportKind::Lean, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].answered);
    EXPECT_EQ(ends[0].failureKind, "stall limit");
    EXPECT_EQ(ends[0].error, "the service sent nothing for 300 ms (stall limit)");
}

// The handshake never answered: the connect time limit, as for libcurl.
TEST_F(TlsLoadPoolTest, AHandshakeThatNeverAnswersEndsAtTheConnectTimeLimit) {
    test::ScopedEnv shortConnect{"VEMIRA_CONNECT_TIMEOUT_MS", "300"};
    test::SilentListener listener;
    UseService("https://127.0.0.1:" + std::to_string(listener.Port()));
    const auto ends = Post(TransportKind::Lean, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].failureKind, "connect time limit");
    EXPECT_TRUE(Contains(ends[0].error, "connect time limit of 300 ms exceeded")) << ends[0].error;
}

// What the lean transport does not do goes through libcurl: a proxy, an address libcurl
// would rewrite, a trusted-authority file that cannot be read (libcurl says why).
TEST_F(TlsLoadPoolTest, WhatTheLeanTransportDoesNotServeGoesThroughLibcurl) {
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
        std::string address;
        bool lean;
    };
    const Case cases[] = {
        {"plain", nullptr, nullptr, "https://localhost:8443/api/x", true},
        {"by IPv6 address", nullptr, nullptr, "https://[::1]:8443/api/x", true},
        {"a proxy", "https_proxy", "http://127.0.0.1:3128", "https://localhost:8443/api/x", false},
        {"an upper-case proxy", "ALL_PROXY", "http://127.0.0.1:3128", "https://localhost:8443/api/x", false},
        {"a TLS key log", "SSLKEYLOGFILE", "/tmp/keys.log", "https://localhost:8443/api/x", false},
        {"a user name", nullptr, nullptr, "https://user:secret@localhost:8443/api/x", false},
        {"dot segments", nullptr, nullptr, "https://localhost:8443/api/../x", false},
        {"a fragment", nullptr, nullptr, "https://localhost:8443/api/x#part", false},
        {"an unreadable authority file", "VEMIRA_CA_FILE", "/nonexistent/ca.pem", "https://localhost:8443/api/x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::ScopedEnv> variable;
        if (c.variable) variable.emplace(c.variable, c.value);
        const std::unique_ptr<LoadTransport> transport = MakeLoadTransport(c.address, 1);
        EXPECT_EQ(dynamic_cast<TlsLoadPool*>(transport.get()) != nullptr, c.lean);
        EXPECT_EQ(dynamic_cast<ExchangePool*>(transport.get()) != nullptr, !c.lean);
    }
}

}  // namespace
}  // namespace vemira
