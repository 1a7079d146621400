// The sockets of the connections libcurl keeps alive between exchanges, by their addresses,
// so that a connection picked for reuse can be looked at before a request goes on it: a
// service may have sent bytes nobody asked for (a second answer), which the next request
// would otherwise read as its own. libcurl's check of a kept connection takes waiting bytes
// for a sign of life, and it names no socket while a transfer is being set up.
#pragma once

#include <curl/curl.h>

#include "service/net/curl_library.h"

namespace vemira::kept_connections {

// After a transfer that made a new connection, while its handle is still in its multi
// handle: notes the connection's socket under its addresses.
void Note(const curl_library::Api& curl, CURL* handle);

// Whether the kept connection between these addresses, `ssl` its TLS side, has received
// bytes that no request asked for (waiting in OpenSSL's buffers or in the system's), or is
// closed, or cannot be told: then it must not carry a request. One peek at the socket.
bool Unfit(const char* primaryIp, int primaryPort, int localPort, void* ssl);

// CURLOPT_CLOSESOCKETFUNCTION: forgets the socket and closes it.
int Close(void* unused, curl_socket_t socket);

}  // namespace vemira::kept_connections
