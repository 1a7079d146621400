// PostToService and GetFromService against a real HTTPS server on loopback: what goes on
// the wire, how each failure is told, and what the four exchange log files hold after.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/base/platform.h"
#include "service/client/Vemira_Test.h"
#include "support/log_folder.h"
#include "support/tls_test_server.h"

namespace vemira {
namespace {

using test::HttpAnswer;
using test::JsonArrayOfSize;
using test::Reply;
using test::TlsTestServer;

constexpr std::string_view kQuery = "/?serviceType=13";
const Text kRequestBody =
    R"({"patient":"0012345678","comments":"سلام","noteDetailEprscs":[{"srvQty":2}]})";
const Text kAnswerBody = R"({"error_Msg":"","error_Code":"0","head_EPRSC_ID":"۴۲"})";
const char* const kLogNames[] = {"PostInput.txt", "PostOutput.txt", "GetInput.txt",
                                 "GetOutput.txt"};

// What a log file held before the exchange; longer than anything a test writes, so a
// write that does not replace the whole file shows.
const std::string kOldLog = [] {
    std::string text;
    for (int line = 0; line < 200; ++line) text += "an earlier exchange's line\r\n";
    return text;
}();

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

Text Pretty(std::string_view json) {
    Text formatted, error;
    EXPECT_TRUE(FormatPayload(json, formatted, error)) << error;
    return formatted;
}

// The pretty-printer's own message for text that is not one JSON value.
Text FormatError(std::string_view notJson) {
    Text formatted, error;
    EXPECT_FALSE(FormatPayload(notJson, formatted, error));
    return error;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

enum class Kind { Post, Get };

const char* Name(Kind kind) { return kind == Kind::Post ? "POST" : "GET"; }
const char* InputLog(Kind kind) { return kind == Kind::Post ? "PostInput.txt" : "GetInput.txt"; }
const char* OutputLog(Kind kind) {
    return kind == Kind::Post ? "PostOutput.txt" : "GetOutput.txt";
}

struct Outcome {
    bool ok = false;
    Text answer;
    Text error;
};

class TransportTest : public ::testing::Test {
protected:
    // Each exchange stays on loopback and is bounded, whatever the outer environment holds.
    test::LogFolder logs;
    test::ScopedEnv authority{"VEMIRA_CA_FILE", VEMIRA_CERT_DIR "/ca.pem"};
    test::ScopedEnv connectLimit{"VEMIRA_CONNECT_TIMEOUT_MS", "5000"};
    test::ScopedEnv stallLimit{"VEMIRA_STALL_TIMEOUT_MS", "5000"};
    test::ScopedEnv sizeLimit{"VEMIRA_MAX_ANSWER_BYTES", std::nullopt};
    test::ScopedEnv httpsProxy{"https_proxy", std::nullopt};
    test::ScopedEnv httpsProxyUpper{"HTTPS_PROXY", std::nullopt};
    test::ScopedEnv allProxy{"all_proxy", std::nullopt};
    test::ScopedEnv allProxyUpper{"ALL_PROXY", std::nullopt};
    std::optional<test::ScopedEnv> serviceUrl;

    void UseService(const std::string& baseAddress) {
        serviceUrl.reset();
        serviceUrl.emplace("VEMIRA_SERVICE_URL", baseAddress);
    }
    void UseService(const TlsTestServer& server) { UseService(server.BaseAddress()); }

    static Text GetAddress() { return ServiceBaseAddress() + "/path"; }

    static Outcome Exchange(Kind kind, bool saveLog = true, const Text& body = kRequestBody) {
        Outcome outcome;
        outcome.ok = kind == Kind::Post
                         ? PostToService(outcome.answer, outcome.error, body, saveLog)
                         : GetFromService(GetAddress(), Text(kQuery), outcome.answer,
                                          outcome.error, saveLog);
        return outcome;
    }

    // What the input log holds once the request was logged.
    static Text InputLogText(Kind kind) {
        return kind == Kind::Post ? Pretty(kRequestBody) : GetAddress() + Text(kQuery) + "\r\n";
    }

    void SeedLogs() const {
        for (const char* name : kLogNames) logs.Write(name, kOldLog);
    }

    // After a failure past the input log: the request was logged, the old answer kept.
    void ExpectFailureLogs(Kind kind) const {
        EXPECT_EQ(logs.Read(InputLog(kind)), InputLogText(kind));
        EXPECT_EQ(logs.Read(OutputLog(kind)), kOldLog);
    }
};

// ---------------------------------------------------------------------------------------
// Successful exchanges.

TEST_F(TransportTest, PostSendsExactlyTheAgreedRequestAndLogsBothSides) {
    // The large body comes first: the small one's log must then replace it entirely.
    const Text large = R"({"comments":")" + std::string(1536 * 1024, 'x') + R"("})";
    for (const Text& body : {large, kRequestBody}) {
        SCOPED_TRACE(body.size());
        TlsTestServer server(Reply::Answer(200, kAnswerBody));
        UseService(server);
        SeedLogs();

        const Outcome outcome = Exchange(Kind::Post, true, body);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.answer, Pretty(kAnswerBody));

        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].requestLine, "POST /api/SendEpresc HTTP/1.1");
        // No "Expect: 100-continue" even for a large body, no User-Agent.
        EXPECT_EQ(Sorted(requests[0].headerLines),
                  Sorted({"Host: localhost:" + std::to_string(server.Port()),
                          "Content-Type: application/json", "Accept: */*",
                          "Content-Length: " + std::to_string(body.size())}));
        EXPECT_TRUE(requests[0].body == body) << "the body arrived changed";

