#include "cli/commands.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "service/Vemira_Test.h"

namespace vemira::cli {

namespace {
constexpr const char* kUsage =
    "usage: vemira format [FILE]\n"
    "       vemira submit KIND [--FIELD=VALUE]... [--save-log]\n"
    "         KIND: visit | drug-list | paraclinic | service | visit-and-service | dentist-service\n"
    "       vemira list NAME [--service-type=VALUE] [--save-log]\n"
    "         NAME: prescription-type | service-type | services | par-taref | drug-amount |\n"
    "               drug-instruction\n";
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
        std::cout << kUsage;
        return kSuccess;
    }
    return BadUsage("unknown command \"" + command + "\"");
}

int Format(const std::vector<std::string>& args) {
    if (args.size() > 1) return BadUsage("format takes at most one file");
    std::string text;
    if (args.empty() || args.front() == "-") {
        std::ostringstream in;
        in << std::cin.rdbuf();
        text = std::move(in).str();
    } else {
        std::ifstream file(args.front(), std::ios::binary);
        if (!file) {
            std::cerr << "error:cannot read " << args.front() << "\n";
            return kFailure;
        }
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    Text formatted, error;
    if (!FormatPayload(text, formatted, error)) {
        std::cerr << "error:" << error << "\n";
        return kFailure;
    }
    std::fwrite(formatted.data(), 1, formatted.size(), stdout);
    return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace vemira::cli
