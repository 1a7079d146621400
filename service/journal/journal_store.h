// The journal's database: one SQLite file in WAL mode that several programs write at once.
// Bodies are kept zstd-compressed in a table of their own (request and answer in one frame), so that listing reads only the
// small rows; a full-text index covers the exchange's address, status, error and verdict,
// and a submission's request and answer (a list's answer is kept but not indexed), read as
// SearchTextOf reads them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/journal/journal_entry.h"
#include "service/journal/sqlite_db.h"
#include "service/journal/zstd_codec.h"

namespace vemira::journal {

class Store {
public:
    // Opens the journal at `path`. With `create` the file and its folder are made when
    // missing (folder 0700, file 0600), and a file that is not a database or is damaged is
    // moved aside and a new one started: `notice` then says so, naming both files.
    // Without `create`, a missing file fails the open. A path that is not a regular file
    // (a device, a folder, a FIFO) fails it either way, and a journal file of ours that
    // others may write loses that right. A journal whose search index is of the older
    // kind (the bodies as sent) has it rebuilt, told beforehand to the announcer.
    bool Open(const std::string& path, bool create, std::string& notice, std::string& error);
    const std::string& Path() const { return path_; }
    // Told of long work at Open before it starts ("the journal's search index is being
    // rebuilt (N entries)").
    void SetAnnouncer(std::function<void(const std::string&)> announce) { announce_ = std::move(announce); }
    // Whether the file at Path() is still the one that is open: false once it was removed,
    // or replaced by another file (entries written now would be lost with the old one).
    bool IsStillAtPath() const;

    // Writes the entries in one transaction; sets each one's id.
    bool Insert(std::span<Entry> entries, std::string& error);
    // Takes in the entries that short-lived programs set down beside the journal
    // (journal_spool.h), each exactly once however many programs take in at the same time
    // or are killed midway. Open does it; `taken` is how many this call wrote.
    bool TakeInSpool(std::int64_t& taken, std::string& error);
    // After entries numbered `firstId` to `lastId` were written: whichever program writes an
    // entry numbered at a multiple of a thousand applies the retention rule, so that all
    // programs together look at it once per that many entries.
    bool RetainAfter(std::int64_t firstId, std::int64_t lastId, std::string& error);

    // The entries of `filter`, newest first, without bodies (sizes set). `visit` returns
    // false to stop.
    bool List(const Filter& filter, const std::function<bool(const Entry&)>& visit, std::string& error);
    bool Count(const Filter& filter, std::int64_t& count, std::string& error);
    // The oldest and the newest entry's id (0 and 0 when there is none).
    bool IdRange(std::int64_t& oldest, std::int64_t& newest, std::string& error);
    // One entry with its bodies. False with `error` when there is no such entry.
    bool Get(std::int64_t id, Entry& entry, std::string& error);

    // Removes the entries that started before `beforeUs` (when set) and all but the newest
    // `keepNewest` (when >= 0). Sets `removed`.
    bool Prune(std::optional<std::int64_t> beforeUs, std::int64_t keepNewest, std::int64_t& removed,
               std::string& error);
    // Keeps at most `maxEntries` and at most `maxBytes` of database pages in use, dropping
    // the oldest first.
    bool Retain(std::int64_t maxEntries, std::int64_t maxBytes, std::int64_t& removed, std::string& error);

    // True when the last failure means the file is not a database or is damaged.
    bool LastFailureIsDamage() const;
    // Closes the file and moves it (and its write-ahead log) aside; `notice` names both.
    bool MoveAside(std::string& notice, std::string& error);

    sqlite::Database& Database() { return db_; }

private:
    bool OpenFile(bool create, std::string& error);
    // WAL mode, the tables and the search index, after the file is open.
    bool SetUp(bool create, std::string& error);
    bool MakeSchema(bool create, std::int64_t& format, std::string& error);
    bool HasTable(const char* name, bool& present, std::string& error);
    bool PrepareSearchIndex(std::string& error);
    bool RebuildSearchIndex(std::string& error);
    bool ReadFormat(std::int64_t& format, std::string& error);
    // Whether the journal keeps its rows with their texts, as the first journals did.
    bool HasPlainRows(bool& plain, std::string& error);
    bool PrepareInserts(std::string& error);
    bool InsertRows(std::span<Entry> entries, std::string& error);
    bool BindRowText(int index, const std::string& text, std::map<std::string, std::int64_t, std::less<>>& known,
                     std::string& error);
    // Removes the kept texts that no entry names any more, once there are many.
    bool SweepTexts(std::string& error);
    bool PrepareDictionary(std::string& error);
    bool DictionaryOf(std::int64_t id, const zstd_codec::Dictionary*& dictionary, std::string& error);
    // Removes the entries whose ids `selectIds` (one bound number) gives; adds to `removed`.
    bool RemoveIds(const std::string& selectIds, std::int64_t value, std::int64_t& removed, std::string& error);
    bool Unindex(std::int64_t id, std::string& error);
    bool ReadBodies(const sqlite::Statement& s, Entry& entry, std::string& error);

    std::string path_;
    std::uint64_t device_ = 0, inode_ = 0;  // of the file opened at path_
    std::function<void(const std::string&)> announce_;
    sqlite::Database db_;
    bool codedRows_ = false;        // rows name their repeated texts by number (see `text`)
    std::string rowTable_;          // the table that holds the rows: exchange_row or exchange
    sqlite::Statement insertRow_, insertBody_, insertText_, findText_, addText_;
    zstd_codec::Dictionary dictionary_;  // packs new entries
    std::int64_t dictionaryId_ = 0;
    std::map<std::int64_t, zstd_codec::Dictionary> dictionaries_;  // read ones, by id
    std::int64_t triedTraining_ = -1;
};

// Turns words a user typed into an FTS5 query that matches entries holding each word (as
// a word or the start of one; a word the index splits, such as "a-b", matches entries that
// hold all its pieces): every piece becomes a quoted string, so quotes, operators (AND, OR,
// NOT, NEAR), column filters, "*" and "^" are only text. False with `error` when
// the text holds no letter or digit to search for.
// The words are read by the Persian rules of SearchTextOf first.
bool SearchQuery(const std::string& words, std::string& query, std::string& error);

// A body or a text as the search index holds it: a JSON body's strings with their escapes
// decoded ("\u06CC" as the letter, "\n" as a break between words), then Persian folded
// (text_folding.h), so that what a user sees is what search finds.
std::string SearchTextOf(std::string_view text);
// While set, every wait for another program's write ends at once, failing its statement:
// for a program that ends while its writer waits past the bound it promised.
void GiveUpBusyWaits(bool giveUp);

// The default place of the journal, and the file VEMIRA_JOURNAL names; empty when the
// journal is off ("off").
std::string ConfiguredPath();
std::string DefaultPath();
// VEMIRA_JOURNAL_KEEP (entries, default 100000) and VEMIRA_JOURNAL_MAX_BYTES (default 1 GiB).
std::int64_t ConfiguredKeep();
std::int64_t ConfiguredMaxBytes();

}  // namespace vemira::journal
