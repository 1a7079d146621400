#include "service/tls_load_pool.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "service/certificate_trust.h"
#include "service/client_identity.h"
#include "service/exchange_cancel.h"
#include "service/http_answer_reader.h"
#include "service/https_target.h"
#include "service/settings.h"
#include "service/socket_bio.h"
#include "service/tls_client_context.h"
#include "service/tls_watch.h"

namespace vemira {
namespace {

using Clock = std::chrono::steady_clock;

// Deadlines (connect and stall limits) are looked at this often while POSTs run.
constexpr std::chrono::milliseconds kDeadlineCheckEvery(100);
// The epoll set's data for the pool's own descriptors, beyond any slot's number.
constexpr std::uint64_t kCancelKey = std::uint64_t{1} << 32;
constexpr std::uint64_t kWakeKey = std::uint64_t{2} << 32;
constexpr int kMostEvents = 64;
// Steps without a wait in between before a step looks at the sockets itself.
constexpr int kMostStepsUnwaited = 4;
// Several TLS records at once; OpenSSL reads ahead into its own buffer too.
constexpr int kReadBytes = 64 * 1024;

// libcurl's words for the same failures (curl_easy_strerror), so that counts by kind read
// the same whichever transport ran.
constexpr const char* kCouldNotResolve = "Couldn't resolve host name";
constexpr const char* kCouldNotConnect = "Couldn't connect to server";
constexpr const char* kPeerNotTrusted = "SSL peer certificate or SSH remote key was not OK";
constexpr const char* kTlsSetUpFailed = "SSL connect error";
constexpr const char* kSendFailed = "Failed sending data to the peer";
constexpr const char* kReceiveFailed = "Failure when receiving data from the peer";
constexpr const char* kNothingAnswered = "Server returned nothing (no headers, no data)";
constexpr const char* kCutShort = "Transferred a partial file";
constexpr const char* kNotHttp = "Weird server reply";

enum class Phase { Idle, Connecting, Handshaking, Sending, Receiving };

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = 0;
};

// The host and port POSTs go to, and what every request to them starts with.
struct Origin {
    std::string address;
    HttpsTarget target;
    std::vector<SocketAddress> resolved;  // empty until the first connection
    std::size_t preferred = 0;            // the one that answered last
    std::string requestHead;              // up to the Content-Length's value
};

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

long MillisecondsSince(Clock::time_point start, Clock::time_point now) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace

struct TlsLoadPool::Slot {
    std::uint64_t key = 0;  // its number in the epoll set
    Phase phase = Phase::Idle;
    int fd = -1;
    SSL* ssl = nullptr;
    SSL_SESSION* session = nullptr;  // of the last connection, to resume the next one's TLS
    bool watchingOut = false;
    bool reused = false;   // the connection carried an answer before this POST
    bool retried = false;  // this POST was sent again on a new connection
    bool certificateAsked = false;
    std::size_t attempts = 0;  // connection attempts, one address after another
    std::string request;       // head and body, made once per POST into the same buffer
    HttpAnswerReader reader;
    Clock::time_point startedAt;     // of the POST, or of its connection's set-up
    Clock::time_point lastActivity;  // a byte moved
    std::uint64_t tag = 0;
    Ended ended;
};

struct TlsLoadPool::Internals {
    std::string setUpError;
    SSL_CTX* context = nullptr;
    client_identity::Identity identity;
    settings::TransportLimits limits = settings::CurrentTransportLimits();
    int epoll = -1;
    int cancelFd = -1;
    int wakeFd = -1;
    std::unique_ptr<exchange_cancel::Registration> registration;
    bool haveOrigin = false;
    Origin origin;
    std::vector<Slot*> slots;               // by key
    std::vector<epoll_event> ready;         // what the last wait saw, for the next Progress
    std::vector<Slot*> finished;            // ended, to be handed over by the next Progress
    std::unique_ptr<char[]> readBuffer = std::make_unique<char[]>(kReadBytes);
    Clock::time_point now;
    Clock::time_point nextDeadlineCheck;
    int stepsUnwaited = 0;

