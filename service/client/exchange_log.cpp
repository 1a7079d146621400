#include "service/client/exchange_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "service/base/platform.h"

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

// Makes `folder` and any missing parent, each readable by its owner only. An existing
// folder is left as it is.
bool MakeFolder(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// The folder in use, and whether it is the per-user one (which the first write makes).
std::string ChooseFolder(bool& perUser) {
    perUser = false;
    const std::string programFolder = platform::ProgramFolder();
    if (programFolder.empty()) return programFolder;
    // Only a folder this user may not write in (or one on a read-only file system) sends
    // the log elsewhere; any other fault shows up as before, naming the program's folder.
    if (::access(programFolder.c_str(), W_OK) == 0 || (errno != EACCES && errno != EROFS)) {
        return programFolder;
    }
    const std::string userFolder = platform::UserLogFolder();
    if (userFolder.empty()) return programFolder;
    perUser = true;
    return userFolder;
}

}  // namespace

std::string Folder() {
    bool perUser = false;
    return ChooseFolder(perUser);
}

bool Write(const char* name, std::string_view text, std::string& error) {
    bool perUser = false;
    const std::string folder = ChooseFolder(perUser);
    if (folder.empty()) {
        error = std::string("cannot write the log file ") + name + ": the program's folder is unknown";
        return false;
    }
    const std::string path = folder + "/" + name;
    if (perUser && !MakeFolder(folder)) {
        const int makeError = errno;
        error = Describe(path, ("cannot make the folder " + folder).c_str(), makeError);
        return false;
    }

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
