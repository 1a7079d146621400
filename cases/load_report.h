// The report of a load: rates, counts, percentiles overall, per kind and per error_Code,
// failures by reason and HTTP statuses apart from rejections by the service; as text, as
// one JSON object, or as the full percentile spectrum; and the gates a CI job sets.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cases/load_run.h"

namespace vemira::cases {

// The figures the report and the gates rest on.
struct LoadFigures {
    double requestedRate = 0;  // 0: closed loop
    double achievedRate = 0;   // requests sent a second
    double answerRate = 0;     // 2xx answers with a verdict a second
    double errorRate = 0;      // requests without a usable answer, of those that ended
    bool reliable = true;
    std::string unreliableWhy;
};
LoadFigures Figures(const LoadPlan& plan, const LoadOutcome& outcome);

struct LoadGates {
    std::optional<double> maxP99Ms;      // corrected 99th percentile
    std::optional<double> maxErrorRate;  // fraction
    std::optional<double> minRate;       // achieved requests a second
};
// One line per gate missed, naming it: "--max-p99 10 ms missed: the 99th percentile is 12.3 ms".
std::vector<std::string> MissedGates(const LoadGates& gates, const LoadOutcome& outcome, const LoadFigures& figures);

std::string LoadText(const LoadPlan& plan, const LoadOutcome& outcome, const LoadFigures& figures,
                     const std::vector<std::string>& missed);
std::string LoadJson(const LoadPlan& plan, const LoadOutcome& outcome, const LoadFigures& figures,
                     const LoadGates& gates, const std::vector<std::string>& missed);
// The line a terminal shows each second while the load runs.
std::string LiveLine(const LoadTally& tally, std::chrono::nanoseconds elapsed);

}  // namespace vemira::cases
