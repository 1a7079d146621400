// Both transports of the load generator, for tests that run the same POSTs through each
// and compare what they tell.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/load/load_transport.h"

namespace vemira::test {

enum class TransportKind { Curl, Lean };
inline constexpr TransportKind kBothTransports[] = {TransportKind::Curl, TransportKind::Lean};

std::unique_ptr<LoadTransport> MakeTransport(TransportKind kind, int slots);
std::string TransportName(TransportKind kind);

// Sends `count` POSTs of `body` to the submission address, as many at once as the
// transport has slots, until each has ended or `limit` has passed; the ends in the order
// they came.
std::vector<LoadTransport::Ended> RunPosts(LoadTransport& transport, std::string_view body, int count,
                                           std::chrono::milliseconds limit);

}  // namespace vemira::test
