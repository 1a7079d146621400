#include "cli/whole_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

namespace vemira::cli {
namespace {

// The first buffer for an input of unknown size: some large pages, so that even its first
// bytes are read into them (a mapping smaller than one large page gets 4 KB pages). Only
// the pages that a read fills become memory. Each read asks for all the room left; a pipe
// hands over what it holds, a terminal a line.
constexpr std::size_t kFirstUnsizedCapacity = std::size_t{1} << 24;
// The largest pipe an unprivileged process may ask for by default (/proc/sys/fs/pipe-max-size).
constexpr int kPipeCapacity = 1 << 20;

std::string SystemError(const char* doing, const std::string& name, int number) {
    return std::string(doing) + " " + name + ": " + std::strerror(number);
}

}  // namespace

WholeInput::~WholeInput() {
    if (data_) munmap(data_, capacity_);
}

// The buffer is a mapping of its own rather than a heap block: it grows by moving its
// pages (mremap), never by copying them, and the whole mapping can ask for 2 MB pages
// (on 4 KB pages, faults and translation misses take longer than the read and the
// layout together on some machines) without being split into parts that mremap refuses.
bool WholeInput::Reserve(std::size_t capacity) {
    void* mapped = data_ ? mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                         : mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    data_ = static_cast<char*>(mapped);
    capacity_ = capacity;
    madvise(data_, capacity_, MADV_HUGEPAGE);  // a hint: no harm where it is not taken
    return true;
}

bool WholeInput::Read(int fd, const std::string& name, std::string& error) {
    size_ = 0;
    std::size_t capacity = std::min(kFirstUnsizedCapacity, limit_ + 1);
    struct stat status {};
    const bool known = fstat(fd, &status) == 0;
    // One byte more than the file holds: the read that meets the end needs room to say so.
    if (known && S_ISREG(status.st_mode) && status.st_size > 0) {
        if (static_cast<std::uint64_t>(status.st_size) > limit_) return OverLimit(name, error);
        capacity = static_cast<std::size_t>(status.st_size) + 1;
    }
    // A pipe passes 64 KB at a time by default; a larger one wakes the two ends a sixteenth
    // as often. A hint: the system may refuse it.
    if (known && S_ISFIFO(status.st_mode)) fcntl(fd, F_SETPIPE_SZ, kPipeCapacity);
    if (capacity > capacity_ && !Reserve(capacity)) {
        error = SystemError("cannot read", name, errno);
        return false;
    }
    for (;;) {
        // Never room for more than one byte beyond the limit: that byte is the refusal.
        if (size_ == capacity_ && !Reserve(std::min(2 * capacity_, limit_ + 1))) {
            error = SystemError("cannot read", name, ENOMEM);
            return false;
        }
        const ssize_t got = read(fd, data_ + size_, capacity_ - size_);
        if (got > 0) {
            size_ += static_cast<std::size_t>(got);
            if (size_ > limit_) return OverLimit(name, error);
        } else if (got == 0) {
            return true;
        } else if (errno != EINTR) {
            error = SystemError("cannot read", name, errno);
            return false;
        }
    }
}

bool WholeInput::OverLimit(const std::string& name, std::string& error) const {
    error = "cannot read " + name + ": more than " + std::to_string(limit_) + " bytes (the input limit)";
    return false;
}

bool WholeInput::ReadFile(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = SystemError("cannot read", path, errno);
        return false;
    }
    const bool read = Read(fd, path, error);
    close(fd);
    return read;
}

namespace {
// Writes all of `text`; 0, or the error number of the write that failed.
int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put > 0)
            text.remove_prefix(static_cast<std::size_t>(put));
        else if (put == 0)
            return EIO;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}
}  // namespace

bool WriteWhole(int fd, std::string_view text, const std::string& name, std::string& error) {
    const int failed = WriteAll(fd, text);
    if (failed) error = SystemError("cannot write", name, failed);
    return failed == 0;
}

bool WriteStandardOutput(std::string_view text, std::string& error) {
    const int failed = WriteAll(STDOUT_FILENO, text);
    if (failed == EPIPE) EndAsBrokenPipe();
    if (failed) error = SystemError("cannot write", "standard output", failed);
    return failed == 0;
}

void EndAsBrokenPipe() {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);  // not reached: the signal ends the process
}

}  // namespace vemira::cli
