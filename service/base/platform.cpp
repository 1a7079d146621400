#include "service/base/platform.h"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace vemira::platform {
namespace {

std::mutex overrideMutex;
std::string overriddenFolder;

std::string RunningProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string folder(path, static_cast<size_t>(length));
    const auto slash = folder.rfind('/');
    if (slash == std::string::npos) return {};
    folder.resize(slash == 0 ? 1 : slash);
    return folder;
}

// $HOME, else the user's entry in the password database (log files are written from
// worker threads, hence the reentrant look-up).
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return {};
    if (!found->pw_dir || found->pw_dir[0] != '/') return {};
    return found->pw_dir;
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

std::string UserLogFolder() {
    // A relative XDG_STATE_HOME is to be ignored, as the base-directory rules say.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/vemira";
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return home + "/.local/state/vemira";
}

bool WriteInLogCharset(int fd, std::string_view utf8) {
    while (!utf8.empty()) {
        const ssize_t written = ::write(fd, utf8.data(), utf8.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        utf8.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

void LowerThisThreadsPriority(int niceness) {
    // On Linux a niceness set through the thread's own id is the thread's alone.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness);
}

}  // namespace vemira::platform
