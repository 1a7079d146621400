// The lean load transport's TLS set-up from the same settings the libcurl exchanges are
// given: the trusted authorities and the client certificate.
#pragma once

#include <string>

#include "service/net/client_identity.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace vemira::tls_client_context {

// A TLS 1.2+ client context that verifies the peer against VEMIRA_CA_FILE (else the
// system's store, as libcurl finds it) and offers `identity`'s certificate; null with
// `error` when the files cannot be used.
SSL_CTX* Make(const client_identity::Identity& identity, std::string& error);

}  // namespace vemira::tls_client_context