    bool SetUp();
    bool UseOrigin(const std::string& address, bool idle, std::string& error);
    void MakeRequest(Slot& slot, std::string_view body) const;
    void Collect(int waitMs);
    bool IdleConnectionEnded(const Slot& slot, std::uint32_t events);
    void CheckDeadlines();

    // One POST's way through its phases: as far as the socket lets it go each time.
    void Drive(Slot& slot);
    void Connect(Slot& slot);
    bool Connected(Slot& slot);
    void Handshake(Slot& slot);
    void Send(Slot& slot);
    void Receive(Slot& slot);
    void Answered(Slot& slot);
    void ConnectionEnded(Slot& slot, int sslError);
    void Fail(Slot& slot, const char* kind, std::string error);
    void Finish(Slot& slot);
    void WatchOut(Slot& slot, bool out);
    void CloseConnection(Slot& slot, bool notify);
};

bool TlsLoadPool::Internals::SetUp() {
    if (!client_identity::Current(identity, setUpError)) return false;
    context = tls_client_context::Make(identity, setUpError);
    if (!context) return false;
    static const unsigned char kHttp11[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(context, kHttp11, sizeof kHttp11 - 1);
    epoll = epoll_create1(EPOLL_CLOEXEC);
    cancelFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kCancelKey;
    if (epoll < 0 || cancelFd < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, cancelFd, &event) != 0) {
        setUpError = "cannot set up the load's connections: " + std::string(std::strerror(errno));
        return false;
    }
    registration = std::make_unique<exchange_cancel::Registration>(cancelFd);
    return true;
}

bool TlsLoadPool::Internals::UseOrigin(const std::string& address, bool idle, std::string& error) {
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
        for (Slot* slot : slots) {
            CloseConnection(*slot, false);
            if (slot->session) SSL_SESSION_free(slot->session);
            slot->session = nullptr;
        }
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

void TlsLoadPool::Internals::MakeRequest(Slot& slot, std::string_view body) const {
    slot.request = origin.requestHead;
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, body.size());
    slot.request.append(digits, static_cast<std::size_t>(end - digits));
    slot.request.append("\r\n\r\n");
    slot.request.append(body);
}

void TlsLoadPool::Internals::Collect(int waitMs) {
    stepsUnwaited = 0;
    epoll_event events[kMostEvents];
    const int count = epoll_wait(epoll, events, kMostEvents, waitMs);
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = events[i];
        if (event.data.u64 == kCancelKey) {
            std::uint64_t wakes = 0;
            if (read(cancelFd, &wakes, sizeof wakes) < 0) wakes = 0;
            continue;
        }
        if (event.data.u64 == kWakeKey) continue;  // the caller's to read
        Slot& slot = *slots[static_cast<std::size_t>(event.data.u64)];
        if (slot.phase == Phase::Idle) {
            if (IdleConnectionEnded(slot, event.events)) CloseConnection(slot, false);
            continue;
        }
        ready.push_back(event);
    }
}

