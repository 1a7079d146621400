// A small HTTPS server for the transport tests, built on raw OpenSSL so that a test
// controls every byte of the answer: cut-short bodies, stalls, oversized chunked bodies.
// It listens on 127.0.0.1 at a port of the system's choosing, reads each request whole
// and keeps its bytes for the test to inspect, then plays the scripted reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace vemira::test {

// An answer with "Content-Type: application/json" and a Content-Length that fits `body`;
// `extraHeaders` are whole lines, each ending CR LF.
std::string HttpAnswer(int status, std::string_view body, std::string_view extraHeaders = {});

// What the server sends after reading a request. The connection is closed afterwards
// unless `keepOpen`, so a Content-Length larger than the bytes sent makes a body cut short,
// and empty `bytes` close the connection without an answer.
struct Reply {
    std::string bytes;  // status line, headers and body, sent as they are
    // When set, only this many of `bytes` are sent; then the connection is held open
    // without sending until the client gives up or the server stops.
    std::optional<std::size_t> stallAfter;
    // When not 0, `bytes` must end a head announcing "Transfer-Encoding: chunked"; a JSON
    // array of exactly this many bytes follows in chunks, made as it goes.
    std::size_t chunkedJsonBytes = 0;
    // The connection stays open for the next request after this reply.
    bool keepOpen = false;
    // When not 0, `bytes` go out in TLS records of at most this many bytes.
    std::size_t recordBytes = 0;
    // When set, after `bytes` an interim "100 Continue" goes out this often (0: as fast as
    // the connection takes them), with no end but the client's going away or the server's stop.
    std::optional<std::chrono::milliseconds> interimEvery{};
    // A stalled reply holds the connection until the client closes it or the server stops,
    // past the limit of one connection's time.
    bool heldUntilStop = false;
    // When not empty and the connection is kept open: sent `strayDelay` after the reply, an
    // answer that no request asked for.
    std::string stray;
    std::chrono::milliseconds strayDelay{0};

    static Reply Answer(int status, std::string_view body, std::string_view extraHeaders = {});
    static Reply Raw(std::string bytes);
    static Reply Stalled(std::string bytes, std::size_t sentBeforeStall);
    static Reply ChunkedJson(std::size_t jsonBytes);  // status 200
    static Reply EndlessInterim(std::chrono::milliseconds every);
    Reply HeldUntilStop() && {
        heldUntilStop = true;
        return std::move(*this);
    }
    Reply KeptOpen() && {
        keepOpen = true;
        return std::move(*this);
    }
    Reply FollowedBy(std::string strayAnswer, std::chrono::milliseconds delay) && {
        stray = std::move(strayAnswer);
        strayDelay = delay;
        return std::move(*this);
    }
};

// The TLS versions the server offers: the current ones, or only TLS 1.0 and 1.1 (with RSA
// key exchange, so that the certificate must be "server_rsa").
enum class TlsVersions { Current, OnlyOld };

// A JSON array of exactly `size` bytes (at least 2).
std::string JsonArrayOfSize(std::size_t size);

// One request as it reached the server.
struct ReceivedRequest {
    std::string raw;                       // every byte read: head and body
    std::string requestLine;               // without its CR LF
    std::vector<std::string> headerLines;  // "Name: value" as sent, in order
    std::string body;
};

class TlsTestServer {
public:
    // Presents VEMIRA_CERT_DIR/<certificate>.pem and .key. The n-th request gets
    // replies[n], the last reply repeating. The port listens when this returns.
    // Throws std::runtime_error when the certificate cannot be loaded or nothing binds.
    explicit TlsTestServer(std::vector<Reply> replies, std::string_view certificate = "server",
                           TlsVersions versions = TlsVersions::Current);
    explicit TlsTestServer(Reply reply, std::string_view certificate = "server",
                           TlsVersions versions = TlsVersions::Current)
        : TlsTestServer(std::vector<Reply>{std::move(reply)}, certificate, versions) {}
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    int Port() const { return port_; }
    std::string BaseAddress() const;  // "https://localhost:PORT"

    // Ends the serving thread promptly, whatever it is doing. Connections still waiting
    // to be accepted are counted, not served. Safe to call more than once.
    void Stop();

    std::vector<ReceivedRequest> Requests() const;
    int Connections() const { return connections_.load(); }  // TCP connections accepted
    int StraysSent() const { return straysSent_.load(); }
    // The bytes of chunked JSON bodies written to connections (which the system may still
    // have held when the client closed).
    std::size_t ChunkedBytesSent() const { return chunkedBytesSent_.load(); }

private:
    void Serve();
    void ServeConnection(int fd);
    bool Handshake(SSL* ssl, int fd);
    bool ReadRequest(SSL* ssl, int fd, std::string& raw);
    bool SendReply(SSL* ssl, int fd, const Reply& reply);
    bool SendInterimForever(SSL* ssl, int fd, std::chrono::milliseconds every);
    bool SendChunkedJson(SSL* ssl, int fd, std::size_t jsonBytes);
    bool SendStray(SSL* ssl, int fd, const Reply& reply);
    bool Write(SSL* ssl, int fd, std::string_view bytes);
    bool WaitForSsl(SSL* ssl, int fd, int result);
    bool WaitFor(int fd, short events);
    void HoldUntilClosed(int fd);

    std::vector<Reply> replies_;
    SSL_CTX* context_ = nullptr;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};  // a byte in the pipe tells the thread to stop
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> straysSent_{0};
    std::atomic<std::size_t> chunkedBytesSent_{0};
    std::chrono::steady_clock::time_point deadline_;  // of the connection being served
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on: bound by the system's choice, then freed.
int ClosedPort();

// Listens on 127.0.0.1 but never accepts: the system completes the TCP handshake, the
// TLS handshake never gets an answer. Closing it resets the waiting connections.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace vemira::test
