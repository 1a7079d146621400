// vemira: the command-line face of the service library (`vemira help` lists the commands).
// Exit 0 on success, 1 on an error of the exchange or the input, 2 on bad usage.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "service/journal/journal.h"

namespace {
// A standard output or error started closed (`>&-`) is held by a descriptor that cannot be
// written: otherwise the first file or socket the program opens would take its number, and
// the report would go there instead of failing.
void HoldClosedOutputs() {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        const int held = open("/dev/null", O_RDONLY);
        if (held != -1 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}
}  // namespace

int main(int argc, char** argv) {
    HoldClosedOutputs();
    // A socket write of an exchange must not kill the program; a reader of standard output
    // that went away still ends it as the standard tools end (see EndAsBrokenPipe).
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // libcurl is loaded by the first exchange: format, which makes none, never loads it.
    const int status = vemira::cli::Run(args);
    // The journal's records of this run's exchanges are written before the program ends;
    // a journal that could not be written is told here, without changing the exit status.
    for (const std::string& warning : vemira::journal::Finish()) std::cerr << "warning:" << warning << "\n";
    return status;
}
