// The sandbox served inside a benchmark's own process on loopback, with the build's test
// certificate, and the settings that point the service library at it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sandbox/sandbox_server.h"

namespace vemira::bench {

// The build's test certificate and the sandbox's sample data; `largeServiceType`, when
// set, names a service type whose list holds `largeCount` services.
inline sandbox::SandboxOptions BenchSandboxOptions(const std::string& largeServiceType = "",
                                                   int largeCount = 100000) {
    sandbox::SandboxOptions options;
    options.certFile = std::string(VEMIRA_CERT_DIR) + "/server.pem";
    options.keyFile = std::string(VEMIRA_CERT_DIR) + "/server.key";
    options.dataDir = VEMIRA_SANDBOX_DATA_DIR;
    options.largeServiceType = largeServiceType;
    options.largeCount = largeCount;
    return options;
}

// Starts `server` on a free port and sets VEMIRA_SERVICE_URL and VEMIRA_CA_FILE to it.
// False, with the reason on standard error, when it cannot start.
inline bool ServeAndPointAt(sandbox::SandboxServer& server) {
    std::string error;
    if (!server.Start(0, error)) {
        std::fprintf(stderr, "cannot start the sandbox: %s\n", error.c_str());
        return false;
    }
    setenv("VEMIRA_SERVICE_URL", ("https://localhost:" + std::to_string(server.Port())).c_str(), 1);
    setenv("VEMIRA_CA_FILE", (std::string(VEMIRA_CERT_DIR) + "/ca.pem").c_str(), 1);
    return true;
}

}  // namespace vemira::bench
