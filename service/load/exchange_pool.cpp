#include "service/load/exchange_pool.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "service/load/load_wait_set.h"
#include "service/net/curl_exchange.h"
#include "service/net/exchange_cancel.h"

namespace vemira {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl steps a transfer only when its socket moves or a timer of its own runs out, and
// a transfer waiting for its answer has no timer: one whose socket has been quiet this long
// is stepped anyway, so that its stall limit (checked at each step) holds as in any other
// exchange (CurlExchange steps its transfer at least once a second).
constexpr std::chrono::milliseconds kQuietStep(100);

}  // namespace

struct ExchangePool::Slot {
    CurlExchange exchange;
    CURL* handle = nullptr;  // while a POST runs
    std::uint64_t tag = 0;
    Ended ended;             // its answer buffer is reused from one POST to the next
};

// The transfers run through curl_multi_socket_action over an epoll set of the pool's own:
// libcurl names the sockets to watch and the time of its next timer, and only the
// transfers whose socket moved are stepped.
struct ExchangePool::Internals {
    std::string loadError;
    const curl_library::Api* curl = nullptr;
    CURLM* multi = nullptr;
    LoadWaitSet waitSet;  // the sockets under their numbers
    std::unique_ptr<exchange_cancel::Registration> registration;

    // A socket by its number.
    struct Watched {
        std::uint32_t events = 0;  // in the epoll set with these (0: not in it)
        bool wanted = false;       // libcurl watches it now; else it is left in the set until it fires
        bool moved = false;        // since the last quiet step
    };
    std::vector<Watched> watches;
    std::vector<epoll_event> ready;  // what the last Wait saw, for the next Progress
    bool timerSet = false;           // libcurl's timer, to be run at `timerDue`
    Clock::time_point timerDue;
    Clock::time_point nextQuietStep;
    int stepsUnwaited = 0;

    static int OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*);
    static int OnTimer(CURLM*, long timeoutMs, void* self);
    bool SetUp();
    bool Watch(int socket, int what);
    void Collect(int waitMs);
    void Act(curl_socket_t socket, int bits) {
        int running = 0;
        curl->multi_socket_action(multi, socket, bits, &running);
    }
    void Ignore(int socket) {
        epoll_ctl(waitSet.Epoll(), EPOLL_CTL_DEL, socket, nullptr);
        watches[static_cast<std::size_t>(socket)].events = 0;
    }
};

int ExchangePool::Internals::OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    return static_cast<Internals*>(self)->Watch(socket, what) ? 0 : -1;
}

int ExchangePool::Internals::OnTimer(CURLM*, long timeoutMs, void* self) {
    auto& internals = *static_cast<Internals*>(self);
    internals.timerSet = timeoutMs >= 0;
    // 0: at once, without reading the clock.
    internals.timerDue = timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::min();
    return 0;
}

bool ExchangePool::Internals::SetUp() {
    if (!waitSet.Open()) return false;
    return curl->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Internals::OnSocket) == CURLM_OK &&
           curl->multi_setopt(multi, CURLMOPT_SOCKETDATA, this) == CURLM_OK &&
           curl->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Internals::OnTimer) == CURLM_OK &&
           curl->multi_setopt(multi, CURLMOPT_TIMERDATA, this) == CURLM_OK;
}

bool ExchangePool::Internals::Watch(int socket, int what) {
    if (socket < 0) return true;
    if (static_cast<std::size_t>(socket) >= watches.size()) watches.resize(static_cast<std::size_t>(socket) + 1);
    Watched& watch = watches[static_cast<std::size_t>(socket)];
    if (what == CURL_POLL_REMOVE) {
        // Left in the set: the next transfer on the connection wants it again, mostly alike.
        watch.wanted = false;
        return true;
    }
    const std::uint32_t events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    if (watch.wanted && watch.events == events) return true;
    // A socket left in the set may have been closed since (which took it out of the set) and
    // its number given to a new one: changed where it is in the set, added where it is not.
    epoll_event event = {};
    event.events = events;
    event.data.u64 = static_cast<std::uint64_t>(socket);
    const int epoll = waitSet.Epoll();
    const bool listed = epoll_ctl(epoll, watch.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) == 0 ||
                        (errno == ENOENT && epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &event) == 0) ||
                        (errno == EEXIST && epoll_ctl(epoll, EPOLL_CTL_MOD, socket, &event) == 0);
    watch.events = listed ? events : 0;
    watch.wanted = listed;
    watch.moved = false;
    return listed;  // else libcurl fails the transfers on the socket rather than leave them waiting
}

void ExchangePool::Internals::Collect(int waitMs) {
    stepsUnwaited = 0;
    waitSet.Collect(waitMs, [&](const epoll_event& event) {
        const int socket = static_cast<int>(event.data.u64);
        Watched& watch = watches[static_cast<std::size_t>(socket)];
        if (!watch.wanted) {
            // An idle kept-alive connection that the service closed: out of the set until a
            // transfer wants it again (libcurl finds it closed then and opens another).
            Ignore(socket);
            return;
        }
        watch.moved = true;
        ready.push_back(event);
    });
}

ExchangePool::ExchangePool(int slots) : internals_(std::make_unique<Internals>()) {
    Internals& internals = *internals_;
    internals.curl = curl_library::Load(internals.loadError);
    if (!internals.curl) return;
    internals.multi = internals.curl->multi_init();
    if (!internals.multi) return;
    if (!internals.SetUp()) {
        internals.curl->multi_cleanup(internals.multi);
        internals.multi = nullptr;
        return;
    }
    internals.registration = std::make_unique<exchange_cancel::Registration>(internals.multi, internals.waitSet.CancelFd());
    for (int i = 0; i < slots; ++i) {
        slots_.push_back(std::make_unique<Slot>());
        free_.push_back(slots_.back().get());
    }
}

