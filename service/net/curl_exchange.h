// One HTTPS exchange over libcurl: a fresh easy handle with its header list and error
// buffer, driven by a multi handle of its own so that a cancel can wake it at once; all
// released when the object goes, on every path. The load generator drives many of them on
// one multi handle instead (BeginPost, EndTransfer), each object reused from one POST to
// the next.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/base/settings.h"
#include "service/net/client_identity.h"
#include "service/net/curl_library.h"
#include "service/net/exchange_timings.h"
#include "service/net/tls_watch.h"

namespace vemira {

// What a cancelled POST says once its body has gone out: the service may have registered
// the prescription all the same.
inline constexpr const char* kCancelledAfterSending =
    "the exchange was cancelled after the submission was sent: the service may have registered it";

class CurlExchange {
public:
    CurlExchange();
    ~CurlExchange();
    CurlExchange(const CurlExchange&) = delete;
    CurlExchange& operator=(const CurlExchange&) = delete;

    // Runs a POST of `body` (or a GET when `body` is null) to `address`. On success returns
    // true with the 2xx answer body in `answer` (raw bytes); otherwise false with `error`.
    bool Post(const std::string& address, std::string_view body, std::string& answer,
              std::string& error);
    bool Get(const std::string& address, std::string& answer, std::string& error);

    // A POST set up for a multi handle of the caller's: the easy handle to add to it, or
    // null with `error`. The 2xx answer goes to `answer`, which must live until the end;
    // `body` too (libcurl does not copy it).
    CURL* BeginPost(const std::string& address, std::string_view body, std::string& answer, std::string& error);
    // Once the caller's multi handle says the transfer is done, before the handle leaves it
    // (the connection used is noted then, to be looked at when it is picked again): true
    // when the transfer stopped because its kept connection had bytes waiting that no
    // request asked for; the handle is then set up to send the same request once more, on
    // a new connection, and is to be added again.
    bool RetryOnNewConnection();
    // Once the transfer is done with `code` (not to be retried): true when a 2xx answer
    // arrived, else false with `error`.
    bool EndTransfer(CURLcode code, std::string& error);
    // Why a transfer ended with `code`, in a few words that do not change from one
    // failure to the next ("stall limit", libcurl's words for the code, or what was wrong
    // with the service's certificate), for counting.
    std::string FailureKind(CURLcode code) const;

    // After a transfer, for the journal: the phases' times, the HTTP status (0 when none
    // arrived) and the body of an answer outside 2xx, which the exchange itself does not
    // use (kept only when `keepDiscarded` was set, up to the answer size limit).
    void KeepDiscardedBody() { keepDiscarded_ = true; }
    ExchangeTimings PhaseTimes() const;
    long Status() const;
    std::string TakeDiscardedBody() { return std::move(discarded_); }

private:
    // The three steps of an exchange: the handle set up, the transfer run, and its outcome
    // told (an error text that names the limit hit, the cancel, or libcurl's reason).
    bool Perform(const std::string& address, const std::string_view* body, std::string& answer,
                 std::string& error);
    bool Ready(std::string& error);
    void SetUp(const std::string& address, const std::string_view* body);
    void SetUpHandle(const std::string& address);
    void SetUpTransfer(const std::string_view* body);
    void StartAfresh();
    CURLcode Transfer();
    CURLcode RunOnce(bool& again);
    bool Verdict(CURLcode code, std::string& error) const;
    curl_off_t BodyBytesSent() const;
    void DescribeFailure(CURLcode code, std::string& error) const;
    bool Keep(std::string& into, const char* data, size_t bytes);
    // Why the service's certificate was refused, in libcurl's words, with the reminder of
    // the authorities' setting where naming them could mend it.
    std::string CertificateProblem() const;
    static size_t OnBodyBytes(char* data, size_t size, size_t count, void* self);
    static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self);
    static int OnConnectionPicked(void* self, char* primaryIp, char* localIp, int primaryPort, int localPort);
    static CURLcode OnSslContext(CURL*, void* sslContext, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

    std::string loadError_;
    const curl_library::Api* curl_;  // null when libcurl could not be loaded
    CURL* handle_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    settings::TransportLimits limits_;
    client_identity::Identity identity_;
    bool identityRead_ = false;  // once per object: the files are not read again per POST
    std::string preparedAddress_;  // the handle's options are set for this address

    // State of the running transfer, read by the callbacks.
    std::string* answer_ = nullptr;
    bool discarding_ = false;       // the status is outside 2xx: the body is thrown away
    bool keepDiscarded_ = false;    // ... but kept aside for the journal
    std::string discarded_;
    std::int64_t discardedBytes_ = 0;
    bool statusChecked_ = false;
    bool overCap_ = false;
    bool outOfMemory_ = false;
    bool headEnded_ = false;         // the blank line that ends the answer's head arrived
    curl_off_t contentLength_ = -1;  // the head's first Content-Length, and a differing one
    curl_off_t otherContentLength_ = -1;
    bool connectionUnfit_ = false;   // the kept connection picked had bytes waiting
    bool onNewConnection_ = false;   // the request is sent again, on a new connection
    bool posting_ = false;           // a POST: its body is a submission
    bool stalled_ = false;
    bool connected_ = false;
    bool cancelled_ = false;
    tls_watch::HandshakeSeen handshake_;
    curl_off_t lastDownloaded_ = 0;
    curl_off_t lastUploaded_ = 0;
    std::chrono::steady_clock::time_point lastActivity_;
};

}  // namespace vemira
