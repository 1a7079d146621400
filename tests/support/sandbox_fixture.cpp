/*
 * Starts sandbox servers inside the test process and tells clients how to reach them. Each server
 * is a function-local static, built and started on the first call and shared by later ones.
 * Starting the ordinary sandbox also changes this process's environment, while the stalling one
 * leaves it alone, so a test must take that one's port from the returned server.
 */
#include "support/sandbox_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // Initialising this static runs the lambda once; concurrent first callers wait until it has
    // finished.
    static const bool started = [] {
        std::string error;
        if (!server.Start(0, error)) {
            std::fprintf(stderr, "cannot start the sandbox: %s\n", error.c_str());
            std::abort();
        }
        // Must follow Start(0), as the port is not known before. The final 1 replaces an inherited
        // value.
        setenv("VEMIRA_SERVICE_URL", BaseAddress(server.Port()).c_str(), 1);
        setenv("VEMIRA_CA_FILE", AuthorityFile().c_str(), 1);
        // No test writes to the user's own journal: the tests of the journal name one.
        setenv("VEMIRA_JOURNAL", "off", 0);
        return true;
    }();
    (void)started;
    return server;
}

sandbox::SandboxServer& StallingSandbox() {
    static sandbox::SandboxServer server([] {
        sandbox::SandboxOptions options{std::string(VEMIRA_CERT_DIR) + "/server.pem",
                                        std::string(VEMIRA_CERT_DIR) + "/server.key", VEMIRA_SANDBOX_DATA_DIR, "", 100000, ""};
        options.stallEvery = 1;
        options.stallMs = 2000;
        return options;
    }());
    static const bool started = [] {
        std::string error;
        if (!server.Start(0, error)) {
            std::fprintf(stderr, "cannot start the stalling sandbox: %s\n", error.c_str());
            std::abort();
        }
        return true;
    }();
    (void)started;
    return server;
}

std::vector<std::pair<std::string, std::string>> SandboxEnvironment() {
    // Asking for the port starts the sandbox if no test has yet.
    return {{"VEMIRA_SERVICE_URL", BaseAddress(RunningSandbox().Port())}, {"VEMIRA_CA_FILE", AuthorityFile()}};
}

int UnusedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    // The zeroed address asks for port 0, so the system picks one and getsockname reads it back.
    // If socket() failed, bind fails too and -1 is returned.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

}  // namespace vemira::test
