// The thread of one submission or one list load: created not yet running, it runs Execute
// once on a thread of its own and frees itself when Execute returns. Nobody waits for it,
// except the program's closing (JoinWorkers).
#pragma once

namespace vemira::ui {

class WorkerThread {
public:
    WorkerThread() = default;
    virtual ~WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts Execute on a new thread and hands this object over to it: the object is
    // deleted on that thread when Execute returns. Call once, on an object made with new.
    void Start();

protected:
    // The body. An exception that escapes it ends only this run, never the program.
    virtual void Execute() = 0;
};

// Waits for every worker thread started so far to end. The program's closing calls it
// after it has stopped the hand-overs and cancelled the exchanges, so that it takes only
// as long as a worker needs to notice.
void JoinWorkers();

// Worker threads started and not yet ended.
int RunningWorkers();

}  // namespace vemira::ui
