#include "cases/load_run.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "service/client/submit_answer.h"
#include "service/client/transport.h"
#include "service/load/exchange_pool.h"
#include "service/load/load_transport.h"

namespace vemira::cases {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// A stop and the live line are looked at at least this often.
constexpr std::chrono::milliseconds kLongestWait(100);
constexpr std::chrono::seconds kTickEvery(1);
// A service that makes up a new error_Code for every answer still gets a bounded report.
constexpr std::size_t kMostCodes = 64;
constexpr const char* kOtherCodes = "(other codes)";
// Nothing leaves after the end of the duration, but a request of the open model that the
// generator itself was late with (due, and a connection free for it, before the end) still
// leaves up to this late.
constexpr std::chrono::milliseconds kLateSendAllowance(100);

std::int64_t Micros(nanoseconds span) { return std::chrono::duration_cast<std::chrono::microseconds>(span).count(); }

// Wakes the event loop at a request's due time to the microsecond: libcurl's own wait
// counts in milliseconds, which would make every send up to a millisecond late.
class DueTimer {
public:
    DueTimer() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}
    ~DueTimer() {
        if (fd_ >= 0) close(fd_);
    }
    DueTimer(const DueTimer&) = delete;
    DueTimer& operator=(const DueTimer&) = delete;
    // steady_clock is CLOCK_MONOTONIC on Linux. Each call is a system call: made only when
    // the time changes.
    void Arm(Clock::time_point at) {
        if (fd_ < 0 || at == armedFor_) return;
        const std::int64_t ns = std::max<std::int64_t>(1, at.time_since_epoch().count());
        itimerspec expiry = {};
        expiry.it_value.tv_sec = ns / 1000000000;
        expiry.it_value.tv_nsec = ns % 1000000000;
        timerfd_settime(fd_, TFD_TIMER_ABSTIME, &expiry, nullptr);
        armedFor_ = at;
    }
    void Disarm() {
        if (fd_ < 0 || armedFor_ == Clock::time_point()) return;
        itimerspec none = {};
        timerfd_settime(fd_, 0, &none, nullptr);
        armedFor_ = Clock::time_point();
    }
    // After a wait: takes the expiry, when the armed time has passed, so the next wait blocks.
    void Clear(Clock::time_point now) {
        if (fd_ < 0 || armedFor_ == Clock::time_point() || now < armedFor_) return;
        std::uint64_t expirations = 0;
        if (read(fd_, &expirations, sizeof expirations) < 0) expirations = 0;
        armedFor_ = Clock::time_point();
    }
    int Fd() const { return fd_; }

private:
    int fd_;
    Clock::time_point armedFor_{};  // none when not armed
};

// A request on its way.
struct InFlight {
    Clock::time_point due, sent;
    const LoadBody* body = nullptr;
    bool measured = false;
};

// Counts one ended request into the tally.
void Count(LoadTally& tally, const InFlight& request, const LoadTransport::Ended& end, Clock::time_point now,
           Clock::time_point measuredStart) {
    tally.lastEnd = std::max(tally.lastEnd, now - measuredStart);
    LoadGroup& kind = tally.kinds[console_form::CommandName(request.body->kind)];
    ++kind.count;
    const bool httpAnswer = end.status >= 200;  // an interim 1xx alone is no answer
    if (httpAnswer) {
        ++tally.statuses[end.status];
        const std::int64_t corrected = Micros(now - request.due);
        tally.corrected.Record(corrected);
        tally.uncorrected.Record(Micros(now - request.sent));
        kind.corrected.Record(corrected);
    }
    if (!end.answered) {
        ++tally.failed;
        // An answer outside 2xx is counted by its status alone.
        if (!httpAnswer || (end.status >= 200 && end.status <= 299)) ++tally.failures[end.failureKind];
        return;
    }
    TOutPutWebServie verdict;
    std::string unreadable;
    if (!ReadSubmitAnswer(end.answer, verdict, unreadable)) {
        ++tally.failed;
        ++tally.unreadable[unreadable];
        return;
    }
    ++tally.answered;
    if (verdict.error_Code != "0") ++tally.rejected;
    const std::string& code =
        tally.codes.size() < kMostCodes || tally.codes.contains(verdict.error_Code) ? verdict.error_Code : kOtherCodes;
    LoadGroup& group = tally.codes[code];
    ++group.count;
    group.corrected.Record(Micros(now - request.due));
}

}  // namespace

