// Opening a shared library at its first use instead of at program start, and finding its
// functions: the program pays a library's loading time and memory only once it needs it.
#pragma once

#include <dlfcn.h>

#include <string>

namespace vemira::shared_library {

// The library by its binary-interface name ("libcurl.so.4"), never closed; null with `error`
// set when it cannot be loaded.
void* Open(const char* name, std::string& error);

// Sets `target` to the library's function `name`; false with `error` set when it has none.
template <class Function>
bool Resolve(void* library, const char* name, Function& target, std::string& error) {
    target = reinterpret_cast<Function>(dlsym(library, name));
    if (!target) error = std::string("the library has no function ") + name;
    return target != nullptr;
}

}  // namespace vemira::shared_library