        EXPECT_EQ(logs.Read("PostInput.txt"), Pretty(body));
        EXPECT_EQ(logs.Read("PostOutput.txt"), outcome.answer);
        EXPECT_EQ(logs.Read("GetInput.txt"), kOldLog);
        EXPECT_EQ(logs.Read("GetOutput.txt"), kOldLog);
    }
}

TEST_F(TransportTest, GetSendsExactlyTheAgreedRequestAndLogsBothSides) {
    TlsTestServer server(Reply::Answer(200, kAnswerBody));
    UseService(server);
    SeedLogs();

    const Outcome outcome = Exchange(Kind::Get);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.answer, Pretty(kAnswerBody));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "GET /path/?serviceType=13 HTTP/1.1");
    EXPECT_EQ(Sorted(requests[0].headerLines),
              Sorted({"Host: localhost:" + std::to_string(server.Port()),
                      "Content-Type: application/json", "Accept: */*"}));
    EXPECT_EQ(requests[0].body, "");

    EXPECT_EQ(logs.Read("GetInput.txt"),
              "https://localhost:" + std::to_string(server.Port()) + "/path/?serviceType=13\r\n");
    EXPECT_EQ(logs.Read("GetOutput.txt"), outcome.answer);
    EXPECT_EQ(logs.Read("PostInput.txt"), kOldLog);
    EXPECT_EQ(logs.Read("PostOutput.txt"), kOldLog);
}

TEST_F(TransportTest, AnswerBytesThatAreNotUtf8BecomeReplacementCharacters) {
    struct Case {
        const char* name;
        std::string sent;     // inside a JSON string
        std::string decoded;  // the same string once read
    };
    const Case cases[] = {
        {"byte never used in UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"lead byte without continuation", "a\xC3" "b", "a\xEF\xBF\xBD" "b"},
        {"lone continuation byte", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(Reply::Answer(200, R"({"name":")" + c.sent + R"(","kept":"۴۲"})"));
        UseService(server);

        const Outcome outcome = Exchange(Kind::Post);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.answer, Pretty(R"({"name":")" + c.decoded + R"(","kept":"۴۲"})"));
        EXPECT_EQ(logs.Read("PostOutput.txt"), outcome.answer);
    }
}

// The size cap counts answer body bytes: a body of exactly the cap is still read.
TEST_F(TransportTest, AnswerOfExactlyTheSizeLimitIsRead) {
    constexpr std::size_t kCap = 1000;
    test::ScopedEnv cap("VEMIRA_MAX_ANSWER_BYTES", std::to_string(kCap));
    const Reply replies[] = {
        Reply::Answer(200, JsonArrayOfSize(kCap)),
        Reply::ChunkedJson(kCap),
    };
    for (const Reply& reply : replies) {
        SCOPED_TRACE(reply.chunkedJsonBytes ? "chunked" : "with Content-Length");
        TlsTestServer server(reply);
        UseService(server);

        const Outcome outcome = Exchange(Kind::Post);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.answer, Pretty(JsonArrayOfSize(kCap)));
    }
}