// An idle kept-alive connection moved: the service closed it, or sent what nobody asked
// for (a close_notify first), and the next POST opens another. Or the edge is one of the
// last answer's, whose bytes were read already: the connection stays.
bool TlsLoadPool::Internals::IdleConnectionEnded(const Slot& slot, std::uint32_t events) {
    if (slot.fd < 0) return false;
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) return true;
    char byte = 0;
    const ssize_t got = recv(slot.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void TlsLoadPool::Internals::CheckDeadlines() {
    const long connectMs = limits.connectTimeoutMs;
    const long stallMs = limits.stallTimeoutMs;
    for (Slot* slot : slots) {
        switch (slot->phase) {
            case Phase::Idle:
                break;
            case Phase::Connecting:
            case Phase::Handshaking: {
                const long took = MillisecondsSince(slot->startedAt, now);
                if (took < connectMs) break;
                const std::string reason = slot->phase == Phase::Connecting
                                               ? "Connection timed out after " + std::to_string(took) + " milliseconds"
                                               : std::string("SSL connection timeout");
                Fail(*slot, "connect time limit",
                     "connect time limit of " + std::to_string(connectMs) + " ms exceeded: " + reason);
                break;
            }
            case Phase::Sending:
            case Phase::Receiving:
                if (MillisecondsSince(slot->lastActivity, now) >= stallMs)
                    Fail(*slot, "stall limit",
                         "the service sent nothing for " + std::to_string(stallMs) + " ms (stall limit)");
                break;
        }
    }
}

void TlsLoadPool::Internals::Drive(Slot& slot) {
    switch (slot.phase) {
        case Phase::Idle:
            return;
        case Phase::Connecting:
            if (!Connected(slot)) return;
            [[fallthrough]];
        case Phase::Handshaking:
            Handshake(slot);
            if (slot.phase != Phase::Sending) return;
            [[fallthrough]];
        case Phase::Sending:
            Send(slot);
            if (slot.phase != Phase::Receiving) return;
            [[fallthrough]];
        case Phase::Receiving:
            Receive(slot);
            return;
    }
}

void TlsLoadPool::Internals::Connect(Slot& slot) {
    if (origin.resolved.empty()) {
        addrinfo hints = {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(origin.target.host.c_str(), origin.target.port.c_str(), &hints, &found) != 0 || !found) {
            Fail(slot, kCouldNotResolve, "Could not resolve host: " + origin.target.host);
            return;
        }
        for (const addrinfo* at = found; at; at = at->ai_next) {
            SocketAddress address;
            std::memcpy(&address.address, at->ai_addr, at->ai_addrlen);
            address.length = at->ai_addrlen;
            address.family = at->ai_family;
            origin.resolved.push_back(address);
        }
        freeaddrinfo(found);
    }
    // One address after another until one takes the connection.
    for (; slot.attempts < origin.resolved.size(); ++slot.attempts) {
        const SocketAddress& address =
            origin.resolved[(origin.preferred + slot.attempts) % origin.resolved.size()];
        slot.fd = socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (slot.fd < 0) continue;
        const int one = 1;
        setsockopt(slot.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // as libcurl: no wait for small writes
        if (connect(slot.fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 &&
            errno != EINPROGRESS) {
            CloseConnection(slot, false);
            continue;
        }
        epoll_event event = {};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        event.data.u64 = slot.key;
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, slot.fd, &event) != 0) {
            CloseConnection(slot, false);
            continue;
        }
        slot.watchingOut = true;
        slot.phase = Phase::Connecting;  // the socket's first event says how it went
        return;
    }
    Fail(slot, kCouldNotConnect,
         "Failed to connect to " + origin.target.host + " port " + origin.target.port + " after " +
             std::to_string(MillisecondsSince(slot.startedAt, now)) + " ms: " + kCouldNotConnect);
}

// The connection's outcome once its socket moved; false while it is not known or when the
// next address is tried.
bool TlsLoadPool::Internals::Connected(Slot& slot) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
        CloseConnection(slot, false);
        ++slot.attempts;
        Connect(slot);
        return false;
    }
    origin.preferred = (origin.preferred + slot.attempts) % origin.resolved.size();
    slot.attempts = 0;
    slot.ssl = SSL_new(context);
    BIO* bio = slot.ssl ? socket_bio::Make(slot.fd) : nullptr;
    if (!bio) {
        Fail(slot, kTlsSetUpFailed, "cannot set up TLS: " + OpenSslReason(SSL_ERROR_SSL));
        return false;
    }
    SSL_set_bio(slot.ssl, bio, bio);
    const HttpsTarget& target = origin.target;
    // The name (or address) the certificate must carry, checked in the chain's verification.
    const bool named = target.hostIsLiteral
                           ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(slot.ssl), target.host.c_str()) == 1
                           : SSL_set_tlsext_host_name(slot.ssl, target.host.c_str()) == 1 &&
                                 SSL_set1_host(slot.ssl, target.host.c_str()) == 1;
    if (!named) {
        Fail(slot, kTlsSetUpFailed, "cannot set up TLS for " + target.host + ": " + OpenSslReason(SSL_ERROR_SSL));
        return false;
    }
    SSL_set_hostflags(slot.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (slot.session) SSL_set_session(slot.ssl, slot.session);
    slot.certificateAsked = false;
    tls_watch::WatchConnectionCertificateRequest(slot.ssl, &slot.certificateAsked);
    slot.phase = Phase::Handshaking;
    return true;
}

