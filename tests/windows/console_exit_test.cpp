// Closing the program: a whole session of the real program (start, submit, close) ends
// cleanly, and one whose submission still waits on a service that never answers ends at
// once, its exchange cancelled, without touching a window that is gone. Run many times
// over, since what it guards against is a matter of timing. Under the asan preset the
// leak checker runs at each session's end and fails it on a leak of ours.
#include <QTest>

#include <chrono>
#include <string>

#include "support/run_program.h"
#include "support/sandbox_fixture.h"
#include "support/tls_test_server.h"

namespace {

using vemira::test::ProgramResult;
using vemira::test::Reply;
using vemira::test::TlsTestServer;

using Environment = std::vector<std::pair<std::string, std::string>>;

// How long after the console closed the program was gone, in ms.
double MsFromCloseToExit(const ProgramResult& run, std::chrono::steady_clock::time_point exited) {
    const auto at = run.out.find("closing ");
    if (at == std::string::npos) return -1;
    const long long closedNs = std::stoll(run.out.substr(at + 8));
    return (exited.time_since_epoch() - std::chrono::nanoseconds(closedNs)).count() / 1e6;
}

ProgramResult RunSession(const char* mode, const Environment& environment, double& msToExit) {
    const ProgramResult run =
        vemira::test::RunProgram(VEMIRA_CONSOLE_SESSION_PATH, {mode}, environment, {}, 120);
    msToExit = MsFromCloseToExit(run, std::chrono::steady_clock::now());
    return run;
}

Environment WithOffscreen(Environment environment) {
    environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    // Long limits: the session ends because its exchange is cancelled, not timed out.
    environment.emplace_back("VEMIRA_CONNECT_TIMEOUT_MS", "120000");
    environment.emplace_back("VEMIRA_STALL_TIMEOUT_MS", "120000");
    return environment;
}

}  // namespace

class ConsoleExitTest : public QObject {
    Q_OBJECT

private slots:
    void answeredSessionEndsCleanly() {
        double ms = 0;
        const ProgramResult run =
            RunSession("answered", WithOffscreen(vemira::test::SandboxEnvironment()), ms);
        QVERIFY2(run.exitStatus == 0, run.err.c_str());
        QVERIFY2(ms >= 0, run.out.c_str());
        QVERIFY2(run.err.find("Sanitizer") == std::string::npos, run.err.c_str());
    }

    void abandonedSubmissionIsCancelledAtClose() {
        TlsTestServer silent(Reply::Stalled(vemira::test::HttpAnswer(200, "{}"), 0));
        const Environment environment = WithOffscreen(
            {{"VEMIRA_SERVICE_URL", silent.BaseAddress()},
             {"VEMIRA_CA_FILE", std::string(VEMIRA_CERT_DIR) + "/ca.pem"}});
        double slowest = 0;
        for (int round = 0; round < 50; ++round) {
            double ms = 0;
            const ProgramResult run = RunSession("abandoned", environment, ms);
            const std::string what = "round " + std::to_string(round) + ": " + run.err;
            QVERIFY2(run.exitStatus == 0, what.c_str());
            QVERIFY2(ms >= 0, run.out.c_str());
            QVERIFY2(run.err.find("Sanitizer") == std::string::npos, what.c_str());
            QVERIFY2(ms < 1000, (what + " ended " + std::to_string(ms) + " ms after the close").c_str());
            slowest = std::max(slowest, ms);
        }
        QVERIFY2(silent.Connections() > 0, "no submission reached the silent service");
        qInfo("slowest end after the console closed: %.0f ms", slowest);
    }
};

QTEST_GUILESS_MAIN(ConsoleExitTest)
#include "console_exit_test.moc"
