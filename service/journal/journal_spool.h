// Entries set down beside the journal, one small file each, for the next program that opens
// the journal to take in (Store::Open). A short-lived program (`vemira submit`) then writes a
// few kilobytes and ends: it neither loads SQLite nor reads the journal's write-ahead log,
// which cost it more than its exchange did.
//
// A file appears under its final name only once it is whole (written under a hidden name,
// then renamed), so a program killed while setting an entry down leaves no half entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/journal/journal_entry.h"

namespace vemira::journal::spool {

// Entries larger than this go to the journal itself: taking them in would copy them again.
inline constexpr std::size_t kMostBytes = std::size_t{4} << 20;
// The largest file an entry makes: its bodies and room for its other texts (the service's
// messages, read from the answer, are at most as long again). Put sets down none larger,
// and a larger file in the folder is taken for no entry.
inline constexpr std::size_t kMostFileBytes = 2 * kMostBytes;
// A short-lived program that finds this many entries waiting opens the journal (taking
// them in) as it ends: the spool stays short even where only such programs run.
inline constexpr std::size_t kTakeInAt = 32;

// The folder beside the journal at `journalPath` that holds the entries waiting for it.
std::string FolderOf(const std::string& journalPath);

// Sets `entry` down for the journal at `journalPath`. False, with nothing written, when the
// entry is too large (bodies over kMostBytes, or a file over kMostFileBytes), when the journal's file is missing or does not start as a database
// (opening the journal is what makes, mends or reports it), or when the file cannot be
// written; the caller then writes to the journal itself.
bool Put(const std::string& journalPath, const Entry& entry, std::string& error);

// The names of the entries waiting in `folder`, oldest first; none when there is no folder.
std::vector<std::string> Waiting(const std::string& folder);

// Removes the hidden files of programs killed while setting an entry down, once they are
// old enough that no program is still writing them.
void RemoveAbandoned(const std::string& folder);

// One entry as a file holds it, and back. Decode is false for anything Encode did not make.
std::string Encode(const Entry& entry);
bool Decode(std::string_view bytes, Entry& entry);

}  // namespace vemira::journal::spool