void TlsLoadPool::Internals::Handshake(Slot& slot) {
    const int result = SSL_connect(slot.ssl);
    if (result == 1) {
        SSL_set_msg_callback(slot.ssl, nullptr);  // watched only while the handshake runs
        WatchOut(slot, false);
        slot.lastActivity = now;
        slot.phase = Phase::Sending;
        return;
    }
    const int sslError = SSL_get_error(slot.ssl, result);
    if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) return;
    const long verified = SSL_get_verify_result(slot.ssl);
    std::string error;
    const char* kind = kTlsSetUpFailed;
    if (verified != X509_V_OK) {
        ERR_clear_error();
        kind = kPeerNotTrusted;
        if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
            error = "SSL: no alternative certificate subject name matches target host name '" + origin.target.host + "'";
        else
            error = std::string("SSL certificate problem: ") + X509_verify_cert_error_string(verified);
        if (certificate_trust::IssuerUnknown(verified)) error += certificate_trust::kNameTheAuthorities;
    } else {
        error = "OpenSSL SSL_connect: " + OpenSslReason(sslError) + " in connection to " + origin.target.host + ":" +
                origin.target.port;
    }
    Fail(slot, kind, std::move(error));
}

void TlsLoadPool::Internals::Send(Slot& slot) {
    const int result = SSL_write(slot.ssl, slot.request.data(), static_cast<int>(slot.request.size()));
    if (result > 0) {
        if (slot.watchingOut) WatchOut(slot, false);
        slot.lastActivity = now;
        slot.phase = Phase::Receiving;
        return;
    }
    const int sslError = SSL_get_error(slot.ssl, result);
    if (sslError == SSL_ERROR_WANT_WRITE) {
        WatchOut(slot, true);
        return;
    }
    if (sslError == SSL_ERROR_WANT_READ) return;
    // A kept-alive connection the service has closed since: sent again on a new one.
    if (slot.reused && !slot.retried) {
        ConnectionEnded(slot, sslError);
        return;
    }
    // The service may have said why before it closed: a TLS alert waits to be read (under
    // TLS 1.3 a refused client certificate is told only after the handshake).
    const std::string sendReason = OpenSslReason(sslError);
    const int got = SSL_read(slot.ssl, readBuffer.get(), kReadBytes);
    if (got <= 0 && SSL_get_error(slot.ssl, got) == SSL_ERROR_SSL && ERR_peek_error() != 0) {
        Fail(slot, kReceiveFailed, "Recv failure: " + OpenSslReason(SSL_ERROR_SSL));
        return;
    }
    Fail(slot, kSendFailed, "Send failure: " + sendReason);
}

void TlsLoadPool::Internals::Receive(Slot& slot) {
    char* buffer = readBuffer.get();
    for (;;) {
        const int got = SSL_read(slot.ssl, buffer, kReadBytes);
        if (got > 0) {
            slot.lastActivity = now;
            switch (slot.reader.Take(buffer, static_cast<std::size_t>(got))) {
                case HttpAnswerReader::Outcome::More:
                    continue;
                case HttpAnswerReader::Outcome::Done:
                    Answered(slot);
                    return;
                case HttpAnswerReader::Outcome::OverLimit:
                    Fail(slot, "answer size limit",
                         "the answer is larger than the answer size limit of " +
                             std::to_string(limits.maxAnswerBytes) + " bytes");
                    return;
                case HttpAnswerReader::Outcome::Malformed:
                    Fail(slot, kNotHttp, slot.reader.Fault());
                    return;
            }
        }
        const int sslError = SSL_get_error(slot.ssl, got);
        if (sslError == SSL_ERROR_WANT_READ) return;
        if (sslError == SSL_ERROR_WANT_WRITE) {
            WatchOut(slot, true);
            return;
        }
        ConnectionEnded(slot, sslError);
        return;
    }
}

void TlsLoadPool::Internals::Answered(Slot& slot) {
    const HttpAnswerReader& reader = slot.reader;
    if (reader.Closes()) {
        CloseConnection(slot, true);
    } else {
        if (slot.watchingOut) WatchOut(slot, false);
        slot.reused = true;
    }
    Ended& end = slot.ended;
    end.status = reader.Status();
    end.answered = reader.Success();
    if (!end.answered) {
        end.failureKind = "HTTP status " + std::to_string(end.status);
        end.error = "the service answered with HTTP status " + std::to_string(end.status) +
                    " and no usable answer (an answer outside 2xx is not read)";
        end.answer.clear();
    }
    Finish(slot);
}

