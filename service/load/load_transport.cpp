/*
 * Builds the lean pool only when the settings and the address allow it, and otherwise returns an
 * ExchangePool whose Ready is left to the caller.
 */
#include "service/load/load_transport.h"

#include "service/base/settings.h"
#include "service/load/exchange_pool.h"
#include "service/load/https_target.h"
#include "service/load/tls_load_pool.h"

namespace vemira {

std::unique_ptr<LoadTransport> MakeLoadTransport(const std::string& address, int slots) {
    HttpsTarget target;
    if (!settings::ProxyNamed() && !settings::TlsKeyLogNamed() && ParseHttpsTarget(address, target)) {
        auto lean = std::make_unique<TlsLoadPool>(slots);
        std::string error;
        // A lean pool that is not ready is dropped with its error.
        if (lean->Ready(error)) return lean;
    }
    return std::make_unique<ExchangePool>(slots);
}

}  // namespace vemira
