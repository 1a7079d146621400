/*
 * Runs HTTPS exchanges over libcurl, one at a time per object, calling the library through what
 * curl_library::Load gives. Perform drives a whole transfer itself, while BeginPost and
 * EndTransfer bracket one that the caller drives with the returned handle. Either way libcurl
 * calls back into the object to store the body, watch for a stall and prepare TLS, and the
 * callbacks leave their findings in flags. Verdict then weighs those flags, libcurl's code and the
 * HTTP status. The flags are reset before each transfer, so they describe the latest one only.
 */
#include "service/curl_exchange.h"

#include <openssl/x509_vfy.h>

#include "service/certificate_trust.h"
#include "service/exchange_cancel.h"
#include "service/memory_pages.h"
#include "service/tls_watch.h"

namespace vemira {
namespace {

bool IsSuccessStatus(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Load writes loadError_ while curl_ is being initialised, so loadError_ must be declared before
// curl_ in the class. A failed load does not throw here: the object stays without a handle, and
// Ready reports the reason when a transfer is asked for.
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
    // Freed after the handle, because libcurl does not copy the list given as CURLOPT_HTTPHEADER
    // but keeps pointing at it.
    curl_->slist_free_all(headers_);
}

bool CurlExchange::Post(const std::string& address, std::string_view body, std::string& answer,
                        std::string& error) {
    return Perform(address, &body, answer, error);
}

bool CurlExchange::Get(const std::string& address, std::string& answer, std::string& error) {
    return Perform(address, nullptr, answer, error);
}

// libcurl's write callback, called for each piece of the body as it arrives. Returning anything
// but the piece's byte count makes libcurl end the transfer with a write error.
size_t CurlExchange::OnBodyBytes(char* data, size_t size, size_t count, void* self) {
    auto& exchange = *static_cast<CurlExchange*>(self);
    const size_t bytes = size * count;
    if (!exchange.statusChecked_) {
        // The status is known once body bytes arrive, so the first piece settles for the whole
        // transfer whether the body is stored or discarded.
        exchange.statusChecked_ = true;
        long status = 0;
        exchange.curl_->easy_getinfo(exchange.handle_, CURLINFO_RESPONSE_CODE, &status);
        exchange.discarding_ = !IsSuccessStatus(status);
        curl_off_t announced = -1;
        exchange.curl_->easy_getinfo(exchange.handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // The size is -1 when the service announced none, and the string then grows as pieces
        // come. An announced size above the cap reserves nothing, so a header alone cannot claim
        // more memory than the limit allows.
        if (!exchange.discarding_ && announced > 0 && announced <= exchange.limits_.maxAnswerBytes) {
            exchange.answer_->reserve(static_cast<size_t>(announced));
            memory_pages::PreferLarge(exchange.answer_->data(), static_cast<size_t>(announced));
        }
    }
    if (exchange.discarding_) {
        // A piece that would take the kept text past the cap is dropped without failing the
        // exchange, whose error is the HTTP status anyway.
        if (exchange.keepDiscarded_ &&
            static_cast<std::int64_t>(exchange.discarded_.size() + bytes) <= exchange.limits_.maxAnswerBytes)
            exchange.discarded_.append(data, bytes);
        // Reported as taken although it may be dropped: the transfer then runs to its end, and
        // Verdict can name the HTTP status instead of a write error.
        return bytes;
    }
    // Checked here too: a chunked answer announces no size for libcurl to check.
    if (static_cast<std::int64_t>(exchange.answer_->size() + bytes) > exchange.limits_.maxAnswerBytes) {
        // libcurl would report only a write error for the 0 returned here; the flag lets Verdict
        // name the size limit. With a limit of 1000 and 900 bytes held, a piece of 100 still fits
        // and one of 101 ends the transfer.
        exchange.overCap_ = true;
        return 0;
    }
    exchange.answer_->append(data, bytes);
    return bytes;
}

// libcurl's progress callback, called during the transfer even when no bytes move, which is what
// lets it notice a stall. A return other than 0 aborts the transfer.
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
        // The idle time counts from here; otherwise a slow connection set-up would already have
        // used up part of the stall limit.
        exchange.lastActivity_ = now;
    }
    // Movement in either direction counts as activity, so a long upload is not taken for a stall
    // while the answer is still at 0 bytes.
    if (dlnow != exchange.lastDownloaded_ || ulnow != exchange.lastUploaded_) {
        exchange.lastDownloaded_ = dlnow;
        exchange.lastUploaded_ = ulnow;
        exchange.lastActivity_ = now;
        return 0;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - exchange.lastActivity_);
    // With a limit of 30000 ms and the last movement seen at second 10, the first call at or after
    // second 40 aborts.
    if (idle.count() >= exchange.limits_.stallTimeoutMs) {
        exchange.stalled_ = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

// What curl_easy_perform does, with the wait open to a cancel.
CURLcode CurlExchange::Transfer() {
    if (curl_->multi_add_handle(multi_, handle_) != CURLM_OK) return CURLE_FAILED_INIT;
    // Stays the result on each way out of the loop that saw no finished transfer: a cancel, or a
    // multi call that failed.
    CURLcode result = CURLE_FAILED_INIT;
    {
        const exchange_cancel::Registration registration(multi_);
        for (;;) {
            // Tested before each round of work. The code returned after a cancel says nothing of
            // it, so cancelled_ carries the reason to Verdict and FailureKind.
            if (registration.Cancelled()) {
                cancelled_ = true;
                break;
            }
            int running = 0;
            if (curl_->multi_perform(multi_, &running) != CURLM_OK) break;
            if (running == 0) {
                int queued = 0;
                // multi_perform's own return tells only whether the multi handle worked; how the
                // transfer itself ended comes in its DONE message.
                while (const CURLMsg* message = curl_->multi_info_read(multi_, &queued))
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                break;
            }
            // Wakes for the sockets, libcurl's own timers, a cancel, or after a second.
            if (curl_->multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
        }
    }
    // Done however the loop ended: a handle still attached could not be added again for the
    // object's next transfer.
    curl_->multi_remove_handle(multi_, handle_);
    return result;
}

// Checks what a transfer needs before any option is set. The client identity is read until it
// succeeds once and then kept for the object's life; after a failed read the next transfer tries
// again.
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
    // The body is collected apart and swapped in only after a good verdict, so a failed exchange
    // leaves the caller's `answer` as it was.
    std::string received;
    answer_ = &received;
    SetUp(address, body);
    const CURLcode code = Transfer();
    // `received` ends with this call, so the pointer to it must not stay behind.
    answer_ = nullptr;
    if (!Verdict(code, error)) return false;
    answer.swap(received);
    return true;
}

// Prepares a POST for a caller that runs the handle itself and then passes the result code to
// EndTransfer; null means `error` is set. Both `body` and `answer` must stay alive and in place
// until then, since libcurl reads the body where it lies and the write callback appends straight
// to `answer`. Unlike with Perform, a failed transfer can leave part of an answer there.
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

// A short label for a failed transfer, testing causes in Verdict's order so that both name the
// same one. The flags come before the code, because libcurl reports this object's own aborts with
// general codes. CURLE_OK means that the transfer completed and its status was the failure, as in
// "HTTP status 503".
std::string CurlExchange::FailureKind(CURLcode code) const {
    if (cancelled_) return "cancelled";
    if (overCap_ || code == CURLE_FILESIZE_EXCEEDED) return "answer size limit";
    if (stalled_) return "stall limit";
    if (code == CURLE_OPERATION_TIMEDOUT) return "connect time limit";
    if (code == CURLE_OK) return "HTTP status " + std::to_string(Status());
    if (code == CURLE_PEER_FAILED_VERIFICATION) return CertificateProblem();
    return curl_->easy_strerror(code);
}

std::string CurlExchange::CertificateProblem() const {
    std::string problem = errorBuffer_[0] ? errorBuffer_ : curl_->easy_strerror(CURLE_PEER_FAILED_VERIFICATION);
    long verifyResult = X509_V_OK;
    // One libcurl code covers several certificate faults. The verify result tells them apart, and
    // the hint about authorities is added only when the issuer is unknown.
    if (curl_->easy_getinfo(handle_, CURLINFO_SSL_VERIFYRESULT, &verifyResult) == CURLE_OK &&
        certificate_trust::IssuerUnknown(verifyResult))
        problem += certificate_trust::kNameTheAuthorities;
    return problem;
}

void CurlExchange::SetUp(const std::string& address, const std::string_view* body) {
    SetUpHandle(address);
    SetUpTransfer(body);
}

// Sets the options that hold from one transfer to the next, as libcurl keeps them on the handle.
// The address is remembered so that BeginPost can skip this step when it is unchanged.
void CurlExchange::SetUpHandle(const std::string& address) {
    CURL* h = handle_;
    preparedAddress_ = address;
    curl_->easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_->easy_setopt(h, CURLOPT_SHARE, curl_->share);
    curl_->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_->easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // A redirect is not followed: a 302 falls outside 2xx and ends as an error, and the request is
    // not sent on to another address.
    curl_->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_->easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_->easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
    curl_->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host of the address; VERIFYPEER alone
    // checks only the chain of issuers.
    curl_->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl copies string options: the name need not outlive this call.
    const std::string authorities = settings::TrustedAuthorityFile();
    if (!authorities.empty()) {
        // libcurl reads no environment variable for this: the file replaces the system's store.
        curl_->easy_setopt(h, CURLOPT_CAINFO, authorities.c_str());
        // Without this, a default authority directory built into libcurl could still be consulted
        // beside the file.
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
    // Covers the connection and its TLS handshake. No limit is set on the whole transfer, so a
    // long answer may take its time as long as OnProgress sees bytes moving.
    curl_->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
    // Lets libcurl refuse an answer by its announced size, before the body is stored.
    curl_->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxAnswerBytes));
    curl_->easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlExchange::OnBodyBytes);
    curl_->easy_setopt(h, CURLOPT_WRITEDATA, this);
    // Progress calls are off by default; without this line OnProgress would never run and no stall
    // would be noticed.
    curl_->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlExchange::OnProgress);
    curl_->easy_setopt(h, CURLOPT_XFERINFODATA, this);
}

