/*
 * Runs slow work on a worker thread and brings its result back to the user-interface thread as a
 * step to run there. EntryLoader numbers the requests: one that comes during a read waits in a
 * single slot, and Finished starts it before it decides whether the result just read is still
 * wanted. The loader's fields are touched on the user-interface thread, in Load, Drop and
 * Finished, and the worker works from its own copy of the request.
 */
#include "console/entry_loader.h"

#include <memory>
#include <utility>

#include "ui/ui_handover.h"
#include "ui/worker_thread.h"

namespace vemira::console {
namespace {

class OffThread : public ui::WorkerThread {
public:
    OffThread(QObject* receiver, std::function<std::function<void()>()> work)
        : receiver_(receiver), work_(std::move(work)) {}

protected:
    void Execute() override {
        std::function<void()> step = work_();
        // Refused when the program is closing: the step is then never run.
        ui::RunOnUiThread(receiver_, std::move(step));
    }

private:
    QObject* const receiver_;
    const std::function<std::function<void()>()> work_;
};

}  // namespace

void RunOffThread(QObject* receiver, std::function<std::function<void()>()> work) {
    (new OffThread(receiver, std::move(work)))->Start();
}

void EntryLoader::Load(const std::string& journalPath, std::int64_t id, bool mask) {
    const Request request{journalPath, id, mask, ++latest_};
    if (reading_) {
        // The slot holds one request: when 2 and 3 are asked for during read 1, 3 replaces 2,
        // which is then not read.
        next_ = request;
        pending_ = true;
        return;
    }
    Start(request);
}

void EntryLoader::Drop() {
    // A read in progress now has an older number, so Finished emits nothing for it.
    ++latest_;
    pending_ = false;
}

void EntryLoader::Start(const Request& request) {
    reading_ = true;
    RunOffThread(this, [this, request]() -> std::function<void()> {
        auto panes = std::make_shared<const EntryPanes>(ReadPanes(request.journalPath, request.id, request.mask));
        return [this, number = request.number, panes] { Finished(number, *panes); };
    });
}

void EntryLoader::Finished(std::uint64_t number, const EntryPanes& panes) {
    reading_ = false;
    if (pending_) {
        pending_ = false;
        Start(next_);
    }
    if (number == latest_) emit Loaded(panes);
}

}  // namespace vemira::console
