#include "cases/case_run.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

namespace vemira::cases {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// How far ahead of the oldest unfinished case the runner may start: results waiting for
// an earlier one stay few.
constexpr size_t kWindowPerWorker = 8;
constexpr std::chrono::milliseconds kPoll(50);

}  // namespace

void Judge(CaseResult& result) {
    const Expectations& expect = result.row.expect;
    const console_form::Outcome& outcome = result.outcome;
    const TOutPutWebServie& verdict = outcome.verdict;
    std::string& why = result.mismatch;
    why.clear();
    result.transportFailure = false;
    if (expect.failure) {
        if (outcome.error.empty())
            why = "expected a failure containing " + Quoted(*expect.failure) + ", got error_Code " +
                  verdict.error_Code + ": " + verdict.error_Msg;
        else if (outcome.error.find(*expect.failure) == std::string::npos)
            why = "expected a failure containing " + Quoted(*expect.failure) + ", got: " + outcome.error;
    } else if (!outcome.verdictRead) {
        result.transportFailure = true;
        why = "the exchange failed: " + outcome.error;
    } else if (!outcome.error.empty()) {
        why = "expected no error, got: " + outcome.error;
    }
    const bool expectsNothing = !expect.errorCode && !expect.errorMsg && !expect.eprscId && !expect.failure;
    if (why.empty() && outcome.verdictRead) {
        if (expectsNothing && verdict.error_Code != "0")
            why = "expected an answer without error (error_Code 0), got " + verdict.error_Code + ": " + verdict.error_Msg;
        else if (expect.errorCode && verdict.error_Code != *expect.errorCode)
            why = "expected error_Code " + *expect.errorCode + ", got " + verdict.error_Code + ": " + verdict.error_Msg;
        else if (expect.errorMsg && verdict.error_Msg.find(*expect.errorMsg) == std::string::npos)
            why = "expected error_Msg containing " + Quoted(*expect.errorMsg) + ", got " + Quoted(verdict.error_Msg);
        else if (expect.eprscId && *expect.eprscId == "*" && verdict.head_EPRSC_ID.empty())
            why = "expected a head_EPRSC_ID, got none (error_Code " + verdict.error_Code + ": " + verdict.error_Msg + ")";
        else if (expect.eprscId && *expect.eprscId != "*" && verdict.head_EPRSC_ID != *expect.eprscId)
            why = "expected head_EPRSC_ID " + *expect.eprscId + ", got " + Quoted(verdict.head_EPRSC_ID);
    }
    result.passed = why.empty();
}

namespace {

// Submits the case and judges what came. A case whose exchange failed after the run was cut
// off has no verdict of its own: it is set apart, never counted as a failure.
void RunOne(CaseResult& result, const ExchangeCanceller* canceller) {
    const auto begin = std::chrono::steady_clock::now();
    result.outcome = console_form::Submit(result.row.kind, result.row.fields, false);
    result.duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    const bool sent = !result.outcome.request.empty();
    if (canceller && canceller->Cancelled() && sent && !result.outcome.verdictRead) {
        result.cutOff = true;
        result.passed = result.transportFailure = false;
        result.mismatch = kCutOffReason;
        return;
    }
    Judge(result);
}

}  // namespace

std::string RunCases(const std::function<bool(Case&)>& next, const std::function<void(CaseResult&&)>& done,
                     const RunOptions& options, const std::atomic<bool>& stop) {
    const size_t workers = static_cast<size_t>(std::max(1, options.concurrency));
    const size_t window = workers * kWindowPerWorker;
    const auto spacing = options.ratePerSecond > 0
                             ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(1.0 / options.ratePerSecond))
                             : std::chrono::steady_clock::duration::zero();

    std::mutex mutex;
    std::condition_variable changed;
    size_t started = 0;
    size_t handedOver = 0;
    size_t failuresInRow = 0;
    bool sourceEnded = false;
    bool tooManyFailures = false;  // the run stops by itself
    auto nextStart = std::chrono::steady_clock::now();
    std::map<size_t, CaseResult> finished;  // ended, waiting for an earlier case
    // The stop flag is set by whoever likes (a signal handler too): looked at often.
    const auto halted = [&] { return stop || tooManyFailures; };
    const auto handOver = [&](CaseResult&& result) {  // under the lock
        failuresInRow = result.transportFailure ? failuresInRow + 1 : 0;
        if (options.maxTransportFailuresInRow > 0 && failuresInRow >= options.maxTransportFailuresInRow)
            tooManyFailures = true;
        done(std::move(result));
    };

    auto work = [&] {
        std::optional<CancellableExchanges> cancellable;
        if (options.canceller) cancellable.emplace(*options.canceller);
        std::unique_lock lock(mutex);
        while (true) {
            while (!changed.wait_for(lock, kPoll, [&] { return halted() || sourceEnded || started < handedOver + window; })) {
            }
            if (halted() || sourceEnded) return;
            CaseResult result;
            if (!next(result.row)) {
                sourceEnded = true;
                changed.notify_all();
                return;
            }
            const size_t index = started++;
            // At most R starts a second: each start takes the next slot.
            const auto slot = std::max(nextStart, std::chrono::steady_clock::now());
            nextStart = slot + spacing;
            while (!halted() && std::chrono::steady_clock::now() < slot)
                changed.wait_until(lock, std::min(slot, std::chrono::steady_clock::now() + kPoll));
            if (halted()) return;  // never started: left out of the results
            lock.unlock();
            RunOne(result, options.canceller);
            lock.lock();
            finished.emplace(index, std::move(result));
            while (!finished.empty() && finished.begin()->first == handedOver) {
                handOver(std::move(finished.begin()->second));
                finished.erase(finished.begin());
                ++handedOver;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < workers; ++i) threads.emplace_back(work);
    for (auto& thread : threads) thread.join();
    // After a stop, cases that ended behind one that never started.
    for (auto& [index, result] : finished) handOver(std::move(result));
    if (!tooManyFailures) return {};
    return "stopped after " + std::to_string(options.maxTransportFailuresInRow) +
           " transport failures in a row: the service seems unreachable";
}

}  // namespace vemira::cases
