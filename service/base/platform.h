// The platform-specific spots of the service client: where the program lives (the
// exchange log goes beside it), the per-user folder that takes the log where the program's
// folder cannot be written, and the character set of the log files.
#pragma once

#include <string>
#include <string_view>

namespace vemira::platform {

// The folder that holds the running program (not the working directory), without a
// trailing "/". Empty when it cannot be told.
std::string ProgramFolder();

// Tests only: makes ProgramFolder() answer `folder`; an empty text restores the real one.
void OverrideProgramFolder(std::string folder);

// The per-user folder for the log files of a program installed where its user cannot write
// (/usr/bin): $XDG_STATE_HOME/vemira where XDG_STATE_HOME is an absolute path, else
// ~/.local/state/vemira. Empty when no home folder is known.
std::string UserLogFolder();

// Writes UTF-8 text to the open log file `fd` in the log files' character set. Linux has no
// ANSI code page, so the log files are UTF-8 without byte-order mark and the bytes go
// through unchanged (no copy: answers can be tens of megabytes). False (errno set) when
// the write failed.
bool WriteInLogCharset(int fd, std::string_view utf8);

// Lowers the calling thread's priority (a niceness of 1 to 19) for work that may wait
// while a user's window wants the processor. Nothing happens where threads have none.
void LowerThisThreadsPriority(int niceness);

}  // namespace vemira::platform
