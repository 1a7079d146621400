// `vemira load` against the sandbox: the count the open model plans, each verdict counted
// in its kind and error_Code, a stall seen by the corrected percentiles and not by the
// uncorrected ones (bounds worked out from the stall's period, length and the rate), gates
// and their exit status, failures apart from rejections, a target that refuses
// connections, and Ctrl+C mid-run. Short loads at low rates: no figure here depends on how
// fast this machine is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <rapidjson/document.h>

#include "support/run_program.h"
#include "support/sandbox_fixture.h"
#include "support/tls_test_server.h"

namespace vemira {
namespace {

using test::ProgramResult;
using Environment = std::vector<std::pair<std::string, std::string>>;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment of a child that talks to `sandbox`.
Environment TalkingTo(const sandbox::SandboxServer& sandbox) {
    Environment environment = test::SandboxEnvironment();
    for (auto& [name, value] : environment)
        if (name == "VEMIRA_SERVICE_URL") value = "https://localhost:" + std::to_string(sandbox.Port());
    return environment;
}

// The environment of a child that talks to the test server at `base`, with a stall and a
// connect limit far beyond any run here. `throughLibcurl`: a TLS key log named, so the
// load goes through the libcurl pool rather than its own transport.
Environment TalkingToTestServer(const std::string& base, bool throughLibcurl, const std::string& keyLog) {
    Environment environment = {{"VEMIRA_SERVICE_URL", base},
                               {"VEMIRA_CA_FILE", std::string(VEMIRA_CERT_DIR) + "/ca.pem"},
                               {"VEMIRA_STALL_TIMEOUT_MS", "60000"},
                               {"VEMIRA_CONNECT_TIMEOUT_MS", "60000"}};
    if (throughLibcurl) environment.emplace_back("SSLKEYLOGFILE", keyLog);
    return environment;
}

// A sandbox of the test's own, misbehaving as asked, its answers counted from its start.
std::unique_ptr<sandbox::SandboxServer> MisbehavingSandbox(int stallEvery, int stallMs, int failEvery) {
    sandbox::SandboxOptions options{std::string(VEMIRA_CERT_DIR) + "/server.pem",
                                    std::string(VEMIRA_CERT_DIR) + "/server.key", VEMIRA_SANDBOX_DATA_DIR, "", 100000,
                                    ""};
    options.stallEvery = stallEvery;
    options.stallMs = stallMs;
    options.failEvery = failEvery;
    auto server = std::make_unique<sandbox::SandboxServer>(options);
    std::string error;
    if (!server->Start(0, error)) ADD_FAILURE() << error;
    return server;
}

class Load : public ::testing::Test {
protected:
    void SetUp() override {
        test::RunningSandbox().ClearRequests();
        folder_ = std::filesystem::temp_directory_path() / ("load_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    static ProgramResult Vemira(const std::vector<std::string>& args, const Environment& environment) {
        std::vector<std::string> all = {"load"};
        all.insert(all.end(), args.begin(), args.end());
        return test::RunProgram(VEMIRA_CLI_PATH, all, environment);
    }
    static ProgramResult Vemira(const std::vector<std::string>& args) { return Vemira(args, test::SandboxEnvironment()); }

    // The JSON report of a run; a failed assertion when it is not one.
    static void ReadReport(const std::string& text, rapidjson::Document& report) {
        report.Parse(text.c_str());
        ASSERT_FALSE(report.HasParseError()) << text;
        ASSERT_TRUE(report.IsObject()) << text;
    }
    static std::int64_t Count(const rapidjson::Value& object, const char* key) {
        return object.HasMember(key) ? object[key].GetInt64() : 0;
    }
    static std::int64_t GroupCount(const rapidjson::Document& report, const char* groups, const char* name) {
        const rapidjson::Value& all = report[groups];
        return all.HasMember(name) ? all[name]["count"].GetInt64() : 0;
    }

    std::filesystem::path folder_;
};

TEST_F(Load, SendsRateTimesDurationAndCountsEachVerdictInItsKindAndCode) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* code;  // every answer's error_Code
        bool rejected;
    };
    const Case cases[] = {
        {"accepted, visit 3 to service 1", {"--mix", "visit=3,service=1"}, "0", false},
        // The sandbox refuses this patient's national code: rejections are answers, not errors.
        {"rejected by the service", {"--mix=visit=3,service=1", "--field", "patient=12"}, "101", true},
    };
    constexpr int kRate = 20;
    constexpr int kSeconds = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RunningSandbox().ClearRequests();
        std::vector<std::string> args = {"--rate", std::to_string(kRate), "--duration", std::to_string(kSeconds) + "s",
                                         "--json", "--percentiles", Path("spectrum.txt")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult run = Vemira(args);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        rapidjson::Document report;
        ASSERT_NO_FATAL_FAILURE(ReadReport(run.out, report));
        const std::int64_t sent = Count(report, "sent");
        EXPECT_NEAR(static_cast<double>(sent), kRate * kSeconds, 1.0);
        EXPECT_EQ(Count(report, "planned"), sent);
        EXPECT_EQ(Count(report, "answered"), sent);
        EXPECT_EQ(Count(report, "failed"), 0);
        EXPECT_EQ(Count(report, "rejected"), c.rejected ? sent : 0);
        EXPECT_EQ(report["error_rate"].GetDouble(), 0.0);
        // Every request is in its kind (three visits to a service) and in its code.
        EXPECT_EQ(GroupCount(report, "kinds", "visit"), sent * 3 / 4);
        EXPECT_EQ(GroupCount(report, "kinds", "service"), sent / 4);
        EXPECT_EQ(report["kinds"].MemberCount(), 2u);
        EXPECT_EQ(GroupCount(report, "error_codes", c.code), sent);
        EXPECT_EQ(report["error_codes"].MemberCount(), 1u);
        EXPECT_EQ(Count(report["http_statuses"], "200"), sent);
        EXPECT_EQ(report["transport_failures"].MemberCount(), 0u);
        EXPECT_EQ(report["latency_ms"]["corrected"]["count"].GetInt64(), sent);
        EXPECT_GE(report["latency_ms"]["corrected"]["p99"].GetDouble(),
                  report["latency_ms"]["uncorrected"]["p50"].GetDouble());
        // What reached the service: one submission per request sent, each a document of its kind.
        const auto received = test::RunningSandbox().Requests();
        EXPECT_EQ(static_cast<std::int64_t>(received.size()), sent);
        for (const auto& request : received) {
            EXPECT_EQ(request.target, "/api/SendEpresc");
            const bool service = request.body.find("\"prescTypeId\":4") != std::string::npos;
            const bool visit = request.body.find("\"prescTypeId\":3") != std::string::npos;
            EXPECT_TRUE(service != visit) << request.body;
            EXPECT_EQ(request.body.find("\"srvCode\":\"801005\"") != std::string::npos, service) << request.body;
        }
        const std::string spectrum = ReadFile(Path("spectrum.txt"));
        EXPECT_TRUE(spectrum.starts_with("       Value     Percentile TotalCount 1/(1-Percentile)\n\n")) << spectrum;
        EXPECT_NE(spectrum.find("Total count    = " + std::string(12 - std::to_string(sent).size(), ' ') +
                                std::to_string(sent) + "]"),
                  std::string::npos)
            << spectrum;
    }
}

// The words of the report's row named `name` ("  visit   5   0.983 ..."), or none.
std::vector<std::string> RowWords(const std::string& report, const std::string& name) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream row(line);
        std::vector<std::string> words;
        for (std::string word; row >> word;) words.push_back(word);
        if (line.starts_with("  ") && !words.empty() && words.front() == name) return words;
    }
    return {};
}