// The connection closed, or failed, while a POST was on it.
void TlsLoadPool::Internals::ConnectionEnded(Slot& slot, int sslError) {
    HttpAnswerReader& reader = slot.reader;
    // The context takes an end without close_notify for a close: the answer's own framing
    // says whether it came whole.
    const bool closed = sslError == SSL_ERROR_ZERO_RETURN;
    if (closed && reader.AtClose() == HttpAnswerReader::Outcome::Done) {
        Answered(slot);
        return;
    }
    if (!reader.AnyByte() && slot.reused && !slot.retried) {
        // Closed by the service while idle, before this POST reached it: sent once more on
        // a new connection, as libcurl does.
        ERR_clear_error();
        CloseConnection(slot, false);
        slot.retried = true;
        slot.startedAt = now;
        reader.Begin(&slot.ended.answer, limits.maxAnswerBytes);
        Connect(slot);
        return;
    }
    if (!closed) {
        Fail(slot, kReceiveFailed, "Recv failure: " + OpenSslReason(sslError));
    } else if (!reader.AnyByte()) {
        Fail(slot, kNothingAnswered, "Empty reply from server");
    } else if (!reader.HeadRead()) {
        Fail(slot, kReceiveFailed, "the connection closed in the middle of the answer's head");
    } else if (reader.BytesMissing() >= 0) {
        Fail(slot, kCutShort, "transfer closed with " + std::to_string(reader.BytesMissing()) + " bytes remaining to read");
    } else {
        Fail(slot, kCutShort, "transfer closed with outstanding read data remaining");
    }
}

void TlsLoadPool::Internals::Fail(Slot& slot, const char* kind, std::string error) {
    CloseConnection(slot, false);
    Ended& end = slot.ended;
    end.answered = false;
    end.status = slot.reader.HeadRead() ? slot.reader.Status() : 0;
    // Failed before any answer, after the service asked for a certificate: the TLS set-up
    // was refused (under TLS 1.3 the refusal arrives after the client's side of it ended).
    if (end.status == 0 && std::strcmp(kind, "stall limit") != 0)
        client_identity::ExplainRefusal(identity, slot.certificateAsked, error);
    end.answer.clear();
    end.failureKind = kind;
    end.error = std::move(error);
    Finish(slot);
}

void TlsLoadPool::Internals::Finish(Slot& slot) {
    slot.phase = Phase::Idle;
    slot.ended.tag = slot.tag;
    finished.push_back(&slot);
}

void TlsLoadPool::Internals::WatchOut(Slot& slot, bool out) {
    if (slot.watchingOut == out) return;
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (out ? EPOLLOUT : 0u);
    event.data.u64 = slot.key;
    epoll_ctl(epoll, EPOLL_CTL_MOD, slot.fd, &event);
    slot.watchingOut = out;
}

// `notify`: a close_notify first, for a connection that ends in good order.
void TlsLoadPool::Internals::CloseConnection(Slot& slot, bool notify) {
    if (slot.ssl) {
        if (notify) SSL_shutdown(slot.ssl);
        if (SSL_SESSION* session = SSL_get1_session(slot.ssl)) {
            if (SSL_SESSION_is_resumable(session)) std::swap(slot.session, session);
            if (session) SSL_SESSION_free(session);
        }
        SSL_free(slot.ssl);  // and its BIO
        slot.ssl = nullptr;
        ERR_clear_error();
    }
    if (slot.fd >= 0) close(slot.fd);  // which takes it out of the epoll set
    slot.fd = -1;
    slot.reused = false;
    slot.watchingOut = false;
}

TlsLoadPool::TlsLoadPool(int slots) : internals_(std::make_unique<Internals>()) {
    Internals& internals = *internals_;
    if (!internals.SetUp()) return;
    for (int i = 0; i < slots; ++i) {
        slots_.push_back(std::make_unique<Slot>());
        slots_.back()->key = static_cast<std::uint64_t>(i);
        internals.slots.push_back(slots_.back().get());
        free_.push_back(slots_.back().get());
    }
    internals.finished.reserve(slots_.size());
}

