// The trust the exchanges put in the service's certificate, shared by the libcurl
// exchanges and the lean load transport: which failures a named authority file could
// mend, and the lean transport's TLS set-up from the same settings libcurl is given.
#pragma once

#include <string>

#include "service/client_identity.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace vemira::certificate_trust {

// The certificate checks that fail because no trusted authority vouches for the chain: the
// user may only need to name the authorities.
bool IssuerUnknown(long verifyResult);
// Added to the error of such a failure.
inline constexpr const char* kNameTheAuthorities =
    " (the trusted authorities can be named with VEMIRA_CA_FILE, a PEM file)";

// A TLS 1.2+ client context that verifies the peer against VEMIRA_CA_FILE (else the
// system's store, as libcurl finds it) and offers `identity`'s certificate; null with
// `error` when the files cannot be used.
SSL_CTX* MakeClientContext(const client_identity::Identity& identity, std::string& error);

}  // namespace vemira::certificate_trust
