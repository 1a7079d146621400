#include "support/tls_test_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vemira::test {
namespace {

// Whatever a client does, one connection is served for at most this long.
constexpr auto kConnectionLimit = std::chrono::seconds(20);
// ... unless a reply holds it until the server stops: a bound for a test gone wrong.
constexpr auto kHeldLimit = std::chrono::minutes(10);
constexpr std::size_t kMaxRequestBytes = 64 * 1024 * 1024;
constexpr std::size_t kChunkBytes = 16 * 1024;

// Binds 127.0.0.1 at a port of the system's choosing; returns the socket and the port.
int BindLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The byte at `offset` of JsonArrayOfSize(size): "[0,0,...,0]", a blank before the "]"
// when the count would otherwise end on a comma.
char JsonArrayByte(std::size_t size, std::size_t offset) {
    if (offset == 0) return '[';
    if (offset == size - 1) return ']';
    if (offset % 2 == 1) return '0';
    return offset == size - 2 ? ' ' : ',';
}

ReceivedRequest Parse(std::string raw) {
    ReceivedRequest request;
    const auto headEnd = raw.find("\r\n\r\n");
    std::size_t lineStart = 0;
    while (lineStart < headEnd) {
        const auto lineEnd = raw.find("\r\n", lineStart);
        std::string line = raw.substr(lineStart, lineEnd - lineStart);
        if (lineStart == 0) request.requestLine = std::move(line);
        else request.headerLines.push_back(std::move(line));
        lineStart = lineEnd + 2;
    }
    request.body = raw.substr(headEnd + 4);
    request.raw = std::move(raw);
    return request;
}

// The value of Content-Length in a request head, 0 when absent.
std::size_t ContentLength(std::string_view head) {
    constexpr std::string_view kName = "\r\ncontent-length:";
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string_view::npos; at += 2) {
        if (::strncasecmp(head.data() + at, kName.data(), kName.size()) != 0) continue;
        return std::strtoull(std::string(head.substr(at + kName.size())).c_str(), nullptr, 10);
    }
    return 0;
}

}  // namespace

std::string HttpAnswer(int status, std::string_view body, std::string_view extraHeaders) {
    const char* reason = status == 200 ? "OK" : status == 302 ? "Found"
                       : status == 500 ? "Internal Server Error" : "Status";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + std::string(extraHeaders) + "\r\n" +
           std::string(body);
}

Reply Reply::Answer(int status, std::string_view body, std::string_view extraHeaders) {
    return Raw(HttpAnswer(status, body, extraHeaders));
}

Reply Reply::Raw(std::string bytes) {
    Reply reply;
    reply.bytes = std::move(bytes);
    return reply;
}

Reply Reply::Stalled(std::string bytes, std::size_t sentBeforeStall) {
    Reply reply = Raw(std::move(bytes));
    reply.stallAfter = sentBeforeStall;
    return reply;
}

Reply Reply::ChunkedJson(std::size_t jsonBytes) {
    Reply reply = Raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    reply.chunkedJsonBytes = jsonBytes;
    return reply;
}

Reply Reply::EndlessInterim(std::chrono::milliseconds every) {
    Reply reply;
    reply.interimEvery = every;
    return reply;
}

std::string JsonArrayOfSize(std::size_t size) {
    std::string json(size, ' ');
    for (std::size_t i = 0; i < size; ++i) json[i] = JsonArrayByte(size, i);
    return json;
}

