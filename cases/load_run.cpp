#include "cases/load_run.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "service/exchange_pool.h"
#include "service/load_transport.h"
#include "service/submit_answer.h"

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
    const bool httpAnswer = end.status != 0;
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

bool RunLoad(const LoadPlan& plan, const std::vector<LoadBody>& bodies, const std::atomic<bool>& stop,
             std::chrono::milliseconds grace,
             const std::function<void(const LoadTally&, std::chrono::nanoseconds elapsed)>& tick,
             LoadOutcome& outcome, std::string& error) {
    outcome = LoadOutcome();
    if (bodies.empty()) {
        error = "nothing to send";
        return false;
    }
    std::string address;
    if (!SubmissionAddress(address, error)) return false;
    const int connections = std::max(1, plan.connections);
    const std::unique_ptr<LoadTransport> transport = MakeLoadTransport(address, connections);
    LoadTransport& pool = *transport;
    if (!pool.Ready(error)) return false;

    LoadTally& tally = outcome.tally;
    const bool open = plan.rate > 0;
    const double seconds = std::chrono::duration<double>(plan.warmup + plan.duration).count();
    const std::int64_t total = open ? static_cast<std::int64_t>(std::ceil(plan.rate * seconds - 1e-9))
                                    : std::numeric_limits<std::int64_t>::max();
    const std::int64_t warmup =
        open ? static_cast<std::int64_t>(std::ceil(plan.rate * std::chrono::duration<double>(plan.warmup).count() - 1e-9))
             : 0;
    outcome.planned = open ? total - warmup : 0;

    const Clock::time_point start = Clock::now();
    const Clock::time_point measuredStart = start + plan.warmup;
    const Clock::time_point end = measuredStart + plan.duration;
    const auto dueOf = [&](std::int64_t k) {
        return start + std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(k / plan.rate));
    };

    // Each request in flight holds one entry, named by the pool's tag.
    std::vector<InFlight> inFlight(static_cast<std::size_t>(connections));
    std::vector<std::uint64_t> freeEntries;
    for (int i = connections - 1; i >= 0; --i) freeEntries.push_back(static_cast<std::uint64_t>(i));

    DueTimer timer;
    std::int64_t next = 0;
    bool blocked = false;  // the next request found every connection busy
    Clock::time_point slotFreedAt = start;
    bool stopping = false;
    Clock::time_point giveUpAt;
    Clock::time_point nextTick = measuredStart + kTickEvery;
    const auto onEnded = [&](LoadTransport::Ended& ended) {
        const Clock::time_point now = Clock::now();
        slotFreedAt = now;
        const InFlight& request = inFlight[ended.tag];
        if (request.measured) Count(tally, request, ended, now, measuredStart);
        freeEntries.push_back(ended.tag);
    };

    for (;;) {
        Clock::time_point now = Clock::now();
        if (stop && !stopping) {
            stopping = true;
            giveUpAt = now + grace;
        }
        const bool sending = !stopping && (open ? next < total : now < end);
        while (sending && next < total && (!open || dueOf(next) <= now)) {
            const Clock::time_point due = open ? dueOf(next) : now;
            const bool measured = open ? next >= warmup : now >= measuredStart;
            if (!pool.HasFreeSlot()) {
                if (!blocked && measured) ++tally.waitedForConnection;
                blocked = true;
                break;
            }
            // Late only by the generator's own doing: waiting for a connection is the service's.
            const Clock::time_point ready = blocked ? std::max(due, slotFreedAt) : due;
            blocked = false;
            const LoadBody& body = bodies[static_cast<std::size_t>(next % static_cast<std::int64_t>(bodies.size()))];
            const std::uint64_t entry = freeEntries.back();
            inFlight[entry] = {due, now, &body, measured};
            std::string startError;
            if (pool.Start(address, body.document, entry, startError)) {
                freeEntries.pop_back();
            } else {
                LoadTransport::Ended failed;
                failed.tag = entry;
                failed.failureKind = startError;
                freeEntries.pop_back();
                onEnded(failed);
            }
            if (measured) {
                ++tally.sent;
                tally.lastSend = now - measuredStart;
                if (open) tally.lag.Record(Micros(now - ready));
            }
            ++next;
            now = Clock::now();
        }
        if (!sending && pool.InFlight() == 0) break;
        if (stopping && now >= giveUpAt) {
            for (const std::uint64_t entry : pool.Abandon())
                if (inFlight[entry].measured) ++outcome.abandoned;
            break;
        }
        if (pool.Progress(onEnded) > 0) continue;  // a connection is free: a waiting request may go

        if (tick && now >= nextTick) {
            tick(tally, now - measuredStart);
            nextTick += kTickEvery;
        }
        Clock::time_point wakeAt = std::min(now + kLongestWait, nextTick);
        if (sending && open && pool.HasFreeSlot()) {
            const Clock::time_point due = dueOf(next);
            timer.Arm(due);
            if (timer.Fd() < 0 || due < wakeAt) wakeAt = std::min(wakeAt, due);
        } else {
            timer.Disarm();
            if (sending && !open) wakeAt = std::min(wakeAt, end);
        }
        if (stopping) wakeAt = std::min(wakeAt, giveUpAt);
        // Rounded up: libcurl's wait counts milliseconds; the timer wakes it sooner.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(std::max(wakeAt - now, nanoseconds(0)));
        if (pool.Wait(static_cast<int>(waitMs.count()), timer.Fd()) && !stopping) {
            stopping = true;  // the program's exchanges were cancelled: nothing waits for them
            giveUpAt = Clock::now();
        }
        timer.Clear(Clock::now());
    }
    outcome.stopped = stopping;
    outcome.notSent = open ? std::max<std::int64_t>(0, total - std::max(next, warmup)) : 0;
    outcome.ran = Clock::now() - measuredStart;
    return true;
}

}  // namespace vemira::cases
