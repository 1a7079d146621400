#include "cli/whole_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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
    std::size_t capacity = kFirstUnsizedCapacity;
    struct stat status {};
    const bool known = fstat(fd, &status) == 0;
    // One byte more than the file holds: the read that meets the end needs room to say so.
    if (known && S_ISREG(status.st_mode) && status.st_size > 0)
        capacity = static_cast<std::size_t>(status.st_size) + 1;
    // A pipe passes 64 KB at a time by default; a larger one wakes the two ends a sixteenth
    // as often. A hint: the system may refuse it.
    if (known && S_ISFIFO(status.st_mode)) fcntl(fd, F_SETPIPE_SZ, kPipeCapacity);
    if (capacity > capacity_ && !Reserve(capacity)) {
        error = SystemError("cannot read", name, errno);
        return false;
    }
    for (;;) {
        if (size_ == capacity_ && !(capacity_ <= SIZE_MAX / 2 && Reserve(2 * capacity_))) {
            error = SystemError("cannot read", name, ENOMEM);
            return false;
        }
        const ssize_t got = read(fd, data_ + size_, capacity_ - size_);
        if (got > 0) {
            size_ += static_cast<std::size_t>(got);
        } else if (got == 0) {
            return true;
        } else if (errno != EINTR) {
            error = SystemError("cannot read", name, errno);
            return false;
        }
    }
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

bool WriteWhole(int fd, std::string_view text, const std::string& name, std::string& error) {
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put > 0) {
            text.remove_prefix(static_cast<std::size_t>(put));
        } else if (put == 0 || errno != EINTR) {
            error = SystemError("cannot write", name, put == 0 ? EIO : errno);
            return false;
        }
    }
    return true;
}

}  // namespace vemira::cli
