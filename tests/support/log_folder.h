// Test helpers for the exchange log: a fresh folder standing in for the program's folder,
// and environment variables set for the length of one test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemira::test {

// Makes a fresh temporary folder and points the program's folder at it; on destruction
// removes the folder and restores the real program folder.
class LogFolder {
public:
    LogFolder();
    ~LogFolder();
    LogFolder(const LogFolder&) = delete;
    LogFolder& operator=(const LogFolder&) = delete;

    const std::string& Folder() const { return folder_; }
    std::string Path(std::string_view name) const;
    bool Exists(std::string_view name) const;
    std::string Read(std::string_view name) const;  // every byte; empty when missing
    void Write(std::string_view name, std::string_view text) const;  // replaces the file

private:
    std::string folder_;
};

// Sets (or, with no value, removes) one environment variable; the destructor puts back
// what was there before.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void Set(const std::string& name, const std::optional<std::string>& value);

    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace vemira::test
