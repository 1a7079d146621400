// Closing the program: a whole session of the real program (start, submit, close) ends
// cleanly, and one whose submission still waits on a service that never answers ends at
// once, its exchange cancelled, without touching a window that is gone. Run many times
// over, since what it guards against is a matter of timing. Under the asan preset the
// leak checker runs at each session's end and fails it on a leak of ours; a session on an
// X server (Xvfb, the xcb platform) shows that the desktop's libraries are left out of
// that report and that a leak of ours is not.
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A virtual X server for the length of one test, on a display number it picks itself
// (-displayfd), reached through its local socket only.
class XvfbServer {
public:
    XvfbServer() {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);  // dup2 clears close-on-exec
        std::string args[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                        args[4].data(), args[5].data(), args[6].data(), args[7].data(), nullptr};
        const bool spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (!spawned) pid_ = -1;
        // It writes the display number once it accepts connections.
        std::string number;
        pollfd ready{pipeFds[0], POLLIN, 0};
        char c = 0;
        while (spawned && poll(&ready, 1, 30000) == 1 && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& Display() const { return display_; }  // empty when it did not start

private:
    pid_t pid_ = -1;
    std::string display_;
};

Environment OnXServer(const XvfbServer& server) {
    Environment environment = vemira::test::SandboxEnvironment();
    environment.emplace_back("DISPLAY", server.Display());
    environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    environment.emplace_back("VEMIRA_STALL_TIMEOUT_MS", "120000");
    return environment;
}

// The stall limit the sessions run with, and a bound far below it that a cancelled exchange
// meets however loaded the machine.
constexpr int kStallLimitMs = 120000;
constexpr double kFarBelowTheStallLimitMs = 20000;

Environment WithOffscreen(Environment environment) {
    environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    // Long limits: the session ends because its exchange is cancelled, not timed out.
    environment.emplace_back("VEMIRA_CONNECT_TIMEOUT_MS", std::to_string(kStallLimitMs));
    environment.emplace_back("VEMIRA_STALL_TIMEOUT_MS", std::to_string(kStallLimitMs));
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

    // Start, pick, submit, close on an X server, as a user's desktop runs it: ends with
    // status 0 and, under AddressSanitizer, without a leak report.
    void wholeSessionOnAnXServerEndsWithoutALeakReport() {
        const XvfbServer server;
        QVERIFY2(!server.Display().empty(), "Xvfb did not start");
        double ms = 0;
        const ProgramResult run = RunSession("picked", OnXServer(server), ms);
        QVERIFY2(run.exitStatus == 0, run.err.c_str());
        QVERIFY2(ms >= 0, run.out.c_str());
        QVERIFY2(run.err.find("Sanitizer") == std::string::npos, run.err.c_str());
    }

    // The suppressions name only the desktop's libraries: a leak planted in our own code
    // is reported, and fails the session.
    void aLeakOfOursIsStillReportedOnAnXServer() {
#ifndef __SANITIZE_ADDRESS__
        QSKIP("the leak report is made by AddressSanitizer builds only");
#endif
        const XvfbServer server;
        QVERIFY2(!server.Display().empty(), "Xvfb did not start");
        double ms = 0;
        const ProgramResult run = RunSession("leaking", OnXServer(server), ms);
        QVERIFY2(run.exitStatus != 0, run.err.c_str());
        QVERIFY2(run.err.find("LeakSanitizer: detected memory leaks") != std::string::npos, run.err.c_str());
        QVERIFY2(run.err.find("PlantLeak") != std::string::npos, run.err.c_str());
        QVERIFY2(run.err.find("4096 byte(s)") != std::string::npos, run.err.c_str());
    }

    // The close box pressed while a submission waits under the modal wait window, which
    // blocks the console: the close is not dropped, and the submission is cancelled.
    void closeBoxWorksWhileTheWaitWindowBlocksTheConsole() {
        const XvfbServer server;
        QVERIFY2(!server.Display().empty(), "Xvfb did not start");
        TlsTestServer silent(Reply::Stalled(vemira::test::HttpAnswer(200, "{}"), 0));
        const Environment environment = {{"DISPLAY", server.Display()},
                                         {"QT_QPA_PLATFORM", "xcb"},
                                         {"VEMIRA_CONNECT_TIMEOUT_MS", std::to_string(kStallLimitMs)},
                                         {"VEMIRA_STALL_TIMEOUT_MS", std::to_string(kStallLimitMs)},
                                         {"VEMIRA_SERVICE_URL", silent.BaseAddress()},
                                         {"VEMIRA_CA_FILE", std::string(VEMIRA_CERT_DIR) + "/ca.pem"}};
        double ms = 0;
        const ProgramResult run = RunSession("blocked", environment, ms);
        QVERIFY2(run.exitStatus == 0, run.err.c_str());
        QVERIFY2(ms >= 0, run.out.c_str());
        QVERIFY2(ms < kFarBelowTheStallLimitMs, (std::to_string(ms) + " ms after the close").c_str());
        QVERIFY2(silent.Connections() > 0, "no submission reached the silent service");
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
            // Cancelled, not left to its stall limit of 120 s; how fast is the benchmark's to
            // tell (a bound near the time it takes would fail on a busy machine).
            QVERIFY2(ms < kFarBelowTheStallLimitMs,
                     (what + " ended " + std::to_string(ms) + " ms after the close").c_str());
            slowest = std::max(slowest, ms);
        }
        QVERIFY2(silent.Connections() > 0, "no submission reached the silent service");
        qInfo("slowest end after the console closed: %.0f ms", slowest);
    }
};

QTEST_GUILESS_MAIN(ConsoleExitTest)
#include "console_exit_test.moc"
