/*
 * Opens libcurl at run time and fills one table of function pointers, through which callers reach
 * it without linking to it. Load hands SetUp to the holder, and SetUp opens the library, resolves
 * the symbols, runs the global set-up and last builds the share handle; the first step that fails
 * ends it with `error` set. The share's locks are file-wide, so exchanges on different threads can
 * use the same pooled data.
 */
#include "service/net/curl_library.h"

#include <mutex>

#include "service/base/shared_library.h"

namespace vemira::curl_library {
namespace {

// The library's name for its binary interface, unchanged since libcurl 7.16.
constexpr const char* kLibrary = "libcurl.so.4";

shared_library::LoadedOnce<Api> library;

using shared_library::Resolve;

// The chain stops at the first symbol not found, leaving the later fields unset, so `api` is
// usable only after true. A function added to Api needs its line here too.
bool ResolveAll(void* library, Api& api, std::string& error) {
    return Resolve(library, "curl_easy_init", api.easy_init, error) &&
           Resolve(library, "curl_easy_cleanup", api.easy_cleanup, error) &&
           Resolve(library, "curl_easy_setopt", api.easy_setopt, error) &&
           Resolve(library, "curl_easy_getinfo", api.easy_getinfo, error) &&
           Resolve(library, "curl_easy_strerror", api.easy_strerror, error) &&
           Resolve(library, "curl_slist_append", api.slist_append, error) &&
           Resolve(library, "curl_slist_free_all", api.slist_free_all, error) &&
           Resolve(library, "curl_multi_init", api.multi_init, error) &&
           Resolve(library, "curl_multi_cleanup", api.multi_cleanup, error) &&
           Resolve(library, "curl_multi_add_handle", api.multi_add_handle, error) &&
           Resolve(library, "curl_multi_remove_handle", api.multi_remove_handle, error) &&
           Resolve(library, "curl_multi_perform", api.multi_perform, error) &&
           Resolve(library, "curl_multi_poll", api.multi_poll, error) &&
           Resolve(library, "curl_multi_info_read", api.multi_info_read, error) &&
           Resolve(library, "curl_multi_wakeup", api.multi_wakeup, error) &&
           Resolve(library, "curl_multi_setopt", api.multi_setopt, error) &&
           Resolve(library, "curl_multi_socket_action", api.multi_socket_action, error);
}

// The share's locks, one per kind of data, taken by whichever thread's exchange uses it.
std::mutex shareLocks[CURL_LOCK_DATA_LAST];

// `data` picks the mutex, so a DNS look-up does not block one for TLS sessions. The access mode is
// ignored: readers exclude each other as well.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); }

bool ShareConnections(void* library, Api& api, std::string& error) {
    using ShareInit = decltype(&curl_share_init);
    using ShareSetopt = decltype(&curl_share_setopt);
    ShareInit shareInit = nullptr;
    ShareSetopt shareSetopt = nullptr;
    if (!Resolve(library, "curl_share_init", shareInit, error) ||
        !Resolve(library, "curl_share_setopt", shareSetopt, error))
        return false;
    api.share = shareInit();
    // The setter is variadic, so the compiler does not check the callbacks: their signatures must
    // match libcurl's lock and unlock types exactly. One refused option fails the whole load, as
    // when a libcurl built without TLS refuses to share sessions.
    if (!api.share || shareSetopt(api.share, CURLSHOPT_LOCKFUNC, LockShare) != CURLSHE_OK ||
        shareSetopt(api.share, CURLSHOPT_UNLOCKFUNC, UnlockShare) != CURLSHE_OK ||
        shareSetopt(api.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        shareSetopt(api.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
        shareSetopt(api.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
        error = "cannot set up libcurl's shared connections";
        return false;
    }
    return true;
}

// Never closed: libcurl and OpenSSL stay set up until the program ends.
bool SetUp(Api& api, std::string& error) {
    void* handle = shared_library::Open(kLibrary, error);
    if (!handle) return false;
    using GlobalInit = decltype(&curl_global_init);
    GlobalInit globalInit = nullptr;
    if (!ResolveAll(handle, api, error) || !Resolve(handle, "curl_global_init", globalInit, error)) return false;
    // Must precede ShareConnections, since libcurl needs its global set-up before other calls.
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        error = "cannot set up libcurl";
        return false;
    }
    return ShareConnections(handle, api, error);
}

}  // namespace

const Api* Load(std::string& error) { return library.Get(SetUp, error); }

const Api* Loaded() { return library.Loaded(); }

}  // namespace vemira::curl_library
