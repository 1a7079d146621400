#include "service/load/openssl_library.h"

#include "service/base/shared_library.h"

namespace vemira::openssl_library {
namespace {

// The binary interface of OpenSSL 3; its libcrypto comes with it, and dlsym on libssl's
// handle finds libcrypto's functions as well.
constexpr const char* kLibrary = "libssl.so.3";

shared_library::LoadedOnce<Api> library;

bool SetUp(Api& api, std::string& error) {
    void* handle = shared_library::Open(kLibrary, error);
    if (!handle) return false;
#define VEMIRA_OPENSSL_RESOLVE(name) \
    if (!shared_library::Resolve(handle, #name, api.name, error)) return false;
    VEMIRA_OPENSSL_FUNCTIONS(VEMIRA_OPENSSL_RESOLVE)
#undef VEMIRA_OPENSSL_RESOLVE
    return true;
}

}  // namespace

const Api* Load(std::string& error) { return library.Get(SetUp, error); }

const Api& Loaded() { return *library.Loaded(); }

}  // namespace vemira::openssl_library
