// Runs a program to its end with the given arguments and extra environment, feeding its
// standard input and collecting both outputs. Bounded: a program still running after
// `timeoutSeconds` is killed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vemira::test {

struct ProgramResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment = {},
                         const std::string& input = {}, int timeoutSeconds = 120);

// Starts a program with its outputs in the files `out` and `err`, sends it SIGINT once
// `interruptAfter` has passed, and returns its exit status (-1 when it did not exit).
int RunAndInterrupt(const std::string& path, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& environment, const std::string& out,
                    const std::string& err, std::chrono::milliseconds interruptAfter);

// As RunAndInterrupt, but SIGINT goes as soon as `ready` holds (polled; given up after a
// minute), `interrupts` times, `between` apart.
int RunAndInterruptWhen(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& environment, const std::string& out,
                        const std::string& err, const std::function<bool()>& ready, int interrupts = 1,
                        std::chrono::milliseconds between = std::chrono::milliseconds(300));

}  // namespace vemira::test