TlsLoadPool::~TlsLoadPool() {
    Internals& internals = *internals_;
    Abandon();
    for (auto& slot : slots_) {
        internals.CloseConnection(*slot, false);
        if (slot->session) SSL_SESSION_free(slot->session);
    }
    internals.registration.reset();  // before the eventfd goes: a cancel never writes to a closed one
    if (internals.cancelFd >= 0) close(internals.cancelFd);
    if (internals.epoll >= 0) close(internals.epoll);
    if (internals.context) SSL_CTX_free(internals.context);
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
    if (!internals.UseOrigin(address, InFlight() == 0, error)) return false;
    Slot& slot = *free_.back();
    free_.pop_back();
    slot.tag = tag;
    slot.retried = false;
    slot.attempts = 0;
    slot.ended.failureKind.clear();
    slot.ended.error.clear();
    slot.ended.status = 0;
    slot.ended.answered = false;
    slot.reader.Begin(&slot.ended.answer, internals.limits.maxAnswerBytes);
    internals.MakeRequest(slot, body);
    internals.now = Clock::now();
    slot.startedAt = slot.lastActivity = internals.now;
    if (slot.ssl) {
        slot.phase = Phase::Sending;
        internals.Drive(slot);  // written at once; the answer's arrival wakes the wait
    } else {
        internals.Connect(slot);
    }
    return true;
}

int TlsLoadPool::Progress(const std::function<void(Ended&)>& ended) {
    Internals& internals = *internals_;
    if (!internals.registration) return 0;
    if (InFlight() == 0) {
        internals.ready.clear();
        return 0;
    }
    internals.now = Clock::now();
    if (internals.ready.empty() && ++internals.stepsUnwaited > kMostStepsUnwaited) internals.Collect(0);
    for (const epoll_event& event : internals.ready) internals.Drive(*internals.slots[event.data.u64]);
    internals.ready.clear();
    if (internals.now >= internals.nextDeadlineCheck) {
        internals.nextDeadlineCheck = internals.now + kDeadlineCheckEvery;
        internals.CheckDeadlines();
    }
    // By number: a caller's `ended` may start another POST, which may end at once.
    std::size_t count = 0;
    for (; count < internals.finished.size(); ++count) {
        Slot& slot = *internals.finished[count];
        free_.push_back(&slot);
        ended(slot.ended);
    }
    internals.finished.clear();
    return static_cast<int>(count);
}

bool TlsLoadPool::Wait(int timeoutMs, int wakeFd) {
    Internals& internals = *internals_;
    if (!internals.registration) return false;
    if (internals.registration->Cancelled()) return true;
    if (wakeFd != internals.wakeFd) {
        if (internals.wakeFd >= 0) epoll_ctl(internals.epoll, EPOLL_CTL_DEL, internals.wakeFd, nullptr);
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.u64 = kWakeKey;
        internals.wakeFd = wakeFd >= 0 && epoll_ctl(internals.epoll, EPOLL_CTL_ADD, wakeFd, &event) == 0 ? wakeFd : -1;
    }
    // Sockets wait to be stepped, or POSTs ended already (one that failed at its start).
    if (!internals.ready.empty() || !internals.finished.empty()) return internals.registration->Cancelled();
    int waitMs = timeoutMs;
    if (waitMs != 0 && InFlight() > 0) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point at = internals.nextDeadlineCheck;
        const int untilCheck =
            at <= now ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
        waitMs = waitMs < 0 ? untilCheck : std::min(waitMs, untilCheck);
    }
    internals.Collect(waitMs);
    return internals.registration->Cancelled();
}

std::vector<std::uint64_t> TlsLoadPool::Abandon() {
    Internals& internals = *internals_;
    std::vector<std::uint64_t> tags;
    for (auto& slot : slots_) {
        if (std::find(free_.begin(), free_.end(), slot.get()) != free_.end()) continue;
        internals.CloseConnection(*slot, false);
        slot->phase = Phase::Idle;
        tags.push_back(slot->tag);
        free_.push_back(slot.get());
    }
    internals.finished.clear();
    internals.ready.clear();
    return tags;
}

}  // namespace vemira
