// Settings read at run time, for use without a rebuild. See the README for the values.
#pragma once

#include <cstdint>
#include <string>

namespace vemira::settings {

// VEMIRA_SERVICE_URL when set and not empty, else the build's default; no trailing "/".
std::string ServiceBaseAddress();

// VEMIRA_CA_FILE: a PEM file of trusted authorities used in place of the system's store.
// Empty when unset.
std::string TrustedAuthorityFile();

// VEMIRA_CLIENT_CERT and VEMIRA_CLIENT_KEY: the PEM client certificate offered to a service
// that asks for one, and its key. Empty when unset.
std::string ClientCertificateFile();
std::string ClientKeyFile();

// Whether one of the proxy variables libcurl reads for an https address is set
// (https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY).
bool ProxyNamed();
// SSLKEYLOGFILE: libcurl writes the TLS secrets there, for a packet capture to be read.
bool TlsKeyLogNamed();

struct TransportLimits {
    long connectTimeoutMs;      // VEMIRA_CONNECT_TIMEOUT_MS: TCP and TLS set-up
    long stallTimeoutMs;        // VEMIRA_STALL_TIMEOUT_MS: no byte moved for this long
    std::int64_t maxAnswerBytes;  // VEMIRA_MAX_ANSWER_BYTES: cap on the answer body
};
TransportLimits CurrentTransportLimits();

}  // namespace vemira::settings
