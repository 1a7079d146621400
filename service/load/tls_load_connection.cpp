#include "service/load/tls_load_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "service/load/socket_bio.h"
#include "service/net/certificate_trust.h"
#include "service/net/tls_watch.h"
#include "service/load/openssl_calls.h"  // last: OpenSSL is called through its table

namespace vemira {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's words for the same failures (curl_easy_strerror), so that counts by kind read
// the same whichever transport ran.
constexpr const char* kCouldNotResolve = "Couldn't resolve host name";
constexpr const char* kCouldNotConnect = "Couldn't connect to server";
constexpr const char* kTlsSetUpFailed = "SSL connect error";
constexpr const char* kSendFailed = "Failed sending data to the peer";
constexpr const char* kReceiveFailed = "Failure when receiving data from the peer";
constexpr const char* kNothingAnswered = "Server returned nothing (no headers, no data)";
constexpr const char* kCutShort = "Transferred a partial file";
constexpr const char* kNotHttp = "Weird server reply";

// The first error OpenSSL queued, in its words; the queue is emptied.
std::string OpenSslReason(int sslError) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code) {
        char text[256] = {};
        ERR_error_string_n(code, text, sizeof text);
        return text;
    }
    if (sslError == SSL_ERROR_SYSCALL && errno != 0) return std::strerror(errno);
    return "the connection closed";
}

// Reads in one step at most (4 MB): a service that sends without end (interim answers one
// after another) must not hold the load's one thread past its duration; the pool steps the
// connection again at its next turn.
constexpr int kMostReadsPerStep = 64;

long MillisecondsSince(Clock::time_point start, Clock::time_point now) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace

TlsLoadConnection::~TlsLoadConnection() { Drop(true); }

void TlsLoadConnection::Begin(std::uint64_t tag, std::string_view body) {
    tag_ = tag;
    retried_ = false;
    attempts_ = 0;
    ended_.answered = false;
    ended_.status = 0;
    ended_.failureKind.clear();
    ended_.error.clear();
    reader_.Begin(&ended_.answer, shared_.limits.maxAnswerBytes);
    request_ = shared_.origin.requestHead;
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, body.size());
    request_.append(digits, static_cast<std::size_t>(end - digits));
    request_.append("\r\n\r\n");
    request_.append(body);
    startedAt_ = lastActivity_ = shared_.now;
    if (ssl_ && KeptConnectionUnfit()) CloseConnection(false);  // nothing was sent on it
    if (ssl_) {
        phase_ = Phase::Sending;
        Step();  // written at once; the answer's arrival wakes the pool's wait
    } else {
        Connect();
    }
}

void TlsLoadConnection::CheckDeadline() {
    const long connectMs = shared_.limits.connectTimeoutMs;
    const long stallMs = shared_.limits.stallTimeoutMs;
    switch (phase_) {
        case Phase::Idle:
            return;
        case Phase::Connecting:
        case Phase::Handshaking: {
            const long took = MillisecondsSince(startedAt_, shared_.now);
            if (took < connectMs) return;
            const std::string reason = phase_ == Phase::Connecting
                                           ? "Connection timed out after " + std::to_string(took) + " milliseconds"
                                           : std::string("SSL connection timeout");
            Fail("connect time limit",
                 "connect time limit of " + std::to_string(connectMs) + " ms exceeded: " + reason);
            return;
        }
        case Phase::Sending:
        case Phase::Receiving:
            if (MillisecondsSince(lastActivity_, shared_.now) >= stallMs)
                Fail("stall limit", "the service sent nothing for " + std::to_string(stallMs) + " ms (stall limit)");
            return;
    }
}

