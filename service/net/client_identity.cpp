#include "service/net/client_identity.h"

#include <fstream>
#include <iterator>

#include "service/base/settings.h"

namespace vemira::client_identity {
namespace {

constexpr std::streamsize kLargestKeyFile = 1 << 20;

bool ReadSmallFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.resize(kLargestKeyFile);
    in.read(text.data(), kLargestKeyFile);
    text.resize(static_cast<size_t>(in.gcount()));
    return !in.bad();
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

bool Current(Identity& identity, std::string& error) {
    identity.certificateFile = settings::ClientCertificateFile();
    identity.keyFile = settings::ClientKeyFile();
    if (identity.certificateFile.empty()) {
        if (!identity.keyFile.empty()) {
            error = "a client key (VEMIRA_CLIENT_KEY) is named without its certificate (VEMIRA_CLIENT_CERT)";
            return false;
        }
        return true;
    }
    std::string certificate;
    if (!ReadSmallFile(identity.certificateFile, certificate) || !Contains(certificate, "-----BEGIN CERTIFICATE-----")) {
        error = "cannot read a PEM certificate from the client certificate file " + identity.certificateFile;
        return false;
    }
    if (identity.keyFile.empty()) identity.keyFile = identity.certificateFile;
    std::string key;
    if (!ReadSmallFile(identity.keyFile, key) || !Contains(key, "PRIVATE KEY-----")) {
        error = "cannot read a PEM private key from the client key file " + identity.keyFile;
        return false;
    }
    // PKCS#8 encrypted, or the older form with its encryption in a header.
    if (Contains(key, "-----BEGIN ENCRYPTED PRIVATE KEY-----") || Contains(key, "Proc-Type: 4,ENCRYPTED")) {
        error = "the client key " + identity.keyFile +
                " is protected by a passphrase, which cannot be asked for here; give a copy without one "
                "(openssl pkey -in KEY -out PLAIN_KEY)";
        return false;
    }
    return true;
}

void ExplainRefusal(const Identity& identity, bool asked, std::string& error) {
    // The TLS alerts a server sends when it wants a certificate it did not get, or refuses
    // the one it got, as OpenSSL words them.
    const bool required = asked || Contains(error, "alert certificate required");
    const bool refused = Contains(error, "alert unknown ca") || Contains(error, "alert certificate expired") ||
                         Contains(error, "alert bad certificate") || Contains(error, "alert certificate unknown") ||
                         Contains(error, "alert certificate revoked") || Contains(error, "alert access denied");
    if (identity.certificateFile.empty()) {
        if (required)
            error += " (the service asked for a client certificate and none was offered: name one with "
                     "VEMIRA_CLIENT_CERT and VEMIRA_CLIENT_KEY, or --client-cert and --client-key)";
    } else if (required || refused) {
        error += " (the service refused the client certificate offered, " + identity.certificateFile + ")";
    }
}

}  // namespace vemira::client_identity
