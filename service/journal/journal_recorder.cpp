// The journal's writer: a queue filled by the exchanges' threads and one thread that
// writes it in batches, so that compressing and writing a 50 MB answer never stands
// between an exchange and the user waiting on it.
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "service/base/platform.h"
#include "service/journal/journal.h"
#include "service/journal/journal_spool.h"
#include "service/journal/journal_store.h"
#include "service/journal/zstd_codec.h"

namespace vemira::journal {
namespace {

// Beyond this many bytes waiting, new entries are dropped (with a warning) rather than
// letting a stalled journal hold the program's memory.
constexpr std::size_t kMostBytesWaiting = std::size_t{512} << 20;
// The writer thread's niceness (0 is the program's own, 19 the least share of the cores).
constexpr int kWriterNiceness = 10;

struct Queued {
    std::string path;
    Entry entry;
    std::size_t Bytes() const { return entry.request.size() + entry.answer.size() + entry.packedBody.size(); }
};

class Recorder {
public:
    ~Recorder() { Stop(std::chrono::seconds(5)); }

    void Add(Queued item) {
        std::unique_lock lock(mutex_);
        const std::size_t bytes = item.Bytes();
        if (waitingBytes_ + bytes > kMostBytesWaiting) {
            WarnLocked("dropped", "the journal fell behind (more than 512 MiB waiting): an exchange was not recorded");
            return;
        }
        waitingBytes_ += bytes;
        queue_.push_back(std::move(item));
        ++queued_;
        // A short-lived program's small entries wait for its end (Flush, Stop), when they
        // are set down on its own thread, after its report: a thread started for one entry
        // cost such a program more than setting it down does.
        if (shortLived_ && bytes <= spool::kMostBytes && !thread_.joinable()) return;
        StartWriterLocked();
        wake_.notify_one();
    }

    void OpenAhead(std::string path) {
        std::lock_guard lock(mutex_);
        if (path == openPath_ || stopping_ || shortLived_) return;
        aheadPath_ = std::move(path);
        StartWriterLocked();
        wake_.notify_one();
    }

    bool Flush(std::chrono::milliseconds limit) {
        WriteHeld();
        std::unique_lock lock(mutex_);
        const std::uint64_t target = queued_;
        return done_.wait_for(lock, limit, [&] { return finished_ >= target; });
    }

    std::vector<std::string> Stop(std::chrono::milliseconds limit) {
        const bool written = Flush(limit);
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
            aheadPath_.clear();
            queue_.clear();  // what the bound left waiting is given up
            waitingBytes_ = 0;
            told_.clear();  // a program that records again tells its failures again
            wake_.notify_one();
            // Past the bound, the batch being written is given up too: the writer may be
            // waiting on another program's lock (up to ten seconds) or inside a long write.
            if (!written) {
                GiveUpBusyWaits(true);
                while (writerRunning_) {
                    if (inserting_) inserting_->Interrupt();
                    done_.wait_for(lock, std::chrono::milliseconds(10));
                }
            }
        }
        if (thread_.joinable()) thread_.join();
        GiveUpBusyWaits(false);
        {
            std::lock_guard lock(mutex_);
            // Counted once the writer has counted its last batch, so that a later Flush
            // waits for the entries recorded after this.
            finished_ = queued_;
            stopping_ = false;
            openPath_.clear();
        }
        done_.notify_all();
        return TakeWarnings();
    }

    std::vector<std::string> TakeWarnings() {
        std::lock_guard lock(mutex_);
        return std::exchange(warnings_, {});
    }

    void SetShortLived(bool shortLived) {
        std::lock_guard lock(mutex_);
        shortLived_ = shortLived;
    }

    void SetHandler(std::function<void(const std::string&)> handler) {
        std::lock_guard handlerLock(handlerMutex_);
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

private:
    void StartWriterLocked() {
        if (thread_.joinable()) return;
        writerRunning_ = true;
        thread_ = std::thread([this] { Run(); });
    }

    // Writes, on the calling thread, the entries held while no writer thread runs.
    void WriteHeld() {
        std::vector<Queued> held;
        {
            std::lock_guard lock(mutex_);
            if (thread_.joinable()) return;
            for (Queued& item : queue_) {
                waitingBytes_ -= item.Bytes();
                held.push_back(std::move(item));
            }
            queue_.clear();
        }
        if (held.empty()) return;
        Store store;
        // One journal file at a time, as the writer thread writes them.
        for (size_t first = 0; first < held.size();) {
            size_t end = first + 1;
            while (end < held.size() && held[end].path == held[first].path) ++end;
            std::vector<Queued> batch(std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(first)),
                                      std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(end)));
            if (!SetDown(store, batch)) Write(store, batch);
            first = end;
        }
        {
            std::lock_guard lock(mutex_);
            finished_ += held.size();
        }
        done_.notify_all();
    }