console_form::FieldTexts AcceptedValues(console_form::Kind kind) {
    using console_form::Kind;
    switch (kind) {
        case Kind::DrugList:
            return {{"prescTypeId", "1"}, {"srvType", "01"}, {"srvCode", "10101"}, {"drugAmntId", "1"},
                    {"drugInstId", "1"},  {"repeat", "1"}};
        case Kind::Paraclinic:
            return {{"prescTypeId", "2"}, {"srvType", "02"}, {"srvCode", "801005"}, {"parGrpCode", "21"}};
        case Kind::Service: return {{"prescTypeId", "4"}, {"srvType", "02"}, {"srvCode", "801005"}};
        case Kind::VisitAndService: return {{"prescTypeId", "6"}, {"srvType", "02"}, {"srvCode", "801005"}};
        case Kind::DentistService:
            return {{"prescTypeId", "5"}, {"srvType", "13"}, {"srvCode", "20101"}, {"isPayabl", "0"}};
        case Kind::Visit: break;
    }
    return {{"prescTypeId", "3"}};
}

bool MixBodies(const std::map<console_form::Kind, int>& weights, const console_form::FieldTexts& overrides,
               std::vector<LoadBody>& bodies, std::string& error) {
    // One document per kind, then a cycle in which each kind comes as often as its weight,
    // spread out (smooth weighted round robin: the kind furthest behind its share goes next).
    struct Share {
        LoadBody body;
        int weight;
        int credit = 0;
    };
    std::vector<Share> shares;
    int total = 0;
    for (const auto& [kind, weight] : weights) {
        if (weight <= 0) continue;
        console_form::FieldTexts fields = console_form::StartValues();
        for (const auto& [name, value] : AcceptedValues(kind)) fields[name] = value;
        for (const auto& [name, value] : overrides) fields[name] = value;
        Share share{{kind, {}}, weight};
        if (!console_form::Document(kind, fields, share.body.document, error)) return false;
        shares.push_back(std::move(share));
        total += weight;
    }
    bodies.clear();
    for (int i = 0; i < total; ++i) {
        for (Share& share : shares) share.credit += share.weight;
        Share& next = *std::max_element(shares.begin(), shares.end(),
                                        [](const Share& a, const Share& b) { return a.credit < b.credit; });
        next.credit -= total;
        bodies.push_back(next.body);
    }
    return true;
}

namespace {

// One run of a plan on a transport: when each request is due, which leave, what ended, and
// when the run gives up on those still in flight.
class LoadRunner {
public:
    LoadRunner(const LoadRunOptions& options, LoadTransport& pool, std::string address, LoadOutcome& outcome);
    void Run();

private:
    // An entry for a request in flight, free since `since`.
    struct FreeEntry {
        std::uint64_t entry;
        Clock::time_point since;
    };

    Clock::time_point DueOf(std::int64_t k) const {
        return start_ + std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(k / plan_.rate));
    }
    bool Sending() const { return sending_ && !stopping_; }
    bool MayLeave(Clock::time_point now) const {
        if (now < end_) return true;
        return open_ && now < end_ + kLateSendAllowance && !freeEntries_.empty() && freeEntries_.front().since < end_;
    }
    void SendDue(Clock::time_point& now);
    void Send(Clock::time_point now, Clock::time_point due, bool measured);
    void OnEnded(LoadTransport::Ended& ended);
    void GiveUp();
    Clock::time_point WakeAt(Clock::time_point now, Clock::time_point nextTick);

