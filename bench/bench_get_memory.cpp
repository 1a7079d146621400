// Peak memory of one GetFromService of the 100,000-service answer (about 50 MB) with the
// exchange log on. Target: the peak rise at most 4 times the answer's size.
//
// The sandbox runs as a child process so that only the client's memory is counted. It is
// found through VEMIRA_BUILD_DIR (set by bench/run.sh), else beside this program's folder
// (../sandbox/vemira-sandbox), or as the first argument.
#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sandbox/catalog.h"
#include "service/client/Vemira_Test.h"

extern char** environ;

namespace {

constexpr const char* kServiceType = "1";
constexpr int kServices = 100'000;
constexpr double kTargetRatio = 4.0;

std::string ProgramFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    const std::string full(path, static_cast<size_t>(length));
    return full.substr(0, full.rfind('/'));
}

std::string SandboxProgram(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.rfind("--", 0) != 0) return std::string(argument);  // run.sh passes flags
    }
    if (const char* build = std::getenv("VEMIRA_BUILD_DIR"); build && *build)
        return std::string(build) + "/sandbox/vemira-sandbox";
    return ProgramFolder() + "/../sandbox/vemira-sandbox";
}

// A "VmRSS:" style line of /proc/self/status, in kB; -1 when missing.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string_view name(field);
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + name.size());
    return -1;
}

// Sets the peak (VmHWM) back to the present size, so that it tells this exchange's peak.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

long FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

class ChildSandbox {
public:
    ~ChildSandbox() { Stop(); }

    // Starts the program and reads its port from "listening on https://localhost:PORT".
    bool Start(const std::string& program, std::string& error) {
        int out[2];
        if (pipe(out) != 0) {
            error = "pipe failed";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const std::string count = std::to_string(kServices);
        const char* const args[] = {program.c_str(), "--port", "0", "--large-service-type", kServiceType,
                                    "--large-count", count.c_str(), nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr,
                                        const_cast<char* const*>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            pid_ = -1;
            error = "cannot start " + program;
            return false;
        }
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const std::string prefix = "listening on ";
        if (line.rfind(prefix, 0) != 0) {
            error = program + " did not start: \"" + line + "\"";
            return false;
        }
        url_ = line.substr(prefix.size());
        return true;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    const std::string& Url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string program = SandboxProgram(argc, argv);
    ChildSandbox sandbox;
    std::string error;
    if (!sandbox.Start(program, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    setenv("VEMIRA_SERVICE_URL", sandbox.Url().c_str(), 1);
    setenv("VEMIRA_CA_FILE", (std::string(VEMIRA_CERT_DIR) + "/ca.pem").c_str(), 1);
    const std::string base = vemira::ServiceBaseAddress();

    // One small exchange first: TLS and libcurl set themselves up once per process, and
    // that is not the large answer's cost.
    {
        std::string answer;
        if (!vemira::GetFromService(base + "/api/ws-prescription-type", "", answer, error, false)) {
            std::fprintf(stderr, "warm-up exchange: %s\n", error.c_str());
            return 1;
        }
    }

    std::string query;
    vemira::AddQueryParam(query, "serviceType", kServiceType);
    const bool peakReset = ResetPeak();
    const long rssBeforeKb = StatusKb("VmRSS:");
    const long peakBeforeKb = StatusKb("VmHWM:");
    std::size_t formattedSize = 0;
    double seconds = 0;
    {
        std::string answer;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = vemira::GetFromService(base + "/api/ws-services", query, answer, error, true);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "GetFromService: %s\n", error.c_str());
            return 1;
        }
        formattedSize = answer.size();
    }
    const long peakKb = StatusKb("VmHWM:");
    sandbox.Stop();

    // The raw body the sandbox sent, made again here only after the peak was read.
    const std::size_t answerSize = vemira::sandbox::MakeServicesAnswer(kServiceType, kServices).size();
    const std::string logFile = ProgramFolder() + "/GetOutput.txt";
    const long logSize = FileSize(logFile);

    // Without the reset the peak so far may predate the exchange; the rise is then a floor.
    const double riseBytes = static_cast<double>(peakKb - rssBeforeKb) * 1024.0;
    const double ratio = riseBytes / static_cast<double>(answerSize);
    std::printf("GetFromService of %d services, exchange log on (%.2f s)\n", kServices, seconds);
    std::printf("  answer body:              %12zu bytes (%.1f MB)\n", answerSize, static_cast<double>(answerSize) / 1e6);
    std::printf("  pretty-printed answer:    %12zu bytes; GetOutput.txt %ld bytes\n", formattedSize, logSize);
    const std::string note =
        peakReset ? "" : " (the peak could not be reset; it stood at " + std::to_string(peakBeforeKb) + " kB)";
    std::printf("  RSS before:               %12ld kB%s\n", rssBeforeKb, note.c_str());
    std::printf("  peak RSS during the call: %12ld kB\n", peakKb);
    std::printf("  peak rise / answer size:  %.2f (target <= %.1f) %s\n", ratio, kTargetRatio,
                ratio <= kTargetRatio ? "PASS" : "MISS");
    std::remove(logFile.c_str());  // tens of megabytes nobody reads
    std::remove((ProgramFolder() + "/GetInput.txt").c_str());
    curl_global_cleanup();
    return 0;
}
