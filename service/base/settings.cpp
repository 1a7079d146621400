/*
 * Turns environment variables into the service address, file paths, flags and limits. Nothing is
 * cached: each call reads the environment again. Unset and empty count as the same, and a bad
 * number gives the default without an error.
 */
#include "service/base/settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#ifndef VEMIRA_DEFAULT_SERVICE_URL
#define VEMIRA_DEFAULT_SERVICE_URL "https://localhost:8443"
#endif

namespace vemira::settings {
namespace {

constexpr long kDefaultConnectTimeoutMs = 10'000;
constexpr long kDefaultStallTimeoutMs = 30'000;
constexpr std::int64_t kDefaultMaxAnswerBytes = 128LL * 1024 * 1024;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, and std::string must not be built from null.
    return value ? std::string(value) : std::string();
}

// A positive whole number from the environment, or the fallback.
template <class Number>
Number PositiveFromEnvironment(const char* name, Number fallback) {
    const std::string text = Environment(name);
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end check turns away "5000ms";
    // a number too large for the type is an error, and "0", "-1" and "+5" give the fallback too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0)
        return fallback;
    return value;
}

}  // namespace

std::string ServiceBaseAddress() {
    std::string address = Environment("VEMIRA_SERVICE_URL");
    if (address.empty()) address = VEMIRA_DEFAULT_SERVICE_URL;
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

std::string TrustedAuthorityFile() { return Environment("VEMIRA_CA_FILE"); }
std::string ClientCertificateFile() { return Environment("VEMIRA_CLIENT_CERT"); }
std::string ClientKeyFile() { return Environment("VEMIRA_CLIENT_KEY"); }

bool ProxyNamed() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (!Environment(name).empty()) return true;
    return false;
}

bool TlsKeyLogNamed() { return !Environment("SSLKEYLOGFILE").empty(); }

TransportLimits CurrentTransportLimits() {
    // In the order of the struct's fields: the first two are both long, so a swap would still
    // compile.
    return {PositiveFromEnvironment("VEMIRA_CONNECT_TIMEOUT_MS", kDefaultConnectTimeoutMs),
            PositiveFromEnvironment("VEMIRA_STALL_TIMEOUT_MS", kDefaultStallTimeoutMs),
            PositiveFromEnvironment("VEMIRA_MAX_ANSWER_BYTES", kDefaultMaxAnswerBytes)};
}

}  // namespace vemira::settings
