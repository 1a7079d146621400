// The exchange log: four text files holding the last request and the last answer of each
// method, beside the program, or in the user's own log folder where the program's folder
// cannot be written (an installed program in /usr/bin).
#pragma once

#include <string>
#include <string_view>

namespace vemira::exchange_log {

inline constexpr const char* kPostInput = "PostInput.txt";
inline constexpr const char* kPostOutput = "PostOutput.txt";
inline constexpr const char* kGetInput = "GetInput.txt";
inline constexpr const char* kGetOutput = "GetOutput.txt";

// The folder the log files go to: the program's folder where this process may create files
// in it, else the per-user folder (made by the first write, readable by its owner only).
std::string Folder();

// Replaces the whole content of the log file `name` with `text`, every line ending CR LF
// (the last one included). False with `error` naming the file when it cannot be written.
bool Write(const char* name, std::string_view text, std::string& error);

}  // namespace vemira::exchange_log
