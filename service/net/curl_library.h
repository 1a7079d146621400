// libcurl, loaded by the first exchange rather than when the program starts: a program that
// has made no exchange yet (the console at rest, `vemira format`) pays neither the start-up
// time of loading libcurl and the thirty libraries behind it nor their memory.
#pragma once

#include <curl/curl.h>

#include <string>

namespace vemira::curl_library {

// The libcurl functions the transport uses.
struct Api {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_wakeup) multi_wakeup;
    // The event-driven multi interface, for a caller that waits on the sockets itself.
    decltype(&curl_multi_setopt) multi_setopt;
    decltype(&curl_multi_socket_action) multi_socket_action;
    // Connections, TLS sessions and name look-ups shared by every exchange of the program,
    // so that one exchange after another to the same service reuses an open connection
    // instead of a new TCP and TLS set-up each time.
    CURLSH* share;
};

// Loads and sets up libcurl once, on any thread (libcurl 7.84 and later set themselves up
// safely there). Null, with `error` set, when it cannot be loaded; it is then tried again
// at the next call.
const Api* Load(std::string& error);

// The functions when libcurl is loaded already, else null; never loads it.
const Api* Loaded();

}  // namespace vemira::curl_library
