// vemira: the command-line face of the service library.
//   vemira format [FILE]
//   vemira submit KIND [--FIELD=VALUE]... [--save-log]
//   vemira list NAME [--service-type=VALUE] [--save-log]
// Exit 0 on success, 1 on an error of the exchange or the input, 2 on bad usage.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // libcurl is loaded by the first exchange: format, which makes none, never loads it.
    return vemira::cli::Run(args);
}
