// vemira-sandbox: serves the local HTTPS stand-in for the prescription service until
// SIGINT or SIGTERM. Run from the build tree it uses the build's certificate and the
// source tree's data; installed, its data lies under share/ beside bin/ and it makes a
// certificate of its own for the user who runs it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <pthread.h>

#include "sandbox/sandbox_server.h"
#include "sandbox/user_certificate.h"
#include "service/base/platform.h"

namespace {

constexpr const char* kUsage =
    "usage: vemira-sandbox [--port N] [--cert FILE] [--key FILE] [--data DIR]\n"
    "                      [--large-service-type CODE] [--large-count N]\n"
    "                      [--require-client-cert CA_FILE]\n"
    "                      [--stall-every N --stall-ms M] [--fail-every N]\n"
    "       vemira-sandbox --version\n";

// The data folder of an installed sandbox, empty when this one runs from the build tree.
std::string InstalledDataFolder() {
    const std::string folder = vemira::platform::ProgramFolder() + "/" VEMIRA_INSTALLED_SANDBOX_DATA;
    std::error_code ignored;
    return std::filesystem::is_directory(folder, ignored) ? folder : std::string();
}

bool ParseNumber(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = std::stoi(text);
    return value >= low && value <= high;
}

int BadUsage(const std::string& problem) {
    std::cerr << "vemira-sandbox: " << problem << "\n" << kUsage;
    return 2;
}

// Reads one option that takes a value into `options` or `port`; the problem, else empty.
std::string ParseValuedOption(std::string_view option, const std::string& value,
                              vemira::sandbox::SandboxOptions& options, int& port) {
    if (option == "--port") {
        if (!ParseNumber(value, 0, 65535, port)) return "bad port: " + value;
    } else if (option == "--cert") {
        options.certFile = value;
    } else if (option == "--key") {
        options.keyFile = value;
    } else if (option == "--require-client-cert") {
        options.clientAuthorityFile = value;
    } else if (option == "--data") {
        options.dataDir = value;
    } else if (option == "--large-service-type") {
        if (value.empty()) return "empty service type";
        options.largeServiceType = value;
    } else if (option == "--large-count") {
        if (!ParseNumber(value, 0, 10000000, options.largeCount)) return "bad count: " + value;
    } else if (option == "--stall-every" || option == "--stall-ms" || option == "--fail-every") {
        // A target that misbehaves on purpose: every Nth answer held M ms, or an HTTP 500.
        int& target = option == "--stall-every" ? options.stallEvery
                      : option == "--stall-ms"  ? options.stallMs
                                                : options.failEvery;
        if (!ParseNumber(value, 1, 100000000, target)) return "bad " + std::string(option.substr(2)) + ": " + value;
    } else {
        return "unknown option: " + std::string(option);
    }
    return {};
}

// Reads the command line into `options` and `port`. False with the exit status when the
// program ends here: after --help or --version, or on bad usage.
bool ParseCommandLine(int argc, char** argv, vemira::sandbox::SandboxOptions& options, int& port, int& status) {
    status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return false;
        }
        if (option == "--version") {
            std::cout << "vemira-sandbox " << VEMIRA_VERSION << "\n";
            return false;
        }
        std::string problem = i + 1 >= argc ? "unknown option or missing value: " + std::string(option)
                                            : ParseValuedOption(option, argv[++i], options, port);
        if (!problem.empty()) {
            status = BadUsage(problem);
            return false;
        }
    }
    if ((options.stallEvery > 0) != (options.stallMs > 0)) {
        status = BadUsage("--stall-every and --stall-ms go together");
        return false;
    }
    return true;
}

// The certificate and key not given on the command line: the build's, or, installed, the
// user's own (made on first use). `authorityFile`: the authority of the user's own, else
// empty. False when it could not be made, after saying why.
bool ChooseCertificate(const std::string& installedData, vemira::sandbox::SandboxOptions& options,
                       std::string& authorityFile) {
    if (!options.certFile.empty() && !options.keyFile.empty()) return true;
    std::string certFile = std::string(VEMIRA_CERT_DIR) + "/server.pem";
    std::string keyFile = std::string(VEMIRA_CERT_DIR) + "/server.key";
    if (!installedData.empty()) {
        const vemira::sandbox::UserCertificate files = vemira::sandbox::UserCertificateFiles();
        bool made = false;
        std::string error;
        if (!vemira::sandbox::EnsureUserCertificate(files, made, error)) {
            std::cerr << "vemira-sandbox: " << error << "\n";
            return false;
        }
        if (made) std::cerr << "vemira-sandbox: made a test authority and certificate in " << files.folder << "\n";
        authorityFile = files.authorityFile;
        certFile = files.certFile;
        keyFile = files.keyFile;
    }
    if (options.certFile.empty()) options.certFile = certFile;
    if (options.keyFile.empty()) options.keyFile = keyFile;
    return true;
}

// A client that hangs up mid-answer must not end the process. The stop signals are
// blocked before any server thread starts, and taken by sigwait() in main.
sigset_t BlockStopSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string installedData = InstalledDataFolder();
    vemira::sandbox::SandboxOptions options;
    options.dataDir = installedData.empty() ? std::string(VEMIRA_SANDBOX_DATA_DIR) : installedData;
    int port = 8443;
    int status = 0;
    if (!ParseCommandLine(argc, argv, options, port, status)) return status;
    // The address line is followed by the authority of the user's own certificate.
    std::string authorityFile;
    if (!ChooseCertificate(installedData, options, authorityFile)) return 1;

    const sigset_t stopSignals = BlockStopSignals();
    vemira::sandbox::SandboxServer server(options);
    std::string error;
    if (!server.Start(port, error)) {
        std::cerr << "vemira-sandbox: " << error << "\n";
        return 1;
    }
    // The address comes first: scripts read it from the first line.
    std::cout << "listening on https://localhost:" << server.Port() << "\n";
    if (!authorityFile.empty()) std::cout << "test authority: " << authorityFile << " (point VEMIRA_CA_FILE at it)\n";
    std::cout << std::flush;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}
