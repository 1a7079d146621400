#include "service/journal/journal_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "service/journal/zstd_codec.h"

namespace vemira::journal {
namespace {

// The tables every journal has beside its rows: bodies, compression dictionaries and the
// full-text index (kSearchIndex).
constexpr const char* kBodyTables = R"sql(
CREATE TABLE IF NOT EXISTS body(
  id INTEGER PRIMARY KEY,
  request BLOB NOT NULL,
  answer BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS dictionary(
  id INTEGER PRIMARY KEY,
  bytes BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS packed_body(
  id INTEGER PRIMARY KEY,
  dictionary INTEGER NOT NULL,
  frame BLOB NOT NULL);
)sql";

// The full-text index of the texts as search reads them (SearchTextOf): the strings of the
// bodies decoded, Persian folded. Journals written before it have `exchange_text`, of the
// bodies as they were sent; it is rebuilt into this one when such a journal is first opened.
constexpr const char* kSearchIndex = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS exchange_words USING fts5(
  meta, request, answer, content='', detail=none, columnsize=0, tokenize='unicode61');
)sql";

// A new journal's rows. The texts that nearly every entry repeats (address, method, path,
// kind, outcome, the service's message) are kept once in `text` and named by number; the
// view `exchange` gives the rows with their texts, as the first journals stored them. Its
// joins keep `exchange_row` as the outer table, so listing newest first reads rows in id
// order, whatever the filter.
constexpr const char* kCodedRows = R"sql(
CREATE TABLE IF NOT EXISTS text(
  id INTEGER PRIMARY KEY,
  value TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS exchange_row(
  id INTEGER PRIMARY KEY,
  started_us INTEGER NOT NULL,
  duration_us INTEGER NOT NULL,
  connect_us INTEGER NOT NULL,
  tls_us INTEGER NOT NULL,
  first_byte_us INTEGER NOT NULL,
  total_us INTEGER NOT NULL,
  base_address INTEGER NOT NULL,
  method INTEGER NOT NULL,
  path INTEGER NOT NULL,
  query TEXT NOT NULL,
  kind INTEGER NOT NULL,
  http_status INTEGER NOT NULL,
  outcome INTEGER NOT NULL,
  error_text TEXT NOT NULL,
  error_msg INTEGER,
  error_code TEXT,
  complemantary_msg TEXT,
  head_eprsc_id TEXT,
  request_bytes INTEGER NOT NULL,
  answer_bytes INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS exchange_row_started ON exchange_row(started_us);
CREATE VIEW IF NOT EXISTS exchange AS SELECT
  r.id AS id, r.started_us AS started_us, r.duration_us AS duration_us, r.connect_us AS connect_us,
  r.tls_us AS tls_us, r.first_byte_us AS first_byte_us, r.total_us AS total_us,
  a.value AS base_address, m.value AS method, p.value AS path, r.query AS query, k.value AS kind,
  r.http_status AS http_status, o.value AS outcome, r.error_text AS error_text, e.value AS error_msg,
  r.error_code AS error_code, r.complemantary_msg AS complemantary_msg, r.head_eprsc_id AS head_eprsc_id,
  r.request_bytes AS request_bytes, r.answer_bytes AS answer_bytes
FROM exchange_row r
  CROSS JOIN text a ON a.id = r.base_address CROSS JOIN text m ON m.id = r.method
  CROSS JOIN text p ON p.id = r.path CROSS JOIN text k ON k.id = r.kind
  CROSS JOIN text o ON o.id = r.outcome LEFT JOIN text e ON e.id = r.error_msg;
PRAGMA user_version=3;
)sql";

// The rows of journals written before the texts were kept once: still read and written as
// they are.
constexpr const char* kPlainRows = R"sql(
CREATE TABLE IF NOT EXISTS exchange(
  id INTEGER PRIMARY KEY,
  started_us INTEGER NOT NULL,
  duration_us INTEGER NOT NULL,
  connect_us INTEGER NOT NULL,
  tls_us INTEGER NOT NULL,
  first_byte_us INTEGER NOT NULL,
  total_us INTEGER NOT NULL,
  base_address TEXT NOT NULL,
  method TEXT NOT NULL,
  path TEXT NOT NULL,
  query TEXT NOT NULL,
  kind TEXT NOT NULL,
  http_status INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  error_text TEXT NOT NULL,
  error_msg TEXT,
  error_code TEXT,
  complemantary_msg TEXT,
  head_eprsc_id TEXT,
  request_bytes INTEGER NOT NULL,
  answer_bytes INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS exchange_started ON exchange(started_us);
PRAGMA user_version=2;
)sql";

// The user_version of a journal whose rows are coded as kCodedRows makes them. Version 2
// has plain rows; journals written before version 2 (user_version 0, a table `exchange`)
// keep their request and answer apart in `body` and positions in their index: they are read
// as they are, and new entries go to `packed_body`.
constexpr std::int64_t kCodedFormat = 3;
constexpr std::int64_t kPlainFormat = 2;

// Texts kept once are swept of those no entry names any more when there are more than this
// many: repeated texts are few, so only varying messages ever reach it.
constexpr std::int64_t kMostTexts = 4096;

// Entries are packed with a dictionary once the journal holds this many, trained on the
// newest of them; bodies larger than kMostDictionaryBytes are compressed alone.
constexpr std::int64_t kTrainEvery = 1000;
constexpr std::int64_t kTrainingSamples = 2000;
constexpr std::int64_t kMostDictionaryBytes = 64 * 1024;
constexpr std::size_t kDictionaryCapacity = 16 * 1024;

constexpr const char* kColumns =
    "id, started_us, duration_us, connect_us, tls_us, first_byte_us, total_us, base_address, method, "
    "path, query, kind, http_status, outcome, error_text, error_msg, error_code, complemantary_msg, "
    "head_eprsc_id, request_bytes, answer_bytes";
// After kColumns, what Store::ReadBodies reads.
constexpr const char* kBodyColumns =
    ", packed_body.dictionary, frame, request, answer FROM exchange LEFT JOIN packed_body USING(id) "
    "LEFT JOIN body USING(id)";

// How long the setup of a journal is tried again when it finds the journal locked (see
// OpenFile): as long as WaitWhileBusy waits.
constexpr std::chrono::seconds kSetUpWait{10};

std::atomic<bool> busyWaitsGivenUp{false};

// Waits for another program's write to end, in short sleeps, for at most ten seconds, or
// until the program gives up waiting (it is ending, past its bound).
int WaitWhileBusy(void*, int attempt) {
    if (attempt >= 2000 || busyWaitsGivenUp.load(std::memory_order_relaxed)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 1 : 5));
    return 1;
}

Entry ReadRow(const sqlite::Statement& s) {
    Entry e;
    e.id = s.Int(0);
    e.startedUs = s.Int(1);
    e.durationUs = s.Int(2);
    e.timing = {s.Int(3), s.Int(4), s.Int(5), s.Int(6)};
    e.baseAddress = s.Text(7);
    e.method = s.Text(8);
    e.path = s.Text(9);
    e.query = s.Text(10);
    e.kind = s.Text(11);
    e.httpStatus = static_cast<int>(s.Int(12));
    e.outcome = s.Text(13);
    e.errorText = s.Text(14);
    if (!s.IsNull(15))
        e.verdict = TOutPutWebServie{Text(s.Text(15)), Text(s.Text(16)), Text(s.Text(17)), Text(s.Text(18))};
    e.requestBytes = s.Int(19);
    e.answerBytes = s.Int(20);
    return e;
}

// What the full-text index holds of an entry, the same at insert and at delete.
struct IndexTexts {
    std::string meta, request, answer;
};
IndexTexts TextsOf(const Entry& e) {
    IndexTexts t;
    std::string meta = e.kind + " " + e.method + " " + e.baseAddress + e.path + (e.query.empty() ? "" : "?" + e.query) +
                       " " + std::to_string(e.httpStatus) + " " + e.outcome + " " + e.errorText;
    if (e.verdict)
        meta += " " + e.verdict->error_Msg + " " + e.verdict->error_Code + " " + e.verdict->complemantary_Msg + " " +
                e.verdict->head_EPRSC_ID;
    t.meta = SearchTextOf(meta);
    if (e.method == "POST") {  // a submission: its bodies are searched; a list's are not
        t.request = SearchTextOf(e.request);
        t.answer = SearchTextOf(e.answer);
    }
    return t;
}

// Runs `insert` (INSERT INTO exchange_words(rowid, meta, request, answer)) for `e`.
bool AddToIndex(sqlite::Statement& insert, const Entry& e, std::string& error) {
    const IndexTexts texts = TextsOf(e);
    insert.BindInt(1, e.id);
    insert.BindText(2, texts.meta);
    insert.BindText(3, texts.request);
    insert.BindText(4, texts.answer);
    return insert.Run(error);
}

bool MakeFolders(const std::string& path, std::string& error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

const char* KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Takes the write right of others from a file of ours: SQLite gives the write-ahead log
// and shared-memory files the database file's permissions, and the journal holds
// personal data.
void KeepOthersFromWriting(const std::string& path, const struct stat& info) {
    if ((info.st_mode & S_IWOTH) != 0 && info.st_uid == geteuid()) chmod(path.c_str(), info.st_mode & 07775);
}

// Looks at the journal's file before SQLite opens it, by its path alone: opening and
// closing a file that another connection of this program holds would drop that
// connection's locks (POSIX locks belong to the process), and a FIFO would hang the open.
// With `create` a missing file is made, owner-only (SQLite would make it readable by all);
// anything but a regular file is refused, before SQLite makes its write-ahead log beside it.
bool CheckJournalFile(const std::string& path, bool create, std::string& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 && errno == ENOENT && create) {
        // O_EXCL: the file closed here is one nobody else had open.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd == -1 && errno != EEXIST) {
            error = "cannot make the journal " + path + ": " + std::strerror(errno);
            return false;
        }
        if (fd != -1) close(fd);
    }
    if (stat(path.c_str(), &info) != 0) {
        error = errno == ENOENT ? "there is no journal at " + path
                                : "cannot open the journal " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "the journal " + path + " is " + KindOfFile(info.st_mode) +
                ", not a database file: VEMIRA_JOURNAL names a regular file or a new path";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        error = "cannot open the journal " + path + ": " + std::strerror(errno);
        return false;
    }
    KeepOthersFromWriting(path, info);
    for (const char* suffix : {"-wal", "-shm"}) {
        struct stat side {};
        if (lstat((path + suffix).c_str(), &side) == 0 && S_ISREG(side.st_mode))
            KeepOthersFromWriting(path + suffix, side);
    }
    return true;
}

std::string StampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

bool Store::Open(const std::string& path, bool create, std::string& notice, std::string& error) {
    path_ = path;
    if (create) {
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash + 1), error)) return false;
    }
    if (!CheckJournalFile(path, create, error)) return false;
    if (!OpenFile(create, error)) {
        if (!create || !LastFailureIsDamage()) return false;
        const std::string damage = error;
        if (!MoveAside(notice, error)) return false;
        notice = "the journal " + path + " is damaged (" + damage + "); " + notice;
        if (!CheckJournalFile(path, create, error) || !OpenFile(create, error)) return false;
    }
    // What short-lived programs set down joins the journal before anything reads it. What
    // cannot be taken in now stays where it is for the next program: nothing is lost.
    std::int64_t taken = 0;
    std::string notTaken;
    TakeInSpool(taken, notTaken);
    return true;
}

