// What the report files of a run share: the temporary file each gathers its body in, the
// writing of the whole file at the end, and the figures as they print them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vemira::cases::reporting {

// "4.1 ms"
std::string Milliseconds(std::uint64_t us);
// "0.004": seconds as JUnit XML gives them.
std::string Seconds(std::uint64_t us);

// A temporary file that a report is gathered in, then copied into the next.
struct TempFile {
    TempFile() : file(std::tmpfile()) {}
    ~TempFile() {
        if (file) std::fclose(file);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void Write(const std::string& text) {
        if (file) std::fwrite(text.data(), 1, text.size(), file);
    }
    // Appends this file's content to `to`.
    bool CopyTo(std::FILE* to);
    std::FILE* file;
};

// Writes head, the gathered body and tail to `path`.
bool WriteReport(const std::string& path, const std::string& head, TempFile& body, const std::string& tail,
                 std::string& error);

}  // namespace vemira::cases::reporting
