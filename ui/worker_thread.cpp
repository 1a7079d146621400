#include "ui/worker_thread.h"

#include <QtGlobal>

#include <exception>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <thread>


namespace vemira::ui {
namespace {

struct RunningThread {
    std::thread thread;
    bool ended = false;
};

std::mutex registryMutex;
std::list<RunningThread> registry;  // guarded by registryMutex

// Joins the threads whose body has ended: each has at most its last instructions left.
void JoinEnded(std::unique_lock<std::mutex>& lock) {
    std::list<RunningThread> ended;
    for (auto it = registry.begin(); it != registry.end();) {
        const auto next = std::next(it);
        if (it->ended) ended.splice(ended.end(), registry, it);
        it = next;
    }
    lock.unlock();
    for (RunningThread& entry : ended) entry.thread.join();
    lock.lock();
}

}  // namespace

void WorkerThread::Start() {
    std::unique_lock lock(registryMutex);
    JoinEnded(lock);
    registry.emplace_back();
    const auto entry = std::prev(registry.end());
    // The body waits for the lock before it marks itself ended, so `entry` holds its
    // thread by then.
    entry->thread = std::thread([this, entry] {
        {
            const std::unique_ptr<WorkerThread> self(this);
            try {
                self->Execute();
            } catch (const std::exception& e) {
                qWarning("a worker ended with a failure: %s", e.what());
            } catch (...) {
                qWarning("a worker ended with a failure");
            }
        }
        std::lock_guard endLock(registryMutex);
        entry->ended = true;
    });
}

void JoinWorkers() {
    std::list<RunningThread> all;
    {
        std::lock_guard lock(registryMutex);
        all.swap(registry);
    }
    for (RunningThread& entry : all) entry.thread.join();
}

int RunningWorkers() {
    std::lock_guard lock(registryMutex);
    int running = 0;
    for (const RunningThread& entry : registry) running += entry.ended ? 0 : 1;
    return running;
}

}  // namespace vemira::ui
