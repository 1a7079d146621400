/*
 * Sorts an exchange into one of three outcomes and converts between microseconds of Unix time and
 * UTC text; the functions share no state.
 */
#include "service/journal/journal_entry.h"

#include <cstdio>
#include <ctime>

namespace vemira::journal {

void SetOutcome(Entry& e) {
    const bool answered = e.httpStatus != 0;
    const bool success = e.httpStatus >= 200 && e.httpStatus <= 299;
    // A 200 with an error text and no verdict counts as failed, while a 404 with an error text
    // falls through to rejected; once a verdict was read, the error text no longer matters.
    if (!answered || (success && !e.errorText.empty() && !e.verdict))
        e.outcome = kFailed;
    else if (!success || (e.verdict && e.verdict->error_Code != "0"))
        e.outcome = kRejected;
    else
        e.outcome = kAccepted;
}

std::string UtcText(std::int64_t unixUs) {
    const std::time_t seconds = static_cast<std::time_t>(unixUs / 1'000'000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    // Microseconds are cut, not rounded: 1'500'999 ends in 01.500Z.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(unixUs % 1'000'000 / 1000));
    return text;
}

bool ParseUtcText(const std::string& text, std::int64_t& unixUs) {
    // At most twelve digits keep the product within 64 bits. A bare 20261216 is taken as seconds,
    // not as a date.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 12) {
        unixUs = std::stoll(text) * 1'000'000;
        return true;
    }
    std::tm utc{};
    int consumed = 0;
    int parts = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &consumed);
    if (parts != 3) return false;
    std::string rest = text.substr(static_cast<size_t>(consumed));
    if (!rest.empty() && (rest[0] == 'T' || rest[0] == ' ')) {
        int used = 0;
        parts = std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &utc.tm_hour, &utc.tm_min, &used);
        if (parts != 2) return false;
        // For "2026-12-16T09:18", used is 5, so skipping 1 + 5 characters leaves nothing and the
        // seconds stay 0.
        rest = rest.substr(1 + static_cast<size_t>(used));
        if (!rest.empty() && rest[0] == ':') {
            parts = std::sscanf(rest.c_str() + 1, "%2d%n", &utc.tm_sec, &used);
            if (parts != 1) return false;
            rest = rest.substr(1 + static_cast<size_t>(used));
        }
    }
    // Any leftover but a single Z refuses the input, with unixUs untouched.
    if (rest == "Z") rest.clear();
    if (!rest.empty() || utc.tm_mon < 1 || utc.tm_mon > 12 || utc.tm_mday < 1 || utc.tm_mday > 31) return false;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    unixUs = static_cast<std::int64_t>(timegm(&utc)) * 1'000'000;
    return true;
}

}  // namespace vemira::journal
