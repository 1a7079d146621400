/*
 * Loads a library with its undefined symbols resolved up front, so that a missing one fails here,
 * not at a later call.
 */
#include "service/base/shared_library.h"

namespace vemira::shared_library {

void* Open(const char* name, std::string& error) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        error = std::string("cannot load ") + name + ": " + (reason ? reason : "unknown reason");
    }
    return library;
}

}  // namespace vemira::shared_library
