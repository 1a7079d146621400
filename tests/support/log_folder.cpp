/*
 * Gives a test its own program folder and its own environment values, each undone by a destructor.
 * Both change state of the whole process, so objects that overlap must be destroyed in reverse
 * order of creation, as locals are.
 */
#include "support/log_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "service/base/platform.h"

namespace vemira::test {

LogFolder::LogFolder() {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "vemira-log-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy; the pattern stays
    // intact for the error message.
    std::string buffer = pattern;
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("cannot make " + pattern);
    folder_ = buffer;
    platform::OverrideProgramFolder(folder_);
}

LogFolder::~LogFolder() {
    platform::OverrideProgramFolder({});
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string LogFolder::Path(std::string_view name) const {
    return folder_ + "/" + std::string(name);
}

bool LogFolder::Exists(std::string_view name) const {
    return std::filesystem::exists(Path(name));
}

std::string LogFolder::Read(std::string_view name) const {
    std::ifstream file(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void LogFolder::Write(std::string_view name, std::string_view text) const {
    std::ofstream file(Path(name), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file) throw std::runtime_error("cannot write " + Path(name));
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
    // Copied before Set, which may invalidate getenv's pointer. A variable that was unset leaves
    // previous_ empty, so the destructor removes it again.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    Set(name_, value);
}

ScopedEnv::~ScopedEnv() { Set(name_, previous_); }

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

}  // namespace vemira::test
