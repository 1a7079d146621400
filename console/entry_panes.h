// What the History window's two panes show of one journal entry: the request (or the
// address of a list's GET) and the answer, laid out, masked when asked. An answer whose
// layout is long shows its first part only, with its whole size: a list of a hundred
// thousand services lays out to some 80 MB, which a text pane would take half a minute and
// most of a gigabyte to hold.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "service/journal/journal_entry.h"

namespace vemira::console {

// The most of a body's layout a pane shows: putting 128 KB into a pane holds the window
// some 15 ms at a load of 10 on two cores, 256 KB up to 60 ms (history_window_stall).
inline constexpr std::size_t kShownLayoutBytes = std::size_t{128} << 10;

struct EntryPanes {
    std::int64_t id = 0;  // 0: no entry (the panes are empty)
    QString request;
    QString answer;
    std::size_t answerShownBytes = 0;  // of its layout, when the answer was cut
    std::size_t answerLayoutBytes = 0;  // the whole layout, when the answer was cut
    QString error;                      // the entry could not be read
    bool AnswerCut() const { return answerLayoutBytes > answerShownBytes; }
};

// The panes of `entry`, read with its bodies.
EntryPanes PanesOf(journal::Entry entry, bool mask);

// The panes of entry `id` of the journal at `journalPath`, read through a connection of its
// own: for a thread other than the window's.
EntryPanes ReadPanes(const std::string& journalPath, std::int64_t id, bool mask);

// "showing 128 KB of 82.4 MB"
QString CutNotice(const EntryPanes& panes);

// Writes the whole answer of entry `id`, laid out as the exchange log lays it out (masked
// when asked), to `filePath`. False with `error`.
bool SaveAnswer(const std::string& journalPath, std::int64_t id, bool mask, const std::string& filePath,
                std::string& error);

}  // namespace vemira::console
