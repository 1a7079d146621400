#include "service/net/certificate_trust.h"

#include <openssl/x509_vfy.h>

namespace vemira::certificate_trust {

bool IssuerUnknown(long verifyResult) {
    return verifyResult == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
           verifyResult == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
           verifyResult == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
           verifyResult == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

}  // namespace vemira::certificate_trust
