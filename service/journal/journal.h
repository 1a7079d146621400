// The exchange journal as the rest of the program sees it: every exchange the transport
// makes is handed to Record, which returns at once; one writer thread per program puts the
// entries in the journal's database (journal_store.h), in batches.
//
// A journal that cannot be written never fails or delays an exchange: its failure becomes
// one warning (see SetWarningHandler and TakeWarnings), and the work goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/journal/journal_entry.h"

namespace vemira::journal {

// False when VEMIRA_JOURNAL is "off".
bool IsOn();

// What the transport calls when an exchange starts: the writer opens the journal meanwhile,
// so that the exchange's entry, when it comes, is only written. Nothing when the journal is
// off or open already.
void OpenAhead();

// What the transport calls when an exchange ends: the entry, with the exchange's error text
// (empty when it succeeded), goes to the label in force on this thread, else to Record.
void RecordExchange(Entry entry, const std::string& error);

// `request` and `answer` packed into the one frame the journal keeps for them (an entry's
// packedBody), for a transport that packs a large answer on a thread of its own while it
// lays it out. Empty when it cannot. With `answerTaken`, the count of bytes of `answer`
// taken in so far is published there (with a notify) as the work goes on.
std::string PackBodies(std::string_view request, std::string_view answer,
                       std::atomic<std::size_t>* answerTaken);

// For a program that makes an exchange or two and ends (`vemira submit`): its entries are
// set down beside the journal (journal_spool.h) for the next program that opens the journal
// to take in, rather than written to the journal's database, which would cost such a program
// more than its exchange. An entry that cannot be set down goes to the journal as before.
void SetShortLived(bool shortLived);

// Queues `entry` for the journal that VEMIRA_JOURNAL names now (nothing when it is "off").
void Record(Entry entry);

// Waits until every entry queued so far is written (or given up), for at most `limit`.
// True when none is left waiting.
bool Flush(std::chrono::milliseconds limit);

// What a program calls as it ends: waits for the entries of the exchanges that have ended,
// for at most `limit`, then stops the writer. Returns the warnings not yet taken. Recording
// after it starts the writer again.
std::vector<std::string> Finish(std::chrono::milliseconds limit = std::chrono::seconds(5));

// The warnings (the journal cannot be written; a damaged journal moved aside) not yet
// handed to a handler or taken. Each kind of failure is told once per program.
std::vector<std::string> TakeWarnings();

// Hands each warning to `handler` as it happens, on the writer's thread; an empty handler
// stops that (and waits for a handler call that is running).
void SetWarningHandler(std::function<void(const std::string&)> handler);

// Names what the exchanges made on this thread while it lives are for: a submission's kind
// or a list's name. With `awaitVerdict`, the exchange's entry is held until the verdict is
// read from its answer (SetVerdict) and queued when the label goes.
class ExchangeLabel {
public:
    ExchangeLabel(std::string kind, bool awaitVerdict);
    ~ExchangeLabel();
    ExchangeLabel(const ExchangeLabel&) = delete;
    ExchangeLabel& operator=(const ExchangeLabel&) = delete;

    void SetVerdict(const TOutPutWebServie& verdict);
    // The answer arrived but could not be read as a verdict.
    void SetUnreadable(const std::string& error);

    // For the transport: the label in force on this thread, or null.
    static ExchangeLabel* Current();
    const std::string& Kind() const { return kind_; }
    // Takes the entry of an exchange made under this label.
    void Take(Entry entry);

private:
    std::string kind_;
    bool awaitVerdict_;
    bool holding_ = false;
    Entry held_;
    ExchangeLabel* outer_;
};

}  // namespace vemira::journal
