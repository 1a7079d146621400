#include "console/entry_loader.h"

#include <memory>

#include "ui/ui_handover.h"
#include "ui/worker_thread.h"

namespace vemira::console {
namespace {

class EntryReadThread : public ui::WorkerThread {
public:
    EntryReadThread(std::string journalPath, std::int64_t id, bool mask, std::function<void(const EntryPanes&)> done,
                    QObject* receiver)
        : journalPath_(std::move(journalPath)), id_(id), mask_(mask), done_(std::move(done)), receiver_(receiver) {}

protected:
    void Execute() override {
        auto panes = std::make_shared<EntryPanes>(ReadPanes(journalPath_, id_, mask_));
        // Refused when the program is closing: the panes are then never shown.
        ui::RunOnUiThread(receiver_, [done = done_, panes] { done(*panes); });
    }

private:
    const std::string journalPath_;
    const std::int64_t id_;
    const bool mask_;
    const std::function<void(const EntryPanes&)> done_;
    QObject* const receiver_;
};

}  // namespace

void EntryLoader::Load(const std::string& journalPath, std::int64_t id, bool mask) {
    const Request request{journalPath, id, mask, ++latest_};
    if (reading_) {
        next_ = request;
        pending_ = true;
        return;
    }
    Start(request);
}

void EntryLoader::Drop() {
    ++latest_;
    pending_ = false;
}

void EntryLoader::Start(const Request& request) {
    reading_ = true;
    (new EntryReadThread(
         request.journalPath, request.id, request.mask,
         [this, number = request.number](const EntryPanes& panes) { Finished(number, panes); }, this))
        ->Start();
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