ExchangePool::~ExchangePool() {
    Internals& internals = *internals_;
    Abandon();
    slots_.clear();
    if (internals.multi) {
        internals.registration.reset();  // before the handle goes: a cancel never wakes a freed one
        internals.curl->multi_cleanup(internals.multi);
    }
}

bool ExchangePool::Ready(std::string& error) const {
    if (!internals_->curl) {
        error = internals_->loadError;
        return false;
    }
    if (!internals_->multi) {
        error = "cannot set up the HTTP client";
        return false;
    }
    return true;
}

bool ExchangePool::Start(const std::string& address, std::string_view body, std::uint64_t tag, std::string& error) {
    if (!Ready(error)) return false;
    if (free_.empty()) {
        error = "no connection is free";
        return false;
    }
    Slot* slot = free_.back();
    CURL* handle = slot->exchange.BeginPost(address, body, slot->ended.answer, error);
    if (!handle) return false;
    internals_->curl->easy_setopt(handle, CURLOPT_PRIVATE, slot);
    // libcurl sets its timer to run the new transfer at once: the next Progress starts it.
    if (internals_->curl->multi_add_handle(internals_->multi, handle) != CURLM_OK) {
        error = "cannot start the exchange";
        return false;
    }
    slot->handle = handle;
    slot->tag = tag;
    free_.pop_back();
    return true;
}

int ExchangePool::Progress(const std::function<void(Ended&)>& ended) {
    Internals& internals = *internals_;
    if (!internals.multi) return 0;
    if (free_.size() == slots_.size()) {
        internals.ready.clear();
        return 0;
    }
    const curl_library::Api& curl = *internals.curl;
    if (internals.ready.empty() && ++internals.stepsUnwaited > kMostStepsUnwaited) internals.Collect(0);
    // The sockets that moved, each told how, as libcurl's own poll would tell it.
    for (const epoll_event& event : internals.ready) {
        const int socket = static_cast<int>(event.data.u64);
        const std::uint32_t watched = internals.watches[static_cast<std::size_t>(socket)].events;
        int bits = 0;
        if ((watched & EPOLLIN) && (event.events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)))
            bits |= CURL_CSELECT_IN;
        if (watched & EPOLLOUT) {
            if (event.events & EPOLLOUT) bits |= CURL_CSELECT_OUT;
            if (event.events & (EPOLLERR | EPOLLHUP)) bits |= CURL_CSELECT_ERR;
        }
        internals.Act(socket, bits);
    }
    internals.ready.clear();
    const Clock::time_point now = Clock::now();
    if (internals.timerSet && now >= internals.timerDue) {
        internals.timerSet = false;
        internals.Act(CURL_SOCKET_TIMEOUT, 0);
    }
    if (now >= internals.nextQuietStep) {
        internals.nextQuietStep = now + kQuietStep;
        // By number: a step may add sockets.
        for (std::size_t socket = 0; socket < internals.watches.size(); ++socket) {
            if (internals.watches[socket].wanted && !internals.watches[socket].moved)
                internals.Act(static_cast<curl_socket_t>(socket), 0);  // libcurl looks at the socket itself
            internals.watches[socket].moved = false;
        }
    }
    int count = 0;
    int queued = 0;
    while (const CURLMsg* message = curl.multi_info_read(internals.multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* handle = message->easy_handle;
        const CURLcode code = message->data.result;
        char* owner = nullptr;
        curl.easy_getinfo(handle, CURLINFO_PRIVATE, &owner);
        Slot& slot = *reinterpret_cast<Slot*>(owner);
        const bool again = slot.exchange.RetryOnNewConnection();
        curl.multi_remove_handle(internals.multi, handle);
        if (again && curl.multi_add_handle(internals.multi, handle) == CURLM_OK) continue;
        Ended& end = slot.ended;
        end.tag = slot.tag;
        end.status = slot.exchange.Status();
        end.error.clear();
        end.answered = slot.exchange.EndTransfer(code, end.error);
        end.failureKind = end.answered ? std::string() : slot.exchange.FailureKind(code);
        slot.handle = nullptr;
        free_.push_back(&slot);
        ++count;
        ended(end);
    }
    return count;
}

bool ExchangePool::Wait(int timeoutMs, int wakeFd) {
    Internals& internals = *internals_;
    if (!internals.multi) return false;
    if (internals.registration->Cancelled()) return true;
    internals.waitSet.UseWakeFd(wakeFd);
    if (!internals.ready.empty()) return internals.registration->Cancelled();  // sockets wait to be stepped
    // Not past libcurl's timer, nor past the quiet step while transfers run.
    int waitMs = timeoutMs;
    if (waitMs != 0 && InFlight() > 0) {
        const Clock::time_point now = Clock::now();
        const auto until = [now](Clock::time_point at) {
            return at <= now ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
        };
        const int quiet = until(internals.nextQuietStep);
        waitMs = waitMs < 0 ? quiet : std::min(waitMs, quiet);
        if (internals.timerSet) waitMs = std::min(waitMs, until(internals.timerDue));
    }
    internals.Collect(waitMs);
    return internals.registration->Cancelled();
}

std::vector<std::uint64_t> ExchangePool::Abandon() {
    std::vector<std::uint64_t> tags;
    for (auto& slot : slots_) {
        if (!slot->handle) continue;
        internals_->curl->multi_remove_handle(internals_->multi, slot->handle);
        std::string ignored;
        slot->exchange.EndTransfer(CURLE_ABORTED_BY_CALLBACK, ignored);
        slot->handle = nullptr;
        tags.push_back(slot->tag);
        free_.push_back(slot.get());
    }
    internals_->ready.clear();
    return tags;
}

}  // namespace vemira
