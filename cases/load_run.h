// A load of prescriptions in the open model: request k is due at start + k/R and leaves
// at its due time whatever happened before, on a pool of kept-alive connections driven by
// one thread. Each latency is measured twice: from the due time (corrected: a stalled
// service shows in it as the requests it kept waiting) and from the actual send
// (uncorrected: what a closed-loop tool sees). The generator's own lateness is measured
// apart, so a run it could not keep up with says so. At the end of the duration nothing more
// leaves; the requests in flight get a drain time to end, then are cut off.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cases/latency_histogram.h"
#include "service/client/console_form.h"

namespace vemira::cases {

struct LoadPlan {
    double rate = 0;  // requests a second; 0: a closed loop at full speed (`--rate max`)
    std::chrono::nanoseconds duration{};
    std::chrono::nanoseconds warmup{};  // sent, but left out of every figure
    std::chrono::nanoseconds drain = std::chrono::seconds(2);  // after the duration, for requests in flight
    int connections = 4;
};

// One request's document and the kind it is sent as.
struct LoadBody {
    console_form::Kind kind = console_form::Kind::Visit;
    std::string document;
};

// The documents of a mix: `weights` of each kind (kinds left out or at 0 are not sent),
// each built from the console's start values, the kind's own values that the service
// accepts, and `overrides` over both; interleaved so that every stretch of the load holds
// the kinds in proportion. False with `error` when a field holds no whole number.
bool MixBodies(const std::map<console_form::Kind, int>& weights, const console_form::FieldTexts& overrides,
               std::vector<LoadBody>& bodies, std::string& error);

// The values of `kind` that make a prescription the sandbox accepts (a prescription type of
// the kind, and a detail line where the kind has one).
console_form::FieldTexts AcceptedValues(console_form::Kind kind);

// What a group of requests (one kind, one error_Code) came to.
struct LoadGroup {
    std::int64_t count = 0;
    LatencyHistogram corrected;
};

struct LoadTally {
    LatencyHistogram corrected, uncorrected, lag;
    std::int64_t sent = 0;
    std::int64_t answered = 0;  // a 2xx answer whose verdict was read
    std::int64_t rejected = 0;  // ... with an error_Code other than 0
    std::int64_t failed = 0;    // no usable answer: transport failures, other statuses, unreadable answers
    std::int64_t waitedForConnection = 0;  // due while every connection was busy
    std::map<std::string, std::int64_t> failures;  // transport failures by reason
    std::map<long, std::int64_t> statuses;         // every HTTP status that came
    std::map<std::string, std::int64_t> unreadable;  // 2xx answers without a readable verdict, by reason
    std::map<std::string, LoadGroup> kinds;        // by `vemira submit` name
    std::map<std::string, LoadGroup> codes;        // by error_Code
    std::chrono::nanoseconds lastSend{};  // after the measured start
    std::chrono::nanoseconds lastEnd{};
    std::int64_t Ended() const { return answered + failed; }
};

struct LoadOutcome {
    LoadTally tally;
    std::int64_t planned = 0;    // requests due in the measured period (0 for a closed loop)
    std::int64_t notSent = 0;    // planned but never sent (a stop, or no connection free by the end)
    std::int64_t cutOff = 0;     // still in flight at the end of the drain, dropped
    std::int64_t abandoned = 0;  // in flight when a stop gave up waiting for them
    bool stopped = false;
    std::chrono::nanoseconds ran{};  // from the measured start to the end
};

// What a load runs on and how it is watched.
struct LoadRunOptions {
    LoadPlan plan;
    std::vector<LoadBody> bodies;  // cycled
    // Set from outside: no request leaves any more and those in flight get `grace` to end,
    // or the drain's rest if shorter.
    const std::atomic<bool>* stop = nullptr;
    std::chrono::milliseconds grace{};
    // Called about once a second with the figures so far.
    std::function<void(const LoadTally&, std::chrono::nanoseconds elapsed)> tick;
};

// Runs `options.plan` until the end of its duration and drain, or until a stop. False with
// `error` when there is nothing to send, or the transport cannot be set up or the address
// is not https; nothing was sent then.
bool RunLoad(const LoadRunOptions& options, LoadOutcome& outcome, std::string& error);

}  // namespace vemira::cases