// The service closed the connection, or sent what nobody asked for (a close_notify first),
// and the next POST opens another. Or the edge is one of the last answer's, whose bytes
// were read already: the connection stays.
void TlsLoadConnection::IdleSocketMoved(std::uint32_t events) {
    if (fd_ < 0) return;
    if (!(events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && !tls_watch::BytesWaitingOrClosed(fd_)) return;
    CloseConnection(false);
}

// Bytes taken in with the last answer's read wait in OpenSSL's buffer (no system call to
// see); bytes that came later wait in the system's, and one peek sees them. A stray answer
// that comes after this look and before the POST cannot be told from the POST's own, here
// or in any HTTP/1.1 client.
bool TlsLoadConnection::KeptConnectionUnfit() const {
    return tls_watch::HoldsUnreadBytes(ssl_) || tls_watch::BytesWaitingOrClosed(fd_);
}

void TlsLoadConnection::Drop(bool forgetSession) {
    CloseConnection(false);
    phase_ = Phase::Idle;
    if (forgetSession && session_) {
        SSL_SESSION_free(session_);
        session_ = nullptr;
    }
}

void TlsLoadConnection::Step() {
    switch (phase_) {
        case Phase::Idle:
            return;
        case Phase::Connecting:
            if (!Connected()) return;
            [[fallthrough]];
        case Phase::Handshaking:
            Handshake();
            if (phase_ != Phase::Sending) return;
            [[fallthrough]];
        case Phase::Sending:
            Send();
            if (phase_ != Phase::Receiving) return;
            [[fallthrough]];
        case Phase::Receiving:
            Receive();
            return;
    }
}

void TlsLoadConnection::Connect() {
    if (shared_.origin.resolved.empty()) {
        addrinfo hints = {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const HttpsTarget& target = shared_.origin.target;
        if (getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0 || !found) {
            Fail(kCouldNotResolve, "Could not resolve host: " + target.host);
            return;
        }
        for (const addrinfo* at = found; at; at = at->ai_next) {
            LoadOrigin::SocketAddress address;
            std::memcpy(&address.address, at->ai_addr, at->ai_addrlen);
            address.length = at->ai_addrlen;
            address.family = at->ai_family;
            shared_.origin.resolved.push_back(address);
        }
        freeaddrinfo(found);
    }
    // One address after another until one takes the connection.
    for (; attempts_ < shared_.origin.resolved.size(); ++attempts_) {
        const LoadOrigin::SocketAddress& address =
            shared_.origin.resolved[(shared_.origin.preferred + attempts_) % shared_.origin.resolved.size()];
        fd_ = socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd_ < 0) continue;
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // as libcurl: no wait for small writes
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 &&
            errno != EINPROGRESS) {
            CloseConnection(false);
            continue;
        }
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        event.data.u64 = key_;
        if (epoll_ctl(shared_.epoll, EPOLL_CTL_ADD, fd_, &event) != 0) {
            CloseConnection(false);
            continue;
        }
        watchingOut_ = true;
        phase_ = Phase::Connecting;  // the socket's first event says how it went
        return;
    }
    Fail(kCouldNotConnect,
         "Failed to connect to " + shared_.origin.target.host + " port " + shared_.origin.target.port + " after " +
             std::to_string(MillisecondsSince(startedAt_, shared_.now)) + " ms: " + kCouldNotConnect);
}

// The connection's outcome once its socket moved; false while it is not known or when the
// next address is tried.
bool TlsLoadConnection::Connected() {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
        CloseConnection(false);
        ++attempts_;
        Connect();
        return false;
    }
    shared_.origin.preferred = (shared_.origin.preferred + attempts_) % shared_.origin.resolved.size();
    attempts_ = 0;
    ssl_ = SSL_new(shared_.context);
    BIO* bio = ssl_ ? socket_bio::Make(fd_) : nullptr;
    if (!bio) {
        Fail(kTlsSetUpFailed, "cannot set up TLS: " + OpenSslReason(SSL_ERROR_SSL));
        return false;
    }
    SSL_set_bio(ssl_, bio, bio);
    const HttpsTarget& target = shared_.origin.target;
    // The name (or address) the certificate must carry, checked in the chain's verification.
    const bool named = target.hostIsLiteral
                           ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), target.host.c_str()) == 1
                           : SSL_set_tlsext_host_name(ssl_, target.host.c_str()) == 1 &&
                                 SSL_set1_host(ssl_, target.host.c_str()) == 1;
    if (!named) {
        Fail(kTlsSetUpFailed, "cannot set up TLS for " + target.host + ": " + OpenSslReason(SSL_ERROR_SSL));
        return false;
    }
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (session_) SSL_set_session(ssl_, session_);
    certificateAsked_ = false;
    tls_watch::WatchConnectionCertificateRequest(ssl_, &certificateAsked_);
    phase_ = Phase::Handshaking;
    return true;
}

