#include "service/platform.h"

#include <climits>
#include <mutex>
#include <unistd.h>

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

bool WriteInLogCharset(std::FILE* file, std::string_view utf8) {
    return std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
}

}  // namespace vemira::platform