// Content-Length said twice with one value is no ambiguity: the answer is read.
TEST_F(TransportTest, ContentLengthRepeatedWithTheSameValueIsRead) {
    const std::string body = R"({"error_Msg":""})";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    TlsTestServer server(Reply::Raw("HTTP/1.1 200 OK\r\n" + length + length + "\r\n" + body));
    UseService(server);

    const Outcome outcome = Exchange(Kind::Post, false);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.answer, Pretty(body));
}

// ---------------------------------------------------------------------------------------
// Failures. Each leaves the request in the input log, the output log as it was, and the
// error text saying what went wrong.

TEST_F(TransportTest, CertificatesThatCannotBeTrustedAreRefused) {
    struct Case {
        const char* certificate;
        std::vector<std::string_view> reasons;  // the error names one of them
        bool issuerUnknown;  // the error then says how to name the trusted authorities
    };
    const Case cases[] = {
        {"expired", {"expired"}, false},
        {"notyet", {"not yet valid"}, false},
        {"wronghost", {"subject name", "does not match"}, false},
        {"selfsigned", {"self-signed", "self signed"}, true},
        {"unknown", {"unable to get local issuer"}, true},
    };
    for (const Case& c : cases) {
        for (const Kind kind : {Kind::Post, Kind::Get}) {
            SCOPED_TRACE(std::string(c.certificate) + " " + Name(kind));
            TlsTestServer server(Reply::Answer(200, kAnswerBody), c.certificate);
            UseService(server);
            SeedLogs();

            const Outcome outcome = Exchange(kind);
            EXPECT_FALSE(outcome.ok);
            EXPECT_TRUE(std::any_of(c.reasons.begin(), c.reasons.end(),
                                    [&](auto reason) { return Contains(outcome.error, reason); }))
                << outcome.error;
            EXPECT_EQ(Contains(outcome.error, "VEMIRA_CA_FILE"), c.issuerUnknown) << outcome.error;
            EXPECT_EQ(outcome.answer, "");
            EXPECT_TRUE(server.Requests().empty()) << "a request crossed an untrusted connection";
            ExpectFailureLogs(kind);
        }
    }
}

