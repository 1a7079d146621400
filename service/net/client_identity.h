// The client certificate an exchange offers, when the service asks for one: PEM files named
// by VEMIRA_CLIENT_CERT and VEMIRA_CLIENT_KEY. Checked before anything is sent, so that a
// key that needs a passphrase fails with a plain reason instead of a prompt on a terminal
// that may not be there.
#pragma once

#include <string>

namespace vemira::client_identity {

struct Identity {
    std::string certificateFile;  // empty: no certificate is offered
    std::string keyFile;          // the certificate's own file when no key file is named
};

// Reads the settings and checks the files; false with `error` when they cannot be used.
bool Current(Identity& identity, std::string& error);

// Adds to the `error` of an exchange that failed before any answer whether the service
// asked for a certificate (`asked`, or a TLS alert that says so) and which one was offered.
void ExplainRefusal(const Identity& identity, bool asked, std::string& error);

}  // namespace vemira::client_identity
