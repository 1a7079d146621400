#include "ui/ui_handover.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vemira::ui {
namespace {

// One lock and one condition for every hand-over: StopHandOvers must wake them all.
std::mutex handOverMutex;
std::condition_variable handOverDone;
bool stopped = false;  // guarded by handOverMutex; written on the user-interface thread only

bool OnUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The outcome of one hand-over, shared by the caller and the posted step. The step owns a
// Settler: however the step ends (run, or dropped with its window or with the event queue),
// the settler's destructor tells the caller, so no caller waits for a step that is gone.
struct HandOver {
    bool ran = false;      // guarded by handOverMutex
    bool settled = false;  // guarded by handOverMutex
};

class Settler {
public:
    explicit Settler(std::shared_ptr<HandOver> handOver) : handOver_(std::move(handOver)) {}
    ~Settler() {
        {
            std::lock_guard lock(handOverMutex);
            handOver_->settled = true;
        }
        handOverDone.notify_all();
    }
    Settler(const Settler&) = delete;
    Settler& operator=(const Settler&) = delete;

    void MarkRan() {
        std::lock_guard lock(handOverMutex);
        handOver_->ran = true;
    }

private:
    std::shared_ptr<HandOver> handOver_;
};

}  // namespace

bool RunOnUiThread(QObject* window, std::function<void()> step) {
    if (!QCoreApplication::instance() || !window) return false;
    if (OnUiThread()) {
        qWarning("RunOnUiThread called on the user-interface thread; the step is not run");
        return false;
    }
    const auto handOver = std::make_shared<HandOver>();
    auto settler = std::make_shared<Settler>(handOver);
    // Posted under the lock that the step takes first on the other side: the step's copy
    // made here is then ordered before its use by a lock that ThreadSanitizer sees (the
    // event queue's own lock is inside Qt, where it sees nothing). Qt deletes a dropped
    // step outside its queue lock, so the settler may take this lock there.
    std::unique_lock lock(handOverMutex);
    if (stopped) return false;
    QMetaObject::invokeMethod(
        window,
        [settler = std::move(settler), step = std::move(step)] {
            // Runs on the user-interface thread, which is also the only writer of
            // `stopped`, so the step either runs before the program starts closing or not
            // at all.
            {
                std::lock_guard lock(handOverMutex);
                if (stopped) return;
            }
            try {
                step();
            } catch (...) {
                qWarning("a step handed to the user-interface thread failed");
            }
            settler->MarkRan();
        },
        Qt::QueuedConnection);
    handOverDone.wait(lock, [&] { return handOver->settled || stopped; });
    return handOver->ran;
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

}  // namespace vemira::ui