void CurlExchange::SetUpTransfer(const std::string_view* body) {
    CURL* h = handle_;
    // An object reused for another transfer starts it afresh.
    certificateAsked_ = discarding_ = statusChecked_ = overCap_ = stalled_ = connected_ = cancelled_ = false;
    discarded_.clear();
    // Verdict prefers this text to libcurl's general wording, so a message from an earlier
    // transfer must not remain.
    errorBuffer_[0] = '\0';
    lastDownloaded_ = lastUploaded_ = 0;
    if (body) {
        curl_->easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl keeps this pointer and does not copy the bytes, so the body must outlive the
        // transfer. Its size is given apart, so no terminating zero is needed.
        curl_->easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        curl_->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        // Also turns a handle last used for a POST back into a GET.
        curl_->easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    lastActivity_ = std::chrono::steady_clock::now();
}

// The times are microseconds from the transfer's start to the end of each phase, not the length of
// each phase: connectUs 20000 with tlsUs 60000 means a handshake of 40000. A phase without a time
// is -1.
journal::Timing CurlExchange::PhaseTimes() const {
    journal::Timing timing;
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

// Gives 0 when no response has arrived or the client could not be set up.
long CurlExchange::Status() const {
    long status = 0;
    if (curl_ && handle_) curl_->easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Called while a new TLS connection is prepared, before its handshake. The watcher gets the
// address of this object's flag, which Verdict reads later; returning another code would make
// libcurl give up the connection.
CURLcode CurlExchange::OnSslContext(CURL*, void* sslContext, void* self) {
    tls_watch::WatchCertificateRequest(sslContext, &static_cast<CurlExchange*>(self)->certificateAsked_);
    return CURLE_OK;
}

// Turns the end of a transfer into success or one error text. The object's own reasons are tested
// first, since a cancel, the size cap and a stall all reach libcurl's code as something less
// exact. The status counts only after a completed transfer.
bool CurlExchange::Verdict(CURLcode code, std::string& error) const {
    if (cancelled_) {
        error = "the exchange was cancelled";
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
    if (code != CURLE_OK) {
        const std::string reason = errorBuffer_[0] ? errorBuffer_ : curl_->easy_strerror(code);
        // This can only be the connect limit, as SetUpHandle sets no other libcurl timeout and
        // stalls were dealt with above.
        if (code == CURLE_OPERATION_TIMEDOUT)
            error = "connect time limit of " + std::to_string(limits_.connectTimeoutMs) +
                    " ms exceeded: " + reason;
        else if (code == CURLE_PEER_FAILED_VERIFICATION)
            error = CertificateProblem();
        else
            error = reason;
        long status = 0;
        curl_->easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        // Failed before any answer, after the service asked for a certificate: the TLS
        // set-up was refused, whatever words the closed connection left libcurl.
        if (status == 0) client_identity::ExplainRefusal(identity_, certificateAsked_, error);
        return false;
    }
    // A completed transfer is not yet a success: libcurl returns CURLE_OK for a 404 or 500 as
    // well.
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

}  // namespace vemira
