#include "service/net/curl_exchange.h"

#include <openssl/x509_vfy.h>
#include <strings.h>

#include <charconv>
#include <exception>

#include "service/base/memory_pages.h"
#include "service/net/certificate_trust.h"
#include "service/net/exchange_cancel.h"
#include "service/net/kept_connections.h"

namespace vemira {
namespace {

bool IsSuccessStatus(long status) { return status >= 200 && status <= 299; }

constexpr const char* kHeadCutOff = "the answer's head was cut off: the connection closed before the head's end";

}  // namespace

CurlExchange::CurlExchange()
    : curl_(curl_library::Load(loadError_)), limits_(settings::CurrentTransportLimits()) {
    if (!curl_) return;
    handle_ = curl_->easy_init();
    multi_ = curl_->multi_init();
    headers_ = curl_->slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_->slist_append(headers_, "Accept: */*");
    // An empty "Expect:" stops libcurl's "Expect: 100-continue" on bodies over 1 MiB.
    headers_ = curl_->slist_append(headers_, "Expect:");
}

CurlExchange::~CurlExchange() {
    if (!curl_) return;
    if (multi_) curl_->multi_cleanup(multi_);
    if (handle_) curl_->easy_cleanup(handle_);
    curl_->slist_free_all(headers_);
}

bool CurlExchange::Post(const std::string& address, std::string_view body, std::string& answer,
                        std::string& error) {
    return Perform(address, &body, answer, error);
}

bool CurlExchange::Get(const std::string& address, std::string& answer, std::string& error) {
    return Perform(address, nullptr, answer, error);
}

size_t CurlExchange::OnBodyBytes(char* data, size_t size, size_t count, void* self) {
    auto& exchange = *static_cast<CurlExchange*>(self);
    const size_t bytes = size * count;
    const std::int64_t limit = exchange.limits_.maxAnswerBytes;
    if (!exchange.statusChecked_) {
        exchange.statusChecked_ = true;
        long status = 0;
        exchange.curl_->easy_getinfo(exchange.handle_, CURLINFO_RESPONSE_CODE, &status);
        exchange.discarding_ = !IsSuccessStatus(status);
        curl_off_t announced = -1;
        exchange.curl_->easy_getinfo(exchange.handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (!exchange.discarding_ && announced > 0 && announced <= limit) {
            exchange.answer_->reserve(static_cast<size_t>(announced));
            memory_pages::PreferLarge(exchange.answer_->data(), static_cast<size_t>(announced));
        }
    }
    // Checked here too, whatever the status: a chunked answer announces no size for libcurl
    // to check. The transfer stops at the first byte over the limit.
    const std::int64_t received =
        static_cast<std::int64_t>(exchange.discarding_ ? exchange.discardedBytes_ : exchange.answer_->size());
    if (received + static_cast<std::int64_t>(bytes) > limit) {
        exchange.overCap_ = true;
        return 0;
    }
    if (exchange.discarding_) {
        exchange.discardedBytes_ += static_cast<std::int64_t>(bytes);
        if (!exchange.keepDiscarded_) return bytes;
        return exchange.Keep(exchange.discarded_, data, bytes) ? bytes : 0;
    }
    return exchange.Keep(*exchange.answer_, data, bytes) ? bytes : 0;
}

// Appends to `into`, whose size with `bytes` is within the limit. A body of unknown size
// past this many bytes is given room up to the limit at once: address space only, its pages
// made as they are written. Grown by doubling, it would be copied again and again, and at
// the last copy held twice over, up to twice the limit.
constexpr size_t kRoomAtOnceBytes = size_t{1} << 20;

bool CurlExchange::Keep(std::string& into, const char* data, size_t bytes) {
    const size_t limit = static_cast<size_t>(limits_.maxAnswerBytes);
    if (into.size() + bytes > into.capacity() && into.size() + bytes > kRoomAtOnceBytes && into.capacity() < limit) {
        try {
            into.reserve(limit);
        } catch (const std::exception&) {
            // No such room to be had: it grows as it goes.
        }
    }
    try {
        into.append(data, bytes);
        return true;
    } catch (const std::exception&) {
        outOfMemory_ = true;
        return false;
    }
}

size_t CurlExchange::OnHeaderLine(char* data, size_t size, size_t count, void* self) {
    auto& exchange = *static_cast<CurlExchange*>(self);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {  // the head of another answer: an interim one's is done with
        exchange.headEnded_ = false;
        exchange.contentLength_ = -1;
        return bytes;
    }
    if (line == "\r\n" || line == "\n") {
        exchange.headEnded_ = true;
        return bytes;
    }
    constexpr std::string_view kLengthName = "content-length:";
    if (line.size() <= kLengthName.size() || strncasecmp(line.data(), kLengthName.data(), kLengthName.size()) != 0)
        return bytes;
    std::string_view value = line.substr(kLengthName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && std::string_view(" \t\r\n").find(value.back()) != std::string_view::npos)
        value.remove_suffix(1);
    curl_off_t length = -1;
    const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (failure != std::errc() || end != value.data() + value.size() || length < 0) return bytes;  // libcurl's to refuse
    if (exchange.contentLength_ >= 0 && exchange.contentLength_ != length) {
        exchange.otherContentLength_ = length;
        return 0;  // stops the transfer
    }
    exchange.contentLength_ = length;
    return bytes;
}

// Before the request goes on the connection libcurl picked: a kept connection with bytes
// waiting is not used (libcurl's own check takes them for a sign of life).
int CurlExchange::OnConnectionPicked(void* self, char* primaryIp, char*, int primaryPort, int localPort) {
    auto& exchange = *static_cast<CurlExchange*>(self);
    curl_off_t tlsTime = 0;
    exchange.curl_->easy_getinfo(exchange.handle_, CURLINFO_APPCONNECT_TIME_T, &tlsTime);
    // A connection made for this transfer has carried no request yet (what may wait on it,
    // a TLS 1.3 session ticket, is no answer).
    if (tlsTime > 0) return CURL_PREREQFUNC_OK;
    curl_tlssessioninfo* tls = nullptr;
    exchange.curl_->easy_getinfo(exchange.handle_, CURLINFO_TLS_SSL_PTR, &tls);
    void* ssl = tls && tls->backend == CURLSSLBACKEND_OPENSSL ? tls->internals : nullptr;
    if (!kept_connections::Unfit(primaryIp, primaryPort, localPort, ssl)) return CURL_PREREQFUNC_OK;
    exchange.connectionUnfit_ = true;
    return CURL_PREREQFUNC_ABORT;
}

int CurlExchange::OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t,
                             curl_off_t ulnow) {
    auto& exchange = *static_cast<CurlExchange*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (!exchange.connected_) {
        // Until TLS is up, the connect time limit is in charge. The time to the request's
        // start is set once it is (at once on a kept-alive connection, which has no TLS
        // phase of its own).
        curl_off_t requestStart = 0;
        exchange.curl_->easy_getinfo(exchange.handle_, CURLINFO_PRETRANSFER_TIME_T, &requestStart);
        if (requestStart == 0) return 0;
        exchange.connected_ = true;
        exchange.lastActivity_ = now;
    }
    if (dlnow != exchange.lastDownloaded_ || ulnow != exchange.lastUploaded_) {
        exchange.lastDownloaded_ = dlnow;
        exchange.lastUploaded_ = ulnow;
        exchange.lastActivity_ = now;
        return 0;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - exchange.lastActivity_);
    if (idle.count() >= exchange.limits_.stallTimeoutMs) {
        exchange.stalled_ = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

// What curl_easy_perform does, with the wait open to a cancel; once more on a new connection
// when the kept one picked was unfit.
CURLcode CurlExchange::Transfer() {
    bool again = false;
    const CURLcode result = RunOnce(again);
    return again ? RunOnce(again) : result;
}

CURLcode CurlExchange::RunOnce(bool& again) {
    if (curl_->multi_add_handle(multi_, handle_) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_FAILED_INIT;
    {
        const exchange_cancel::Registration registration(multi_);
        for (;;) {
            if (registration.Cancelled()) {
                cancelled_ = true;
                break;
            }
            int running = 0;
            if (curl_->multi_perform(multi_, &running) != CURLM_OK) break;
            if (running == 0) {
                int queued = 0;
                while (const CURLMsg* message = curl_->multi_info_read(multi_, &queued))
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                break;
            }
            // Wakes for the sockets, libcurl's own timers, a cancel, or after a second.
            if (curl_->multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
        }
    }
    again = RetryOnNewConnection();
    curl_->multi_remove_handle(multi_, handle_);
    return result;
}

bool CurlExchange::RetryOnNewConnection() {
    if (!connectionUnfit_ || onNewConnection_ || cancelled_) {
        // Noted while the handle is in its multi handle: libcurl names the socket only then.
        kept_connections::Note(*curl_, handle_);
        return false;
    }
    StartAfresh();
    onNewConnection_ = true;
    curl_->easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
    return true;
}

bool CurlExchange::Ready(std::string& error) {
    if (!curl_) {
        error = loadError_;
        return false;
    }
    if (!handle_ || !multi_ || !headers_) {
        error = "cannot set up the HTTP client";
        return false;
    }
    if (!identityRead_ && !client_identity::Current(identity_, error)) return false;
    identityRead_ = true;
    return true;
}

bool CurlExchange::Perform(const std::string& address, const std::string_view* body,
                           std::string& answer, std::string& error) {
    if (!Ready(error)) return false;
    std::string received;
    answer_ = &received;
    SetUp(address, body);
    const CURLcode code = Transfer();
    answer_ = nullptr;
    if (!Verdict(code, error)) return false;
    answer.swap(received);
    return true;
}

CURL* CurlExchange::BeginPost(const std::string& address, std::string_view body, std::string& answer,
                              std::string& error) {
    if (!Ready(error)) return nullptr;
    answer.clear();
    answer_ = &answer;
    // Another POST to the same address keeps every option but the body's.
    if (address != preparedAddress_) SetUpHandle(address);
    SetUpTransfer(&body);
    return handle_;
}

bool CurlExchange::EndTransfer(CURLcode code, std::string& error) {
    const bool answered = Verdict(code, error);
    answer_ = nullptr;
    return answered;
}

std::string CurlExchange::FailureKind(CURLcode code) const {
    if (cancelled_) return "cancelled";
    if (overCap_ || code == CURLE_FILESIZE_EXCEEDED) return "answer size limit";
    if (stalled_) return "stall limit";
    if (outOfMemory_) return curl_->easy_strerror(CURLE_OUT_OF_MEMORY);
    // Answers that cannot be read as one, counted as the load's own transport counts them.
    if (otherContentLength_ >= 0 || (!headEnded_ && (code == CURLE_OK || code == CURLE_PARTIAL_FILE ||
                                                     code == CURLE_OUT_OF_MEMORY)))
        return curl_->easy_strerror(CURLE_WEIRD_SERVER_REPLY);
    if (code == CURLE_OPERATION_TIMEDOUT) return "connect time limit";
    if (code == CURLE_OK) return "HTTP status " + std::to_string(Status());
    if (code == CURLE_PEER_FAILED_VERIFICATION) return CertificateProblem();
    return curl_->easy_strerror(code);
}

std::string CurlExchange::CertificateProblem() const {
    std::string problem = errorBuffer_[0] ? errorBuffer_ : curl_->easy_strerror(CURLE_PEER_FAILED_VERIFICATION);
    long verifyResult = X509_V_OK;
    if (curl_->easy_getinfo(handle_, CURLINFO_SSL_VERIFYRESULT, &verifyResult) == CURLE_OK &&
        certificate_trust::IssuerUnknown(verifyResult))
        problem += certificate_trust::kNameTheAuthorities;
    return problem;
}

void CurlExchange::SetUp(const std::string& address, const std::string_view* body) {
    SetUpHandle(address);
    SetUpTransfer(body);
}

void CurlExchange::SetUpHandle(const std::string& address) {
    CURL* h = handle_;
    preparedAddress_ = address;
    curl_->easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_->easy_setopt(h, CURLOPT_SHARE, curl_->share);
    curl_->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_->easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_->easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_->easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
    curl_->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_->easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // libcurl copies string options: the name need not outlive this call.
    const std::string authorities = settings::TrustedAuthorityFile();
    if (!authorities.empty()) {
        // libcurl reads no environment variable for this: the file replaces the system's store.
        curl_->easy_setopt(h, CURLOPT_CAINFO, authorities.c_str());
        curl_->easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (!identity_.certificateFile.empty()) {
        curl_->easy_setopt(h, CURLOPT_SSLCERT, identity_.certificateFile.c_str());
        curl_->easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
        curl_->easy_setopt(h, CURLOPT_SSLKEY, identity_.keyFile.c_str());
        curl_->easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
        // An empty passphrase: OpenSSL must never prompt on the terminal for one.
        curl_->easy_setopt(h, CURLOPT_KEYPASSWD, "");
    }
    curl_->easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &CurlExchange::OnSslContext);
    curl_->easy_setopt(h, CURLOPT_SSL_CTX_DATA, this);
    curl_->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
    curl_->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxAnswerBytes));
    curl_->easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlExchange::OnBodyBytes);
    curl_->easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlExchange::OnProgress);
    curl_->easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_->easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlExchange::OnHeaderLine);
    curl_->easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_->easy_setopt(h, CURLOPT_PREREQFUNCTION, &CurlExchange::OnConnectionPicked);
    curl_->easy_setopt(h, CURLOPT_PREREQDATA, this);
    curl_->easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &kept_connections::Close);
}

