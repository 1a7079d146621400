// Running cases: each through the console's submission, its verdict compared with what the
// row expects. N cases at a time and at most R starts a second when asked; the results are
// handed over in file order whatever order they end in. A stop starts no new case and lets
// the cases running end within their limits; a cut-off (the canceller) ends them at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "cases/case_file.h"

namespace vemira::cases {

struct CaseResult {
    Case row;
    console_form::Outcome outcome;
    std::chrono::microseconds duration{};
    bool passed = false;
    bool transportFailure = false;  // the exchange failed where no failure was expected
    // The run was cut off while this case's exchange was in flight: no verdict came, and
    // the service may have registered the prescription. Neither passed nor failed.
    bool cutOff = false;
    std::string mismatch;  // why it failed: "expected error_Code 0, got 12: ..."
};

// The reason given for a case that was cut off.
inline constexpr const char* kCutOffReason = "cut off: the service may have registered it";

// Compares what came with what the row expects.
void Judge(CaseResult& result);

struct RunOptions {
    int concurrency = 1;
    double ratePerSecond = 0;  // 0: no limit
    // This many transport failures in a row (in file order) stop the run by themselves: the
    // service is unreachable, and each further case would only fail the same way. 0: never.
    size_t maxTransportFailuresInRow = 20;
    // When set, the runner's exchanges are cancelled with it: cancelling it cuts off the
    // cases in flight at once instead of letting them run to their end.
    ExchangeCanceller* canceller = nullptr;
};

// Runs the cases `next` gives until it gives none or `stop` is set, handing each result to
// `done` in the order `next` gave them (one call at a time). `next` and `done` are called
// on the runner's threads, never two at once. Returns why the run stopped by itself
// ("stopped after 20 transport failures in a row: ..."), or an empty text when it did not.
std::string RunCases(const std::function<bool(Case&)>& next, const std::function<void(CaseResult&&)>& done,
                     const RunOptions& options, const std::atomic<bool>& stop);

}  // namespace vemira::cases