    void Run() {
        // Background work: where the cores are busy, the user's own work (a list being
        // read into its picker) goes first.
        platform::LowerThisThreadsPriority(kWriterNiceness);
        Store store;
        for (;;) {
            std::vector<Queued> batch;
            bool shortLived = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || !aheadPath_.empty(); });
                if (queue_.empty() && !aheadPath_.empty()) {
                    const std::string path = std::exchange(aheadPath_, {});
                    lock.unlock();
                    // A journal that cannot be opened now is told of when an entry is written.
                    std::string error;
                    OpenIfNeeded(store, path, error);
                    lock.lock();
                    if (store.Database().IsOpen()) openPath_ = store.Path();
                    continue;
                }
                if (queue_.empty()) {
                    writerRunning_ = false;
                    done_.notify_all();
                    return;
                }
                shortLived = shortLived_;
                // One batch goes to one journal file.
                const std::string path = queue_.front().path;
                while (!queue_.empty() && queue_.front().path == path && batch.size() < 256) {
                    waitingBytes_ -= queue_.front().Bytes();
                    batch.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                }
            }
            const std::size_t count = batch.size();
            if (!shortLived || !SetDown(store, batch)) Write(store, batch);
            {
                std::lock_guard lock(mutex_);
                finished_ += count;
                openPath_ = store.Database().IsOpen() ? store.Path() : std::string();
            }
            done_.notify_all();
        }
    }

    // A short-lived program sets its entries down beside the journal; what cannot be set
    // down is left in `batch` for the journal itself. True when nothing is left.
    bool SetDown(Store& store, std::vector<Queued>& batch) {
        const std::string path = batch.front().path;
        size_t put = 0;
        std::string notPut;
        while (put < batch.size() && spool::Put(path, batch[put].entry, notPut)) ++put;
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(put));
        if (!batch.empty()) return false;
        if (spool::Waiting(spool::FolderOf(path)).size() >= spool::kTakeInAt) TakeIn(store, path);
        return true;
    }

    // Long work at the journal's opening (its search index rebuilt) is told as a warning.
    void AnnounceTo(Store& store, const std::string& path) {
        store.SetAnnouncer([this, path](const std::string& text) { Warn("rebuilt " + path, text); });
    }

    // Opens the journal at `path` unless `store` holds it open already. A journal removed
    // or replaced since it was opened is opened again (a new one made where it is gone),
    // with one warning: entries written to a removed file would be lost with it.
    bool OpenIfNeeded(Store& store, const std::string& path, std::string& error) {
        if (store.Path() == path && store.Database().IsOpen()) {
            if (store.IsStillAtPath()) return true;
            Warn("replaced " + path, "the journal " + path +
                                         " was removed or replaced while this program had it open; "
                                         "new entries go to the journal now at that path");
        }
        std::string notice;
        AnnounceTo(store, path);
        const bool opened = store.Open(path, true, notice, error);
        if (!notice.empty()) Warn("moved " + path, notice);
        return opened;
    }

    // Opening the journal takes in what waits beside it.
    void TakeIn(Store& store, const std::string& path) {
        std::string notice, error;
        std::int64_t taken = 0;
        AnnounceTo(store, path);
        if (store.Open(path, true, notice, error) && store.TakeInSpool(taken, error)) {
            if (!notice.empty()) Warn("moved " + path, notice);
            return;
        }
        Warn("open", "the journal " + path + " cannot be written; its entries wait in " + spool::FolderOf(path) +
                         ": " + error);
        store.Database().Close();
    }

    void Write(Store& store, std::vector<Queued>& batch) {
        std::vector<Entry> entries;
        entries.reserve(batch.size());
        for (Queued& q : batch) entries.push_back(std::move(q.entry));
        const std::string path = batch.front().path;
        std::string error, notice;
        if (!OpenIfNeeded(store, path, error)) {
            Warn("open", "the journal " + path + " cannot be written, exchanges are not recorded: " + error);
            store.Database().Close();
            return;
        }
        SetInserting(&store.Database());
        const bool inserted = store.Insert(entries, error);
        SetInserting(nullptr);
        if (!inserted) {
            if (store.LastFailureIsDamage() && store.MoveAside(notice, error) &&
                store.Open(path, true, notice, error)) {
                Warn("moved " + path, "the journal " + path + " is damaged; " + notice);
                if (store.Insert(entries, error)) return;
            }
            Warn("write", "the journal " + path + " cannot be written, exchanges are not recorded: " + error);
            store.Database().Close();
            return;
        }
        if (!store.RetainAfter(entries.front().id, entries.back().id, error))
            Warn("retain", "the journal " + path + ": old entries could not be removed: " + error);
    }

    // The database a batch is being inserted into, for Stop to interrupt (never one that may
    // be closed meanwhile: it is unset before any close).
    void SetInserting(sqlite::Database* database) {
        std::lock_guard lock(mutex_);
        inserting_ = database;
    }

    // Each kind of failure is told once per program.
    void Warn(const std::string& kind, const std::string& text) {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard lock(mutex_);
            if (!told_.insert(kind).second) return;
            if (!handler_) {
                warnings_.push_back(text);
                return;
            }
        }
        std::lock_guard handlerLock(handlerMutex_);
        std::function<void(const std::string&)> current;
        {
            std::lock_guard lock(mutex_);
            current = handler_;
        }
        if (current) current(text);
        else {
            std::lock_guard lock(mutex_);
            warnings_.push_back(text);
        }
    }
    void WarnLocked(const std::string& kind, const std::string& text) {
        if (told_.insert(kind).second) warnings_.push_back(text);
    }

    std::mutex mutex_;
    std::mutex handlerMutex_;  // held while a handler runs, so that unsetting it waits
    std::condition_variable wake_, done_;
    std::deque<Queued> queue_;
    std::string aheadPath_;  // the journal to open before any entry comes
    std::string openPath_;   // the journal the writer holds open
    std::size_t waitingBytes_ = 0;
    std::uint64_t queued_ = 0, finished_ = 0;
    bool stopping_ = false;
    bool writerRunning_ = false;           // Run has not returned
    sqlite::Database* inserting_ = nullptr;  // while the writer inserts a batch
    bool shortLived_ = false;
    std::thread thread_;
    std::vector<std::string> warnings_;
    std::set<std::string> told_;
    std::function<void(const std::string&)> handler_;
};

