/*
 * Registers descriptors with epoll and closes the two that Open makes; the caller's wake
 * descriptor is only added and removed.
 */
#include "service/load/load_wait_set.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace vemira {

LoadWaitSet::~LoadWaitSet() {
    if (cancelFd_ >= 0) close(cancelFd_);
    if (epoll_ >= 0) close(epoll_);
}

bool LoadWaitSet::Open() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return false;
    cancelFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (cancelFd_ < 0) return false;
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kCancelKey;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, cancelFd_, &event) == 0;
}

void LoadWaitSet::UseWakeFd(int wakeFd) {
    if (wakeFd == wakeFd_) return;
    if (wakeFd_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, wakeFd_, nullptr);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    // A refused add leaves -1, so naming the same descriptor again retries it.
    wakeFd_ = wakeFd >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd, &event) == 0 ? wakeFd : -1;
}

void LoadWaitSet::ReadCancelWakes() {
    std::uint64_t wakes = 0;
    // One read resets the eventfd's whole count; left unread, it would end each later wait at
    // once.
    if (read(cancelFd_, &wakes, sizeof wakes) < 0) wakes = 0;
}

}  // namespace vemira
