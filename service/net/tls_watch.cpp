/*
 * Hooks OpenSSL's message callbacks to record what a TLS handshake shows, and tells whether a
 * connection holds unread bytes. The OpenSSL functions are looked up once, in the libssl already
 * in the process; a function here that finds one of its pointers null does nothing or answers
 * false. The two watching functions hand OpenSSL a pointer to the caller's flags, which must
 * therefore outlive the handshakes being watched. The socket peek needs no OpenSSL at all.
 */
#include "service/net/tls_watch.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace vemira::tls_watch {
namespace {

using MessageCallback = void (*)(int writing, int version, int contentType, const void* bytes, std::size_t length,
                                 void* ssl, void* argument);
using SetMessageCallback = void (*)(void* context, MessageCallback callback);
using ContextControl = long (*)(void* context, int command, long number, void* argument);

constexpr int kAlertRecord = 21;               // SSL3_RT_ALERT
constexpr int kHandshakeRecord = 22;           // SSL3_RT_HANDSHAKE
constexpr unsigned char kProtocolVersionAlert = 70;
constexpr unsigned char kCertificateRequest = 13;
constexpr int kSetMessageCallbackArgument = 16;  // SSL_CTRL_SET_MSG_CALLBACK_ARG

struct OpenSsl {
    SetMessageCallback setMessageCallback = nullptr;
    ContextControl control = nullptr;
    SetMessageCallback setConnectionMessageCallback = nullptr;
    ContextControl connectionControl = nullptr;
    int (*hasPending)(const void* ssl) = nullptr;
};

// libssl as libcurl loaded it: looked up, never loaded here.
const OpenSsl& Loaded() {
    // Filled once, at the first call, and kept whether or not libssl was found, so that first call
    // must come after libcurl has brought libssl in.
    static const OpenSsl functions = [] {
        OpenSsl found;
        // The handle is never closed, which keeps libssl mapped and the pointers taken from it
        // valid.
        void* library = dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
        if (!library) return found;
        found.setMessageCallback = reinterpret_cast<SetMessageCallback>(dlsym(library, "SSL_CTX_set_msg_callback"));
        found.control = reinterpret_cast<ContextControl>(dlsym(library, "SSL_CTX_ctrl"));
        found.setConnectionMessageCallback = reinterpret_cast<SetMessageCallback>(dlsym(library, "SSL_set_msg_callback"));
        found.connectionControl = reinterpret_cast<ContextControl>(dlsym(library, "SSL_ctrl"));
        found.hasPending = reinterpret_cast<int (*)(const void*)>(dlsym(library, "SSL_has_pending"));
        return found;
    }();
    return functions;
}

void OnMessage(int writing, int, int contentType, const void* bytes, std::size_t length, void*, void* argument) {
    // Only messages received count. A handshake message starts with its type byte, so one byte is
    // enough to know a CertificateRequest, and the length is tested before that byte is read.
    if (writing || contentType != kHandshakeRecord || length == 0 || !argument) return;
    if (*static_cast<const unsigned char*>(bytes) == kCertificateRequest) *static_cast<bool*>(argument) = true;
}

// Either side refuses a version with the alert: the service when the client's versions are
// all newer than its own, the client when the service picks one older than it accepts.
void OnHandshakeMessage(int writing, int, int contentType, const void* bytes, std::size_t length, void*,
                        void* argument) {
    if (!argument) return;
    auto& seen = *static_cast<HandshakeSeen*>(argument);
    const auto* message = static_cast<const unsigned char*>(bytes);
    // An alert is two bytes, level then description: 2, 70 is a fatal protocol_version alert.
    // `writing` is not tested here, so alerts in both directions count.
    if (contentType == kAlertRecord && length == 2 && message[1] == kProtocolVersionAlert)
        seen.versionRefused = true;
    // The flags are only ever set, never cleared, so over several handshakes they add up.
    OnMessage(writing, 0, contentType, bytes, length, nullptr, &seen.certificateAsked);
}

}  // namespace

void WatchHandshake(void* sslContext, HandshakeSeen* seen) {
    const OpenSsl& openSsl = Loaded();
    if (!openSsl.setMessageCallback || !openSsl.control || !sslContext) return;
    // A connection takes the callback and its argument from the context when it is created, so
    // both must be set before that. OpenSSL keeps one message callback per context: this one
    // replaces any earlier one.
    openSsl.setMessageCallback(sslContext, OnHandshakeMessage);
    openSsl.control(sslContext, kSetMessageCallbackArgument, 0, seen);
}

bool HoldsUnreadBytes(void* ssl) {
    const OpenSsl& openSsl = Loaded();
    return ssl && openSsl.hasPending && openSsl.hasPending(ssl) == 1;
}

bool BytesWaitingOrClosed(int socket) {
    char byte = 0;
    const ssize_t waiting = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Only "would block" means an open, quiet connection. A result of 1 is a waiting byte, left in
    // place by MSG_PEEK; 0 is the peer's close; any other error counts as closed too.
    return !(waiting < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void WatchConnectionCertificateRequest(void* ssl, bool* asked) {
    const OpenSsl& openSsl = Loaded();
    if (!openSsl.setConnectionMessageCallback || !openSsl.connectionControl || !ssl) return;
    openSsl.setConnectionMessageCallback(ssl, OnMessage);
    openSsl.connectionControl(ssl, kSetMessageCallbackArgument, 0, asked);
}

}  // namespace vemira::tls_watch