// Only https is spoken: another scheme is refused before anything is logged or sent, with
// an error that says so.
TEST_F(TransportTest, OnlyHttpsAddressesAreAccepted) {
    TlsTestServer server(Reply::Answer(200, kAnswerBody));
    const std::string port = server.BaseAddress().substr(server.BaseAddress().rfind(':'));
    for (const std::string scheme : {"http://", "ftp://", ""}) {
        UseService(scheme + "localhost" + port);
        for (const Kind kind : {Kind::Post, Kind::Get}) {
            SCOPED_TRACE(scheme + " " + Name(kind));
            SeedLogs();
            const Outcome outcome = Exchange(kind);
            EXPECT_FALSE(outcome.ok);
            EXPECT_TRUE(Contains(outcome.error, "only https addresses are accepted")) << outcome.error;
            EXPECT_EQ(logs.Read(InputLog(kind)), kOldLog);
        }
    }
    UseService("HTTPS://localhost" + port);  // the scheme's letters in any case
    EXPECT_TRUE(Exchange(Kind::Get).ok);
    server.Stop();
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(TransportTest, ConnectionRefused) {
    UseService("https://127.0.0.1:" + std::to_string(test::ClosedPort()));
    for (const Kind kind : {Kind::Post, Kind::Get}) {
        SCOPED_TRACE(Name(kind));
        SeedLogs();

        const Outcome outcome = Exchange(kind);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(Contains(outcome.error, "connect")) << outcome.error;
        EXPECT_FALSE(Contains(outcome.error, "limit")) << outcome.error;
        EXPECT_EQ(outcome.answer, "");
        ExpectFailureLogs(kind);
    }
}

// An answer outside 2xx is dropped unread and fails the exchange, saying its status; a 2xx
// body that is not one JSON value fails at pretty-printing, whose message the error holds.
TEST_F(TransportTest, AnswersThatCannotBeReadFail) {
    struct Case {
        const char* name;
        std::vector<Reply> replies;  // the second one answers a redirect, if followed
        std::string errorPart;       // a part of the error text
    };
    const Case cases[] = {
        {"status 500 with a JSON body: the body is dropped", {Reply::Answer(500, kAnswerBody)}, "HTTP status 500"},
        {"redirect is not followed",
         {Reply::Answer(302, "", "Location: /api/elsewhere\r\n"), Reply::Answer(200, kAnswerBody)},
         "HTTP status 302"},
        {"empty 200", {Reply::Answer(200, "")}, FormatError("")},
        {"body not JSON", {Reply::Answer(200, "<html>busy</html>")}, FormatError("<html>busy</html>")},
        {"body shorter than its Content-Length",
         {Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"error_Msg\":")}, "transfer closed"},
        {"chunked body cut off",
         {Reply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n")}, "transfer closed"},
        {"head cut inside a header line", {Reply::Raw("HTTP/1.1 200 OK\r\nContent-Type: appl")}, "head was cut off"},
        {"head cut after a header line", {Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n")}, "head was cut off"},
        {"a header line of 1 MB",
         {Reply::Raw("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(1 << 20, 'a') + "\r\nContent-Length: 2\r\n\r\n{}")},
         "header line of the answer is too long"},
        {"two different Content-Length headers",
         {Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\n{}{\"a\":1}")},
         "two different Content-Length headers (2 and 9)"},
        {"36 KB answer nested 18,000 deep: refused before its layout grows to a gigabyte",
         {Reply::Answer(200, R"({"resultCount":)" + std::string(18'000, '[') + std::string(18'000, ']') + "}")},
         "the service's answer: refused: arrays and objects nest deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        for (const Kind kind : {Kind::Post, Kind::Get}) {
            SCOPED_TRACE(std::string(c.name) + " " + Name(kind));
            TlsTestServer server(c.replies);
            UseService(server);
            SeedLogs();

            const Outcome outcome = Exchange(kind);
            EXPECT_FALSE(outcome.ok);
            EXPECT_FALSE(c.errorPart.empty());
            EXPECT_TRUE(Contains(outcome.error, c.errorPart)) << outcome.error;
            EXPECT_EQ(outcome.answer, "");
            EXPECT_EQ(server.Requests().size(), 1u);
            ExpectFailureLogs(kind);
        }
    }
}

TEST_F(TransportTest, LimitsEndTheExchangeAndSaySo) {
    const std::string late = HttpAnswer(200, R"({"error_Msg":"late"})");
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
        Reply reply;
        std::string_view errorPart;
    };
    const Case cases[] = {
        {"no answer at all", "VEMIRA_STALL_TIMEOUT_MS", "300",
         Reply::Stalled(late, 0), "stall limit"},
        {"stops inside the head", "VEMIRA_STALL_TIMEOUT_MS", "300",
         Reply::Stalled(late, 10), "stall limit"},
        {"stops inside the body", "VEMIRA_STALL_TIMEOUT_MS", "300",
         Reply::Stalled(late, late.size() - 5), "stall limit"},
        {"over the size limit, with Content-Length", "VEMIRA_MAX_ANSWER_BYTES", "1000",
         Reply::Answer(200, JsonArrayOfSize(1001)), "answer size limit"},
        {"over the size limit, chunked", "VEMIRA_MAX_ANSWER_BYTES", "1000",
         Reply::ChunkedJson(1001),
         "answer size limit"},
        {"far over the size limit, chunked", "VEMIRA_MAX_ANSWER_BYTES", "65536",
         Reply::ChunkedJson(8 << 20),
         "answer size limit"},
    };
    for (const Case& c : cases) {
        for (const Kind kind : {Kind::Post, Kind::Get}) {
            SCOPED_TRACE(std::string(c.name) + " " + Name(kind));
            test::ScopedEnv limit(c.variable, c.value);
            TlsTestServer server(c.reply);
            UseService(server);
            SeedLogs();

            const Outcome outcome = Exchange(kind);
            EXPECT_FALSE(outcome.ok);
            EXPECT_TRUE(Contains(outcome.error, c.errorPart)) << outcome.error;
            EXPECT_EQ(outcome.answer, "");
            EXPECT_EQ(server.Requests().size(), 1u);
            ExpectFailureLogs(kind);
        }
    }
}

// Sanitizers keep shadow memory beside what the program touches: the process's peak memory
// then says little of the program's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The process's peak memory (VmHWM) set back to what it holds now; false where the system
// cannot do that.
bool ResetPeakMemory() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.close();
    return clearRefs.good();
}

// A line of /proc/self/status, in bytes ("VmHWM", "VmRSS").
std::size_t StatusBytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1)) * 1024;
    return 0;
}

// An answer of unknown length over the size limit is cut at the limit and held once on its
// way: grown by doubling, its buffer was copied at each step and held twice over at the last.
TEST_F(TransportTest, ChunkedAnswerOverTheSizeLimitIsHeldOnceAndCutThere) {
    constexpr std::size_t kLimit = std::size_t{80} << 20;
    test::ScopedEnv cap("VEMIRA_MAX_ANSWER_BYTES", std::to_string(kLimit));
    TlsTestServer server(Reply::ChunkedJson(std::size_t{128} << 20));
    UseService(server);
    const bool peakKnown = !kSanitized && ResetPeakMemory();
    const std::size_t before = StatusBytes("VmRSS");

    const Outcome outcome = Exchange(Kind::Post, false);
    const std::size_t peak = StatusBytes("VmHWM");
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(Contains(outcome.error, "answer size limit")) << outcome.error;
    if (peakKnown) {
        EXPECT_LT(peak - before, kLimit + kLimit / 4) << "peak " << peak << ", before " << before;
    }
    server.Stop();
    // What the system's buffers held when the client closed, besides: far from the 128 MB.
    EXPECT_LT(server.ChunkedBytesSent(), kLimit + (std::size_t{32} << 20));
}

// Every exchange requires TLS 1.2 or later: a service that offers only older versions is
// refused before anything is sent, with an error that says so.
TEST_F(TransportTest, ServiceOfferingOnlyTlsOlderThan12IsRefused) {
    for (const Kind kind : {Kind::Post, Kind::Get}) {
        SCOPED_TRACE(Name(kind));
        TlsTestServer server(Reply::Answer(200, kAnswerBody), "server_rsa", test::TlsVersions::OnlyOld);
        UseService(server);
        SeedLogs();

        const Outcome outcome = Exchange(kind);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(Contains(outcome.error, "offers only TLS versions older than 1.2")) << outcome.error;
        EXPECT_TRUE(Contains(outcome.error, "requires TLS 1.2 or later")) << outcome.error;
        EXPECT_TRUE(server.Requests().empty());
        ExpectFailureLogs(kind);
    }
}

// A service that sends an answer nobody asked for after each real one, on a kept connection:
// each exchange still reads its own answer (the connection with bytes waiting is closed, the
// request goes on a new one), whether the stray answer follows at once or a little later.
TEST_F(TransportTest, AnswerNobodyAskedForIsNeverTakenForTheNextOne) {
    constexpr int kExchanges = 4;
    const auto bodyOf = [](int n) { return R"({"error_Msg":"","head_EPRSC_ID":")" + std::to_string(n) + R"("})"; };
    for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
        SCOPED_TRACE(delay.count());
        std::vector<Reply> replies;
        for (int n = 0; n < kExchanges; ++n)
            replies.push_back(Reply::Answer(200, bodyOf(n)).KeptOpen().FollowedBy(
                HttpAnswer(500, R"({"error_Msg":"stray"})"), delay));
        TlsTestServer server(replies);
        UseService(server);
        for (int n = 0; n < kExchanges; ++n) {
            const Outcome outcome = Exchange(n % 2 ? Kind::Get : Kind::Post, false);
            ASSERT_TRUE(outcome.ok) << n << ": " << outcome.error;
            EXPECT_EQ(outcome.answer, Pretty(bodyOf(n))) << n;
            // The stray answer is on its way before the next request.
            const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (server.StraysSent() < n + 1 && std::chrono::steady_clock::now() < waitUntil)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(server.StraysSent(), n + 1);
        }
        server.Stop();
        EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kExchanges));
        EXPECT_EQ(server.Connections(), kExchanges);
    }
}

