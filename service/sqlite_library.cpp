/*
 * Loads SQLite at first use and hands out one shared table of its functions. The table is filled
 * under a mutex and its address published only when complete, so a thread that gets the pointer
 * from the lock-free check also sees the filled entries. A failed load publishes nothing, and the
 * next call tries again.
 */
#include "service/sqlite_library.h"

#include <atomic>
#include <mutex>

#include "service/shared_library.h"

namespace vemira::sqlite_library {
namespace {

// The library's name for its binary interface, unchanged since SQLite 3.0.
constexpr const char* kLibrary = "libsqlite3.so.0";

std::mutex loadMutex;
Api api;
std::atomic<const Api*> loaded{nullptr};

bool ResolveAll(void* library, std::string& error) {
// Applied to each name in the function list: `name` gives both the symbol "sqlite3_name" and the
// member api.name. The first one missing ends the function with false.
#define VEMIRA_SQLITE_RESOLVE(name) \
    if (!shared_library::Resolve(library, "sqlite3_" #name, api.name, error)) return false;
    VEMIRA_SQLITE_FUNCTIONS(VEMIRA_SQLITE_RESOLVE)
#undef VEMIRA_SQLITE_RESOLVE
    return true;
}

}  // namespace

const Api* Load(std::string& error) {
    if (const Api* ready = loaded.load(std::memory_order_acquire)) return ready;
    std::lock_guard lock(loadMutex);
    // Looks again because another thread may have finished loading while this one waited for the
    // lock; filling the table anew would write to it while others read.
    if (const Api* ready = loaded.load(std::memory_order_acquire)) return ready;
    void* library = shared_library::Open(kLibrary, error);
    if (!library || !ResolveAll(library, error)) return nullptr;
    loaded.store(&api, std::memory_order_release);
    return &api;
}

}  // namespace vemira::sqlite_library
