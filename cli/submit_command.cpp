// vemira submit KIND [--FIELD=VALUE]... [--save-log]: the console's submission, with the
// console's start values for every field not given, printing the log pane's lines.
#include <iostream>

#include "cli/commands.h"
#include "service/console_form.h"

namespace vemira::cli {

int Submit(const std::vector<std::string>& args) {
    if (args.empty()) return BadUsage("submit needs a KIND");
    const console_form::KindSpec* kind = nullptr;
    for (const auto& candidate : console_form::Kinds())
        if (args.front() == candidate.commandName) kind = &candidate;
    if (!kind) return BadUsage("unknown prescription kind \"" + args.front() + "\"");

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
            return BadUsage("expected --FIELD=VALUE, got \"" + arg + "\"");
        const std::string name = arg.substr(2, equals - 2);
        if (!fields.contains(name)) return BadUsage("unknown field \"" + name + "\"");
        fields[name] = arg.substr(equals + 1);
    }

    TOutPutWebServie result;
    Text error;
    const bool ok = console_form::Submit(kind->kind, fields, saveLog, result, error);
    for (const std::string& line : console_form::ReportLines(error, result)) std::cout << line << "\n";
    std::cout.flush();
    return ok ? kSuccess : kFailure;
}

}  // namespace vemira::cli