TEST_F(TransportTest, HandshakeThatNeverAnswersHitsTheConnectTimeLimit) {
    test::ScopedEnv limit("VEMIRA_CONNECT_TIMEOUT_MS", "300");
    test::SilentListener listener;
    UseService("https://127.0.0.1:" + std::to_string(listener.Port()));
    for (const Kind kind : {Kind::Post, Kind::Get}) {
        SCOPED_TRACE(Name(kind));
        SeedLogs();

        const Outcome outcome = Exchange(kind);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(Contains(outcome.error, "connect time limit")) << outcome.error;
        EXPECT_EQ(outcome.answer, "");
        ExpectFailureLogs(kind);
    }
}

// ---------------------------------------------------------------------------------------
// The exchange log itself.

TEST_F(TransportTest, LogFileThatCannotBeWrittenFailsTheExchangeNamesItAndKeepsTheAnswer) {
    struct Case {
        const char* name;
        Kind kind;
        std::function<void(const test::LogFolder&)> spoil;
        const char* namedFile;
        bool requestSent;  // false: the input log failed, so nothing may reach the service
    };
    const auto folderIsAFile = [](const test::LogFolder& logs) {
        logs.Write("not-a-folder", "");
        platform::OverrideProgramFolder(logs.Path("not-a-folder"));
    };
    const auto folderInPlaceOf = [](const char* file) {
        return [file](const test::LogFolder& logs) {
            std::filesystem::create_directory(logs.Path(file));
        };
    };
    const Case cases[] = {
        {"POST, program folder is a file", Kind::Post, folderIsAFile, "PostInput.txt", false},
        {"POST, input log is a folder", Kind::Post, folderInPlaceOf("PostInput.txt"),
         "PostInput.txt", false},
        {"POST, output log is a folder", Kind::Post, folderInPlaceOf("PostOutput.txt"),
         "PostOutput.txt", true},
        {"GET, program folder is a file", Kind::Get, folderIsAFile, "GetInput.txt", false},
        {"GET, input log is a folder", Kind::Get, folderInPlaceOf("GetInput.txt"),
         "GetInput.txt", false},
        {"GET, output log is a folder", Kind::Get, folderInPlaceOf("GetOutput.txt"),
         "GetOutput.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogFolder folder;
        c.spoil(folder);
        TlsTestServer server(Reply::Answer(200, kAnswerBody));
        UseService(server);

        const Outcome outcome = Exchange(c.kind);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(Contains(outcome.error, c.namedFile)) << outcome.error;
        // An answer that arrived is handed over all the same: it may tell that a
        // prescription is registered.
        EXPECT_EQ(outcome.answer, c.requestSent ? Pretty(kAnswerBody) : "");
        server.Stop();  // so that a connection still on its way is counted
        if (c.requestSent) {
            EXPECT_EQ(server.Requests().size(), 1u);
            EXPECT_EQ(folder.Read(InputLog(c.kind)), InputLogText(c.kind));
        } else {
            EXPECT_EQ(server.Connections(), 0);
        }
    }
}

TEST_F(TransportTest, WithoutSaveLogNoFileIsCreatedOrChanged) {
    struct Case {
        const char* name;
        Kind kind;
        Reply reply;
        bool succeeds;
    };
    const Case cases[] = {
        {"POST answered", Kind::Post, Reply::Answer(200, kAnswerBody), true},
        {"GET answered", Kind::Get, Reply::Answer(200, kAnswerBody), true},
        {"POST failed", Kind::Post, Reply::Answer(500, kAnswerBody), false},
        {"GET failed", Kind::Get, Reply::Answer(500, kAnswerBody), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogFolder folder;
        folder.Write("PostInput.txt", kOldLog);
        folder.Write("GetOutput.txt", kOldLog);
        TlsTestServer server(c.reply);
        UseService(server);

        const Outcome outcome = Exchange(c.kind, false);
        EXPECT_EQ(outcome.ok, c.succeeds) << outcome.error;
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(folder.Read("PostInput.txt"), kOldLog);
        EXPECT_EQ(folder.Read("GetOutput.txt"), kOldLog);
        EXPECT_FALSE(folder.Exists("PostOutput.txt"));
        EXPECT_FALSE(folder.Exists("GetInput.txt"));
    }
}

// Without saveLog the log folder is never touched, so an unusable one does not matter.
TEST_F(TransportTest, WithoutSaveLogAnUnwritableFolderDoesNotMatter) {
    logs.Write("not-a-folder", "");
    platform::OverrideProgramFolder(logs.Path("not-a-folder"));
    for (const Kind kind : {Kind::Post, Kind::Get}) {
        SCOPED_TRACE(Name(kind));
        TlsTestServer server(Reply::Answer(200, kAnswerBody));
        UseService(server);

        const Outcome outcome = Exchange(kind, false);
        EXPECT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.answer, Pretty(kAnswerBody));
    }
}

// A program that is closing cancels its exchanges: one waiting on a silent service ends at
// once instead of at its stall limit, one started afterwards never connects, and after a
// resume exchanges work again.
TEST_F(TransportTest, CancelEndsExchangesInFlightAndLaterOnesUntilResumed) {
    test::ScopedEnv longStall{"VEMIRA_STALL_TIMEOUT_MS", "600000"};
    for (const Kind kind : {Kind::Post, Kind::Get}) {
        SCOPED_TRACE(Name(kind));
        TlsTestServer silent(Reply::Stalled(HttpAnswer(200, kAnswerBody), 0));
        UseService(silent);

        std::thread canceller([&] {
            while (silent.Requests().empty()) std::this_thread::yield();
            CancelExchanges();
        });
        const Outcome waiting = Exchange(kind);
        canceller.join();
        EXPECT_FALSE(waiting.ok);
        // The service read the submission whole: it may have registered it.
        EXPECT_EQ(waiting.error, kind == Kind::Post ? "the exchange was cancelled after the submission was sent: the service may have "
                                                  "registered it"
                                                : "the exchange was cancelled");

        TlsTestServer answering(Reply::Answer(200, kAnswerBody));
        UseService(answering);
        const Outcome later = Exchange(kind);
        EXPECT_EQ(later.error, "the exchange was cancelled");
        EXPECT_EQ(answering.Connections(), 0);

        ResumeExchanges();
        const Outcome resumed = Exchange(kind);
        EXPECT_TRUE(resumed.ok) << resumed.error;
        EXPECT_EQ(resumed.answer, Pretty(kAnswerBody));
    }
}

}  // namespace
}  // namespace vemira
