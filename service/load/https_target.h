// An https address taken apart for the lean load transport: where to connect, what name
// the certificate must carry, and the request line's and Host header's text, all as
// libcurl would make them. Addresses that libcurl would rewrite (dot segments, a
// fragment, characters it escapes) or that carry what the lean transport does not send
// (a user name) are not taken: the load then goes through libcurl.
#pragma once

#include <string>

namespace vemira {

struct HttpsTarget {
    std::string host;          // as written; an IPv6 literal without its brackets
    bool hostIsLiteral = false;  // an IP address: checked against the certificate's addresses, no SNI
    std::string port;          // "443" when none is written
    std::string hostHeader;    // the Host header's value: the port only when not 443
    std::string pathAndQuery;  // "/" when the address has no path
};

bool ParseHttpsTarget(const std::string& address, HttpsTarget& target);

}  // namespace vemira
