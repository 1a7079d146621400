/*
 * Splits the address from left to right into scheme, authority and path, and gives up with false
 * at the first part it does not take. Fields are filled along the way, so `target` means something
 * only after true. MakeLoadTransport reads false as a reason to use the libcurl pool, so refusing
 * an unusual address costs only the lean transport.
 */
#include "service/load/https_target.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vemira {
namespace {

// Only `text` is lowered, so `start` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() &&
           std::equal(start.begin(), start.end(), text.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool IsHostNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// Printable ASCII that libcurl sends unchanged in a path or query.
bool IsPlainPathChar(char c) { return c > ' ' && c < 0x7f && c != '#' && c != '\\'; }

bool IsIpv4(const std::string& host) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

bool ParseHttpsTarget(const std::string& address, HttpsTarget& target) {
    constexpr std::string_view kScheme = "https://";
    if (!StartsWithNoCase(address, kScheme)) return false;
    std::string_view rest = std::string_view(address).substr(kScheme.size());
    // npos is the largest value, so the minimum is whichever mark was found. In "a.b?x=/y" the "?"
    // at 3 wins over the "/" at 6, which belongs to the query.
    const std::size_t pathStart = std::min(rest.find('/'), rest.find('?'));
    std::string_view authority = rest.substr(0, pathStart);
    std::string_view path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

    std::string_view port;
    // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:8443" gives host "::1" and port "8443".
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        target.host = std::string(authority.substr(1, close - 1));
        in6_addr address6{};
        if (inet_pton(AF_INET6, target.host.c_str(), &address6) != 1) return false;
        target.hostIsLiteral = true;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return false;
        if (!after.empty()) port = after.substr(1);
    } else {
        const std::size_t colon = authority.find(':');
        target.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
        if (target.host.empty() || !std::all_of(target.host.begin(), target.host.end(), IsHostNameChar)) return false;
        target.hostIsLiteral = IsIpv4(target.host);
    }
    // At most five digits keep std::stol below from overflowing; the range is checked after it. An
    // empty port, as in "host:", passes and becomes 443.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    target.port = port.empty() ? "443" : std::string(port);
    const long portNumber = std::stol(target.port);
    if (portNumber < 1 || portNumber > 65535) return false;
    // Drops leading zeros, so "0443" counts as the default port.
    target.port = std::to_string(portNumber);

    // Only an IPv6 literal can hold a colon here, as IsHostNameChar refuses it in names; the Host
    // header needs its brackets back.
    const std::string shownHost = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    target.hostHeader = portNumber == 443 ? shownHost : shownHost + ":" + target.port;

    if (!std::all_of(path.begin(), path.end(), IsPlainPathChar)) return false;
    // libcurl removes dot segments, and puts a "/" before a query that has no path.
    const std::string_view pathOnly = path.substr(0, path.find('?'));
    // Wider than dot segments: "/.name" is refused as well. The query is left out of the search,
    // so "/a?x=/.." is taken.
    if (pathOnly.find("/.") != std::string_view::npos) return false;
    if (!path.empty() && path.front() == '?') return false;
    target.pathAndQuery = path.empty() ? "/" : std::string(path);
    return true;
}

}  // namespace vemira
