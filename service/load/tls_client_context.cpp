#include "service/load/tls_client_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "service/base/settings.h"
#include "service/load/openssl_calls.h"  // last: OpenSSL is called through its table

namespace vemira::tls_client_context {
namespace {

// An empty passphrase: OpenSSL must never prompt on the terminal for one.
int NoPassphrase(char*, int, int, void*) { return 0; }

std::string OpenSslReason() {
    const unsigned long code = ERR_peek_last_error();
    char text[256] = {};
    if (code) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return code ? std::string(": ") + text : std::string();
}

}  // namespace

SSL_CTX* Make(const client_identity::Identity& identity, std::string& error) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        error = "cannot set up TLS" + OpenSslReason();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    const std::string authorities = settings::TrustedAuthorityFile();
    bool trusted = false;
    if (!authorities.empty()) {
        // The file replaces the system's store, as for libcurl.
        trusted = SSL_CTX_load_verify_locations(context, authorities.c_str(), nullptr) == 1;
        if (!trusted) error = "error setting certificate file: " + authorities;
    } else {
        // OpenSSL's built-in paths, not its SSL_CERT_FILE and SSL_CERT_DIR: libcurl reads no
        // environment variable for this either. Either may be missing.
        const bool file = SSL_CTX_load_verify_locations(context, X509_get_default_cert_file(), nullptr) == 1;
        const bool folder = SSL_CTX_load_verify_locations(context, nullptr, X509_get_default_cert_dir()) == 1;
        trusted = file || folder;
        if (!trusted) error = "cannot read the system's trusted authorities";
    }
    if (trusted && !identity.certificateFile.empty()) {
        SSL_CTX_set_default_passwd_cb(context, NoPassphrase);
        if (SSL_CTX_use_certificate_chain_file(context, identity.certificateFile.c_str()) != 1) {
            error = "could not load PEM client certificate from " + identity.certificateFile + OpenSslReason();
            trusted = false;
        } else if (SSL_CTX_use_PrivateKey_file(context, identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
                   SSL_CTX_check_private_key(context) != 1) {
            error = "unable to set private key file: " + identity.keyFile + OpenSslReason();
            trusted = false;
        }
    }
    ERR_clear_error();  // what a missing default path left behind
    if (!trusted) {
        SSL_CTX_free(context);
        return nullptr;
    }
    // Bytes already on the socket are taken in one read; records are not given back.
    SSL_CTX_set_read_ahead(context, 1);
    // An end without close_notify reads as a close; the answer's framing tells a cut.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    return context;
}

}  // namespace vemira::tls_client_context
