// vemira format [FILE]: one JSON text pretty-printed in the exchange log's layout.
#include <unistd.h>

#include <iostream>

#include "cli/commands.h"
#include "cli/whole_io.h"
#include "service/client/Vemira_Test.h"

namespace vemira::cli {
namespace {

constexpr const char* kFormatUsage = "usage: vemira format [FILE]\n";

// The one line that format prints on any failure.
int FormatFailure(const std::string& error) {
    std::cerr << "error:" << error << "\n";
    return kFailure;
}

}  // namespace

// The input limit is worked out from kFormatInputLimit, shifted from bytes to whole GiB (a limit
// of 1 << 31 would read as 2), while the 1 GiB for the layout is plain text here.
std::string FormatHelp() {
    return std::string(kFormatUsage) +
           "\n"
           "Pretty-prints one JSON text from FILE (or standard input, also named \"-\") in the\n"
           "layout of the exchange log: two blanks a level, CR LF line ends. Numbers and strings\n"
           "pass through as written. Input beyond " +
           std::to_string(kFormatInputLimit >> 30) +
           " GiB is refused, as is a layout beyond 1 GiB.\n"
           "A file named like an option is given as ./--help.\n\n" +
           kExitStatusHelp;
}

int Format(const std::vector<std::string>& args) {
    if (args.size() > 1) return BadUsage("format takes at most one file", kFormatUsage);
    // A lone "-" has size 1 and passes as standard input; "-x" or "--help" is refused as an
    // option, while "./--help" starts with a dot and is read as a file.
    if (!args.empty() && args.front().size() > 1 && args.front()[0] == '-')
        return BadUsage("format has no option \"" + args.front() + "\"", kFormatUsage);
    Text error;
    WholeInput input(kFormatInputLimit);
    const bool read = args.empty() || args.front() == "-"
                          ? input.Read(STDIN_FILENO, "standard input", error)
                          : input.ReadFile(args.front(), error);
    if (!read) return FormatFailure(error);
    Text formatted;
    // The whole layout is built in memory before any of it is written, so a text that cannot be
    // formatted leaves standard output empty.
    if (!FormatPayload(input.Text(), formatted, error)) return FormatFailure(error);
    if (!WriteStandardOutput(formatted, error)) return FormatFailure(error);
    return kSuccess;
}

}  // namespace vemira::cli
