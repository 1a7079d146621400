// Cancelling the exchanges in flight, for a program that is closing: every exchange
// registers its libcurl multi handle (or the eventfd its wait watches) here while it runs,
// and a cancel wakes each one out of its wait at once instead of leaving its thread to
// wait on the service.
#pragma once

#include <curl/curl.h>

#include "service/net/exchange_canceller.h"

namespace vemira::exchange_cancel {

// Registers `multi` for the life of the object, with the canceller the calling thread
// holds in scope, if any. Cancelled() is true when exchanges were cancelled before or while
// it lives: all of them, or those of that canceller.
class Registration {
public:
    explicit Registration(CURLM* multi);
    // For a multi handle whose wait is the caller's own (curl_multi_socket_action over an
    // epoll set), which libcurl's wakeup does not reach: a cancel writes to `eventFd`, an
    // eventfd in that wait, instead.
    Registration(CURLM* multi, int eventFd);
    // For a wait of the caller's own with no libcurl in it: a cancel writes to `eventFd`.
    explicit Registration(int eventFd) : Registration(nullptr, eventFd) {}
    ~Registration();
    bool Cancelled() const;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    CURLM* multi_;
    const ExchangeCanceller* owner_;
};

// The canceller the calling thread holds in scope; null when none.
ExchangeCanceller* CurrentCanceller();

void CancelAll();
void Resume();

}  // namespace vemira::exchange_cancel
