// The sandbox service running in the test program, shared by the tests of one program,
// with the client pointed at it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sandbox/sandbox_server.h"

namespace vemira::test {

// Starts the sandbox once (on a free port, with the build's certificate and data) and
// sets VEMIRA_SERVICE_URL and VEMIRA_CA_FILE for this program. Aborts the test program
// when it cannot start.
sandbox::SandboxServer& RunningSandbox();

// A second sandbox, started at first use, that holds every answer back two seconds: a case
// is in flight long enough to be stopped while the service works on it. Aborts the test
// program when it cannot start.
sandbox::SandboxServer& StallingSandbox();

// The environment a child program needs to reach the running sandbox.
std::vector<std::pair<std::string, std::string>> SandboxEnvironment();

// A loopback port that nobody listens on: bound, then closed again. -1 when none can be had.
int UnusedLoopbackPort();

}  // namespace vemira::test
