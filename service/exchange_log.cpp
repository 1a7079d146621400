#include "service/exchange_log.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "service/platform.h"

namespace vemira::exchange_log {
namespace {

std::string Describe(const std::string& path, const char* what, int errorNumber) {
    return "cannot write the log file " + path + ": " + what + " (" + std::strerror(errorNumber) + ")";
}

class LogFile {
public:
    explicit LogFile(int fd) : fd_(fd) {}
    ~LogFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    int Fd() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

bool Write(const char* name, std::string_view text, std::string& error) {
    const std::string folder = platform::ProgramFolder();
    if (folder.empty()) {
        error = std::string("cannot write the log file ") + name + ": the program's folder is unknown";
        return false;
    }
    const std::string path = folder + "/" + name;

    // The pretty-printed texts already end their lines with CR LF; a lone value or an
    // address is one line that still needs its line end.
    const bool needsLineEnd = text.size() < 2 || text.substr(text.size() - 2) != "\r\n";

    // Written over in place and cut to length afterwards: truncating first makes ext4 wait
    // for the previous content to reach the disk, milliseconds on every exchange.
    LogFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (file.Fd() < 0) {
        error = Describe(path, "open failed", errno);
        return false;
    }
    if (!platform::WriteInLogCharset(file.Fd(), text) ||
        (needsLineEnd && !platform::WriteInLogCharset(file.Fd(), "\r\n"))) {
        error = Describe(path, "write failed", errno);
        return false;
    }
    const off_t length = ::lseek(file.Fd(), 0, SEEK_CUR);
    if (length < 0 || ::ftruncate(file.Fd(), length) != 0) {
        error = Describe(path, "truncate failed", errno);
        return false;
    }
    if (::close(file.Release()) != 0) {
        error = Describe(path, "close failed", errno);
        return false;
    }
    return true;
}

}  // namespace vemira::exchange_log