void TlsLoadConnection::Handshake() {
    const int result = SSL_connect(ssl_);
    if (result == 1) {
        SSL_set_msg_callback(ssl_, nullptr);  // watched only while the handshake runs
        WatchOut(false);
        lastActivity_ = shared_.now;
        phase_ = Phase::Sending;
        return;
    }
    const int sslError = SSL_get_error(ssl_, result);
    if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) return;
    const long verified = SSL_get_verify_result(ssl_);
    if (verified != X509_V_OK) {
        ERR_clear_error();
        // Counted by what was wrong with the certificate, as the libcurl pool counts it.
        std::string problem;
        if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
            problem = "SSL: no alternative certificate subject name matches target host name '" +
                      shared_.origin.target.host + "'";
        else
            problem = std::string("SSL certificate problem: ") + X509_verify_cert_error_string(verified);
        if (certificate_trust::IssuerUnknown(verified)) problem += certificate_trust::kNameTheAuthorities;
        Fail(problem, problem);
        return;
    }
    Fail(kTlsSetUpFailed, "OpenSSL SSL_connect: " + OpenSslReason(sslError) + " in connection to " +
                              shared_.origin.target.host + ":" + shared_.origin.target.port);
}

void TlsLoadConnection::Send() {
    const int result = SSL_write(ssl_, request_.data(), static_cast<int>(request_.size()));
    if (result > 0) {
        if (watchingOut_) WatchOut(false);
        lastActivity_ = shared_.now;
        phase_ = Phase::Receiving;
        return;
    }
    const int sslError = SSL_get_error(ssl_, result);
    if (sslError == SSL_ERROR_WANT_WRITE) {
        WatchOut(true);
        return;
    }
    if (sslError == SSL_ERROR_WANT_READ) return;
    // A kept-alive connection the service has closed since: sent again on a new one.
    if (reused_ && !retried_) {
        ConnectionEnded(sslError);
        return;
    }
    // The service may have said why before it closed: a TLS alert waits to be read (under
    // TLS 1.3 a refused client certificate is told only after the handshake).
    const std::string sendReason = OpenSslReason(sslError);
    const int got = SSL_read(ssl_, shared_.readBuffer.get(), LoadConnectionShared::kReadBufferBytes);
    if (got <= 0 && SSL_get_error(ssl_, got) == SSL_ERROR_SSL && ERR_peek_error() != 0) {
        Fail(kReceiveFailed, "Recv failure: " + OpenSslReason(SSL_ERROR_SSL));
        return;
    }
    Fail(kSendFailed, "Send failure: " + sendReason);
}

void TlsLoadConnection::Receive() {
    char* buffer = shared_.readBuffer.get();
    for (int reads = 0;; ++reads) {
        if (reads == kMostReadsPerStep) {
            shared_.stepAgain.push_back(key_);
            return;
        }
        const int got = SSL_read(ssl_, buffer, LoadConnectionShared::kReadBufferBytes);
        if (got > 0) {
            lastActivity_ = shared_.now;
            switch (reader_.Take(buffer, static_cast<std::size_t>(got))) {
                case HttpAnswerReader::Outcome::More:
                    continue;
                case HttpAnswerReader::Outcome::Done:
                    Answered();
                    return;
                case HttpAnswerReader::Outcome::OverLimit:
                    Fail("answer size limit",
                         "the answer is larger than the answer size limit of " +
                             std::to_string(shared_.limits.maxAnswerBytes) + " bytes");
                    return;
                case HttpAnswerReader::Outcome::Malformed:
                    Fail(kNotHttp, reader_.Fault());
                    return;
            }
        }
        const int sslError = SSL_get_error(ssl_, got);
        if (sslError == SSL_ERROR_WANT_READ) return;
        if (sslError == SSL_ERROR_WANT_WRITE) {
            WatchOut(true);
            return;
        }
        ConnectionEnded(sslError);
        return;
    }
}

