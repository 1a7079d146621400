// How long an exchange's phases took, as its transport measured them.
#pragma once

#include <cstdint>

namespace vemira {

// What libcurl tells of an exchange's phases, in microseconds from its start; -1 when the
// exchange never reached that phase.
struct ExchangeTimings {
    std::int64_t connectUs = -1;
    std::int64_t tlsUs = -1;
    std::int64_t firstByteUs = -1;
    std::int64_t totalUs = -1;
};

}  // namespace vemira
