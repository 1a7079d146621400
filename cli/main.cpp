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
    // format makes no exchange: it skips libcurl's set-up, which costs some 2 MB and 5 ms,
    // a tenth of the memory headroom and of the time of pretty-printing a 50 MB answer.
    const bool exchanges = args.empty() || args.front() != "format";
    if (exchanges) curl_global_init(CURL_GLOBAL_DEFAULT);
    const int status = vemira::cli::Run(args);
    if (exchanges) curl_global_cleanup();
    return status;
}
