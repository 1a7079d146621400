// The certificate of a sandbox installed from the package. The build's test authority stays
// in the build tree; an installed sandbox makes an authority and a server certificate of
// its own, once per user, in a folder only that user can read.
#pragma once

#include <string>

namespace vemira::sandbox {

struct UserCertificate {
    std::string folder;    // $XDG_DATA_HOME/vemira-sandbox, else ~/.local/share/vemira-sandbox
    std::string authorityFile, certFile, keyFile;
};

// The per-user folder and its three files (nothing made yet). Empty folder when no home
// folder is known.
UserCertificate UserCertificateFiles();

// Makes the authority and a certificate for localhost and 127.0.0.1 signed by it, unless
// the three files are there and the certificate is good for another day. The authority's
// key is thrown away once it has signed. False with `error` set when they cannot be made.
bool EnsureUserCertificate(const UserCertificate& files, bool& made, std::string& error);

}  // namespace vemira::sandbox
