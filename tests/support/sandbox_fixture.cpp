#include "support/sandbox_fixture.h"

#include <cstdio>
#include <cstdlib>

namespace vemira::test {
namespace {

std::string BaseAddress(int port) { return "https://localhost:" + std::to_string(port); }
std::string AuthorityFile() { return std::string(VEMIRA_CERT_DIR) + "/ca.pem"; }

}  // namespace

sandbox::SandboxServer& RunningSandbox() {
    static sandbox::SandboxServer server(sandbox::SandboxOptions{
        std::string(VEMIRA_CERT_DIR) + "/server.pem", std::string(VEMIRA_CERT_DIR) + "/server.key",
        VEMIRA_SANDBOX_DATA_DIR, "", 100000, ""});
    static const bool started = [] {
        std::string error;
        if (!server.Start(0, error)) {
            std::fprintf(stderr, "cannot start the sandbox: %s\n", error.c_str());
            std::abort();
        }
        setenv("VEMIRA_SERVICE_URL", BaseAddress(server.Port()).c_str(), 1);
        setenv("VEMIRA_CA_FILE", AuthorityFile().c_str(), 1);
        // No test writes to the user's own journal: the tests of the journal name one.
        setenv("VEMIRA_JOURNAL", "off", 0);
        return true;
    }();
    (void)started;
    return server;
}

std::vector<std::pair<std::string, std::string>> SandboxEnvironment() {
    return {{"VEMIRA_SERVICE_URL", BaseAddress(RunningSandbox().Port())}, {"VEMIRA_CA_FILE", AuthorityFile()}};
}

}  // namespace vemira::test