TEST_F(Load, TheTextReportShowsBothLatenciesTheLagAndEachGroup) {
    const ProgramResult run = Vemira({"--rate", "10", "--duration", "1", "--mix", "visit=1,dentist-service=1"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    for (const char* part : {"open model: 10 requests a second for 1 s on 4 connections\n",
                             "requests: 10 sent of 10 due; 10 answered", "HTTP statuses: 200 10\n",
                             "transport failures: none\n"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    struct Row {
        const char* name;
        size_t words;  // the name, a count for a group, the six levels
        const char* count;
    };
    for (const Row& row : {Row{"corrected", 7, ""}, Row{"uncorrected", 7, ""}, Row{"visit", 8, "5"},
                           Row{"dentist-service", 8, "5"}, Row{"0", 8, "10"}}) {
        const std::vector<std::string> words = RowWords(run.out, row.name);
        ASSERT_EQ(words.size(), row.words) << row.name << "\n" << run.out;
        if (row.words == 8) {
            EXPECT_EQ(words[1], row.count) << row.name;
        }
        // The levels rise from the median to the maximum.
        for (size_t i = row.words - 5; i < row.words; ++i) EXPECT_LE(std::stod(words[i - 1]), std::stod(words[i]));
    }
    EXPECT_EQ(RowWords(run.out, "generator").size(), 8u) << run.out;  // "generator lag" and six levels
}

TEST_F(Load, AStallShowsInTheCorrectedPercentileAsTheOpenModelSaysAndNotInTheUncorrected) {
    // One connection; the sandbox holds every Nth answer M ms. Requests due while the
    // connection is held wait: the one due i/R after the stalled send is answered no
    // sooner than M - i/R after its due time. Stalled answers are fewer than 1 in 100.
    constexpr int kStallEvery = 100;   // N
    constexpr int kStallMs = 500;      // M
    constexpr double kRate = 40;       // R
    constexpr int kSeconds = 3;
    const auto sandbox = MisbehavingSandbox(kStallEvery, kStallMs, 0);
    const ProgramResult run = Vemira({"--rate", "40", "--duration", std::to_string(kSeconds), "--connections", "1",
                                      "--json"},
                                     TalkingTo(*sandbox));
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    rapidjson::Document report;
    ASSERT_NO_FATAL_FAILURE(ReadReport(run.out, report));
    const std::int64_t count = Count(report, "sent");
    ASSERT_EQ(Count(report, "answered"), count);
    const std::int64_t stalls = count / kStallEvery;
    ASSERT_GE(stalls, 1);
    ASSERT_LT(stalls * 100, count) << "stalled answers must be under 1%";
    // The 99th percentile is the value of rank round(0.99 n): at least `above` values lie at
    // or above it. The stalled request and the ones due after it hold the `above` largest
    // corrected latencies at least, the k-th of them no less than M - (k-1)/R.
    const std::int64_t rank = static_cast<std::int64_t>(0.99 * static_cast<double>(count) + 0.5);
    const std::int64_t above = count - rank + 1;
    ASSERT_LT(static_cast<double>(above - 1), kRate * kStallMs / 1000.0) << "the stall must hold enough requests";
    const double correctedFloorMs = (kStallMs - (above - 1) * 1000.0 / kRate) * (1 - 1.0 / 1024);
    const rapidjson::Value& latency = report["latency_ms"];
    EXPECT_GE(latency["corrected"]["p99"].GetDouble(), correctedFloorMs) << run.out;
    EXPECT_GE(latency["corrected"]["max"].GetDouble(), kStallMs) << run.out;
    // Uncorrected, only the stalled answers themselves took M: fewer than 1% of all.
    EXPECT_LT(latency["uncorrected"]["p99"].GetDouble(), kStallMs) << run.out;
    EXPECT_GE(latency["uncorrected"]["max"].GetDouble(), kStallMs) << run.out;
    EXPECT_GE(Count(report, "waited_for_connection"), 1);
}

TEST_F(Load, GatesExitOneNamingEachGateMissed) {
    // Every fourth answer an HTTP 500: a quarter of the requests fail, counted by status.
    const auto sandbox = MisbehavingSandbox(0, 0, 4);
    struct Case {
        std::vector<std::string> gates;
        int exitStatus;
        std::vector<std::string> missed;  // as standard error names them
    };
    const Case cases[] = {
        {{}, 0, {}},
        {{"--max-error-rate", "0.3", "--max-p99", "600000", "--min-rate", "5"}, 0, {}},
        {{"--max-error-rate", "0.2"}, 1, {"--max-error-rate 0.2 missed: the error rate is 0.2500"}},
        {{"--max-p99=0.001"}, 1, {"--max-p99 0.001 ms missed: the 99th percentile is "}},
        {{"--min-rate", "1000"}, 1, {"--min-rate 1000 missed: the achieved rate is "}},
        {{"--max-error-rate", "0", "--min-rate", "1000"}, 1, {"--max-error-rate 0 missed", "--min-rate 1000 missed"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--rate", "20", "--duration", "1", "--json"};
        args.insert(args.end(), c.gates.begin(), c.gates.end());
        SCOPED_TRACE(::testing::PrintToString(c.gates));
        const ProgramResult run = Vemira(args, TalkingTo(*sandbox));
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
        size_t named = 0;
        for (size_t at = 0; (at = run.err.find("gate missed: ", at)) != std::string::npos; ++at) ++named;
        EXPECT_EQ(named, c.missed.size()) << run.err;
        for (const std::string& missed : c.missed)
            EXPECT_NE(run.err.find("gate missed: " + missed), std::string::npos) << run.err;
        rapidjson::Document report;
        ASSERT_NO_FATAL_FAILURE(ReadReport(run.out, report));
        EXPECT_EQ(report["gates"]["missed"].Size(), c.missed.size());
        // The failures are HTTP statuses, apart from rejections and transport failures.
        EXPECT_EQ(Count(report, "sent"), 20);
        EXPECT_EQ(Count(report["http_statuses"], "500"), 5);
        EXPECT_EQ(Count(report["http_statuses"], "200"), 15);
        EXPECT_EQ(Count(report, "failed"), 5);
        EXPECT_EQ(Count(report, "rejected"), 0);
        EXPECT_EQ(report["transport_failures"].MemberCount(), 0u);
        EXPECT_DOUBLE_EQ(report["error_rate"].GetDouble(), 0.25);
        EXPECT_EQ(GroupCount(report, "kinds", "visit"), 20);
        EXPECT_EQ(GroupCount(report, "error_codes", "0"), 15);
    }
}

TEST_F(Load, AStallBeyondTheStallLimitFailsAlsoOnAKeptAliveConnection) {
    // Every second answer held 2 s, the stall limit 400 ms: the first request opens the
    // connection, the second waits on it kept alive and must fail at the limit; the third
    // opens a new one (the failed exchange closed its connection), the fourth stalls again.
    const auto sandbox = MisbehavingSandbox(2, 2000, 0);
    Environment environment = TalkingTo(*sandbox);
    environment.emplace_back("VEMIRA_STALL_TIMEOUT_MS", "400");
    const ProgramResult run =
        Vemira({"--rate", "4", "--duration", "1", "--connections", "1", "--json"}, environment);
    rapidjson::Document report;
    ASSERT_NO_FATAL_FAILURE(ReadReport(run.out, report));
    EXPECT_EQ(Count(report, "sent"), 4);
    EXPECT_EQ(Count(report, "answered"), 2) << run.out;
    EXPECT_EQ(Count(report["transport_failures"], "stall limit"), 2) << run.out;
    EXPECT_LT(report["latency_ms"]["uncorrected"]["max"].GetDouble(), 2000) << run.out;
}

// A service that never answers (an endless run of "100 Continue", or silence): at the end
// of the duration nothing more leaves, the requests in flight get the drain, then are cut
// off and counted apart, through either transport. Every limit of the exchange is 60 s:
// only the duration and the drain can end the run before that.
TEST_F(Load, TheDurationAndTheDrainBoundARunAgainstAServiceThatNeverAnswers) {
    struct Case {
        const char* name;
        test::Reply reply;
        // libcurl may end such an answer itself (its heads, interim ones included, are
        // bounded): a failure of the transport then, never an HTTP status.
        bool mayFail;
    };
    const Case cases[] = {
        {"100 Continue every 100 ms, forever", test::Reply::EndlessInterim(std::chrono::milliseconds(100)), false},
        {"100 Continue as fast as it goes, forever", test::Reply::EndlessInterim(std::chrono::milliseconds(0)), true},
        {"a stall", test::Reply::Stalled("", 0).HeldUntilStop(), false},
    };
    for (const Case& c : cases) {
        for (const bool throughLibcurl : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (throughLibcurl ? ", libcurl" : ", the load's own transport"));
            test::TlsTestServer server(c.reply);
            const auto started = std::chrono::steady_clock::now();
            const ProgramResult run =
                Vemira({"--rate", "10", "--duration", "1", "--drain", "1s", "--connections", "2", "--json"},
                       TalkingToTestServer(server.BaseAddress(), throughLibcurl, Path("keys.log")));
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
            server.Stop();
            EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
            EXPECT_NE(run.err.find("error:no request was answered"), std::string::npos) << run.err;
            rapidjson::Document report;
            ASSERT_NO_FATAL_FAILURE(ReadReport(run.out, report));
            EXPECT_FALSE(report["interrupted"].GetBool());
            EXPECT_EQ(report["drain_s"].GetDouble(), 1.0);
            const std::int64_t sent = Count(report, "sent");
            const std::int64_t failed = Count(report, "failed");
            EXPECT_EQ(Count(report, "not_sent"), Count(report, "planned") - sent) << run.out;
            EXPECT_EQ(Count(report, "answered") + Count(report, "abandoned"), 0) << run.out;
            EXPECT_EQ(failed + Count(report, "cut_off"), sent) << run.out;
            EXPECT_EQ(report["http_statuses"].MemberCount(), 0u) << run.out;
            std::int64_t failures = 0;
            for (const auto& failure : report["transport_failures"].GetObject()) failures += failure.value.GetInt64();
            EXPECT_EQ(failures, failed) << run.out;
            EXPECT_DOUBLE_EQ(report["error_rate"].GetDouble(), 1.0);
            if (!(c.mayFail && throughLibcurl)) {
                // Both connections took a request and held it; the rest found them busy to the end.
                EXPECT_EQ(sent, 2) << run.out;
                EXPECT_EQ(failed, 0) << run.out;
            }
        }
    }
}

TEST_F(Load, TheTextReportSaysWhatWasCutOffAndNotSent) {
    test::TlsTestServer server(test::Reply::Stalled("", 0).HeldUntilStop());
    const ProgramResult run = Vemira({"--rate", "10", "--duration", "1", "--drain", "500ms", "--connections", "1"},
                                     TalkingToTestServer(server.BaseAddress(), false, ""));
    server.Stop();
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    for (const char* part : {"not sent: 9 requests due found no connection free by the end of the duration\n",
                             "requests: 1 sent of 10 due; 0 answered (0 rejected by the service), 0 without a usable "
                             "answer, 1 cut off in flight after the 0.5 s drain (error rate 1.0000)\n",
                             "transport failures: none\n"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
}

// Every answer held 3 s against a stall limit of 1 s: each request fails, and those due
// meanwhile wait for a connection the service keeps busy. That wait is the service's: the
// generator's lag stays small, and with no answer the report says so, not UNRELIABLE.
TEST_F(Load, AServiceThatKeepsEveryConnectionBusyIsNotTheGeneratorsLag) {
    const auto sandbox = MisbehavingSandbox(1, 3000, 0);
    Environment environment = TalkingTo(*sandbox);
    environment.emplace_back("VEMIRA_STALL_TIMEOUT_MS", "1000");
    const ProgramResult run = Vemira({"--rate", "20", "--duration", "2", "--connections", "4"}, environment);
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_EQ(run.out.find("UNRELIABLE"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("; no answer came, so there is no latency to set it against\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("transport failures: \"stall limit\" "), std::string::npos) << run.out;
    const std::vector<std::string> lag = RowWords(run.out, "generator");  // "generator lag" and six levels
    ASSERT_EQ(lag.size(), 8u) << run.out;
    EXPECT_LT(std::stod(lag[4]), 500.0) << "the lag's 99th percentile\n" << run.out;
}

// A certificate refused is counted by what was wrong with it, in the words (and with the
// reminder of the authorities' setting) of every other exchange.
TEST_F(Load, EachRefusedCertificateIsCountedByWhatWasWrongWithIt) {
    struct Case {
        const char* certificate;
        std::string failure;
    };
    const std::string nameTheAuthorities = " (the trusted authorities can be named with VEMIRA_CA_FILE, a PEM file)";
    const Case cases[] = {
        {"expired", "SSL certificate problem: certificate has expired"},
        {"wronghost", "SSL: no alternative certificate subject name matches target host name 'localhost'"},
        {"selfsigned", "SSL certificate problem: self-signed certificate" + nameTheAuthorities},
        {"unknown", "SSL certificate problem: unable to get local issuer certificate" + nameTheAuthorities},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        test::TlsTestServer server(test::Reply::Answer(200, R"({"error_Code":"0"})"), c.certificate);
        const ProgramResult run = Vemira({"--rate", "10", "--duration", "500ms", "--connections", "1"},
                                         TalkingToTestServer(server.BaseAddress(), false, ""));
        server.Stop();
        EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("transport failures: \"" + c.failure + "\" 5\n"), std::string::npos) << run.out;
        EXPECT_TRUE(server.Requests().empty());
    }
}

TEST_F(Load, ATargetThatRefusesConnectionsIsCountedAsTransportFailures) {
    const int port = test::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    const ProgramResult run = Vemira({"--rate", "10", "--duration", "1", "--json", "--service-url",
                                      "https://127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("error:no request was answered"), std::string::npos) << run.err;
    rapidjson::Document report;
    ASSERT_NO_FATAL_FAILURE(ReadReport(run.out, report));
    EXPECT_EQ(Count(report, "sent"), 10);
    EXPECT_EQ(Count(report, "failed"), 10);
    EXPECT_EQ(Count(report, "answered"), 0);
    ASSERT_EQ(report["transport_failures"].MemberCount(), 1u) << run.out;
    EXPECT_STREQ(report["transport_failures"].MemberBegin()->name.GetString(), "Couldn't connect to server");
    EXPECT_EQ(report["transport_failures"].MemberBegin()->value.GetInt64(), 10);
    EXPECT_EQ(report["http_statuses"].MemberCount(), 0u);
    EXPECT_EQ(report["latency_ms"]["corrected"]["count"].GetInt64(), 0);
    EXPECT_DOUBLE_EQ(report["error_rate"].GetDouble(), 1.0);
}

TEST_F(Load, CtrlCStopsSendingAndStillWritesTheReportOfWhatRan) {
    const int status = test::RunAndInterrupt(VEMIRA_CLI_PATH,
                                             {"load", "--rate", "20", "--duration", "60", "--json", "--percentiles",
                                              Path("spectrum.txt")},
                                             test::SandboxEnvironment(), Path("out.txt"), Path("err.txt"),
                                             std::chrono::milliseconds(1500));
    EXPECT_EQ(status, 1) << ReadFile(Path("err.txt"));
    EXPECT_NE(ReadFile(Path("err.txt")).find("interrupted"), std::string::npos);
    rapidjson::Document report;
    ASSERT_NO_FATAL_FAILURE(ReadReport(ReadFile(Path("out.txt")), report));
    EXPECT_TRUE(report["interrupted"].GetBool());
    const std::int64_t sent = Count(report, "sent");
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 1200);
    EXPECT_EQ(sent + Count(report, "not_sent"), Count(report, "planned"));
    EXPECT_EQ(Count(report, "planned"), 1200);
    EXPECT_EQ(Count(report, "answered") + Count(report, "failed") + Count(report, "abandoned"), sent);
    EXPECT_NE(ReadFile(Path("spectrum.txt")).find("#[Max"), std::string::npos);
}

TEST_F(Load, ACaseFilesRowsAreCycledWithTheFieldsOverThem) {
    const std::string file = Path("cases.csv");
    std::ofstream(file) << "name,kind,prescTypeId,srvType,srvCode,expect_error_Code\n"
                           "a visit,visit,3,,,0\n"
                           "a service,service,4,02,801005,0\n";
    const ProgramResult run = Vemira({"--rate", "10", "--duration", "1", "--cases", file, "--field",
                                      "comments=under load", "--json"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    rapidjson::Document report;
    ASSERT_NO_FATAL_FAILURE(ReadReport(run.out, report));
    EXPECT_EQ(GroupCount(report, "kinds", "visit"), 5);
    EXPECT_EQ(GroupCount(report, "kinds", "service"), 5);
    EXPECT_EQ(GroupCount(report, "error_codes", "0"), 10);
    const auto received = test::RunningSandbox().Requests();
    ASSERT_EQ(received.size(), 10u);
    for (const auto& request : received)
        EXPECT_NE(request.body.find("\"comments\":\"under load\""), std::string::npos) << request.body;
}

// A service that sends a second answer nobody asked for (an HTTP 500) after each real one,
// on a connection it keeps open: at a rate that leaves the connection idle between
// requests, no request takes the stray answer for its own, whichever transport runs and
// whether the stray came with the answer or a little after it. Each status counted is a
// real answer's, each case row in its kind.
TEST_F(Load, AnAnswerNobodyAskedForIsNeverCountedAsTheNextRequests) {
    const std::string file = Path("cases.csv");
    std::ofstream(file) << "name,kind,prescTypeId,srvType,srvCode\n"
                           "a visit,visit,3,,\n"
                           "a service,service,4,02,801005\n";
    const std::string answer = R"({"data":{"data":{"result":{"error_Msg":"","error_Code":"0",)"
                               R"("complemantary_Msg":"","head_EPRSC_ID":"7"}}}})";
    for (const int strayDelayMs : {0, 5}) {
        for (const bool throughLibcurl : {false, true}) {
            SCOPED_TRACE("stray after " + std::to_string(strayDelayMs) + " ms" +
                         (throughLibcurl ? ", libcurl" : ", the load's own transport"));
            test::TlsTestServer server(test::Reply::Answer(200, answer)
                                           .KeptOpen()
                                           .FollowedBy(test::HttpAnswer(500, R"({"error_Msg":"stray"})"),
                                                       std::chrono::milliseconds(strayDelayMs)));
            const ProgramResult run =
                Vemira({"--rate", "10", "--duration", "1", "--connections", "1", "--cases", file, "--json"},
                       TalkingToTestServer(server.BaseAddress(), throughLibcurl, Path("keys.log")));
            server.Stop();
            EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
            rapidjson::Document report;
            ASSERT_NO_FATAL_FAILURE(ReadReport(run.out, report));
            EXPECT_EQ(Count(report, "sent"), 10);
            EXPECT_EQ(Count(report["http_statuses"], "200"), 10) << run.out;
            EXPECT_EQ(Count(report["http_statuses"], "500"), 0) << run.out;
            EXPECT_EQ(Count(report, "failed"), 0) << run.out;
            EXPECT_EQ(report["transport_failures"].MemberCount(), 0u) << run.out;
            EXPECT_EQ(GroupCount(report, "kinds", "visit"), 5);
            EXPECT_EQ(GroupCount(report, "kinds", "service"), 5);
            EXPECT_EQ(GroupCount(report, "error_codes", "0"), 10);
            // Each request reached the service once: none was sent on a stale connection.
            EXPECT_EQ(server.Requests().size(), 10u);
        }
    }
}

TEST_F(Load, RateMaxIsAClosedLoopAndSaysSo) {
    const ProgramResult run = Vemira({"--rate", "max", "--duration", "500ms", "--connections", "2"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.starts_with("closed loop at full speed (--rate max): for capacity only")) << run.out;
    EXPECT_EQ(run.out.find("uncorrected"), std::string::npos) << run.out;
    EXPECT_EQ(test::RunningSandbox().Requests().size() > 0, true);
}

TEST_F(Load, BadUsageExitsTwoBeforeAnythingIsSent) {
    const std::vector<std::vector<std::string>> cases = {
        {"--duration", "1"},
        {"--rate", "10"},
        {"--rate", "0", "--duration", "1"},
        {"--rate", "fast", "--duration", "1"},
        {"--rate", "10", "--duration", "0"},
        {"--rate", "10", "--duration", "1x"},
        {"--rate", "10", "--duration", "1", "--mix", "visit=1,lunch=2"},
        {"--rate", "10", "--duration", "1", "--mix", "visit=0"},
        {"--rate", "10", "--duration", "1", "--mix", "visit=1,visit=2"},
        {"--rate", "10", "--duration", "1", "--mix", "visit", "--cases", "x.csv"},
        {"--rate", "10", "--duration", "1", "--field", "nickname=x"},
        {"--rate", "10", "--duration", "1", "--field", "prescTypeId=three"},
        {"--rate", "10", "--duration", "1", "--connections", "0"},
        {"--rate", "10", "--duration", "1", "--drain", "soon"},
        {"--rate", "10", "--duration", "1", "--max-error-rate", "2"},
        {"--rate", "10", "--duration", "1", "--json=yes"},
        {"--rate", "10", "--duration", "1", "--cases", "/nonexistent/cases.csv"},
        {"--rate", "10", "--duration", "1", "--loudly"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramResult run = Vemira(args);
        EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_TRUE(test::RunningSandbox().Requests().empty());
}

TEST_F(Load, TheSandboxMisbehavesOnlyWhenToldHowMuch) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--stall-every", "10"}, {"--stall-ms", "100"}, {"--fail-every", "0"},
          {"--stall-every", "x", "--stall-ms", "5"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramResult run = test::RunProgram(VEMIRA_SANDBOX_PATH, args);
        EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
    }
}

}  // namespace
}  // namespace vemira
