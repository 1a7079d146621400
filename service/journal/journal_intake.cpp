// Taking in the entries that short-lived programs set down beside the journal, and the
// retention rule applied as entries are written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include "service/journal/journal_spool.h"
#include "service/journal/journal_store.h"

namespace vemira::journal {
namespace {

// Retention is looked at once per this many entries written, by all programs together.
constexpr std::int64_t kRetainEvery = 1000;

// What reading a file of the spool came to.
enum class SpoolFile {
    kRead,
    kLeft,        // gone (taken in by another program) or not readable now: left as it is
    kNotAnEntry,  // a link, a FIFO, a device, a folder, a file over an entry's size
};

// Reads the file at `path` whole. Only a regular file of at most an entry's size is read,
// never through a link; it is opened without blocking, so that a FIFO given an entry's
// name is found out rather than waited on, and its size is taken after opening it, from
// what was opened.
SpoolFile ReadWhole(const std::string& path, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return errno == ELOOP || errno == EACCES || errno == ENXIO || errno == ENODEV ? SpoolFile::kNotAnEntry
                                                                                    : SpoolFile::kLeft;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        close(fd);
        return SpoolFile::kLeft;
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > spool::kMostFileBytes) {
        close(fd);
        return SpoolFile::kNotAnEntry;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == bytes.size() ? SpoolFile::kRead : SpoolFile::kLeft;
}

}  // namespace

// The files are removed only after the transaction that wrote their entries commits, and
// their names are written in that same transaction: a program killed between the two
// leaves names that the next one reads as taken, so no entry is written twice or lost.
bool Store::TakeInSpool(std::int64_t& taken, std::string& error) {
    taken = 0;
    const std::string folder = spool::FolderOf(path_);
    if (spool::Waiting(folder).empty()) return true;
    sqlite::Transaction transaction(db_);
    if (!transaction.Begin(error) ||
        !db_.Execute("CREATE TABLE IF NOT EXISTS spool_taken(name TEXT PRIMARY KEY) WITHOUT ROWID", error))
        return false;
    // Listed again under the write lock: another program may have taken them in meanwhile.
    const std::vector<std::string> names = spool::Waiting(folder);
    std::set<std::string> takenBefore;
    {
        sqlite::Statement select;
        if (!select.Prepare(db_, "SELECT name FROM spool_taken", error)) return false;
        for (bool row = true;;) {
            if (!select.Step(row, error)) return false;
            if (!row) break;
            takenBefore.emplace(select.Text(0));
        }
    }
    std::vector<Entry> entries;
    std::vector<std::string> read;
    for (const std::string& name : names) {
        if (takenBefore.count(name)) continue;
        std::string bytes;
        Entry entry;
        const SpoolFile file = ReadWhole(folder + "/" + name, bytes);
        if (file == SpoolFile::kLeft) continue;
        if (file == SpoolFile::kNotAnEntry || !spool::Decode(bytes, entry)) {
            // Not ours or damaged: kept aside for a person to look at, not tried again.
            rename((folder + "/" + name).c_str(), (folder + "/" + name + ".unreadable").c_str());
            continue;
        }
        entries.push_back(std::move(entry));
        read.push_back(name);
    }
    sqlite::Statement remember, forget;
    if (!remember.Prepare(db_, "INSERT OR IGNORE INTO spool_taken(name) VALUES(?)", error) ||
        !forget.Prepare(db_, "DELETE FROM spool_taken WHERE name = ?", error))
        return false;
    if (!entries.empty() && !InsertRows(entries, error)) return false;
    for (const std::string& name : read) {
        remember.BindText(1, name);
        if (!remember.Run(error)) return false;
    }
    // Names whose files are gone need remembering no longer.
    const std::set<std::string> present(names.begin(), names.end());
    for (const std::string& name : takenBefore) {
        if (present.count(name)) continue;
        forget.BindText(1, name);
        if (!forget.Run(error)) return false;
    }
    if (!transaction.Commit(error)) return false;
    std::vector<std::string> written = read;  // now, or by a program that ended before removing them
    for (const std::string& name : names)
        if (takenBefore.count(name)) written.push_back(name);
    for (const std::string& name : written) unlink((folder + "/" + name).c_str());
    spool::RemoveAbandoned(folder);
    taken = static_cast<std::int64_t>(entries.size());
    return entries.empty() || RetainAfter(entries.front().id, entries.back().id, error);
}

bool Store::RetainAfter(std::int64_t firstId, std::int64_t lastId, std::string& error) {
    const bool crossed = firstId / kRetainEvery != lastId / kRetainEvery || firstId % kRetainEvery == 0;
    if (!crossed) return true;
    std::int64_t removed = 0;
    return Retain(ConfiguredKeep(), ConfiguredMaxBytes(), removed, error);
}

}  // namespace vemira::journal
