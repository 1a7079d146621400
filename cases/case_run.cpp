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

namespace {

using Clock = std::chrono::steady_clock;

// One run's shared state: the workers take the rows in file order, run them, and hand the
// results over in that order.
class CaseRunner {
public:
    CaseRunner(const std::function<bool(Case&)>& next, const std::function<void(CaseResult&&)>& done,
               const RunOptions& options, const std::atomic<bool>& stop)
        : next_(next), done_(done), options_(options), stop_(stop),
          spacing_(options.ratePerSecond > 0 ? std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(1.0 / options.ratePerSecond))
                                             : Clock::duration::zero()) {}

    std::string Run() {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < Workers(); ++i) threads.emplace_back([this] { Work(); });
        for (auto& thread : threads) thread.join();
        // After a stop, cases that ended behind one that never started.
        for (auto& [index, result] : finished_) HandOver(std::move(result));
        if (!tooManyFailures_) return {};
        return "stopped after " + std::to_string(options_.maxTransportFailuresInRow) +
               " transport failures in a row: the service seems unreachable";
    }

private:
    size_t Workers() const { return static_cast<size_t>(std::max(1, options_.concurrency)); }
    // The stop flag is set by whoever likes (a signal handler too): looked at often.
    bool Halted() const { return stop_ || tooManyFailures_; }

    void Work() {
        std::optional<CancellableExchanges> cancellable;
        if (options_.canceller) cancellable.emplace(*options_.canceller);
        std::unique_lock lock(mutex_);
        CaseResult result;
        size_t index = 0;
        while (TakeNext(lock, result, index)) {
            lock.unlock();
            RunOne(result, options_.canceller);
            lock.lock();
            HandOverInOrder(index, std::move(result));
            result = CaseResult();
            changed_.notify_all();
        }
    }

    // Under the lock: waits for room in the window, takes the next row and its place in the
    // file, then waits for its start slot. False when this worker is done: a stop, or no
    // row left (a row taken and never started is left out of the results).
    bool TakeNext(std::unique_lock<std::mutex>& lock, CaseResult& result, size_t& index) {
        const size_t window = Workers() * kWindowPerWorker;
        while (!changed_.wait_for(lock, kPoll,
                                  [&] { return Halted() || sourceEnded_ || started_ < handedOver_ + window; })) {
        }
        if (Halted() || sourceEnded_) return false;
        if (!next_(result.row)) {
            sourceEnded_ = true;
            changed_.notify_all();
            return false;
        }
        index = started_++;
        // At most R starts a second: each start takes the next slot.
        const auto slot = std::max(nextStart_, Clock::now());
        nextStart_ = slot + spacing_;
        while (!Halted() && Clock::now() < slot) changed_.wait_until(lock, std::min(slot, Clock::now() + kPoll));
        return !Halted();
    }

    // Under the lock: keeps `result` until every earlier case is handed over, then hands
    // over all that are next in file order.
    void HandOverInOrder(size_t index, CaseResult&& result) {
        finished_.emplace(index, std::move(result));
        while (!finished_.empty() && finished_.begin()->first == handedOver_) {
            HandOver(std::move(finished_.begin()->second));
            finished_.erase(finished_.begin());
            ++handedOver_;
        }
    }

    void HandOver(CaseResult&& result) {  // under the lock
        failuresInRow_ = result.transportFailure ? failuresInRow_ + 1 : 0;
        if (options_.maxTransportFailuresInRow > 0 && failuresInRow_ >= options_.maxTransportFailuresInRow)
            tooManyFailures_ = true;
        done_(std::move(result));
    }

    const std::function<bool(Case&)>& next_;
    const std::function<void(CaseResult&&)>& done_;
    const RunOptions& options_;
    const std::atomic<bool>& stop_;
    const Clock::duration spacing_;  // between two starts

    std::mutex mutex_;
    std::condition_variable changed_;
    size_t started_ = 0;
    size_t handedOver_ = 0;
    size_t failuresInRow_ = 0;
    bool sourceEnded_ = false;
    bool tooManyFailures_ = false;  // the run stops by itself
    Clock::time_point nextStart_ = Clock::now();
    std::map<size_t, CaseResult> finished_;  // ended, waiting for an earlier case
};

}  // namespace

std::string RunCases(const std::function<bool(Case&)>& next, const std::function<void(CaseResult&&)>& done,
                     const RunOptions& options, const std::atomic<bool>& stop) {
    return CaseRunner(next, done, options, stop).Run();
}

}  // namespace vemira::cases
