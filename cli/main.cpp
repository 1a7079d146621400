// vemira: the command-line face of the service library.
//   vemira format [FILE]
//   vemira submit KIND [--FIELD=VALUE]... [--save-log]
//   vemira list NAME [--service-type=VALUE] [--save-log]
// Exit 0 on success, 1 on an error of the exchange or the input, 2 on bad usage.
#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // format makes no exchange: it skips libcurl's set-up, some 2 MB of memory and a few
    // milliseconds, where format's whole allowance over reading and laying out a 50 MB
    // answer is about 13 MB and 20 ms (the README's benchmarks).
    const bool exchanges = args.empty() || args.front() != "format";
    if (exchanges) curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = vemira::cli::Run(args);
    if (exchanges) curl_global_cleanup();
    return status;
}