    const LoadRunOptions& options_;
    const LoadPlan& plan_;
    const std::vector<LoadBody>& bodies_;
    LoadTransport& pool_;
    const std::string address_;
    LoadOutcome& outcome_;
    LoadTally& tally_;
    const bool open_;
    std::int64_t total_ = std::numeric_limits<std::int64_t>::max();  // requests due, warm-up included
    std::int64_t warmup_ = 0;
    Clock::time_point start_, measuredStart_, end_, drainEnd_;
    std::vector<InFlight> inFlight_;
    // Oldest freed first: the request that waited longest takes the connection freed first,
    // so a wait for a connection the service kept busy never counts as the generator's lag.
    std::deque<FreeEntry> freeEntries_;
    DueTimer timer_;
    std::int64_t next_ = 0;
    bool blocked_ = false;  // the next request found every connection busy
    bool sending_ = true;   // until the end of the duration (or every request due was sent)
    bool stopping_ = false;
    Clock::time_point giveUpAt_;  // of a stop
};

LoadRunner::LoadRunner(const LoadRunOptions& options, LoadTransport& pool, std::string address, LoadOutcome& outcome)
    : options_(options), plan_(options.plan), bodies_(options.bodies), pool_(pool), address_(std::move(address)),
      outcome_(outcome), tally_(outcome.tally), open_(plan_.rate > 0) {
    if (open_) {
        const double seconds = std::chrono::duration<double>(plan_.warmup + plan_.duration).count();
        total_ = static_cast<std::int64_t>(std::ceil(plan_.rate * seconds - 1e-9));
        warmup_ = static_cast<std::int64_t>(
            std::ceil(plan_.rate * std::chrono::duration<double>(plan_.warmup).count() - 1e-9));
        outcome_.planned = total_ - warmup_;
    }
    const int connections = std::max(1, plan_.connections);
    inFlight_.resize(static_cast<std::size_t>(connections));
    start_ = Clock::now();
    measuredStart_ = start_ + plan_.warmup;
    end_ = measuredStart_ + plan_.duration;
    drainEnd_ = end_ + plan_.drain;
    for (int i = 0; i < connections; ++i) freeEntries_.push_back({static_cast<std::uint64_t>(i), start_});
}

void LoadRunner::Run() {
    const std::atomic<bool>* stop = options_.stop;
    const auto& tick = options_.tick;
    Clock::time_point nextTick = measuredStart_ + kTickEvery;
    const auto onEnded = [this](LoadTransport::Ended& ended) { OnEnded(ended); };
    for (;;) {
        Clock::time_point now = Clock::now();
        if (stop && *stop && !stopping_) {
            stopping_ = true;
            giveUpAt_ = std::min(now + options_.grace, std::max(now, drainEnd_));
        }
        if (!MayLeave(now)) sending_ = false;  // the end of the duration: nothing more leaves
        if (Sending()) SendDue(now);
        if (!Sending() && pool_.InFlight() == 0) break;
        if (!Sending() && now >= (stopping_ ? giveUpAt_ : drainEnd_)) {
            GiveUp();
            break;
        }
        if (pool_.Progress(onEnded) > 0) continue;  // a connection is free: a waiting request may go

        if (tick && now >= nextTick) {
            tick(tally_, now - measuredStart_);
            nextTick += kTickEvery;
        }
        // Rounded up: libcurl's wait counts milliseconds; the timer wakes it sooner.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(WakeAt(now, nextTick) - now, nanoseconds(0)));
        if (pool_.Wait(static_cast<int>(waitMs.count()), timer_.Fd()) && !stopping_) {
            stopping_ = true;  // the program's exchanges were cancelled: nothing waits for them
            giveUpAt_ = Clock::now();
        }
        timer_.Clear(Clock::now());
    }
    outcome_.stopped = stopping_;
    outcome_.notSent = open_ ? std::max<std::int64_t>(0, total_ - std::max(next_, warmup_)) : 0;
    outcome_.ran = Clock::now() - measuredStart_;
}

