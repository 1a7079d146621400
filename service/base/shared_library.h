// Opening a shared library at its first use instead of at program start, and finding its
// functions: the program pays a library's loading time and memory only once it needs it.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <mutex>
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

// A library's table of functions `Api`, set up once on any thread: `setUp(api, error)` opens
// the library and fills the table; until it succeeds it is tried again at each Get. After
// that, Get is one atomic read.
template <class Api>
class LoadedOnce {
public:
    template <class SetUp>
    const Api* Get(SetUp setUp, std::string& error) {
        if (const Api* ready = Loaded()) return ready;
        std::lock_guard lock(mutex_);
        if (const Api* ready = Loaded()) return ready;
        if (!setUp(api_, error)) return nullptr;
        loaded_.store(&api_, std::memory_order_release);
        return &api_;
    }
    // The table when it is set up already, else null; never loads.
    const Api* Loaded() const { return loaded_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    Api api_{};
    std::atomic<const Api*> loaded_{nullptr};
};

}  // namespace vemira::shared_library
