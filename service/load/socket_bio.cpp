/*
 * Lets OpenSSL read and write a socket through recv and send. Make builds each BIO from one shared
 * method table, whose callbacks take the descriptor from the BIO. A call that would block sets a
 * retry flag, which SSL_get_error reports as want-read or want-write.
 */
#include "service/load/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include "service/load/openssl_calls.h"  // last: OpenSSL is called through its table

namespace vemira::socket_bio {
namespace {

// The socket's number is kept in the BIO's data pointer; BIO_FLAGS_IN_EOF marks its end.
int Fd(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int Write(BIO* bio, const char* data, int size) {
    // A retry flag left from an earlier call would make a real failure look like a wait.
    BIO_clear_retry_flags(bio);
    const ssize_t sent = send(Fd(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int Read(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t got = recv(Fd(bio), data, static_cast<size_t>(size), 0);
    if (got < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
    if (got == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return static_cast<int>(got);
}

long Control(BIO* bio, int command, long, void*) {
    switch (command) {
        // Nothing is buffered here, so a flush has no work; 0 would read as a failed flush.
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
        default:
            return 0;
    }
}

int Create(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO not marked initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* Method() {
    // Built once, at first use; a failure is kept too, so later calls to Make also return null.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vemira socket");
        if (made && (BIO_meth_set_write(made, Write) != 1 || BIO_meth_set_read(made, Read) != 1 ||
                     BIO_meth_set_ctrl(made, Control) != 1 || BIO_meth_set_create(made, Create) != 1)) {
            BIO_meth_free(made);
            made = nullptr;
        }
        return made;
    }();
    return method;
}

}  // namespace

BIO* Make(int fd) {
    BIO_METHOD* method = Method();
    if (!method) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    return bio;
}

}  // namespace vemira::socket_bio
