// OpenSSL for the load's own TLS transport, loaded at its first use: linked, libssl and
// libcrypto would be loaded by every run of `vemira` (2 ms and some 140 page faults at each
// start), while only `vemira load` speaks TLS itself; every other exchange goes through
// libcurl, which loads them in its turn.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

// The functions the transport calls (OpenSSL's own macros, such as SSL_CTX_set_mode,
// call SSL_CTX_ctrl and the like, listed here too).
#define VEMIRA_OPENSSL_FUNCTIONS(X) \
    X(BIO_clear_flags) \
    X(BIO_get_data) \
    X(BIO_get_new_index) \
    X(BIO_meth_free) \
    X(BIO_meth_new) \
    X(BIO_meth_set_create) \
    X(BIO_meth_set_ctrl) \
    X(BIO_meth_set_read) \
    X(BIO_meth_set_write) \
    X(BIO_new) \
    X(BIO_set_data) \
    X(BIO_set_flags) \
    X(BIO_set_init) \
    X(BIO_test_flags) \
    X(ERR_clear_error) \
    X(ERR_error_string_n) \
    X(ERR_get_error) \
    X(ERR_peek_error) \
    X(ERR_peek_last_error) \
    X(SSL_CTX_check_private_key) \
    X(SSL_CTX_ctrl) \
    X(SSL_CTX_free) \
    X(SSL_CTX_load_verify_locations) \
    X(SSL_CTX_new) \
    X(SSL_CTX_set_alpn_protos) \
    X(SSL_CTX_set_default_passwd_cb) \
    X(SSL_CTX_set_options) \
    X(SSL_CTX_set_verify) \
    X(SSL_CTX_use_PrivateKey_file) \
    X(SSL_CTX_use_certificate_chain_file) \
    X(SSL_SESSION_free) \
    X(SSL_SESSION_is_resumable) \
    X(SSL_connect) \
    X(SSL_ctrl) \
    X(SSL_free) \
    X(SSL_get0_param) \
    X(SSL_get1_session) \
    X(SSL_get_error) \
    X(SSL_get_verify_result) \
    X(SSL_new) \
    X(SSL_read) \
    X(SSL_set1_host) \
    X(SSL_set_bio) \
    X(SSL_set_hostflags) \
    X(SSL_set_msg_callback) \
    X(SSL_set_session) \
    X(SSL_shutdown) \
    X(SSL_write) \
    X(TLS_client_method) \
    X(X509_VERIFY_PARAM_set1_ip_asc) \
    X(X509_get_default_cert_dir) \
    X(X509_get_default_cert_file) \
    X(X509_verify_cert_error_string)

namespace vemira::openssl_library {

struct Api {
#define VEMIRA_OPENSSL_POINTER(name) decltype(&::name) name;
    VEMIRA_OPENSSL_FUNCTIONS(VEMIRA_OPENSSL_POINTER)
#undef VEMIRA_OPENSSL_POINTER
};

// Loads libssl (and with it libcrypto) once; null with `error` set when it cannot.
const Api* Load(std::string& error);
// The functions, once Load has succeeded.
const Api& Loaded();

}  // namespace vemira::openssl_library
