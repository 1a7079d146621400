/*
 * Gives the folder of the running executable, unless a caller has set another one, and writes text
 * in full to a descriptor. The override is read under a mutex at each call and may change at run
 * time, while the folder found through /proc/self/exe is worked out once and kept. Setting an
 * empty override brings that folder back.
 */
#include "service/platform.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <unistd.h>

namespace vemira::platform {
namespace {

std::mutex overrideMutex;
std::string overriddenFolder;

std::string RunningProgramFolder() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string folder(path, static_cast<size_t>(length));
    const auto slash = folder.rfind('/');
    if (slash == std::string::npos) return {};
    // "/opt/app/tool" gives "/opt/app"; "/tool" has its slash at 0 and keeps it, giving "/" and
    // not an empty text.
    folder.resize(slash == 0 ? 1 : slash);
    return folder;
}

}  // namespace

std::string ProgramFolder() {
    {
        std::lock_guard lock(overrideMutex);
        if (!overriddenFolder.empty()) return overriddenFolder;
    }
    static const std::string folder = RunningProgramFolder();
    return folder;
}

void OverrideProgramFolder(std::string folder) {
    std::lock_guard lock(overrideMutex);
    overriddenFolder = std::move(folder);
}

bool WriteInLogCharset(int fd, std::string_view utf8) {
    while (!utf8.empty()) {
        const ssize_t written = ::write(fd, utf8.data(), utf8.size());
        // An interrupted write is tried again with the same bytes; a partial one drops what was
        // written and goes on with the rest. On failure, part of the text may already be out.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        utf8.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace vemira::platform
