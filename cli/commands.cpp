// The command table of `vemira`: finding a command, its help, and the options and
// environment settings every command that sends shares.
#include "cli/commands.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cli/whole_io.h"
#include "service/base/settings.h"
#include "service/client/exchange_log.h"
#include "service/client/Vemira_Test.h"

namespace vemira::cli {

namespace {

// Written by hand beside kCommands and kTargetOptions: a new command or option needs a line here
// as well as its row there. Help prints it with the environment and exit status added, a usage
// error in Run prints it alone.
constexpr const char* kOverview =
    "usage: vemira COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  format [FILE]                                  pretty-print JSON as the exchange log does\n"
    "  submit KIND [--FIELD=VALUE]... [--save-log]    submit one prescription as the console does\n"
    "  list NAME [--service-type=VALUE] [--save-log]  print one reference list as its picker shows it\n"
    "  journal list|show|send-again|export|prune|path the journal of every exchange made\n"
    "  run FILE... [--concurrency N] [--rate R] [--junit OUT.xml] [--html OUT.html] [--json]\n"
    "                                                 run a case file's rows, compare the verdicts\n"
    "  load --rate R|max --duration D [--mix KIND=W,...] [--cases FILE] [--connections N] ...\n"
    "                                                 an open-model load, latencies per kind and error_Code\n"
    "  help [COMMAND]                                 this text, or one command's\n"
    "  --version                                      the program's version\n"
    "\n"
    "options of every command that sends (over the environment settings below):\n"
    "  --service-url URL    the service's base address (VEMIRA_SERVICE_URL)\n"
    "  --ca-file FILE       a PEM file of trusted authorities (VEMIRA_CA_FILE)\n"
    "  --client-cert FILE   a PEM client certificate to offer (VEMIRA_CLIENT_CERT)\n"
    "  --client-key FILE    its PEM key, without passphrase (VEMIRA_CLIENT_KEY)\n"
    "\n"
    "\"vemira COMMAND --help\" describes one command, its kinds, fields and lists.\n";

bool AsksForHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Options every command takes, each standing in for an environment setting for this run.
struct TargetOption {
    const char* option;
    const char* variable;
};
// TakeTargetOptions reads this table, so a new row is enough for it to be accepted. The names
// carry no "=", which is added when matching.
constexpr TargetOption kTargetOptions[] = {
    {"--service-url", "VEMIRA_SERVICE_URL"},
    {"--ca-file", "VEMIRA_CA_FILE"},
    {"--client-cert", "VEMIRA_CLIENT_CERT"},
    {"--client-key", "VEMIRA_CLIENT_KEY"},
};

// Takes the target options out of `args` into the environment the exchanges read. An
// empty text when they are sound, else the reason.
std::string TakeTargetOptions(std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < args.size(); ++i) {
        const TargetOption* found = nullptr;
        std::string value;
        for (const TargetOption& target : kTargetOptions) {
            const std::string option = target.option;
            if (args[i] == option) {
                // As the last argument the option has nothing after it to take as its value.
                if (i + 1 == args.size()) return option + " needs a value";
                found = &target;
                value = args[++i];
            } else if (args[i].starts_with(option + "=")) {
                // The "=" is part of the match, so a longer option that merely begins with the
                // same letters is left for the command.
                found = &target;
                value = args[i].substr(option.size() + 1);
            }
        }
        if (!found) {
            // Anything else stays in its order for the command's own parsing.
            kept.push_back(args[i]);
            continue;
        }
        // Catches "--ca-file=" as well as an empty argument after the option, so an empty value
        // cannot replace a setting.
        if (value.empty()) return std::string(found->option) + " needs a value";
        // The final 1 overwrites a variable already set, which puts the option above the
        // environment; when an option is repeated, the last one counts. The change holds for the
        // whole process, so it has to be made before the command runs.
        setenv(found->variable, value.c_str(), 1);
    }
    // Reached only when all options were accepted. On an error `args` keeps its content, though
    // variables set before it stay set.
    args.swap(kept);
    return {};
}

// `run` gets the arguments without the command's name and without the target options, and its
// result becomes the exit status.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
    std::string (*help)();
};
constexpr Command kCommands[] = {
    {"format", Format, FormatHelp},
    {"submit", Submit, SubmitHelp},
    {"list", List, ListHelp},
    {"journal", Journal, JournalHelp},
    {"run", RunCaseFiles, RunHelp},
    {"load", Load, LoadHelp},
};

