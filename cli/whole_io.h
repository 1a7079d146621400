// A command's whole input read into one buffer, and its whole output written, each with as
// few system calls as the system allows: a 50 MB answer is one read and one write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemira::cli {

class WholeInput {
public:
    WholeInput() = default;
    WholeInput(const WholeInput&) = delete;
    WholeInput& operator=(const WholeInput&) = delete;
    ~WholeInput();

    // Reads `fd` to its end. `name` names the input in the error text ("cannot read NAME:
    // REASON"). A regular file is read into a buffer sized once; anything else (a pipe, a
    // terminal) into a buffer that doubles as it fills.
    bool Read(int fd, const std::string& name, std::string& error);

    // Reads the file at `path`; the error text names it.
    bool ReadFile(const std::string& path, std::string& error);

    std::string_view Text() const { return {data_, size_}; }

private:
    // Maps the buffer, or remaps it to `capacity` bytes keeping its contents.
    bool Reserve(std::size_t capacity);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Writes all of `text` to `fd`. `name` names the output in the error text.
bool WriteWhole(int fd, std::string_view text, const std::string& name, std::string& error);

}  // namespace vemira::cli
