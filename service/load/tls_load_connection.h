// One connection of the lean load transport (tls_load_pool.h) and the POST on it: a
// non-blocking TCP connect to the service's addresses in turn, the TLS handshake with the
// peer's chain and name verified, one write of the prepared request, and the answer read
// with large reads. Every step goes as far as the socket lets it and returns; the pool
// steps it again when its socket moves. Failures carry libcurl's kinds and words.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/base/settings.h"
#include "service/load/http_answer_reader.h"
#include "service/load/https_target.h"
#include "service/load/load_transport.h"
#include "service/net/client_identity.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;

namespace vemira {

class TlsLoadConnection;

// The host and port the POSTs go to, and what every request to them starts with.
struct LoadOrigin {
    struct SocketAddress {
        sockaddr_storage address{};
        socklen_t length = 0;
        int family = 0;
    };
    std::string address;
    HttpsTarget target;
    std::vector<SocketAddress> resolved;  // empty until the first connection
    std::size_t preferred = 0;            // the one that took the last connection
    std::string requestHead;              // up to the Content-Length's value
};

// What the connections of one pool share.
struct LoadConnectionShared {
    SSL_CTX* context = nullptr;
    client_identity::Identity identity;
    settings::TransportLimits limits = settings::CurrentTransportLimits();
    int epoll = -1;
    LoadOrigin origin;
    // Several TLS records at once; OpenSSL reads ahead into its own buffer too.
    static constexpr int kReadBufferBytes = 64 * 1024;
    std::unique_ptr<char[]> readBuffer = std::make_unique<char[]>(kReadBufferBytes);
    std::chrono::steady_clock::time_point now;  // of the step under way
    std::vector<TlsLoadConnection*> finished;   // POSTs ended, to be handed over
    std::vector<std::uint64_t> stepAgain;       // keys of connections that left bytes unread
};

class TlsLoadConnection {
public:
    // `key`: its data in the shared epoll set.
    TlsLoadConnection(LoadConnectionShared& shared, std::uint64_t key) : shared_(shared), key_(key) {}
    ~TlsLoadConnection();
    TlsLoadConnection(const TlsLoadConnection&) = delete;
    TlsLoadConnection& operator=(const TlsLoadConnection&) = delete;

    // Starts a POST of `body` (copied into the request): sent at once on a kept-alive
    // connection, else once a new one is set up. A kept connection that holds bytes nobody
    // asked for is closed first: they would be taken for this POST's answer.
    void Begin(std::uint64_t tag, std::string_view body);
    // Moves the POST along after its socket moved.
    void Step();
    // Ends the POST when the connect or stall limit has passed.
    void CheckDeadline();
    // The socket of the kept-alive connection moved while no POST was on it.
    void IdleSocketMoved(std::uint32_t events);
    // Drops the connection (and any POST on it); `forgetSession`: TLS is not resumed either,
    // for another host.
    void Drop(bool forgetSession);

    bool Busy() const { return phase_ != Phase::Idle; }
    std::uint64_t Tag() const { return tag_; }
    LoadTransport::Ended& Outcome() { return ended_; }

private:
    enum class Phase { Idle, Connecting, Handshaking, Sending, Receiving };

    bool KeptConnectionUnfit() const;
    void Connect();
    bool Connected();
    void Handshake();
    void Send();
    void Receive();
    void Answered();
    void ConnectionEnded(int sslError);
    void Fail(std::string_view kind, std::string error);
    void Finish();
    void WatchOut(bool out);
    void CloseConnection(bool notify);

    LoadConnectionShared& shared_;
    const std::uint64_t key_;
    Phase phase_ = Phase::Idle;
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    SSL_SESSION* session_ = nullptr;  // of the last connection, to resume the next one's TLS
    bool watchingOut_ = false;
    bool reused_ = false;   // the connection carried an answer before this POST
    bool retried_ = false;  // this POST was sent again on a new connection
    bool certificateAsked_ = false;
    std::size_t attempts_ = 0;  // connection attempts, one address after another
    std::string request_;       // head and body, made once per POST into the same buffer
    HttpAnswerReader reader_;
    std::chrono::steady_clock::time_point startedAt_;     // of the POST, or of its connection's set-up
    std::chrono::steady_clock::time_point lastActivity_;  // a byte moved
    std::uint64_t tag_ = 0;
    LoadTransport::Ended ended_;
};

}  // namespace vemira
