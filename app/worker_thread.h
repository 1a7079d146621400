// The thread of one submission or one list load: created not yet running, it runs Execute
// once on a thread of its own and frees itself when Execute returns. Nobody waits for it,
// except the program's closing, which first cancels the exchanges it may be waiting on.
#pragma once

namespace vemira::app {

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

// How running workers are released when the program closes, on the user-interface thread
// after its event loop has ended: hand-overs stop (a waiting worker gets false and ends),
// every exchange in flight is cancelled, and each worker thread is joined, which then
// takes only as long as a worker needs to notice.
void ReleaseWorkers();

// Undoes ReleaseWorkers' stops, for test programs that close more than once.
void ResumeWorkers();

// Worker threads started and not yet ended.
int RunningWorkers();

}  // namespace vemira::app
