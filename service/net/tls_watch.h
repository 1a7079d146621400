// Looks into libcurl's TLS connections: a handshake watched for the service's request of a
// client certificate and for a refusal of the TLS version, so that a failure can say which
// happened; a kept connection's bytes received and not yet read, in OpenSSL's buffers or the
// system's. Uses the OpenSSL that libcurl (or the lean load transport) brought in, found at
// run time; without it nothing is seen there.
#pragma once

namespace vemira::tls_watch {

// What a handshake showed.
struct HandshakeSeen {
    bool certificateAsked = false;  // the server sent a CertificateRequest
    bool versionRefused = false;    // a protocol_version alert went either way
};

// Called with libcurl's SSL_CTX (CURLOPT_SSL_CTX_FUNCTION): fills `*seen` from the
// handshakes of the connections made from it.
void WatchHandshake(void* sslContext, HandshakeSeen* seen);
// Whether a connection (its SSL, libcurl's or the lean load transport's) holds bytes
// received and not yet read, in records taken whole or in part; false when that cannot be
// told.
bool HoldsUnreadBytes(void* ssl);
// Whether bytes wait in the system's buffer of `socket`, or the peer closed it (or it
// failed): one peek, without waiting.
bool BytesWaitingOrClosed(int socket);

// The certificate request watched on one connection (an SSL) of the lean load transport.
void WatchConnectionCertificateRequest(void* ssl, bool* asked);

}  // namespace vemira::tls_watch
