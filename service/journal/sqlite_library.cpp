/*
 * Fills the table of SQLite function pointers by opening the shared library and looking up each
 * listed function in it.
 */
#include "service/journal/sqlite_library.h"

#include "service/base/shared_library.h"

namespace vemira::sqlite_library {
namespace {

// The library's name for its binary interface, unchanged since SQLite 3.0.
constexpr const char* kLibrary = "libsqlite3.so.0";

shared_library::LoadedOnce<Api> library;

bool ResolveAll(void* handle, Api& api, std::string& error) {
// For exec this looks up "sqlite3_exec" into api.exec; the first name that fails ends the lookup
// with false, the later pointers not yet set.
#define VEMIRA_SQLITE_RESOLVE(name) \
    if (!shared_library::Resolve(handle, "sqlite3_" #name, api.name, error)) return false;
    VEMIRA_SQLITE_FUNCTIONS(VEMIRA_SQLITE_RESOLVE)
#undef VEMIRA_SQLITE_RESOLVE
    return true;
}

}  // namespace

const Api* Load(std::string& error) {
    return library.Get(
        [](Api& api, std::string& failure) {
            void* handle = shared_library::Open(kLibrary, failure);
            return handle && ResolveAll(handle, api, failure);
        },
        error);
}

}  // namespace vemira::sqlite_library