void TlsLoadConnection::Answered() {
    const HttpAnswerReader& reader = reader_;
    if (reader.Closes()) {
        CloseConnection(true);
    } else {
        if (watchingOut_) WatchOut(false);
        reused_ = true;
    }
    LoadTransport::Ended& end = ended_;
    end.status = reader.Status();
    end.answered = reader.Success();
    if (!end.answered) {
        end.failureKind = "HTTP status " + std::to_string(end.status);
        end.error = "the service answered with HTTP status " + std::to_string(end.status) +
                    " and no usable answer (an answer outside 2xx is not read)";
        end.answer.clear();
    }
    Finish();
}

// The connection closed, or failed, while a POST was on it.
void TlsLoadConnection::ConnectionEnded(int sslError) {
    HttpAnswerReader& reader = reader_;
    // The context takes an end without close_notify for a close: the answer's own framing
    // says whether it came whole.
    const bool closed = sslError == SSL_ERROR_ZERO_RETURN;
    if (closed && reader.AtClose() == HttpAnswerReader::Outcome::Done) {
        Answered();
        return;
    }
    if (!reader.AnyByte() && reused_ && !retried_) {
        // Closed by the service while idle, before this POST reached it: sent once more on
        // a new connection, as libcurl does.
        ERR_clear_error();
        CloseConnection(false);
        retried_ = true;
        startedAt_ = shared_.now;
        reader.Begin(&ended_.answer, shared_.limits.maxAnswerBytes);
        Connect();
        return;
    }
    if (!closed) {
        Fail(kReceiveFailed, "Recv failure: " + OpenSslReason(sslError));
    } else if (!reader.AnyByte()) {
        Fail(kNothingAnswered, "Empty reply from server");
    } else if (!reader.HeadRead()) {
        Fail(kReceiveFailed, "the connection closed in the middle of the answer's head");
    } else if (reader.BytesMissing() >= 0) {
        Fail(kCutShort, "transfer closed with " + std::to_string(reader.BytesMissing()) + " bytes remaining to read");
    } else {
        Fail(kCutShort, "transfer closed with outstanding read data remaining");
    }
}

void TlsLoadConnection::Fail(std::string_view kind, std::string error) {
    CloseConnection(false);
    LoadTransport::Ended& end = ended_;
    end.answered = false;
    end.status = reader_.HeadRead() ? reader_.Status() : 0;
    // Failed before any answer, after the service asked for a certificate: the TLS set-up
    // was refused (under TLS 1.3 the refusal arrives after the client's side of it ended).
    if (end.status == 0 && kind != "stall limit")
        client_identity::ExplainRefusal(shared_.identity, certificateAsked_, error);
    end.answer.clear();
    end.failureKind = kind;
    end.error = std::move(error);
    Finish();
}

void TlsLoadConnection::Finish() {
    phase_ = Phase::Idle;
    ended_.tag = tag_;
    shared_.finished.push_back(this);
}

void TlsLoadConnection::WatchOut(bool out) {
    if (watchingOut_ == out) return;
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (out ? EPOLLOUT : 0u);
    event.data.u64 = key_;
    epoll_ctl(shared_.epoll, EPOLL_CTL_MOD, fd_, &event);
    watchingOut_ = out;
}

// `notify`: a close_notify first, for a connection that ends in good order.
void TlsLoadConnection::CloseConnection(bool notify) {
    if (ssl_) {
        if (notify) SSL_shutdown(ssl_);
        if (SSL_SESSION* session = SSL_get1_session(ssl_)) {
            if (SSL_SESSION_is_resumable(session)) std::swap(session_, session);
            if (session) SSL_SESSION_free(session);
        }
        SSL_free(ssl_);  // and its BIO
        ssl_ = nullptr;
        ERR_clear_error();
    }
    if (fd_ >= 0) close(fd_);  // which takes it out of the epoll set
    fd_ = -1;
    reused_ = false;
    watchingOut_ = false;
}

}  // namespace vemira
