#include "service/net/kept_connections.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/net/tls_watch.h"

namespace vemira::kept_connections {
namespace {

struct Socket {
    std::string primaryIp;
    curl_socket_t socket = CURL_SOCKET_BAD;
};

// By the two ports; the service's address is compared apart (two services on the same
// port seen from the same local port are rare: the later one's note replaces the earlier).
std::uint32_t PortsKey(long primaryPort, long localPort) {
    return static_cast<std::uint32_t>(primaryPort & 0xFFFF) << 16 | static_cast<std::uint32_t>(localPort & 0xFFFF);
}

struct Table {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, Socket> byPorts;
    std::vector<std::uint32_t> keyOfSocket;  // 0: none

    void Forget(curl_socket_t socket) {
        if (socket < 0 || static_cast<std::size_t>(socket) >= keyOfSocket.size()) return;
        std::uint32_t& key = keyOfSocket[static_cast<std::size_t>(socket)];
        const auto found = byPorts.find(key);
        if (found != byPorts.end() && found->second.socket == socket) byPorts.erase(found);
        key = 0;
    }
};

// Never destroyed: libcurl may close a kept connection while the program ends.
Table& table = *new Table;

}  // namespace

void Note(const curl_library::Api& curl, CURL* handle) {
    curl_off_t tlsTime = 0;
    // A kept connection reused was noted when it was made.
    if (curl.easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &tlsTime) != CURLE_OK || tlsTime == 0) return;
    curl_socket_t socket = CURL_SOCKET_BAD;
    char* primaryIp = nullptr;
    long primaryPort = 0, localPort = 0;
    if (curl.easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD ||
        curl.easy_getinfo(handle, CURLINFO_PRIMARY_IP, &primaryIp) != CURLE_OK || !primaryIp ||
        curl.easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &primaryPort) != CURLE_OK ||
        curl.easy_getinfo(handle, CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK)
        return;  // not kept
    const std::uint32_t key = PortsKey(primaryPort, localPort);
    const std::lock_guard lock(table.mutex);
    table.Forget(socket);  // what a closed socket of the same number left
    if (static_cast<std::size_t>(socket) >= table.keyOfSocket.size())
        table.keyOfSocket.resize(static_cast<std::size_t>(socket) + 1);
    table.keyOfSocket[static_cast<std::size_t>(socket)] = key;
    Socket& entry = table.byPorts[key];
    entry.primaryIp = primaryIp;
    entry.socket = socket;
}

bool Unfit(const char* primaryIp, int primaryPort, int localPort, void* ssl) {
    if (tls_watch::HoldsUnreadBytes(ssl)) return true;
    curl_socket_t socket = CURL_SOCKET_BAD;
    {
        const std::lock_guard lock(table.mutex);
        const auto found = table.byPorts.find(PortsKey(primaryPort, localPort));
        if (found == table.byPorts.end() || !primaryIp || found->second.primaryIp != primaryIp) return true;
        socket = found->second.socket;
    }
    // The connection is this transfer's alone now: nobody closes the socket meanwhile.
    return tls_watch::BytesWaitingOrClosed(socket);
}

int Close(void*, curl_socket_t socket) {
    {
        const std::lock_guard lock(table.mutex);
        table.Forget(socket);
    }
    return ::close(socket);
}

}  // namespace vemira::kept_connections
