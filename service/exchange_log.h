// The exchange log: four text files beside the program holding the last request and the
// last answer of each method.
#pragma once

#include <string>
#include <string_view>

namespace vemira::exchange_log {

inline constexpr const char* kPostInput = "PostInput.txt";
inline constexpr const char* kPostOutput = "PostOutput.txt";
inline constexpr const char* kGetInput = "GetInput.txt";
inline constexpr const char* kGetOutput = "GetOutput.txt";

// Replaces the whole content of the log file `name` with `text`, every line ending CR LF
// (the last one included). False with `error` naming the file when it cannot be written.
bool Write(const char* name, std::string_view text, std::string& error);

}  // namespace vemira::exchange_log
