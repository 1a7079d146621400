// Cancelling the exchanges in flight, for a program that is closing: every exchange
// registers its libcurl multi handle here while it runs, and a cancel wakes each one out
// of its wait at once instead of leaving its thread to wait on the service.
#pragma once

#include <curl/curl.h>

namespace vemira::exchange_cancel {

// Registers `multi` for the life of the object. Cancelled() is true when exchanges were
// cancelled before or while it lives.
class Registration {
public:
    explicit Registration(CURLM* multi);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    CURLM* multi_;
};

bool Cancelled();

void CancelAll();
void Resume();

}  // namespace vemira::exchange_cancel