bool Store::IsStillAtPath() const {
    struct stat info {};
    return db_.IsOpen() && stat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

bool Store::OpenFile(bool create, std::string& error) {
    if (!db_.Open(path_, create, error)) return false;
    struct stat info {};
    if (stat(path_.c_str(), &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    db_.SetBusyHandler(WaitWhileBusy);
    // A program that ends leaves the write-ahead log to the next writer's automatic
    // checkpoint: a checkpoint at every close would cost each `vemira` run a disk flush.
    db_.KeepWriteAheadLogAtClose();
    dictionary_ = {};
    dictionaryId_ = 0;
    dictionaries_.clear();
    triedTraining_ = -1;
    std::string failure;
    // Two programs that open a new journal at once may both ask for WAL mode, each holding
    // what the other waits for: SQLite then answers "locked" at once rather than wait. The
    // setup is tried again for as long as a busy wait would wait.
    const auto giveUp = std::chrono::steady_clock::now() + kSetUpWait;
    bool ready = SetUp(create, failure);
    while (!ready && db_.LastCode() == SQLITE_BUSY && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        failure.clear();
        ready = SetUp(create, failure);
    }
    if (!ready) {
        error = "the journal " + path_ + ": " + failure;
        return false;
    }
    return true;
}

bool Store::SetUp(bool create, std::string& error) {
    // A process killed mid-write loses nothing committed with synchronous=NORMAL in WAL mode.
    // Every program that opens the journal first reads through the whole write-ahead log left
    // by the last one (none checkpoints at its end): it is checkpointed at a quarter of the
    // usual length, so that this reading stays short.
    std::int64_t format = 0;
    bool ready = db_.Execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=256;",
                             error) &&
                 ReadFormat(format, error);
    // A journal already in one of these formats needs no schema work: each `vemira` run
    // opens it.
    if (ready && format != kCodedFormat && format != kPlainFormat) ready = MakeSchema(create, format, error);
    codedRows_ = format == kCodedFormat;
    rowTable_ = codedRows_ ? "exchange_row" : "exchange";
    return ready && PrepareSearchIndex(error);
}

// In one transaction, so that another program opening the journal meanwhile finds all of
// it or none. A reader makes it too when the file is still empty: a program that is
// creating the journal has made the file but not yet its tables, and the reader then sees
// an empty journal rather than failing.
bool Store::MakeSchema(bool create, std::int64_t& format, std::string& error) {
    bool empty = false;
    if (!create) {
        sqlite::Statement s;
        if (!s.Prepare(db_, "SELECT count(*) = 0 FROM sqlite_master", error) || !s.Step(empty, error)) return false;
        empty = empty && s.Int(0) != 0;
        // Read again: another program may have made the tables since.
        if (!empty)
            return ReadFormat(format, error) && db_.Execute("SELECT count(*) FROM exchange WHERE 0", error);
    }
    sqlite::Transaction transaction(db_);
    if (!transaction.Begin(error) || !ReadFormat(format, error)) return false;
    if (format != kCodedFormat && format != kPlainFormat) {
        bool plainRows = false;
        if (!HasPlainRows(plainRows, error) || !db_.Execute(kBodyTables, error) ||
            !db_.Execute(kSearchIndex, error) || !db_.Execute(plainRows ? kPlainRows : kCodedRows, error) ||
            !ReadFormat(format, error))
            return false;
    }
    return transaction.Commit(error);
}

bool Store::HasTable(const char* name, bool& present, std::string& error) {
    sqlite::Statement s;
    if (!s.Prepare(db_, "SELECT 1 FROM sqlite_master WHERE name = ?", error)) return false;
    s.BindText(1, name);
    return s.Step(present, error);
}

bool Store::PrepareSearchIndex(std::string& error) {
    bool present = false;
    if (!HasTable("exchange_words", present, error)) return false;
    return present || RebuildSearchIndex(error);
}

// Every entry's texts are made again, as Insert makes them, in one transaction: other
// programs wait for it (or, waiting longer than their limit, fail one batch with a warning).
bool Store::RebuildSearchIndex(std::string& error) {
    sqlite::Transaction transaction(db_);
    bool present = false;
    if (!transaction.Begin(error) || !HasTable("exchange_words", present, error)) return false;
    if (present) return transaction.Commit(error);  // another program rebuilt it meanwhile
    sqlite::Statement rows, insert;
    bool row = false;
    if (!rows.Prepare(db_, ("SELECT count(*) FROM " + rowTable_).c_str(), error) || !rows.Step(row, error))
        return false;
    if (const std::int64_t count = rows.Int(0); count > 0 && announce_)
        announce_("the journal's search index is being rebuilt (" + std::to_string(count) +
                  (count == 1 ? " entry)" : " entries)"));
    if (!db_.Execute(kSearchIndex, error) ||
        !rows.Prepare(db_, (std::string("SELECT ") + kColumns + kBodyColumns + " ORDER BY id").c_str(), error) ||
        !insert.Prepare(db_, "INSERT INTO exchange_words(rowid, meta, request, answer) VALUES(?,?,?,?)", error))
        return false;
    for (;;) {
        if (!rows.Step(row, error)) return false;
        if (!row) break;
        Entry entry = ReadRow(rows);
        // Only a submission's bodies are indexed: a list's (megabytes) are not read.
        if (entry.method == "POST" && !ReadBodies(rows, entry, error)) return false;
        if (!AddToIndex(insert, entry, error)) return false;
    }
    return db_.Execute("DROP TABLE IF EXISTS exchange_text", error) && transaction.Commit(error);
}

bool Store::ReadFormat(std::int64_t& format, std::string& error) {
    sqlite::Statement s;
    bool row = false;
    if (!s.Prepare(db_, "PRAGMA user_version", error) || !s.Step(row, error)) return false;
    format = row ? s.Int(0) : 0;
    return true;
}

bool Store::HasPlainRows(bool& plain, std::string& error) {
    sqlite::Statement s;
    if (!s.Prepare(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'exchange'", error)) return false;
    return s.Step(plain, error);
}

bool Store::LastFailureIsDamage() const {
    return db_.LastCode() == SQLITE_NOTADB || db_.LastCode() == SQLITE_CORRUPT;
}

bool Store::MoveAside(std::string& notice, std::string& error) {
    db_.Close();
    const std::string aside = path_ + ".damaged-" + StampNow();
    if (rename(path_.c_str(), aside.c_str()) != 0) {
        error = "cannot move the damaged journal " + path_ + " aside to " + aside + ": " + std::strerror(errno);
        return false;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = path_ + suffix;
        if (access(from.c_str(), F_OK) == 0) rename(from.c_str(), (aside + suffix).c_str());
    }
    notice = "it was moved to " + aside + " and a new journal was started";
    return true;
}

bool Store::PrepareInserts(std::string& error) {
    const char* plainRow =
        "INSERT INTO exchange(started_us, duration_us, connect_us, tls_us, first_byte_us, "
        "total_us, base_address, method, path, query, kind, http_status, outcome, error_text, "
        "error_msg, error_code, complemantary_msg, head_eprsc_id, request_bytes, answer_bytes) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    const char* codedRow =
        "INSERT INTO exchange_row(started_us, duration_us, connect_us, tls_us, first_byte_us, "
        "total_us, base_address, method, path, query, kind, http_status, outcome, error_text, "
        "error_msg, error_code, complemantary_msg, head_eprsc_id, request_bytes, answer_bytes) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    return insertRow_.Prepare(db_, codedRows_ ? codedRow : plainRow, error) &&
           insertBody_.Prepare(db_, "INSERT INTO packed_body(id, dictionary, frame) VALUES(?,?,?)", error) &&
           insertText_.Prepare(db_, "INSERT INTO exchange_words(rowid, meta, request, answer) VALUES(?,?,?,?)", error) &&
           (!codedRows_ ||
            (findText_.Prepare(db_, "SELECT id FROM text WHERE value = ?", error) &&
             addText_.Prepare(db_, "INSERT INTO text(value) VALUES(?)", error)));
}

// Binds `text` at `index`: as itself in plain rows, as the number of its one copy in coded
// rows (made when it is new). Numbers are looked up anew in each transaction: another
// program may have swept a text since.
bool Store::BindRowText(int index, const std::string& text, std::map<std::string, std::int64_t, std::less<>>& known,
                        std::string& error) {
    if (!codedRows_) {
        insertRow_.BindText(index, text);
        return true;
    }
    auto found = known.find(text);
    if (found == known.end()) {
        bool row = false;
        findText_.BindText(1, text);
        if (!findText_.Step(row, error)) return false;
        std::int64_t id = row ? findText_.Int(0) : 0;
        findText_.Reset();
        if (!row) {
            addText_.BindText(1, text);
            if (!addText_.Run(error)) return false;
            id = db_.LastInsertId();
        }
        found = known.emplace(text, id).first;
    }
    insertRow_.BindInt(index, found->second);
    return true;
}

bool Store::Insert(std::span<Entry> entries, std::string& error) {
    if (!db_.IsOpen()) {
        error = "the journal is not open";
        return false;
    }
    sqlite::Transaction transaction(db_);
    return transaction.Begin(error) && InsertRows(entries, error) && transaction.Commit(error);
}

// Within a transaction.
bool Store::InsertRows(std::span<Entry> entries, std::string& error) {
    if (!PrepareInserts(error) || !PrepareDictionary(error)) return false;
    std::map<std::string, std::int64_t, std::less<>> known;
    for (Entry& e : entries) {
        sqlite::Statement& s = insertRow_;
        s.BindInt(1, e.startedUs);
        s.BindInt(2, e.durationUs);
        s.BindInt(3, e.timing.connectUs);
        s.BindInt(4, e.timing.tlsUs);
        s.BindInt(5, e.timing.firstByteUs);
        s.BindInt(6, e.timing.totalUs);
        if (!BindRowText(7, e.baseAddress, known, error) || !BindRowText(8, e.method, known, error) ||
            !BindRowText(9, e.path, known, error) || !BindRowText(11, e.kind, known, error) ||
            !BindRowText(13, e.outcome, known, error))
            return false;
        s.BindText(10, e.query);
        s.BindInt(12, e.httpStatus);
        s.BindText(14, e.errorText);
        if (e.verdict) {
            if (!BindRowText(15, e.verdict->error_Msg, known, error)) return false;
            s.BindText(16, e.verdict->error_Code);
            s.BindText(17, e.verdict->complemantary_Msg);
            s.BindText(18, e.verdict->head_EPRSC_ID);
        }
        const bool packed = !e.packedBody.empty();
        if (!packed) {
            e.requestBytes = static_cast<std::int64_t>(e.request.size());
            e.answerBytes = static_cast<std::int64_t>(e.answer.size());
        }
        s.BindInt(19, e.requestBytes);
        s.BindInt(20, e.answerBytes);
        if (!s.Run(error)) return false;
        e.id = db_.LastInsertId();
        // Request and answer in one frame: the answer repeats much of its request.
        const bool small =
            !packed && dictionary_.IsLoaded() && e.requestBytes + e.answerBytes <= kMostDictionaryBytes;
        insertBody_.BindInt(1, e.id);
        insertBody_.BindInt(2, small ? dictionaryId_ : 0);
        insertBody_.BindBlob(3, packed  ? e.packedBody
                                : small ? dictionary_.Compress(e.request + e.answer)
                                        : zstd_codec::Compress(e.request, e.answer));
        if (!insertBody_.Run(error)) return false;
        if (!AddToIndex(insertText_, e, error)) return false;
    }
    return true;
}

namespace {

// The WHERE clause of a filter over the table of rows, its values bound in the same order
// by BindFilter. Coded rows name kind and outcome by the number of their text.
std::string FilterClause(const Filter& f, const std::string& match, bool codedRows) {
    std::string where = " WHERE 1";
    if (!match.empty()) where += " AND id IN (SELECT rowid FROM exchange_words WHERE exchange_words MATCH ?)";
    if (f.sinceUs) where += " AND started_us >= ?";
    if (f.untilUs) where += " AND started_us < ?";
    const char* text = codedRows ? " IN (SELECT id FROM text WHERE value = ?)" : " = ?";
    if (!f.kind.empty()) where += std::string(" AND kind") + text;
    if (!f.outcome.empty()) where += std::string(" AND outcome") + text;
    if (f.beforeId > 0) where += " AND id < ?";
    if (f.afterId > 0) where += " AND id > ?";
    return where;
}

int BindFilter(sqlite::Statement& s, const Filter& f, const std::string& match) {
    int index = 1;
    if (!match.empty()) s.BindText(index++, match);
    if (f.sinceUs) s.BindInt(index++, *f.sinceUs);
    if (f.untilUs) s.BindInt(index++, *f.untilUs);
    if (!f.kind.empty()) s.BindText(index++, f.kind);
    if (!f.outcome.empty()) s.BindText(index++, f.outcome);
    if (f.beforeId > 0) s.BindInt(index++, f.beforeId);
    if (f.afterId > 0) s.BindInt(index++, f.afterId);
    return index;
}

bool MatchOf(const Filter& f, std::string& match, std::string& error) {
    match.clear();
    return f.search.empty() || SearchQuery(f.search, match, error);
}

}  // namespace

// The rows are chosen, ordered and skipped in the table of rows alone; only the page that
// is shown is read with its texts.
bool Store::List(const Filter& filter, const std::function<bool(const Entry&)>& visit, std::string& error) {
    std::string match;
    if (!MatchOf(filter, match, error)) return false;
    const char* order = filter.oldestFirst ? " ORDER BY id" : " ORDER BY id DESC";
    const std::string sql = std::string("SELECT ") + kColumns + " FROM exchange WHERE id IN (SELECT id FROM " +
                            rowTable_ + FilterClause(filter, match, codedRows_) + order + " LIMIT ? OFFSET ?)" +
                            order;
    sqlite::Statement s;
    if (!s.Prepare(db_, sql.c_str(), error)) return false;
    const int next = BindFilter(s, filter, match);
    s.BindInt(next, filter.limit);
    s.BindInt(next + 1, filter.offset);
    for (bool row = true;;) {
        if (!s.Step(row, error)) return false;
        if (!row || !visit(ReadRow(s))) return true;
    }
}

bool Store::Count(const Filter& filter, std::int64_t& count, std::string& error) {
    std::string match;
    if (!MatchOf(filter, match, error)) return false;
    const std::string sql = "SELECT count(*) FROM " + rowTable_ + FilterClause(filter, match, codedRows_);
    sqlite::Statement s;
    if (!s.Prepare(db_, sql.c_str(), error)) return false;
    BindFilter(s, filter, match);
    bool row = false;
    if (!s.Step(row, error)) return false;
    count = row ? s.Int(0) : 0;
    return true;
}

bool Store::IdRange(std::int64_t& oldest, std::int64_t& newest, std::string& error) {
    sqlite::Statement s;
    bool row = false;
    // Two queries of one aggregate each: SQLite reads only the first and last row for each;
    // min and max in one query would read every row.
    const std::string sql = "SELECT coalesce((SELECT min(id) FROM " + rowTable_ + "), 0), coalesce((SELECT max(id) FROM " +
                            rowTable_ + "), 0)";
    if (!s.Prepare(db_, sql.c_str(), error) || !s.Step(row, error)) return false;
    oldest = row ? s.Int(0) : 0;
    newest = row ? s.Int(1) : 0;
    return true;
}

bool Store::Get(std::int64_t id, Entry& entry, std::string& error) {
    const std::string sql = std::string("SELECT ") + kColumns + kBodyColumns + " WHERE id = ?";
    sqlite::Statement s;
    if (!s.Prepare(db_, sql.c_str(), error)) return false;
    s.BindInt(1, id);
    bool row = false;
    if (!s.Step(row, error)) return false;
    if (!row) {
        error = "the journal holds no entry " + std::to_string(id);
        return false;
    }
    entry = ReadRow(s);
    return ReadBodies(s, entry, error);
}

// The bodies of the row `s` stands on (its columns after kColumns, kBodyColumns).
bool Store::ReadBodies(const sqlite::Statement& s, Entry& entry, std::string& error) {
    const std::int64_t id = entry.id;
    if (s.IsNull(22))  // written before request and answer were packed together
        return zstd_codec::Decompress(s.Blob(23), entry.request, error) &&
               zstd_codec::Decompress(s.Blob(24), entry.answer, error);
    const std::int64_t dictionaryId = s.Int(21);
    std::string packed;
    if (dictionaryId == 0) {
        if (!zstd_codec::Decompress(s.Blob(22), packed, error)) return false;
    } else {
        const zstd_codec::Dictionary* dictionary = nullptr;
        if (!DictionaryOf(dictionaryId, dictionary, error) ||
            !dictionary->Decompress(s.Blob(22), packed, error))
            return false;
    }
    if (static_cast<std::int64_t>(packed.size()) != entry.requestBytes + entry.answerBytes) {
        error = "the bodies of entry " + std::to_string(id) + " in the journal have the wrong size";
        return false;
    }
    entry.request = packed.substr(0, static_cast<std::size_t>(entry.requestBytes));
    entry.answer = packed.substr(static_cast<std::size_t>(entry.requestBytes));
    return true;
}

bool Store::DictionaryOf(std::int64_t id, const zstd_codec::Dictionary*& dictionary, std::string& error) {
    auto found = dictionaries_.find(id);
    if (found == dictionaries_.end()) {
        sqlite::Statement s;
        bool row = false;
        if (!s.Prepare(db_, "SELECT bytes FROM dictionary WHERE id = ?", error)) return false;
        s.BindInt(1, id);
        if (!s.Step(row, error)) return false;
        zstd_codec::Dictionary loaded;
        if (!row) {
            error = "the journal lacks the compression dictionary " + std::to_string(id);
            return false;
        }
        if (!loaded.Load(s.Blob(0), error)) return false;
        found = dictionaries_.emplace(id, std::move(loaded)).first;
    }
    dictionary = &found->second;
    return true;
}

// The newest dictionary packs new entries. When there is none and the journal has grown past
// another kTrainEvery entries, one is trained on the newest small entries and kept; a journal
// too small or too uniform to train on is simply packed without one.
bool Store::PrepareDictionary(std::string& error) {
    if (dictionary_.IsLoaded()) return true;
    sqlite::Statement s;
    bool row = false;
    if (!s.Prepare(db_, "SELECT id, bytes FROM dictionary ORDER BY id DESC LIMIT 1", error) || !s.Step(row, error))
        return false;
    if (row) {
        dictionaryId_ = s.Int(0);
        return dictionary_.Load(s.Blob(1), error);
    }
    if (!s.Prepare(db_, ("SELECT coalesce(max(id), 0) FROM " + rowTable_).c_str(), error) || !s.Step(row, error))
        return false;
    const std::int64_t round = s.Int(0) / kTrainEvery;
    if (round == 0 || round == triedTraining_) return true;
    triedTraining_ = round;
    if (!s.Prepare(db_,
                   ("SELECT id FROM " + rowTable_ +
                    " WHERE request_bytes + answer_bytes <= ? ORDER BY id DESC LIMIT ?").c_str(),
                   error))
        return false;
    s.BindInt(1, kMostDictionaryBytes);
    s.BindInt(2, kTrainingSamples);
    std::vector<std::string> samples;
    for (;;) {
        if (!s.Step(row, error)) return false;
        if (!row) break;
        Entry sample;
        if (!Get(s.Int(0), sample, error)) return false;
        samples.push_back(sample.request + sample.answer);
    }
    std::string bytes, unusable;
    if (!zstd_codec::Dictionary::Train(samples, kDictionaryCapacity, bytes, unusable)) return true;
    if (!s.Prepare(db_, "INSERT INTO dictionary(bytes) VALUES(?)", error)) return false;
    s.BindBlob(1, bytes);
    if (!s.Run(error)) return false;
    dictionaryId_ = db_.LastInsertId();
    return dictionary_.Load(bytes, error);
}

// Removes an entry's words from the full-text index, which keeps no copy of its texts:
// they are made again from the entry, as they were made when it was written.
bool Store::Unindex(std::int64_t id, std::string& error) {
    Entry entry;
    if (!Get(id, entry, error)) return false;
    const IndexTexts texts = TextsOf(entry);
    sqlite::Statement s;
    if (!s.Prepare(db_, "INSERT INTO exchange_words(exchange_words, rowid, meta, request, answer) "
                        "VALUES('delete', ?, ?, ?, ?)", error))
        return false;
    s.BindInt(1, id);
    s.BindText(2, texts.meta);
    s.BindText(3, texts.request);
    s.BindText(4, texts.answer);
    return s.Run(error);
}

bool Store::RemoveIds(const std::string& selectIds, std::int64_t value, std::int64_t& removed, std::string& error) {
    sqlite::Statement ids;
    if (!ids.Prepare(db_, selectIds.c_str(), error)) return false;
    ids.BindInt(1, value);
    std::vector<std::int64_t> doomed;
    for (bool row = true;;) {
        if (!ids.Step(row, error)) return false;
        if (!row) break;
        doomed.push_back(ids.Int(0));
    }
    sqlite::Statement dropBody, dropPacked, dropRow;
    if (!dropBody.Prepare(db_, "DELETE FROM body WHERE id = ?", error) ||
        !dropPacked.Prepare(db_, "DELETE FROM packed_body WHERE id = ?", error) ||
        !dropRow.Prepare(db_, ("DELETE FROM " + rowTable_ + " WHERE id = ?").c_str(), error))
        return false;
    for (const std::int64_t id : doomed) {
        if (!Unindex(id, error)) return false;
        dropBody.BindInt(1, id);
        dropPacked.BindInt(1, id);
        dropRow.BindInt(1, id);
        if (!dropBody.Run(error) || !dropPacked.Run(error) || !dropRow.Run(error)) return false;
    }
    removed += static_cast<std::int64_t>(doomed.size());
    return true;
}

bool Store::Prune(std::optional<std::int64_t> beforeUs, std::int64_t keepNewest, std::int64_t& removed,
                  std::string& error) {
    removed = 0;
    sqlite::Transaction transaction(db_);
    if (!transaction.Begin(error)) return false;
    if (beforeUs && !RemoveIds("SELECT id FROM " + rowTable_ + " WHERE started_us < ?", *beforeUs, removed, error))
        return false;
    if (keepNewest >= 0 && !RemoveIds("SELECT id FROM " + rowTable_ + " WHERE id NOT IN (SELECT id FROM " +
                                          rowTable_ + " ORDER BY id DESC LIMIT ?)",
                                      keepNewest, removed, error))
        return false;
    if (removed > 0 && !SweepTexts(error)) return false;
    return transaction.Commit(error);
}

bool Store::SweepTexts(std::string& error) {
    if (!codedRows_) return true;
    sqlite::Statement s;
    bool row = false;
    if (!s.Prepare(db_, "SELECT count(*) > ? FROM text", error)) return false;
    s.BindInt(1, kMostTexts);
    if (!s.Step(row, error)) return false;
    if (!row || s.Int(0) == 0) return true;
    return db_.Execute("DELETE FROM text WHERE id NOT IN (SELECT base_address FROM exchange_row UNION "
                       "SELECT method FROM exchange_row UNION SELECT path FROM exchange_row UNION "
                       "SELECT kind FROM exchange_row UNION SELECT outcome FROM exchange_row UNION "
                       "SELECT error_msg FROM exchange_row WHERE error_msg IS NOT NULL)",
                       error);
}

bool Store::Retain(std::int64_t maxEntries, std::int64_t maxBytes, std::int64_t& removed, std::string& error) {
    if (!Prune(std::nullopt, maxEntries, removed, error)) return false;
    for (int round = 0; round < 20; ++round) {
        sqlite::Statement s;
        const std::string sql =
            "SELECT (SELECT page_count FROM pragma_page_count()) - (SELECT freelist_count FROM "
            "pragma_freelist_count()), (SELECT page_size FROM pragma_page_size()), (SELECT count(*) FROM " +
            rowTable_ + ")";
        if (!s.Prepare(db_, sql.c_str(), error)) return false;
        bool row = false;
        if (!s.Step(row, error) || !row) return false;
        const std::int64_t inUse = s.Int(0) * s.Int(1);
        const std::int64_t entries = s.Int(2);
        s.Reset();
        if (inUse <= maxBytes || entries == 0) return true;
        std::int64_t dropped = 0;
        if (!Prune(std::nullopt, entries - std::max<std::int64_t>(1, entries / 20), dropped, error)) return false;
        removed += dropped;
        if (!db_.Execute("INSERT INTO exchange_words(exchange_words, rank) VALUES('merge', 500)", error)) return false;
    }
    return true;
}

void GiveUpBusyWaits(bool giveUp) { busyWaitsGivenUp.store(giveUp, std::memory_order_relaxed); }

}  // namespace vemira::journal
