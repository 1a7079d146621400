// Reads the History window's chosen entry for its panes on a thread of its own, so that an
// entry of many megabytes (a list's answer) never holds the window: one read at a time, the
// latest asked for waiting behind it, and a result for any entry but the latest dropped.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

#include "console/entry_panes.h"

namespace vemira::console {

// Runs `work` on a thread of its own, then the step it returns on the user-interface thread
// while `receiver` exists (not once the program is closing).
void RunOffThread(QObject* receiver, std::function<std::function<void()>()> work);

class EntryLoader : public QObject {
    Q_OBJECT

public:
    explicit EntryLoader(QObject* parent = nullptr) : QObject(parent) {}

    // Reads entry `id` of the journal at `journalPath`; Loaded follows, unless another Load
    // or a Drop comes first.
    void Load(const std::string& journalPath, std::int64_t id, bool mask);
    // No result of a read asked for so far is shown.
    void Drop();

signals:
    void Loaded(const vemira::console::EntryPanes& panes);

private:
    struct Request {
        std::string journalPath;
        std::int64_t id = 0;
        bool mask = false;
        std::uint64_t number = 0;
    };
    void Start(const Request& request);
    void Finished(std::uint64_t number, const EntryPanes& panes);

    std::uint64_t latest_ = 0;  // the number of the latest request
    bool reading_ = false;
    bool pending_ = false;  // `next_` waits for the read in progress
    Request next_;
};

}  // namespace vemira::console
