/*
 * Keeps a TLS certificate for localhost in a per-user folder, making it with OpenSSL when the
 * stored one is absent or about to expire. UserCertificateFiles works out the paths, and
 * EnsureUserCertificate takes them and either keeps what is there or issues a fresh authority and
 * a server certificate signed by it. Issue builds both certificates, and WriteFile puts each
 * result in place as PEM. Failures travel back as a false result with an error text.
 */
#include "sandbox/user_certificate.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace vemira::sandbox {
namespace {

// The free function is a template argument, so the deleter holds no state and each OpenSSL handle
// is released on every return path.
template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Number = std::unique_ptr<BIGNUM, Freer<BN_free>>;

constexpr long kDay = 24 * 60 * 60;

std::string OpenSslError(const std::string& what) {
    char text[256] = "unknown error";
    // Takes the oldest error in this thread's OpenSSL queue; the rest is then cleared so that a
    // later failure does not report a stale one.
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return what + ": " + text;
}

std::string DataHome() {
    // Only absolute paths count, which also rules out an empty variable; a relative one would move
    // the folder with the working directory. The user database is the last resort, for a process
    // started without HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.local/share";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
        return std::string(entry->pw_dir) + "/.local/share";
    }
    return {};
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (itself when `issuer` is
// null), with the given extensions in openssl's configuration syntax.
Certificate Issue(EVP_PKEY* key, const char* commonName, long days, X509* issuer, EVP_PKEY* issuerKey,
                  const std::vector<std::pair<int, const char*>>& extensions) {
    Certificate certificate(X509_new());
    Number serial(BN_new());
    // Version 2 means X.509 v3, since the field counts from zero, and extensions need v3. Starting
    // a day in the past tolerates a client whose clock runs slightly behind, so 825 days gives a
    // span of 826.
    if (!certificate || !serial || !X509_set_version(certificate.get(), 2) ||
        !BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kDay) ||
        !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * kDay) ||
        !X509_set_pubkey(certificate.get(), key)) {
        return nullptr;
    }
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // The name is edited inside the certificate. It must be filled before the issuer name is set,
    // because a self-signed certificate copies it from here.
    if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName),
                                    -1, -1, 0) ||
        !X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name)) {
        return nullptr;
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The extension values "hash" and "keyid" are worked out from these two certificates, so the
    // public key must already be set and the issuer must already carry its key identifier.
    X509V3_set_ctx(&context, issuer ? issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        const bool added = extension && X509_add_ext(certificate.get(), extension, -1);
        // X509_add_ext stores a copy, so the extension is freed whether or not it was added;
        // freeing null does nothing.
        X509_EXTENSION_free(extension);
        if (!added) return nullptr;
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (!X509_sign(certificate.get(), issuerKey, EVP_sha256())) return nullptr;
    return certificate;
}

// Writes `path` through a temporary file renamed into place, so that a sandbox starting at
// the same moment never reads half a file.
template <typename WritePem>
bool WriteFile(const std::string& path, mode_t mode, WritePem writePem, std::string& error) {
    // Staying in the same folder keeps the rename within one file system, where it replaces the
    // old file in one step.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writePem(file) == 1;
    // fclose stands first so that the file is closed even when writing failed. It also flushes
    // buffered data, so a full disk may show up only here.
    if (std::fclose(file) != 0 || !written) {
        error = written ? "cannot write " + temporary + ": " + std::strerror(errno)
                        : OpenSslError("cannot write " + temporary);
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// True when the certificate file holds a certificate good for at least another day.
bool StillGood(const UserCertificate& files) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (!fs::exists(files.authorityFile, ignored) || !fs::exists(files.keyFile, ignored)) return false;
    FILE* file = std::fopen(files.certFile.c_str(), "r");
    if (!file) return false;
    Certificate certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    // A failed read leaves entries in the error queue that a later OpenSslError would otherwise
    // report.
    ERR_clear_error();
    if (!certificate) return false;
    std::time_t tomorrow = std::time(nullptr) + kDay;
    // The comparison gives 0 for a time it cannot read, which counts as not good. A certificate
    // with 20 hours left is replaced.
    return X509_cmp_time(X509_get0_notAfter(certificate.get()), &tomorrow) > 0;
}

}  // namespace

UserCertificate UserCertificateFiles() {
    const std::string dataHome = DataHome();
    if (dataHome.empty()) return {};
    UserCertificate files;
    files.folder = dataHome + "/vemira-sandbox";
    files.authorityFile = files.folder + "/ca.pem";
    files.certFile = files.folder + "/server.pem";
    files.keyFile = files.folder + "/server.key";
    return files;
}

bool EnsureUserCertificate(const UserCertificate& files, bool& made, std::string& error) {
    namespace fs = std::filesystem;
    made = false;
    if (files.folder.empty()) {
        error = "no home folder to keep the sandbox's certificate in (set HOME or XDG_DATA_HOME)";
        return false;
    }
    if (StillGood(files)) return true;

    std::error_code failure;
    fs::create_directories(files.folder, failure);
    // Applied to an existing folder too, and before the private key is written into it.
    if (!failure) fs::permissions(files.folder, fs::perms::owner_all, failure);
    if (failure) {
        error = "cannot make the folder " + files.folder + ": " + failure.message();
        return false;
    }

    // The authority's key is never written to disk, so a later renewal cannot reuse the old
    // authority: all three files are replaced, and clients must trust the new ca.pem.
    const Key authorityKey(EVP_EC_gen("P-256"));
    const Key serverKey(EVP_EC_gen("P-256"));
    if (!authorityKey || !serverKey) {
        error = OpenSslError("cannot make a key");
        return false;
    }
    const Certificate authority = Issue(authorityKey.get(), "Test_Vemira sandbox authority (this user only)",
                                        3650, nullptr, authorityKey.get(),
                                        {{NID_basic_constraints, "critical,CA:TRUE"},
                                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                         {NID_subject_key_identifier, "hash"}});
    const Certificate server =
        authority ? Issue(serverKey.get(), "localhost", 825, authority.get(), authorityKey.get(),
                          {{NID_basic_constraints, "CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                           {NID_authority_key_identifier, "keyid"}})
                  : nullptr;
    // A failed authority leaves the server certificate null as well, so one test covers both.
    if (!server) {
        error = OpenSslError("cannot make the sandbox's certificate");
        return false;
    }
    // The key first and the certificate last: StillGood() looks at the certificate.
    if (!WriteFile(files.keyFile, 0600,
                   [&](FILE* f) { return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr); },
                   error) ||
        !WriteFile(files.authorityFile, 0644, [&](FILE* f) { return PEM_write_X509(f, authority.get()); }, error) ||
        !WriteFile(files.certFile, 0644, [&](FILE* f) { return PEM_write_X509(f, server.get()); }, error)) {
        // The first failed write skips the rest. After a first run that stops here server.pem is
        // absent, so the next call starts over with fresh keys.
        return false;
    }
    made = true;
    return true;
}

}  // namespace vemira::sandbox
