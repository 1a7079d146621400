#include "app/ui_handover.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <exception>
#include <mutex>

namespace vemira::app {
namespace {

// One lock and one condition for every hand-over: StopHandOvers must wake them all.
std::mutex handOverMutex;
std::condition_variable handOverDone;
bool stopped = false;  // guarded by handOverMutex; written on the user-interface thread only

bool OnUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

bool RunOnUiThread(const std::function<void()>& step) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    if (OnUiThread()) {
        qWarning("RunOnUiThread called on the user-interface thread; the step is not run");
        return false;
    }
    // Lives until both sides are done: a step still queued when the program closes
    // is dropped with the event queue, and keeps the state alive until then.
    struct State {
        bool ran = false;
    };
    auto state = std::make_shared<State>();
    // Posted under the lock that the step takes first on the other side: the copy of
    // `step` made here is then ordered before its use by a lock that ThreadSanitizer sees
    // (the event queue's own lock is inside Qt, where it sees nothing).
    std::unique_lock lock(handOverMutex);
    if (stopped) return false;
    QMetaObject::invokeMethod(
        app,
        [state, step] {
            // Runs on the user-interface thread, which is also the only writer of `stopped`,
            // so the step either runs before the program starts closing or not at all.
            {
                std::lock_guard lock(handOverMutex);
                if (stopped) return;
            }
            try {
                step();
            } catch (...) {
                qWarning("a step handed to the user-interface thread failed");
            }
            {
                std::lock_guard lock(handOverMutex);
                state->ran = true;
            }
            handOverDone.notify_all();
        },
        Qt::QueuedConnection);
    handOverDone.wait(lock, [&] { return state->ran || stopped; });
    return state->ran;
}

void StopHandOvers() {
    {
        std::lock_guard lock(handOverMutex);
        stopped = true;
    }
    handOverDone.notify_all();
}

void ResumeHandOvers() {
    std::lock_guard lock(handOverMutex);
    stopped = false;
}

}  // namespace vemira::app
