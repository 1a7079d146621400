/*
 * Turns an Entry into one flat run of bytes and back, and keeps those bytes as files in a folder
 * next to the journal. Put runs Encode, checks that the journal already exists as a database, then
 * writes and renames. On the reading side, Waiting gives the file names in order and Decode takes
 * a file's bytes. The folder itself is the only state programs share, so file names and the rename
 * do the work of a lock. Encode and Decode must keep the same field order.
 */
#include "service/journal/journal_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vemira::journal::spool {
namespace {

// The tag names the layout: if the fields change, it must change too, or files already waiting
// would be misread.
constexpr std::string_view kMagic = "VJE1";
constexpr std::string_view kSuffix = ".entry";
// A hidden file older than this was left by a program killed while writing it.
constexpr std::time_t kAbandonedAfterSeconds = 3600;

// Writes eight bytes, lowest first, whatever the machine's byte order: 258 becomes 02 01 and six
// zeros. Reader::Int rebuilds the value from the last byte down.
void PutInt(std::string& out, std::int64_t value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i, bits >>= 8) out += static_cast<char>(bits & 0xff);
}

void PutText(std::string& out, const std::string& text) {
    PutInt(out, static_cast<std::int64_t>(text.size()));
    out += text;
}

// Takes fields off the front of a view, so the bytes must outlive it. After a false return the
// position may be past a length but before its text, so reading must stop there.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    bool Int(std::int64_t& value) {
        if (rest_.size() < 8) return false;
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(rest_[static_cast<size_t>(i)]);
        value = static_cast<std::int64_t>(bits);
        rest_.remove_prefix(8);
        return true;
    }
    bool Number(int& value) {
        std::int64_t wide = 0;
        if (!Int(wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
        value = static_cast<int>(wide);
        return true;
    }
    // The sign is tested before the cast, since a negative length would turn into a huge unsigned
    // one. The length is held against what is left before anything is copied.
    bool Text(std::string& text) {
        std::int64_t size = 0;
        if (!Int(size) || size < 0 || static_cast<std::uint64_t>(size) > rest_.size()) return false;
        text.assign(rest_.substr(0, static_cast<size_t>(size)));
        rest_.remove_prefix(static_cast<size_t>(size));
        return true;
    }
    bool Byte(unsigned char& value) {
        if (rest_.empty()) return false;
        value = static_cast<unsigned char>(rest_[0]);
        rest_.remove_prefix(1);
        return true;
    }
    bool Ended() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

bool StartsAsDatabase(const std::string& path) {
    // Without blocking: a FIFO in the journal's place is found out, not waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) return false;
    char header[16];
    // The literal's 15 characters and its ending zero make up the 16 bytes compared. An empty or
    // shorter file fails on the read count.
    const bool database = pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                          std::memcmp(header, "SQLite format 3", sizeof header) == 0;
    close(fd);
    return database;
}

// write may take only part of the bytes, so the loop goes on from `done`. On failure errno is left
// for the caller to report.
bool WriteWhole(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string FolderOf(const std::string& journalPath) { return journalPath + ".spool"; }

bool Put(const std::string& journalPath, const Entry& entry, std::string& error) {
    // Checked before Encode, so that oversized bodies are not copied first; the check after it
    // also counts the other texts.
    if (entry.request.size() + entry.answer.size() + entry.packedBody.size() > kMostBytes) {
        error = "the entry is too large to set down";
        return false;
    }
    const std::string bytes = Encode(entry);
    if (bytes.size() > kMostFileBytes) {
        error = "the entry is too large to set down";
        return false;
    }
    if (!StartsAsDatabase(journalPath)) {
        error = "the journal is not there or not a database";
        return false;
    }
    const std::string folder = FolderOf(journalPath);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    // Unique among programs (the process) and within one (the count); the start time first,
    // so that the names sort as the exchanges started.
    static std::atomic<unsigned> count{0};
    char name[96];
    // Nineteen digits hold the largest 64-bit value, so sorting as text is sorting by time: 1500
    // gives 0000000000000001500. A negative start counts as 0, because a minus sign would break
    // that order.
    std::snprintf(name, sizeof name, "%019lld-%d-%u", static_cast<long long>(std::max<std::int64_t>(entry.startedUs, 0)),
                  static_cast<int>(getpid()), count.fetch_add(1));
    const std::string hidden = folder + "/." + name;
    const std::string final = folder + "/" + name + std::string(kSuffix);
    // O_EXCL makes a name already in use an error instead of overwriting it.
    const int fd = open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1) {
        error = "cannot write " + hidden + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteWhole(fd, bytes);
    const int writeErrno = errno;
    // close comes first in the test so that it runs even after a failed write. It may change
    // errno, hence the copy taken before it.
    if (close(fd) != 0 || !written) {
        error = "cannot write " + hidden + ": " + std::strerror(written ? errno : writeErrno);
        unlink(hidden.c_str());
        return false;
    }
    if (rename(hidden.c_str(), final.c_str()) != 0) {
        error = "cannot write " + final + ": " + std::strerror(errno);
        unlink(hidden.c_str());
        return false;
    }
    return true;
}

std::vector<std::string> Waiting(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* item = readdir(dir)) {
        const std::string_view name = item->d_name;
        // The leading dot keeps out files still being written.
        if (name.size() > kSuffix.size() && name[0] != '.' && name.ends_with(kSuffix)) names.emplace_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveAbandoned(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* item = readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name.size() < 2 || name[0] != '.' || name == "..") continue;
        struct stat info {};
        // The link itself is examined, not its target, and only regular files go. A file dated in
        // the future has a negative age and stays.
        if (fstatat(dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            now - info.st_mtime > kAbandonedAfterSeconds)
            unlinkat(dirfd(dir), item->d_name, 0);
    }
    closedir(dir);
}

// The smallest result is 157 bytes: 4 for the tag, 72 for nine numbers, 80 for ten empty texts'
// lengths and 1 for the verdict flag. The id is left out; the journal gives one on insert.
std::string Encode(const Entry& e) {
    std::string out;
    out.reserve(256 + e.request.size() + e.answer.size() + e.packedBody.size());
    out += kMagic;
    for (const std::int64_t value : {e.startedUs, e.durationUs, e.timing.connectUs, e.timing.tlsUs,
                                     e.timing.firstByteUs, e.timing.totalUs, std::int64_t{e.httpStatus},
                                     e.requestBytes, e.answerBytes})
        PutInt(out, value);
    for (const std::string* text : {&e.baseAddress, &e.method, &e.path, &e.query, &e.kind, &e.errorText, &e.outcome,
                                    &e.request, &e.answer, &e.packedBody})
        PutText(out, *text);
    // The flag tells an entry without a verdict from one whose four texts are empty.
    out += e.verdict ? '\1' : '\0';
    if (e.verdict)
        for (const std::string* text : {&e.verdict->error_Msg, &e.verdict->error_Code, &e.verdict->complemantary_Msg,
                                        &e.verdict->head_EPRSC_ID})
            PutText(out, *text);
    return out;
}

// After a false return `e` may be partly filled and must not be used.
bool Decode(std::string_view bytes, Entry& e) {
    if (!bytes.starts_with(kMagic)) return false;
    Reader in(bytes.substr(kMagic.size()));
    e = Entry{};
    bool read = in.Int(e.startedUs) && in.Int(e.durationUs) && in.Int(e.timing.connectUs) && in.Int(e.timing.tlsUs) &&
                in.Int(e.timing.firstByteUs) && in.Int(e.timing.totalUs) && in.Number(e.httpStatus) &&
                in.Int(e.requestBytes) && in.Int(e.answerBytes);
    // Once one read fails, `read` stays false and no later text is tried.
    for (std::string* text :
         {&e.baseAddress, &e.method, &e.path, &e.query, &e.kind, &e.errorText, &e.outcome, &e.request, &e.answer,
          &e.packedBody})
        read = read && in.Text(*text);
    unsigned char hasVerdict = 0;
    if (!read || !in.Byte(hasVerdict) || hasVerdict > 1) return false;
    if (hasVerdict) {
        TOutPutWebServie& v = e.verdict.emplace();
        if (!in.Text(v.error_Msg) || !in.Text(v.error_Code) || !in.Text(v.complemantary_Msg) || !in.Text(v.head_EPRSC_ID))
            return false;
    }
    // Bytes left over mean another layout, so they are refused too.
    return in.Ended();
}

}  // namespace vemira::journal::spool
