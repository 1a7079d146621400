// Which failures of the service's certificate a named authority file could mend, shared by
// the libcurl exchanges and the lean load transport.
#pragma once

namespace vemira::certificate_trust {

// The certificate checks that fail because no trusted authority vouches for the chain: the
// user may only need to name the authorities.
bool IssuerUnknown(long verifyResult);
// Added to the error of such a failure.
inline constexpr const char* kNameTheAuthorities =
    " (the trusted authorities can be named with VEMIRA_CA_FILE, a PEM file)";

}  // namespace vemira::certificate_trust
