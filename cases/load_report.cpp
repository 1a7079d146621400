/*
 * Turns the raw tally of a load into derived figures, holds them against limits and prints them.
 * Figures comes first: MissedGates, LoadText and LoadJson take its result, and the last two also
 * take the lines MissedGates returns, so all of them should be given the same outcome. Text and
 * JSON share one table of percentile levels, and both turn the histograms' microseconds into
 * milliseconds. LiveLine stands apart and reads a tally that is still growing.
 */
#include "cases/load_report.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>

#include "service/client/terminal_text.h"

namespace vemira::cases {
namespace {

struct Level {
    double percentile;
    const char* name;  // the column's title and the JSON member's name
};
// Header right-aligns each name in 10 characters by an unsigned subtraction, so a longer name
// would wrap around to a huge padding. The level 100 reads the exact maximum, not the top of a
// bucket.
constexpr Level kLevels[] = {{50, "p50"},      {90, "p90"},        {99, "p99"},
                             {99.9, "p99.9"}, {99.99, "p99.99"}, {100, "max"}};

// The generator's lag may be this much of the corrected 99th percentile (and a millisecond
// in any case) before its own lateness is said to colour the figures.
constexpr double kLagShare = 0.1;
constexpr double kLagFloorMs = 1.0;

double Ms(std::int64_t micros) { return micros / 1000.0; }
double Seconds(std::chrono::nanoseconds span) { return std::chrono::duration<double>(span).count(); }

// The format must take exactly one double. Text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Text already wider than the column is kept whole and pushes the rest of its row to the right.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// One row of a latency table: name, count (for a group), then the levels in milliseconds.
std::string Row(const std::string& name, std::optional<std::int64_t> count, const LatencyHistogram& histogram) {
    // The widths must match Header's: 2 + 20 characters for the name against its 22 for the title,
    // 9 for the count or its blanks, then 11 for each level.
    std::string row = "  " + Padded(name, 20) + (count ? Format("%9.0f", static_cast<double>(*count)) : std::string(9, ' '));
    for (const Level& level : kLevels) row += Format(" %10.3f", Ms(histogram.ValueAtPercentile(level.percentile)));
    return row + "\n";
}

std::string Header(const std::string& title, bool counted) {
    std::string header = Padded(title, 22) + (counted ? "    count" : std::string(9, ' '));
    for (const Level& level : kLevels) {
        const std::string name = level.name;
        header += " " + std::string(10 - name.size(), ' ') + name;
    }
    return header + "\n";
}

// Gives the entries in key order, as in: 200 15, 503 2. Text keys are put in quotes, which sets
// them apart from the counts. The branch must be chosen at compile time, since std::to_string
// takes no string.
template <class Key>
std::string Counts(const std::map<Key, std::int64_t>& counts) {
    if (counts.empty()) return "none";
    std::string text;
    for (const auto& [key, count] : counts) {
        if (!text.empty()) text += ", ";
        if constexpr (std::is_same_v<Key, std::string>) text += "\"" + key + "\" " + std::to_string(count);
        else text += std::to_string(key) + " " + std::to_string(count);
    }
    return text;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void JsonLatencies(JsonWriter& w, const char* key, const LatencyHistogram& histogram) {
    // An empty histogram writes 0 for the mean and each level, so a reader must look at the count
    // to tell that from a real latency of 0.
    w.Key(key);
    w.StartObject();
    w.Key("count");
    w.Int64(histogram.Count());
    w.Key("mean");
    w.Double(histogram.Mean() / 1000);
    for (const Level& level : kLevels) {
        w.Key(level.name);
        w.Double(Ms(histogram.ValueAtPercentile(level.percentile)));
    }
    w.EndObject();
}

void JsonGroups(JsonWriter& w, const char* key, const std::map<std::string, LoadGroup>& groups) {
    w.Key(key);
    w.StartObject();
    for (const auto& [name, group] : groups) {
        w.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
        w.StartObject();
        // This count and the one inside corrected_ms can differ: the runner counts a kind for each
        // ended request, but records a latency only when an HTTP status of 200 or above came.
        w.Key("count");
        w.Int64(group.count);
        JsonLatencies(w, "corrected_ms", group.corrected);
        w.EndObject();
    }
    w.EndObject();
}

template <class Key>
void JsonCounts(JsonWriter& w, const char* key, const std::map<Key, std::int64_t>& counts) {
    w.Key(key);
    w.StartObject();
    for (const auto& [name, count] : counts) {
        // A JSON member's name must be text, so a numeric key such as 200 becomes "200".
        std::string text;
        if constexpr (std::is_same_v<Key, std::string>) text = name;
        else text = std::to_string(name);
        w.Key(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
        w.Int64(count);
    }
    w.EndObject();
}

// Whether the generator kept the rate, against the latencies it could colour.
std::string GeneratorLine(const LoadTally& tally, const LoadFigures& figures) {
    if (!figures.reliable) return "UNRELIABLE: " + figures.unreliableWhy + "\n";
    const std::string lag = "lag p99 " + Format("%.3f", Ms(tally.lag.ValueAtPercentile(99))) + " ms";
    // Figures leaves reliable at true when no latency was recorded, so this case must be told
    // apart before the line says that the rate was kept.
    if (tally.corrected.Count() == 0)
        return "generator: " + lag + "; no answer came, so there is no latency to set it against\n";
    return "generator: kept the rate (" + lag + ")\n";
}

}  // namespace

LoadFigures Figures(const LoadPlan& plan, const LoadOutcome& outcome) {
    const LoadTally& tally = outcome.tally;
    LoadFigures figures;
    figures.requestedRate = plan.rate;
    const double interval = plan.rate > 0 ? 1 / plan.rate : 0;
    // Evenly spaced sends cover the planned duration; a stopped run only what it sent.
    const double sendSpan = Seconds(tally.lastSend) + interval;
    const double span = outcome.stopped ? sendSpan : std::max(Seconds(plan.duration), sendSpan);
    figures.achievedRate = span > 0 ? tally.sent / span : 0;
    // Answers that arrive during the drain stretch the span: 1,000 answers in a planned 10 s whose
    // last request ended at 12 s make 83.3 a second, not 100. A stopped run is measured up to its
    // last end.
    const double answerSpan = std::max(Seconds(tally.lastEnd), outcome.stopped ? 0.0 : Seconds(plan.duration));
    figures.answerRate = answerSpan > 0 ? tally.answered / answerSpan : 0;
    // A request cut off at the end of the drain got no usable answer either.
    const std::int64_t without = tally.failed + outcome.cutOff;
    // Cut-off requests are added above and below the line: with 98 ended, 2 of them failed, and 2
    // more cut off, the rate is 4 / 100 = 0.04. Requests abandoned by a stop enter neither side.
    const std::int64_t ended = tally.Ended() + outcome.cutOff;
    figures.errorRate = ended > 0 ? static_cast<double>(without) / ended : 0;
    // Without an answer there is no latency for the generator's lag to colour.
    if (plan.rate > 0 && tally.lag.Count() > 0 && tally.corrected.Count() > 0) {
        const double lagMs = Ms(tally.lag.ValueAtPercentile(99));
        const double p99Ms = Ms(tally.corrected.ValueAtPercentile(99));
        // With a corrected 99th percentile of 20 ms the limit is 2 ms, so a lag of 3 ms makes the
        // figures unreliable; with 5 ms a tenth would be 0.5 ms, and the floor of 1 ms applies.
        if (lagMs > std::max(kLagFloorMs, kLagShare * p99Ms)) {
            figures.reliable = false;
            figures.unreliableWhy = "the generator itself could not keep the rate: its sends left up to " +
                                    Format("%.3f", lagMs) + " ms late (99th percentile), against a corrected 99th "
                                    "percentile of " + Format("%.3f", p99Ms) + " ms";
        }
    }
    return figures;
}

std::vector<std::string> MissedGates(const LoadGates& gates, const LoadOutcome& outcome, const LoadFigures& figures) {
    std::vector<std::string> missed;
    const double p99 = Ms(outcome.tally.corrected.ValueAtPercentile(99));
    // An empty histogram reports 0 ms, which would meet any limit, so a run without an answer is
    // counted as a miss explicitly. A value equal to its limit passes, here and in the gates
    // below; a gate that was not set is skipped.
    if (gates.maxP99Ms && (p99 > *gates.maxP99Ms || outcome.tally.corrected.Count() == 0))
        missed.push_back("--max-p99 " + Format("%g", *gates.maxP99Ms) + " ms missed: the 99th percentile is " +
                         (outcome.tally.corrected.Count() ? Format("%.3f", p99) + " ms" : "unknown (no answer came)"));
    if (gates.maxErrorRate && figures.errorRate > *gates.maxErrorRate)
        missed.push_back("--max-error-rate " + Format("%g", *gates.maxErrorRate) + " missed: the error rate is " +
                         Format("%.4f", figures.errorRate));
    // This gate looks at requests sent, not at answers received, so a slow service lowers it only
    // when busy connections hold sends back.
    if (gates.minRate && figures.achievedRate < *gates.minRate)
        missed.push_back("--min-rate " + Format("%g", *gates.minRate) + " missed: the achieved rate is " +
                         Format("%.2f", figures.achievedRate) + " requests a second");
    return missed;
}

std::string LoadText(const LoadPlan& plan, const LoadOutcome& outcome, const LoadFigures& figures,
                     const std::vector<std::string>& missed) {
    const LoadTally& tally = outcome.tally;
    const bool open = plan.rate > 0;
    std::string text;
    if (open)
        text += "open model: " + Format("%g", plan.rate) + " requests a second";
    else
        text += "closed loop at full speed (--rate max): for capacity only; each connection waits for its "
                "answer before it sends again, so a stall slows the sender and does not show in the latencies";
    text += " for " + Format("%g", Seconds(plan.duration)) + " s on " + std::to_string(plan.connections) +
            " connections" + (plan.warmup.count() ? ", after a warm-up of " + Format("%g", Seconds(plan.warmup)) + " s" : "") +
            "\n";
    // A stop explains its own unsent requests, so the line about connections that were not free is
    // kept for runs that reached their end.
    if (outcome.stopped)
        text += "interrupted after " + Format("%.1f", Seconds(outcome.ran)) + " s: " + std::to_string(outcome.notSent) +
                " requests not sent, " + std::to_string(outcome.abandoned) + " abandoned in flight\n";
    else if (outcome.notSent > 0)
        text += "not sent: " + std::to_string(outcome.notSent) +
                " requests due found no connection free by the end of the duration\n";
    // Warm-up requests are in none of these numbers: the runner tallies only measured requests and
    // takes the warm-up out of the planned count.
    text += "requests: " + std::to_string(tally.sent) + " sent" +
            (open ? " of " + std::to_string(outcome.planned) + " due" : "") + "; " + std::to_string(tally.answered) +
            " answered (" + std::to_string(tally.rejected) + " rejected by the service), " +
            std::to_string(tally.failed) + " without a usable answer, " + std::to_string(outcome.cutOff) +
            " cut off in flight after the " + Format("%g", Seconds(plan.drain)) + " s drain (error rate " +
            Format("%.4f", figures.errorRate) + ")\n";
    text += "rate: " + (open ? "requested " + Format("%.2f", figures.requestedRate) + "/s, " : std::string()) +
            "achieved " + Format("%.2f", figures.achievedRate) + "/s; answers " + Format("%.2f", figures.answerRate) +
            "/s\n";
    text += Header("latency (ms)", false);
    text += Row(open ? "corrected" : "latency", std::nullopt, tally.corrected);
    // In a closed loop a request is due at the moment it is sent, so the corrected and uncorrected
    // latencies would be the same row twice, and no lag is recorded.
    if (open) {
        text += Row("uncorrected", std::nullopt, tally.uncorrected);
        text += Row("generator lag", std::nullopt, tally.lag);
    }
    text += Header("by kind (corrected)", true);
    // The count includes requests that got no HTTP answer, while the percentiles rest only on
    // those that did; a kind with no answer at all shows zeros.
    for (const auto& [name, group] : tally.kinds) text += Row(name, group.count, group.corrected);
    text += Header("by error_Code", true);
    // The code is text taken from the service's answer, so it passes through ForTerminal before it
    // is printed, as the unreadable answers do below.
    for (const auto& [code, group] : tally.codes) text += Row(ForTerminal(code), group.count, group.corrected);
    text += "HTTP statuses: " + Counts(tally.statuses) + "\n";
    text += "transport failures: " + Counts(tally.failures) + "\n";
    if (!tally.unreadable.empty()) text += "unreadable answers: " + ForTerminal(Counts(tally.unreadable)) + "\n";
    // A request that finds every connection busy is counted once, however often the runner tries
    // it again. In a closed loop such waiting is the normal state, so the line is left out.
    if (open)
        text += "waited for a free connection: " + std::to_string(tally.waitedForConnection) + " times\n";
    if (open) text += GeneratorLine(tally, figures);
    for (const std::string& gate : missed) text += "gate: " + gate + "\n";
    return text;
}

namespace {

// The plan as it was given.
void JsonPlan(JsonWriter& w, const LoadPlan& plan) {
    // Writes members into an object the caller has already opened, as JsonRequestCounts and
    // JsonGates do; LoadJson opens and closes it.
    w.Key("model");
    w.String(plan.rate > 0 ? "open" : "closed");
    w.Key("rate_requested");
    // Exactly one value must follow each key, so a closed loop writes null instead of leaving the
    // rate out.
    plan.rate > 0 ? w.Double(plan.rate) : w.Null();
    w.Key("duration_s");
    w.Double(Seconds(plan.duration));
    w.Key("warmup_s");
    w.Double(Seconds(plan.warmup));
    w.Key("connections");
    w.Int(plan.connections);
}

// What became of the requests, and the rates and error rate drawn from it.
void JsonRequestCounts(JsonWriter& w, const LoadPlan& plan, const LoadOutcome& outcome, const LoadFigures& figures) {
    const LoadTally& tally = outcome.tally;
    w.Key("interrupted");
    w.Bool(outcome.stopped);
    w.Key("planned");
    w.Int64(outcome.planned);
    w.Key("sent");
    w.Int64(tally.sent);
    w.Key("not_sent");
    w.Int64(outcome.notSent);
    w.Key("abandoned");
    w.Int64(outcome.abandoned);
    w.Key("drain_s");
    w.Double(Seconds(plan.drain));
    w.Key("cut_off");
    w.Int64(outcome.cutOff);
    w.Key("answered");
    w.Int64(tally.answered);
    w.Key("rejected");
    w.Int64(tally.rejected);
    w.Key("failed");
    w.Int64(tally.failed);
    w.Key("error_rate");
    w.Double(figures.errorRate);
    w.Key("rate_achieved");
    w.Double(figures.achievedRate);
    w.Key("answer_rate");
    w.Double(figures.answerRate);
    w.Key("waited_for_connection");
    w.Int64(tally.waitedForConnection);
    w.Key("reliable");
    w.Bool(figures.reliable);
    // Present in every report, as an empty text when the figures are reliable, so the set of
    // members stays the same.
    w.Key("unreliable_reason");
    w.String(figures.unreliableWhy.c_str());
}

void JsonGates(JsonWriter& w, const LoadGates& gates, const std::vector<std::string>& missed) {
    w.Key("gates");
    w.StartObject();
    // A gate that was not set is written as null, which keeps it apart from a limit of 0.
    const auto gate = [&](const char* name, const std::optional<double>& limit) {
        w.Key(name);
        limit ? w.Double(*limit) : w.Null();
    };
    gate("max_p99_ms", gates.maxP99Ms);
    gate("max_error_rate", gates.maxErrorRate);
    gate("min_rate", gates.minRate);
    w.Key("missed");
    w.StartArray();
    for (const std::string& line : missed) w.String(line.c_str(), static_cast<rapidjson::SizeType>(line.size()));
    w.EndArray();
    w.EndObject();
}

}  // namespace

std::string LoadJson(const LoadPlan& plan, const LoadOutcome& outcome, const LoadFigures& figures,
                     const LoadGates& gates, const std::vector<std::string>& missed) {
    const LoadTally& tally = outcome.tally;
    rapidjson::StringBuffer buffer;
    // The writer keeps a pointer to the buffer, so the buffer is declared first and outlives it.
    // This writer adds no line breaks, so the whole report is one line, ended by the newline added
    // at the return.
    JsonWriter w(buffer);
    w.StartObject();
    JsonPlan(w, plan);
    JsonRequestCounts(w, plan, outcome, figures);
    w.Key("latency_ms");
    w.StartObject();
    JsonLatencies(w, "corrected", tally.corrected);
    JsonLatencies(w, "uncorrected", tally.uncorrected);
    JsonLatencies(w, "generator_lag", tally.lag);
    w.EndObject();
    JsonGroups(w, "kinds", tally.kinds);
    JsonGroups(w, "error_codes", tally.codes);
    JsonCounts(w, "http_statuses", tally.statuses);
    JsonCounts(w, "transport_failures", tally.failures);
    JsonCounts(w, "unreadable_answers", tally.unreadable);
    JsonGates(w, gates, missed);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// The runner calls its tick between turns of its own loop, with the time since the warm-up ended,
// so the tally does not change while it is read. The latencies show 0 until the first answer, and
// the text ends without a newline.
std::string LiveLine(const LoadTally& tally, std::chrono::nanoseconds elapsed) {
    return Format("%.0f s: ", Seconds(elapsed)) + std::to_string(tally.sent) + " sent, " +
           std::to_string(tally.answered) + " answered, " + std::to_string(tally.rejected) + " rejected, " +
           std::to_string(tally.failed) + " failed; corrected p99 " +
           Format("%.3f", Ms(tally.corrected.ValueAtPercentile(99))) + " ms, max " +
           Format("%.3f", Ms(tally.corrected.Max())) + " ms";
}

}  // namespace vemira::cases