void CurlExchange::SetUpTransfer(const std::string_view* body) {
    CURL* h = handle_;
    StartAfresh();  // an object reused for another transfer
    if (onNewConnection_) {
        onNewConnection_ = false;
        curl_->easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
    }
    posting_ = body != nullptr;
    if (body) {
        curl_->easy_setopt(h, CURLOPT_POST, 1L);
        curl_->easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        curl_->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_->easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
}

void CurlExchange::StartAfresh() {
    handshake_ = {};
    discarding_ = statusChecked_ = overCap_ = outOfMemory_ = stalled_ = connected_ = cancelled_ = false;
    headEnded_ = connectionUnfit_ = false;
    contentLength_ = otherContentLength_ = -1;
    discarded_.clear();
    discardedBytes_ = 0;
    if (answer_) answer_->clear();
    errorBuffer_[0] = '\0';
    lastDownloaded_ = lastUploaded_ = 0;
    lastActivity_ = std::chrono::steady_clock::now();
}

ExchangeTimings CurlExchange::PhaseTimes() const {
    ExchangeTimings timing;
    if (!curl_ || !handle_) return timing;
    // libcurl reports 0 for a phase the exchange never reached.
    const auto phase = [this](CURLINFO info) -> std::int64_t {
        curl_off_t value = 0;
        return curl_->easy_getinfo(handle_, info, &value) == CURLE_OK && value > 0 ? value : -1;
    };
    timing.connectUs = phase(CURLINFO_CONNECT_TIME_T);
    timing.tlsUs = phase(CURLINFO_APPCONNECT_TIME_T);
    timing.firstByteUs = phase(CURLINFO_STARTTRANSFER_TIME_T);
    timing.totalUs = phase(CURLINFO_TOTAL_TIME_T);
    return timing;
}

curl_off_t CurlExchange::BodyBytesSent() const {
    curl_off_t sent = 0;
    if (curl_ && handle_) curl_->easy_getinfo(handle_, CURLINFO_SIZE_UPLOAD_T, &sent);
    return sent;
}

long CurlExchange::Status() const {
    long status = 0;
    if (curl_ && handle_) curl_->easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

CURLcode CurlExchange::OnSslContext(CURL*, void* sslContext, void* self) {
    tls_watch::WatchHandshake(sslContext, &static_cast<CurlExchange*>(self)->handshake_);
    return CURLE_OK;
}

bool CurlExchange::Verdict(CURLcode code, std::string& error) const {
    if (cancelled_) {
        // A submission cut off once its body went out may still have been registered:
        // the user must not take it for one that never reached the service.
        error = posting_ && BodyBytesSent() > 0 ? kCancelledAfterSending : "the exchange was cancelled";
        return false;
    }
    if (overCap_ || code == CURLE_FILESIZE_EXCEEDED) {
        error = "the answer is larger than the answer size limit of " +
                std::to_string(limits_.maxAnswerBytes) + " bytes";
        return false;
    }
    if (stalled_) {
        error = "the service sent nothing for " + std::to_string(limits_.stallTimeoutMs) +
                " ms (stall limit)";
        return false;
    }
    if (otherContentLength_ >= 0) {
        error = "the answer has two different Content-Length headers (" + std::to_string(contentLength_) + " and " +
                std::to_string(otherContentLength_) + "): its length is ambiguous, and it is refused";
        return false;
    }
    if (outOfMemory_) {
        error = "there is not enough memory to hold the answer";
        return false;
    }
    if (code != CURLE_OK) {
        DescribeFailure(code, error);
        return false;
    }
    if (!headEnded_) {
        // libcurl takes a head that ends at the connection's close for a whole one.
        error = kHeadCutOff;
        return false;
    }
    long status = 0;
    curl_->easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (!IsSuccessStatus(status)) {
        // The body of such an answer is never read; the exchange has no usable answer.
        error = "the service answered with HTTP status " + std::to_string(status) +
                " and no usable answer (an answer outside 2xx is not read)";
        return false;
    }
    return true;
}

// The error text of a transfer that libcurl ended with `code`: its words, with what the
// exchange knows besides.
void CurlExchange::DescribeFailure(CURLcode code, std::string& error) const {
    const std::string reason = errorBuffer_[0] ? errorBuffer_ : curl_->easy_strerror(code);
    if (handshake_.versionRefused) {
        error = "the service offers only TLS versions older than 1.2, and every exchange requires TLS 1.2 or "
                "later (" + reason + ")";
        return;
    }
    if (code == CURLE_PARTIAL_FILE && !headEnded_) {  // cut after a Content-Length
        error = kHeadCutOff;
        return;
    }
    if (code == CURLE_OUT_OF_MEMORY && !headEnded_) {
        // libcurl's words ("Out of memory") when a header line passes its limit.
        error = "a header line of the answer is too long: libcurl reads lines of at most 100 KB";
        return;
    }
    if (code == CURLE_OPERATION_TIMEDOUT)
        error = "connect time limit of " + std::to_string(limits_.connectTimeoutMs) + " ms exceeded: " + reason;
    else if (code == CURLE_PEER_FAILED_VERIFICATION)
        error = CertificateProblem();
    else
        error = reason;
    long status = 0;
    curl_->easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    // Failed before any answer, after the service asked for a certificate: the TLS
    // set-up was refused, whatever words the closed connection left libcurl.
    if (status == 0) client_identity::ExplainRefusal(identity_, handshake_.certificateAsked, error);
}

}  // namespace vemira
