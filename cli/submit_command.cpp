// vemira submit KIND [--FIELD=VALUE]... [--save-log]: the console's submission, with the
// console's start values for every field not given, printing the log pane's lines.
#include <iostream>

#include "cli/commands.h"
#include "cli/whole_io.h"
#include "service/client/console_form.h"
#include "service/client/terminal_text.h"
#include "service/journal/journal.h"

namespace vemira::cli {
namespace {
constexpr const char* kSubmitUsage = "usage: vemira submit KIND [--FIELD=VALUE]... [--save-log]\n";
}  // namespace

std::string SubmitHelp() {
    std::string help = std::string(kSubmitUsage) +
                       "\n"
                       "Submits one prescription as the console's button of that KIND does, and prints\n"
                       "the lines its log pane shows: error_Msg, error_Code, complemantary_Msg and\n"
                       "head_EPRSC_ID, then an \"error:\" line when anything failed. Exit 1 after any\n"
                       "\"error:\" line, also when the prescription was registered.\n\nkinds:\n";
    for (const auto& kind : console_form::Kinds()) help += std::string("  ") + kind.commandName + "\n";
    help += "\nfields (a field not given keeps the console's start value, shown here):\n";
    for (const auto& field : console_form::Fields())
        help += std::string("  --") + field.name + "=" + field.startValue + "\n";
    help += "prescTypeId, srvQty, drugAmntId, drugInstId, isDentalService and isPayabl must hold\n"
            "whole numbers where the kind sends them.\n"
            "\n"
            "  --save-log  leave the request and the answer in PostInput.txt and PostOutput.txt\n"
            "              beside the program\n\n";
    return help + kEscapedTextHelp + "\n" + EnvironmentHelp();
}

int Submit(const std::vector<std::string>& args) {
    // One exchange, then the program ends: its entry is set down for the journal to take in.
    journal::SetShortLived(true);
    if (args.empty()) return BadUsage("submit needs a KIND", kSubmitUsage);
    const console_form::KindSpec* kind = console_form::FindKind(args.front());
    if (!kind) return BadUsage("unknown prescription kind \"" + args.front() + "\"", kSubmitUsage);

    console_form::FieldTexts fields = console_form::StartValues();
    bool saveLog = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--save-log") {
            saveLog = true;
            continue;
        }
        const auto equals = arg.find('=');
        if (arg.rfind("--", 0) != 0 || equals == std::string::npos)
            return BadUsage("expected --FIELD=VALUE, got \"" + arg + "\"", kSubmitUsage);
        const std::string name = arg.substr(2, equals - 2);
        if (!fields.contains(name)) return BadUsage("unknown field \"" + name + "\"", kSubmitUsage);
        fields[name] = arg.substr(equals + 1);
    }

    const console_form::Outcome outcome = console_form::Submit(kind->kind, fields, saveLog);
    // The service's texts as a terminal may show them (ForTerminal); the log files keep them as sent.
    std::string report;
    for (const std::string& line : console_form::ReportLines(outcome)) report += ForTerminal(line) + "\n";
    Text lost;
    if (!WriteStandardOutput(report, lost)) {
        // The report may hold the identifier of a registered prescription: it goes to
        // standard error after the reason, rather than nowhere.
        std::cerr << "error:" << lost << "\n" << report;
        return kFailure;
    }
    return outcome.error.empty() ? kSuccess : kFailure;
}

}  // namespace vemira::cli
