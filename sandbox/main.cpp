// vemira-sandbox: serves the local HTTPS stand-in for the prescription service until
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <pthread.h>

#include "sandbox/sandbox_server.h"

namespace {

constexpr const char* kUsage =
    "usage: vemira-sandbox [--port N] [--cert FILE] [--key FILE] [--data DIR]\n"
    "                      [--large-service-type CODE] [--large-count N]\n"
    "                      [--require-client-cert CA_FILE]\n";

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

}  // namespace

int main(int argc, char** argv) {
    vemira::sandbox::SandboxOptions options;
    options.certFile = std::string(VEMIRA_CERT_DIR) + "/server.pem";
    options.keyFile = std::string(VEMIRA_CERT_DIR) + "/server.key";
    options.dataDir = VEMIRA_SANDBOX_DATA_DIR;
    int port = 8443;

    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) return BadUsage("unknown option or missing value: " + std::string(option));
        const std::string value = argv[++i];
        if (option == "--port") {
            if (!ParseNumber(value, 0, 65535, port)) return BadUsage("bad port: " + value);
        } else if (option == "--cert") {
            options.certFile = value;
        } else if (option == "--key") {
            options.keyFile = value;
        } else if (option == "--require-client-cert") {
            options.clientAuthorityFile = value;
        } else if (option == "--data") {
            options.dataDir = value;
        } else if (option == "--large-service-type") {
            if (value.empty()) return BadUsage("empty service type");
            options.largeServiceType = value;
        } else if (option == "--large-count") {
            if (!ParseNumber(value, 0, 10000000, options.largeCount)) {
                return BadUsage("bad count: " + value);
            }
        } else {
            return BadUsage("unknown option: " + std::string(option));
        }
    }

    // A client that hangs up mid-answer must not end the process. The stop signals are
    // blocked here, before any server thread starts, and taken by sigwait() below.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    vemira::sandbox::SandboxServer server(options);
    std::string error;
    if (!server.Start(port, error)) {
        std::cerr << "vemira-sandbox: " << error << "\n";
        return 1;
    }
    std::cout << "listening on https://localhost:" << server.Port() << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}