// Sends every request due by now while a connection is free and the duration lasts.
void LoadRunner::SendDue(Clock::time_point& now) {
    while (next_ < total_ && MayLeave(now) && (!open_ || DueOf(next_) <= now)) {
        const Clock::time_point due = open_ ? DueOf(next_) : now;
        const bool measured = open_ ? next_ >= warmup_ : now >= measuredStart_;
        if (!pool_.HasFreeSlot()) {
            if (!blocked_ && measured) ++tally_.waitedForConnection;
            blocked_ = true;
            return;
        }
        blocked_ = false;
        Send(now, due, measured);
        ++next_;
        now = Clock::now();
    }
    if (next_ == total_) sending_ = false;
}

void LoadRunner::Send(Clock::time_point now, Clock::time_point due, bool measured) {
    const LoadBody& body = bodies_[static_cast<std::size_t>(next_ % static_cast<std::int64_t>(bodies_.size()))];
    const FreeEntry free = freeEntries_.front();
    freeEntries_.pop_front();
    inFlight_[free.entry] = {due, now, &body, measured};
    if (measured) {
        ++tally_.sent;
        tally_.lastSend = now - measuredStart_;
        // Late only by the generator's own doing: from its due time, or from when a
        // connection came free for it, whichever is later.
        if (open_) tally_.lag.Record(Micros(now - std::max(due, free.since)));
    }
    std::string startError;
    if (!pool_.Start(address_, body.document, free.entry, startError)) {
        LoadTransport::Ended failed;
        failed.tag = free.entry;
        failed.failureKind = startError;
        OnEnded(failed);
    }
}

void LoadRunner::OnEnded(LoadTransport::Ended& ended) {
    const Clock::time_point now = Clock::now();
    const InFlight& request = inFlight_[ended.tag];
    if (request.measured) Count(tally_, request, ended, now, measuredStart_);
    freeEntries_.push_back({ended.tag, now});
}

// Drops the requests still in flight: cut off at the end of the drain, or abandoned by a stop.
void LoadRunner::GiveUp() {
    for (const std::uint64_t entry : pool_.Abandon()) {
        if (!inFlight_[entry].measured) continue;
        ++(stopping_ ? outcome_.abandoned : outcome_.cutOff);
    }
}

// When the loop must look again: the next due time (to the microsecond, by the timer), a
// tick, the end of the duration or the time to give up, and a stop at least every 100 ms.
Clock::time_point LoadRunner::WakeAt(Clock::time_point now, Clock::time_point nextTick) {
    Clock::time_point wakeAt = std::min(now + kLongestWait, nextTick);
    if (Sending() && open_ && pool_.HasFreeSlot()) {
        const Clock::time_point due = DueOf(next_);
        timer_.Arm(due);
        if (timer_.Fd() < 0 || due < wakeAt) wakeAt = std::min(wakeAt, due);
    } else {
        timer_.Disarm();
    }
    if (Sending()) return std::min(wakeAt, std::max(end_, now));
    return std::min(wakeAt, stopping_ ? giveUpAt_ : drainEnd_);
}

}  // namespace

bool RunLoad(const LoadRunOptions& options, LoadOutcome& outcome, std::string& error) {
    outcome = LoadOutcome();
    if (options.bodies.empty()) {
        error = "nothing to send";
        return false;
    }
    std::string address;
    if (!SubmissionAddress(address, error)) return false;
    const std::unique_ptr<LoadTransport> transport =
        MakeLoadTransport(address, std::max(1, options.plan.connections));
    if (!transport->Ready(error)) return false;
    LoadRunner(options, *transport, address, outcome).Run();
    return true;
}

}  // namespace vemira::cases
