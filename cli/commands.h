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

// Prints `message` and the usage to standard error; returns kBadUsage.
int BadUsage(const std::string& message);

}  // namespace vemira::cli
