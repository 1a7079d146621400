// An OpenSSL BIO over a non-blocking socket that sends with MSG_NOSIGNAL: a service that
// closed the connection fails the write instead of raising SIGPIPE in the whole program
// (OpenSSL's own socket BIO writes with write(2)).
#pragma once

#include <openssl/bio.h>

namespace vemira::socket_bio {

// A BIO on `fd`, which stays the caller's to close; null when OpenSSL cannot make one.
BIO* Make(int fd);

}  // namespace vemira::socket_bio
