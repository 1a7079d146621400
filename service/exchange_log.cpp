#include "service/exchange_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "service/platform.h"

namespace vemira::exchange_log {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string Describe(const std::string& path, const char* what, int errorNumber) {
    return "cannot write the log file " + path + ": " + what + " (" +
           std::strerror(errorNumber) + ")";
}

}  // namespace

bool Write(const char* name, std::string_view text, std::string& error) {
    const std::string folder = platform::ProgramFolder();
    if (folder.empty()) {
        error = std::string("cannot write the log file ") + name +
                ": the program's folder is unknown";
        return false;
    }
    const std::string path = folder + "/" + name;

    // The pretty-printed texts already end their lines with CR LF; a lone value or an
    // address is one line that still needs its line end.
    const bool needsLineEnd = text.size() < 2 || text.substr(text.size() - 2) != "\r\n";

    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = Describe(path, "open failed", errno);
        return false;
    }
    bool written = platform::WriteInLogCharset(file.get(), text);
    if (written && needsLineEnd) written = std::fwrite("\r\n", 1, 2, file.get()) == 2;
    const int writeErrno = errno;
    if (!written) {
        error = Describe(path, "write failed", writeErrno);
        return false;
    }
    if (std::fclose(file.release()) != 0) {
        error = Describe(path, "close failed", errno);
        return false;
    }
    return true;
}

}  // namespace vemira::exchange_log
