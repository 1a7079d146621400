#include "service/load_transport.h"

#include "service/exchange_pool.h"
#include "service/https_target.h"
#include "service/settings.h"
#include "service/tls_load_pool.h"

namespace vemira {

std::unique_ptr<LoadTransport> MakeLoadTransport(const std::string& address, int slots) {
    HttpsTarget target;
    if (!settings::ProxyNamed() && !settings::TlsKeyLogNamed() && ParseHttpsTarget(address, target)) {
        auto lean = std::make_unique<TlsLoadPool>(slots);
        std::string error;
        if (lean->Ready(error)) return lean;
    }
    return std::make_unique<ExchangePool>(slots);
}

}  // namespace vemira
