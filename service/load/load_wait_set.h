// The epoll set that a load transport (load_transport.h) waits on: the sockets of its
// connections under keys of the transport's own, an eventfd that a cancel writes to
// (exchange_cancel), and the caller's wake descriptor, named at each wait.
#pragma once

#include <sys/epoll.h>

#include <cstdint>

namespace vemira {

class LoadWaitSet {
public:
    // The data of the set's own descriptors, beyond any key of a socket.
    static constexpr std::uint64_t kCancelKey = std::uint64_t{1} << 32;
    static constexpr std::uint64_t kWakeKey = std::uint64_t{2} << 32;

    LoadWaitSet() = default;
    ~LoadWaitSet();
    LoadWaitSet(const LoadWaitSet&) = delete;
    LoadWaitSet& operator=(const LoadWaitSet&) = delete;

    // Makes the set, with the cancel's eventfd in it; false with errno telling why.
    bool Open();
    int Epoll() const { return epoll_; }
    int CancelFd() const { return cancelFd_; }

    // Puts the caller's wake descriptor (-1: none) in the set in place of the one before.
    void UseWakeFd(int wakeFd);

    // Waits up to `waitMs` and hands each event of a socket to `moved`. A cancel's wake is
    // read here; the caller's wake descriptor is the caller's to read.
    template <class Moved>
    void Collect(int waitMs, Moved&& moved) {
        epoll_event events[kMostEvents];
        const int count = epoll_wait(epoll_, events, kMostEvents, waitMs);
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kCancelKey)
                ReadCancelWakes();
            else if (events[i].data.u64 != kWakeKey)
                moved(events[i]);
        }
    }

private:
    static constexpr int kMostEvents = 64;
    void ReadCancelWakes();

    int epoll_ = -1;
    int cancelFd_ = -1;
    int wakeFd_ = -1;  // the caller's, in the set since the last wait that named it
};

// Steps of a transport without a wait in between (a caller that starts another POST each
// time one ends) before a step looks at the sockets itself, so that no transfer waits on
// the others.
inline constexpr int kMostStepsUnwaited = 4;

}  // namespace vemira