Recorder& TheRecorder() {
    static Recorder recorder;
    return recorder;
}

thread_local ExchangeLabel* currentLabel = nullptr;

}  // namespace

bool IsOn() { return !ConfiguredPath().empty(); }

void RecordExchange(Entry entry, const std::string& error) {
    entry.errorText = error;
    if (ExchangeLabel* label = ExchangeLabel::Current()) label->Take(std::move(entry));
    else Record(std::move(entry));
}

std::string PackBodies(std::string_view request, std::string_view answer,
                       std::atomic<std::size_t>* answerTaken) {
    return zstd_codec::Compress(request, answer, answerTaken);
}

void Record(Entry entry) {
    std::string path = ConfiguredPath();
    if (path.empty()) return;
    if (entry.outcome.empty()) SetOutcome(entry);
    TheRecorder().Add({std::move(path), std::move(entry)});
}

void OpenAhead() {
    std::string path = ConfiguredPath();
    if (!path.empty()) TheRecorder().OpenAhead(std::move(path));
}

void SetShortLived(bool shortLived) { TheRecorder().SetShortLived(shortLived); }
bool Flush(std::chrono::milliseconds limit) { return TheRecorder().Flush(limit); }
std::vector<std::string> Finish(std::chrono::milliseconds limit) { return TheRecorder().Stop(limit); }
std::vector<std::string> TakeWarnings() { return TheRecorder().TakeWarnings(); }
void SetWarningHandler(std::function<void(const std::string&)> handler) {
    TheRecorder().SetHandler(std::move(handler));
}

ExchangeLabel::ExchangeLabel(std::string kind, bool awaitVerdict)
    : kind_(std::move(kind)), awaitVerdict_(awaitVerdict), outer_(currentLabel) {
    currentLabel = this;
}

ExchangeLabel::~ExchangeLabel() {
    currentLabel = outer_;
    if (holding_) Record(std::move(held_));
}

ExchangeLabel* ExchangeLabel::Current() { return currentLabel; }

void ExchangeLabel::Take(Entry entry) {
    entry.kind = kind_;
    if (!awaitVerdict_) {
        Record(std::move(entry));
        return;
    }
    if (holding_) Record(std::move(held_));
    held_ = std::move(entry);
    holding_ = true;
}

void ExchangeLabel::SetVerdict(const TOutPutWebServie& verdict) {
    if (!holding_) return;
    held_.verdict = verdict;
    held_.outcome.clear();
}

void ExchangeLabel::SetUnreadable(const std::string& error) {
    if (!holding_) return;
    if (held_.errorText.empty()) held_.errorText = error;
    held_.outcome.clear();
}

}  // namespace vemira::journal