// Names must match exactly; an unknown one gives null. The pointer leads into the constant table,
// so nobody has to free it.
const Command* FindCommand(const std::string& name) {
    for (const Command& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

// The parentheses make a std::string of the line break and the environment text first; two plain
// character pointers could not be added.
std::string Overview() { return kOverview + ("\n" + EnvironmentHelp()) + "\n" + kExitStatusHelp; }

// Help asked for is the program's output: it goes to standard output.
int PrintHelp(const std::string& text) {
    std::string error;
    // Output that cannot be written makes the command fail, so a script does not take missing help
    // for success.
    if (WriteStandardOutput(text, error)) return kSuccess;
    std::cerr << "error:" << error << "\n";
    return kFailure;
}

}  // namespace

std::string EnvironmentHelp() {
    // The text is built anew on each call because it quotes the values in force. A file setting
    // that is empty shows as "unset".
    const settings::TransportLimits limits = settings::CurrentTransportLimits();
    return "environment:\n"
           "  VEMIRA_SERVICE_URL         the service's base address, https only (now " +
           settings::ServiceBaseAddress() +
           ")\n"
           "  VEMIRA_CA_FILE             a PEM file of trusted authorities, in place of the system's\n"
           "                             store (now " +
           (settings::TrustedAuthorityFile().empty() ? std::string("unset") : settings::TrustedAuthorityFile()) +
           ")\n"
           "  VEMIRA_CLIENT_CERT         a PEM client certificate offered when the service asks (now " +
           (settings::ClientCertificateFile().empty() ? std::string("unset") : settings::ClientCertificateFile()) +
           ")\n"
           "  VEMIRA_CLIENT_KEY          its PEM key, without passphrase (now " +
           (settings::ClientKeyFile().empty() ? std::string("unset") : settings::ClientKeyFile()) +
           ")\n"
           "  VEMIRA_CONNECT_TIMEOUT_MS  connect time limit, TCP and TLS set-up (now " +
           std::to_string(limits.connectTimeoutMs) +
           ")\n"
           "  VEMIRA_STALL_TIMEOUT_MS    stall limit: no byte moved for this long (now " +
           std::to_string(limits.stallTimeoutMs) +
           ")\n"
           "  VEMIRA_MAX_ANSWER_BYTES    cap on an answer's body (now " +
           std::to_string(limits.maxAnswerBytes) + ")\n" + "log files (--save-log): " + exchange_log::Folder() + "\n";
}

// `usage` has to end with a line break, as the hint follows it directly. Returning the status lets
// a caller report and leave in one statement.
int BadUsage(const std::string& message, const std::string& usage) {
    std::cerr << "vemira: " << message << "\n"
              << usage << "(\"vemira help\" lists the commands, \"vemira COMMAND --help\" describes one)\n";
    return kBadUsage;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return BadUsage("no command given", kOverview);
    const std::string& name = args.front();
    // The range is valid even for a lone command name, when it is simply empty.
    const std::vector<std::string> arguments(args.begin() + 1, args.end());
    if (name == "--version") return PrintHelp(std::string("vemira ") + VEMIRA_VERSION + "\n");
    // Help as the first word, in any of its three forms, may be followed by one command name:
    // "help run" prints RunHelp, "help run load" is bad usage.
    if (name == "help" || AsksForHelp(name)) {
        if (arguments.empty()) return PrintHelp(Overview());
        const Command* command = FindCommand(arguments.front());
        if (!command || arguments.size() > 1) return BadUsage("help takes one command name", kOverview);
        return PrintHelp(command->help());
    }
    const Command* command = FindCommand(name);
    if (!command) return BadUsage("unknown command \"" + name + "\"", kOverview);
    // A copy that TakeTargetOptions can shorten.
    std::vector<std::string> rest = arguments;
    // Comes before the search for --help, so a target option without a value is bad usage even
    // when help is asked for too.
    if (const std::string problem = TakeTargetOptions(rest); !problem.empty()) return BadUsage(problem, kOverview);
    // Looks through all remaining arguments before the command starts, so "submit KIND --help"
    // prints the help and sends nothing.
    for (const std::string& arg : rest)
        if (AsksForHelp(arg)) return PrintHelp(command->help());
    return command->run(rest);
}

}  // namespace vemira::cli
