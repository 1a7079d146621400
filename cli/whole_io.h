// A command's whole input read into one buffer, and its whole output written, each with as
// few system calls as the system allows: a 50 MB answer is one read and one write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemira::cli {

// The most that `vemira format` reads: as much as the layout may write. Larger input (or
// endless input such as /dev/zero) is refused once this much has been read.
inline constexpr std::size_t kFormatInputLimit = std::size_t{1} << 30;

class WholeInput {
public:
    explicit WholeInput(std::size_t limit) : limit_(limit) {}
    WholeInput(const WholeInput&) = delete;
    WholeInput& operator=(const WholeInput&) = delete;
    ~WholeInput();

    // Reads `fd` to its end. `name` names the input in the error text ("cannot read NAME:
    // REASON"). A regular file is read into a buffer sized once; anything else (a pipe, a
    // terminal) into a buffer that doubles as it fills. Input beyond the limit fails the read
    // ("cannot read NAME: more than N bytes").
    bool Read(int fd, const std::string& name, std::string& error);

    // Reads the file at `path`; the error text names it.
    bool ReadFile(const std::string& path, std::string& error);

    std::string_view Text() const { return {data_, size_}; }

private:
    // Maps the buffer, or remaps it to `capacity` bytes keeping its contents.
    bool Reserve(std::size_t capacity);
    bool OverLimit(const std::string& name, std::string& error) const;

    const std::size_t limit_;
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Writes all of `text` to `fd`. `name` names the output in the error text.
bool WriteWhole(int fd, std::string_view text, const std::string& name, std::string& error);

// Writes all of `text` to standard output. A reader that went away is no failure: the
// program ends at once as the standard tools do (SIGPIPE's exit status, no message). Any
// other failure (output closed, disk full) returns false with `error` saying so.
bool WriteStandardOutput(std::string_view text, std::string& error);

// Ends the program as a writer killed by SIGPIPE ends (the program ignores the signal
// otherwise, so that no socket write of an exchange can kill it).
[[noreturn]] void EndAsBrokenPipe();

}  // namespace vemira::cli
