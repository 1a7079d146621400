#include "cli/commands.h"

#include <unistd.h>

#include <iostream>

#include "cli/whole_io.h"
#include "service/Vemira_Test.h"
#include "service/exchange_log.h"

namespace vemira::cli {

namespace {
constexpr const char* kUsage =
    "usage: vemira format [FILE]\n"
    "       vemira submit KIND [--FIELD=VALUE]... [--save-log]\n"
    "         KIND: visit | drug-list | paraclinic | service | visit-and-service | dentist-service\n"
    "       vemira list NAME [--service-type=VALUE] [--save-log]\n"
    "         NAME: prescription-type | service-type | services | par-taref | drug-amount |\n"
    "               drug-instruction\n";

// The one line that format prints on any failure.
int FormatFailure(const std::string& error) {
    std::cerr << "error:" << error << "\n";
    return kFailure;
}
}  // namespace

int BadUsage(const std::string& message) {
    std::cerr << "vemira: " << message << "\n" << kUsage;
    return kBadUsage;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return BadUsage("no command given");
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "format") return Format(rest);
    if (command == "submit") return Submit(rest);
    if (command == "list") return List(rest);
    if (command == "--help" || command == "-h") {
        std::cout << kUsage << "log files (--save-log): " << exchange_log::Folder() << "\n";
        return kSuccess;
    }
    return BadUsage("unknown command \"" + command + "\"");
}

int Format(const std::vector<std::string>& args) {
    if (args.size() > 1) return BadUsage("format takes at most one file");
    Text error;
    WholeInput input;
    const bool read = args.empty() || args.front() == "-"
                          ? input.Read(STDIN_FILENO, "standard input", error)
                          : input.ReadFile(args.front(), error);
    if (!read) return FormatFailure(error);
    Text formatted;
    if (!FormatPayload(input.Text(), formatted, error)) return FormatFailure(error);
    if (!WriteWhole(STDOUT_FILENO, formatted, "standard output", error)) return FormatFailure(error);
    return kSuccess;
}

}  // namespace vemira::cli
