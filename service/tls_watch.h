// Watches a TLS handshake for the service's request of a client certificate, so that a
// failure can say whether one was asked for. Uses the OpenSSL that libcurl brought in
// (found at run time, as libcurl itself is); without it nothing is watched.
#pragma once

namespace vemira::tls_watch {

// Called with libcurl's SSL_CTX (CURLOPT_SSL_CTX_FUNCTION): sets `*asked` when the server
// sends a CertificateRequest on a connection made from it.
void WatchCertificateRequest(void* sslContext, bool* asked);
// The same on one connection (an SSL) of the lean load transport.
void WatchConnectionCertificateRequest(void* ssl, bool* asked);

}  // namespace vemira::tls_watch