TlsTestServer::TlsTestServer(std::vector<Reply> replies, std::string_view certificate, TlsVersions versions)
    : replies_(std::move(replies)) {
    if (replies_.empty()) throw std::invalid_argument("a test server needs a reply");
    const std::string stem = std::string(VEMIRA_CERT_DIR) + "/" + std::string(certificate);
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_ ||
        SSL_CTX_use_certificate_chain_file(context_, (stem + ".pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, (stem + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context_);
        throw std::runtime_error("cannot load " + stem + ".pem/.key");
    }
    // Security level 0: the system's OpenSSL forbids TLS 1.0 and 1.1 at its default level.
    // RSA key exchange (with an RSA certificate) signs nothing with the old versions' MD5 and
    // SHA-1, which a client of today refuses whatever the version it accepts.
    if (versions == TlsVersions::OnlyOld &&
        (SSL_CTX_set_min_proto_version(context_, TLS1_VERSION) != 1 ||
         SSL_CTX_set_max_proto_version(context_, TLS1_1_VERSION) != 1 ||
         SSL_CTX_set_cipher_list(context_, "AES128-SHA:AES256-SHA:@SECLEVEL=0") != 1)) {
        SSL_CTX_free(context_);
        throw std::runtime_error("cannot limit the server to TLS 1.0 and 1.1");
    }
    listenFd_ = BindLoopback(port_);
    if (::listen(listenFd_, 16) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        SSL_CTX_free(context_);
        throw std::runtime_error("cannot listen");
    }
    SetNonBlocking(listenFd_);
    thread_ = std::thread([this] { Serve(); });
}

TlsTestServer::~TlsTestServer() {
    Stop();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    SSL_CTX_free(context_);
}

std::string TlsTestServer::BaseAddress() const {
    return "https://localhost:" + std::to_string(port_);
}

void TlsTestServer::Stop() {
    if (!stopping_.exchange(true)) {
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write(wakeFds_[1], &wake, 1);
    }
    if (thread_.joinable()) thread_.join();
}

std::vector<ReceivedRequest> TlsTestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TlsTestServer::Serve() {
    // A client that hangs up mid-answer must fail our write, not kill the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    while (!stopping_) {
        pollfd waits[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || waits[1].revents) break;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        // Each write goes out at once, not held back until the client acknowledges the last.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        ++connections_;
        deadline_ = std::chrono::steady_clock::now() + kConnectionLimit;
        ServeConnection(fd);
        ::close(fd);
    }
    // Count the connections that arrived too late to be served.
    for (int fd; (fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ++connections_;
        ::close(fd);
    }
}

void TlsTestServer::ServeConnection(int fd) {
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    std::string raw;
    bool serving = Handshake(ssl, fd);
    while (serving && ReadRequest(ssl, fd, raw)) {
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = std::min(requests_.size(), replies_.size() - 1);
            requests_.push_back(Parse(std::move(raw)));
        }
        raw.clear();
        const Reply& reply = replies_[index];
        serving = SendReply(ssl, fd, reply) && SendStray(ssl, fd, reply);
        if (serving && !reply.keepOpen) {
            SSL_shutdown(ssl);  // close_notify, so the client sees a clean end
            ::shutdown(fd, SHUT_WR);
            serving = false;
        }
    }
    HoldUntilClosed(fd);  // closing with unread bytes would reset what we sent
    ERR_clear_error();
    SSL_free(ssl);
}

bool TlsTestServer::Handshake(SSL* ssl, int fd) {
    for (int result; (result = SSL_accept(ssl)) != 1;)
        if (!WaitForSsl(ssl, fd, result)) return false;
    return true;
}

// Reads the head, then as many body bytes as its Content-Length announces.
bool TlsTestServer::ReadRequest(SSL* ssl, int fd, std::string& raw) {
    std::size_t wanted = 0;  // whole request size, known once the head is in
    char buffer[16 * 1024];
    while (wanted == 0 || raw.size() < wanted) {
        const int result = SSL_read(ssl, buffer, sizeof buffer);
        if (result <= 0) {
            if (!WaitForSsl(ssl, fd, result)) return false;
            continue;
        }
        raw.append(buffer, static_cast<std::size_t>(result));
        const auto headEnd = raw.find("\r\n\r\n");
        if (wanted == 0 && headEnd != std::string::npos)
            wanted = headEnd + 4 + ContentLength(std::string_view(raw).substr(0, headEnd + 2));
        if (raw.size() > kMaxRequestBytes) return false;
    }
    return true;
}

