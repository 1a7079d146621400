// Where the journal is and how much it keeps: see the README's settings.
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "service/journal/journal_store.h"

namespace vemira::journal {
namespace {

// Every setting is read from the environment again at each call and nothing is cached, so a
// changed variable counts from the next call; unset or unusable values give way to the defaults
// here.
constexpr std::int64_t kDefaultKeep = 100'000;
constexpr std::int64_t kDefaultMaxBytes = std::int64_t{1} << 30;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The whole text must be a number: "5000" is taken, while "5000x", "+5", "-1" or one too large for
// 64 bits gives `fallback`. "0" is returned as 0.
std::int64_t NumberFromEnvironment(const char* name, std::int64_t fallback) {
    const std::string text = Environment(name);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return fallback;
    return value;
}

std::string HomeFolder() {
    std::string home = Environment("HOME");
    if (home.empty())
        if (const passwd* user = getpwuid(getuid())) home = user->pw_dir ? user->pw_dir : "";
    return home;
}

}  // namespace

std::string DefaultPath() {
    std::string data = Environment("XDG_DATA_HOME");
    // A relative folder would move the journal with the working directory, so it counts as unset.
    if (data.empty() || data.front() != '/') data = HomeFolder() + "/.local/share";
    return data + "/vemira/journal.sqlite";
}

std::string ConfiguredPath() {
    const std::string setting = Environment("VEMIRA_JOURNAL");
    // Only this exact spelling turns the journal off: IsOn and Record take the empty path as off,
    // while "OFF" would name a file.
    if (setting == "off") return {};
    return setting.empty() ? DefaultPath() : setting;
}

std::int64_t ConfiguredKeep() { return NumberFromEnvironment("VEMIRA_JOURNAL_KEEP", kDefaultKeep); }
std::int64_t ConfiguredMaxBytes() { return NumberFromEnvironment("VEMIRA_JOURNAL_MAX_BYTES", kDefaultMaxBytes); }

}  // namespace vemira::journal
