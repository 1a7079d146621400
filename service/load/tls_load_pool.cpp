#include "service/load/tls_load_pool.h"

#include <openssl/ssl.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "service/load/load_wait_set.h"
#include "service/load/tls_client_context.h"
#include "service/load/tls_load_connection.h"
#include "service/net/exchange_cancel.h"
#include "service/load/openssl_calls.h"  // last: OpenSSL is called through its table

namespace vemira {
namespace {

using Clock = std::chrono::steady_clock;

// Deadlines (connect and stall limits) are looked at this often while POSTs run.
constexpr std::chrono::milliseconds kDeadlineCheckEvery(100);

}  // namespace

struct TlsLoadPool::Internals {
    std::string setUpError;
    LoadWaitSet waitSet;  // the connections' sockets under their keys
    LoadConnectionShared shared;
    std::unique_ptr<exchange_cancel::Registration> registration;
    bool haveOrigin = false;
    std::vector<epoll_event> ready;  // what the last wait saw, for the next Progress
    Clock::time_point nextDeadlineCheck;
    int stepsUnwaited = 0;

    bool SetUp();
    bool UseOrigin(const std::string& address, bool idle, std::string& error,
                   std::vector<std::unique_ptr<TlsLoadConnection>>& connections);
    void Collect(int waitMs, std::vector<std::unique_ptr<TlsLoadConnection>>& connections);
    void StepAgain(std::vector<std::unique_ptr<TlsLoadConnection>>& connections);
};

bool TlsLoadPool::Internals::SetUp() {
    if (!openssl_library::Load(setUpError)) return false;
    if (!client_identity::Current(shared.identity, setUpError)) return false;
    shared.context = tls_client_context::Make(shared.identity, setUpError);
    if (!shared.context) return false;
    static const unsigned char kHttp11[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(shared.context, kHttp11, sizeof kHttp11 - 1);
    if (!waitSet.Open()) {
        setUpError = "cannot set up the load's connections: " + std::string(std::strerror(errno));
        return false;
    }
    shared.epoll = waitSet.Epoll();
    registration = std::make_unique<exchange_cancel::Registration>(waitSet.CancelFd());
    return true;
}

bool TlsLoadPool::Internals::UseOrigin(const std::string& address, bool idle, std::string& error,
                                       std::vector<std::unique_ptr<TlsLoadConnection>>& connections) {
    LoadOrigin& origin = shared.origin;
    if (haveOrigin && address == origin.address) return true;
    HttpsTarget target;
    if (!ParseHttpsTarget(address, target)) {
        error = "the load's own transport cannot send to " + address;
        return false;
    }
    const bool sameHost = haveOrigin && target.host == origin.target.host && target.port == origin.target.port;
    if (!sameHost) {
        if (!idle) {
            error = "the load's connections go to " + origin.target.hostHeader + " while POSTs are in flight";
            return false;
        }
        for (auto& connection : connections) connection->Drop(true);
        origin.resolved.clear();
        origin.preferred = 0;
    }
    origin.address = address;
    origin.target = std::move(target);
    // As libcurl sends it: no User-Agent, the body's Content-Type and Accept as the other
    // exchanges set them, and no "Expect: 100-continue".
    origin.requestHead = "POST " + origin.target.pathAndQuery + " HTTP/1.1\r\nHost: " + origin.target.hostHeader +
                         "\r\nContent-Type: application/json\r\nAccept: */*\r\nContent-Length: ";
    haveOrigin = true;
    return true;
}

void TlsLoadPool::Internals::Collect(int waitMs, std::vector<std::unique_ptr<TlsLoadConnection>>& connections) {
    stepsUnwaited = 0;
    waitSet.Collect(waitMs, [&](const epoll_event& event) {
        TlsLoadConnection& connection = *connections[static_cast<std::size_t>(event.data.u64)];
        if (connection.Busy())
            ready.push_back(event);
        else
            connection.IdleSocketMoved(event.events);
    });
}

// The connections that stopped reading with bytes left (edge-triggered, their sockets will
// not tell again) join those whose sockets moved since, looked at without waiting.
void TlsLoadPool::Internals::StepAgain(std::vector<std::unique_ptr<TlsLoadConnection>>& connections) {
    Collect(0, connections);
    for (const std::uint64_t key : shared.stepAgain) {
        epoll_event again = {};
        again.events = EPOLLIN;
        again.data.u64 = key;
        ready.push_back(again);
    }
    shared.stepAgain.clear();
}

TlsLoadPool::TlsLoadPool(int slots) : internals_(std::make_unique<Internals>()) {
    Internals& internals = *internals_;
    if (!internals.SetUp()) return;
    for (int i = 0; i < slots; ++i) {
        slots_.push_back(std::make_unique<TlsLoadConnection>(internals.shared, static_cast<std::uint64_t>(i)));
        free_.push_back(slots_.back().get());
    }
    internals.shared.finished.reserve(slots_.size());
}

TlsLoadPool::~TlsLoadPool() {
    Internals& internals = *internals_;
    slots_.clear();  // each closes its connection
    internals.registration.reset();  // before the eventfd goes: a cancel never writes to a closed one
    if (internals.shared.context) SSL_CTX_free(internals.shared.context);
}

bool TlsLoadPool::Ready(std::string& error) const {
    if (internals_->registration) return true;
    error = internals_->setUpError;
    return false;
}

bool TlsLoadPool::Start(const std::string& address, std::string_view body, std::uint64_t tag, std::string& error) {
    if (!Ready(error)) return false;
    if (free_.empty()) {
        error = "no connection is free";
        return false;
    }
    Internals& internals = *internals_;
    if (!internals.UseOrigin(address, InFlight() == 0, error, slots_)) return false;
    TlsLoadConnection& connection = *free_.back();
    free_.pop_back();
    internals.shared.now = Clock::now();
    connection.Begin(tag, body);
    return true;
}

int TlsLoadPool::Progress(const std::function<void(Ended&)>& ended) {
    Internals& internals = *internals_;
    if (!internals.registration) return 0;
    if (InFlight() == 0) {
        internals.ready.clear();
        internals.shared.stepAgain.clear();
        return 0;
    }
    internals.shared.now = Clock::now();
    if (!internals.shared.stepAgain.empty())
        internals.StepAgain(slots_);
    else if (internals.ready.empty() && ++internals.stepsUnwaited > kMostStepsUnwaited)
        internals.Collect(0, slots_);
    for (const epoll_event& event : internals.ready) slots_[static_cast<std::size_t>(event.data.u64)]->Step();
    internals.ready.clear();
    if (internals.shared.now >= internals.nextDeadlineCheck) {
        internals.nextDeadlineCheck = internals.shared.now + kDeadlineCheckEvery;
        for (auto& connection : slots_) connection->CheckDeadline();
    }
    // By number: a caller's `ended` may start another POST, which may end at once.
    std::vector<TlsLoadConnection*>& finished = internals.shared.finished;
    std::size_t count = 0;
    for (; count < finished.size(); ++count) {
        TlsLoadConnection& connection = *finished[count];
        free_.push_back(&connection);
        ended(connection.Outcome());
    }
    finished.clear();
    return static_cast<int>(count);
}

bool TlsLoadPool::Wait(int timeoutMs, int wakeFd) {
    Internals& internals = *internals_;
    if (!internals.registration) return false;
    if (internals.registration->Cancelled()) return true;
    internals.waitSet.UseWakeFd(wakeFd);
    // Sockets wait to be stepped, or POSTs ended already (one that failed at its start).
    if (!internals.ready.empty() || !internals.shared.finished.empty() || !internals.shared.stepAgain.empty())
        return internals.registration->Cancelled();
    int waitMs = timeoutMs;
    if (waitMs != 0 && InFlight() > 0) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point at = internals.nextDeadlineCheck;
        const int untilCheck =
            at <= now ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
        waitMs = waitMs < 0 ? untilCheck : std::min(waitMs, untilCheck);
    }
    internals.Collect(waitMs, slots_);
    return internals.registration->Cancelled();
}

std::vector<std::uint64_t> TlsLoadPool::Abandon() {
    Internals& internals = *internals_;
    std::vector<std::uint64_t> tags;
    for (auto& connection : slots_) {
        if (std::find(free_.begin(), free_.end(), connection.get()) != free_.end()) continue;
        connection->Drop(false);
        tags.push_back(connection->Tag());
        free_.push_back(connection.get());
    }
    internals.shared.finished.clear();
    internals.shared.stepAgain.clear();
    internals.ready.clear();
    return tags;
}

}  // namespace vemira