// False when the reply stalled or the client went away.
bool TlsTestServer::SendReply(SSL* ssl, int fd, const Reply& reply) {
    if (reply.stallAfter) {
        if (reply.heldUntilStop) deadline_ = std::chrono::steady_clock::now() + kHeldLimit;
        Write(ssl, fd, std::string_view(reply.bytes).substr(0, *reply.stallAfter));
        return false;
    }
    const std::size_t record = reply.recordBytes ? reply.recordBytes : reply.bytes.size();
    for (std::size_t at = 0; at < reply.bytes.size(); at += record)
        if (!Write(ssl, fd, std::string_view(reply.bytes).substr(at, record))) return false;
    if (reply.interimEvery) return SendInterimForever(ssl, fd, *reply.interimEvery);
    return reply.chunkedJsonBytes == 0 || SendChunkedJson(ssl, fd, reply.chunkedJsonBytes);
}

bool TlsTestServer::SendChunkedJson(SSL* ssl, int fd, std::size_t jsonBytes) {
    std::string chunk;
    for (std::size_t sent = 0; sent < jsonBytes;) {
        const std::size_t size = std::min(kChunkBytes, jsonBytes - sent);
        char sizeLine[32];
        std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", size);
        chunk = sizeLine;
        for (std::size_t i = 0; i < size; ++i) chunk += JsonArrayByte(jsonBytes, sent + i);
        chunk += "\r\n";
        if (!Write(ssl, fd, chunk)) return false;
        sent += size;
        chunkedBytesSent_ += size;
    }
    return Write(ssl, fd, "0\r\n\r\n");
}

// Until the client goes away (a write fails) or Stop(): always false, as the answer never came.
// Without a pause, full TLS records of them.
bool TlsTestServer::SendInterimForever(SSL* ssl, int fd, std::chrono::milliseconds every) {
    deadline_ = std::chrono::steady_clock::now() + kHeldLimit;
    const std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string lines;
    while (lines.size() + interim.size() <= (every.count() ? interim.size() : kChunkBytes)) lines += interim;
    while (Write(ssl, fd, lines)) {
        pollfd wake = {wakeFds_[0], POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(every.count())) != 0) break;
    }
    return false;
}

// The stray answer of a kept connection, after its delay (cut short by Stop()).
bool TlsTestServer::SendStray(SSL* ssl, int fd, const Reply& reply) {
    if (!reply.keepOpen || reply.stray.empty()) return true;
    pollfd wake = {wakeFds_[0], POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(reply.strayDelay.count())) != 0) return false;
    if (!Write(ssl, fd, reply.stray)) return false;
    ++straysSent_;
    return true;
}

bool TlsTestServer::Write(SSL* ssl, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const int result = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        if (result > 0) bytes.remove_prefix(static_cast<std::size_t>(result));
        else if (!WaitForSsl(ssl, fd, result)) return false;
    }
    return true;
}

// After an SSL call returned `result`: waits for what OpenSSL asks for. False when the
// call failed for good or the wait ended without the socket being ready.
bool TlsTestServer::WaitForSsl(SSL* ssl, int fd, int result) {
    const int reason = SSL_get_error(ssl, result);
    if (reason == SSL_ERROR_WANT_READ) return WaitFor(fd, POLLIN);
    if (reason == SSL_ERROR_WANT_WRITE) return WaitFor(fd, POLLOUT);
    return false;
}

// Waits until the socket is ready; false on Stop() or when the connection's time is up.
bool TlsTestServer::WaitFor(int fd, short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waits[2] = {{fd, events, 0}, {wakeFds_[0], POLLIN, 0}};
    const int ready = ::poll(waits, 2, static_cast<int>(left.count()));
    return ready > 0 && !waits[1].revents && waits[0].revents;
}

// Keeps the connection open, reading and dropping whatever comes, until the client
// closes it (or Stop(), or the connection's time is up).
void TlsTestServer::HoldUntilClosed(int fd) {
    char buffer[4096];
    while (WaitFor(fd, POLLIN)) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
}

int ClosedPort() {
    int port = 0;
    ::close(BindLoopback(port));
    return port;
}

SilentListener::SilentListener() {
    fd_ = BindLoopback(port_);
    if (::listen(fd_, 16) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot listen");
    }
}

SilentListener::~SilentListener() { ::close(fd_); }

}  // namespace vemira::test
