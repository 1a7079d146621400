#pragma once

#include <string>
#include <vector>

namespace vemira::cli {

enum ExitStatus { kSuccess = 0, kFailure = 1, kBadUsage = 2 };

// Runs one command line (without the program's name); returns the exit status.
int Run(const std::vector<std::string>& args);

int Format(const std::vector<std::string>& args);
int Submit(const std::vector<std::string>& args);
int List(const std::vector<std::string>& args);
int Journal(const std::vector<std::string>& args);
int RunCaseFiles(const std::vector<std::string>& args);
int Load(const std::vector<std::string>& args);

// Each command's text for `vemira COMMAND --help`.
std::string FormatHelp();
std::string SubmitHelp();
std::string ListHelp();
std::string JournalHelp();
std::string RunHelp();
std::string LoadHelp();

// The exit status of the commands that say no more of it.
inline constexpr const char* kExitStatusHelp =
    "exit status: 0 success, 1 an error of the exchange, the input or the output, 2 bad usage\n";

// How the help of the commands that print the service's texts tells what becomes of them.
inline constexpr const char* kEscapedTextHelp =
    "The service's texts are printed as a terminal may show them: a tab or line break inside\n"
    "a value as a blank, other control characters as \\xHH (ESC \\x1b), C1 controls as\n"
    "\\u00HH, bytes that are not UTF-8 as U+FFFD. Output for programs (--json) escapes as JSON\n"
    "does; the log files and the journal keep the bytes as they came.\n";

// The environment settings an exchange reads, with the values they have now.
std::string EnvironmentHelp();

// Prints "vemira: MESSAGE", then `usage` and where to read more, to standard error;
// returns kBadUsage.
int BadUsage(const std::string& message, const std::string& usage);

}  // namespace vemira::cli
