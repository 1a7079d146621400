// vemira journal list|show|send-again|export|prune|path: the exchange journal from the
// command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/whole_io.h"
#include "service/client/console_form.h"
#include "service/client/journal_tools.h"
#include "service/client/terminal_text.h"
#include "service/journal/journal_store.h"

namespace vemira::cli {
namespace {

// Goes with each usage fault below and opens the help. The option names are matched by hand with
// the lists that Journal() hands to ReadOptions, so a new option needs both.
constexpr const char* kJournalUsage =
    "usage: vemira journal list [--search=TEXT] [--since=TIME] [--until=TIME] [--kind=KIND]\n"
    "                           [--outcome=accepted|rejected|failed] [--limit=N] [--json]\n"
    "       vemira journal show ID [--request | --answer]\n"
    "       vemira journal send-again ID\n"
    "       vemira journal export FILE [--mask] [--search=TEXT] [--since=TIME] [--until=TIME] [--kind=KIND]\n"
    "       vemira journal prune [--before=TIME] [--keep=N]\n"
    "       vemira journal path\n";

int Failure(const std::string& error) {
    std::cerr << "error:" << error << "\n";
    return kFailure;
}

int Print(const std::string& text) {
    std::string error;
    return WriteStandardOutput(text, error) ? kSuccess : Failure(error);
}

// The options of one subcommand: "--name=value", "--name value" or a switch.
struct Options {
    std::vector<std::string> positional;
    // A switch is stored with an empty text, so Has() asks for the key and not for a value.
    std::map<std::string, std::string> values;
    std::string bad;  // the first option not understood
};

// Reads what follows the subcommand. An option in `valued` takes its value after "=" or from the
// next argument, whatever that looks like: `--search --json` searches for the text --json. A
// repeated option keeps its last value. An unknown option does not end the loop; the caller must
// look at `bad` before it uses the rest.
Options ReadOptions(const std::vector<std::string>& args, std::initializer_list<const char*> valued,
                    std::initializer_list<const char*> switches) {
    Options options;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) {
            options.positional.push_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        // For "--limit=5" the "=" is at 7, so 5 characters from index 2 give "limit". The
        // subtraction cannot go below 0, since the two leading dashes put any "=" at index 2 or
        // later.
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        bool known = false;
        for (const char* v : valued) {
            if (name != v) continue;
            known = true;
            // The extra ++i steps over the value, so the loop does not read it again as an
            // argument of its own. An option at the very end with no value is turned back to
            // unknown and ends up in `bad`.
            if (equals != std::string::npos) options.values[name] = arg.substr(equals + 1);
            else if (i + 1 < args.size()) options.values[name] = args[++i];
            else known = false;
        }
        // A switch given with a value, as in --json=1, does not match here and so is reported as
        // not understood.
        for (const char* s : switches)
            if (name == s && equals == std::string::npos) known = true, options.values[name] = "";
        if (!known && options.bad.empty()) options.bad = arg;
    }
    return options;
}

bool Has(const Options& o, const char* name) { return o.values.count(name) != 0; }

// Fills the filter from the options; false with the usage fault in `error`.
bool ReadFilter(const Options& o, journal::Filter& filter, std::string& error) {
    if (Has(o, "search")) filter.search = o.values.at("search");
    if (Has(o, "kind")) filter.kind = o.values.at("kind");
    if (Has(o, "outcome")) {
        filter.outcome = o.values.at("outcome");
        if (filter.outcome != journal::kAccepted && filter.outcome != journal::kRejected &&
            filter.outcome != journal::kFailed) {
            error = "--outcome takes accepted, rejected or failed";
            return false;
        }
    }
    for (const char* name : {"since", "until"}) {
        if (!Has(o, name)) continue;
        std::int64_t us = 0;
        if (!journal::ParseUtcText(o.values.at(name), us)) {
            error = std::string("--") + name + " takes a UTC time such as 2026-12-16 or 2026-12-16T09:30:00";
            return false;
        }
        (std::string(name) == "since" ? filter.sinceUs : filter.untilUs) = us;
    }
    if (Has(o, "limit")) {
        try {
            filter.limit = std::stoll(o.values.at("limit"));
        } catch (const std::exception&) {
            // stoll throws for text without a number and for one beyond 64 bits; a negative limit
            // sends both to the refusal below, along with a typed -5. A limit of 0 passes.
            filter.limit = -2;
        }
        if (filter.limit < 0) {
            error = "--limit takes a whole number";
            return false;
        }
    }
    return true;
}

// Opens the journal for reading. A journal never written yet is an empty one (`empty`).
bool OpenJournal(journal::Store& store, bool& empty, std::string& error) {
    const std::string path = journal::ConfiguredPath();
    empty = false;
    if (path.empty()) {
        error = "the journal is off (VEMIRA_JOURNAL=off)";
        return false;
    }
    std::string notice;
    // Set before Open, so that a note the store gives while opening reaches the user too; on
    // standard error it stays out of rows that are piped elsewhere.
    store.SetAnnouncer([](const std::string& text) { std::cerr << "note:" << text << "\n" << std::flush; });
    if (store.Open(path, false, notice, error)) return true;
    // A journal not there yet is recognised by the beginning of the store's message, so rewording
    // it there would turn an empty journal into a failure. `error` keeps that message although the
    // result is true: callers go by `empty`, and must not use the store, which was not opened.
    if (error.rfind("there is no journal", 0) == 0) {
        empty = true;
        return true;
    }
    return false;
}

std::string Milliseconds(std::int64_t us) {
    // A negative time shows as a dash; 1540 microseconds show as 1.5.
    if (us < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(us) / 1000.0);
    return text;
}

// A cell as a terminal may show it: one line, no control character (ForTerminal).
std::string Cell(const std::string& text) { return ForTerminal(text); }

// The ten cells keep the order of the column names in ListEntries, so a change here needs one
// there. Free text goes through Cell, as a tab or line break inside it would break the row apart.
std::string Line(const journal::Entry& e) {
    const std::string code = e.verdict ? e.verdict->error_Code : "";
    const std::string message = !e.errorText.empty() ? e.errorText : e.verdict ? e.verdict->error_Msg : "";
    return std::to_string(e.id) + "\t" + journal::UtcText(e.startedUs) + "\t" + Cell(e.kind) + "\t" + e.method + " " +
           Cell(e.path) + (e.query.empty() ? "" : "?" + Cell(e.query)) + "\t" + std::to_string(e.httpStatus) + "\t" +
           e.outcome + "\t" + Cell(code) + "\t" + Cell(message) + "\t" + std::to_string(e.durationUs / 1000) + "\t" +
           std::to_string(e.answerBytes) + "\n";
}

// Checks usage before the journal is opened, then gathers rows in `out` and writes them in pieces,
// so a long journal is not held in memory whole. An empty journal prints the column names alone,
// or nothing with --json, and counts as success.
int ListEntries(const Options& o) {
    journal::Filter filter;
    std::string error;
    if (!o.positional.empty()) return BadUsage("list takes no argument \"" + o.positional.front() + "\"", kJournalUsage);
    if (!ReadFilter(o, filter, error)) return BadUsage(error, kJournalUsage);
    const bool json = Has(o, "json");
    journal::Store store;
    bool empty = false;
    if (!OpenJournal(store, empty, error)) return Failure(error);
    std::string out = json ? "" : "id\tstarted\tkind\trequest\tstatus\toutcome\terror_Code\tmessage\tms\tbytes\n";
    std::string lost;
    const bool listed = empty || store.List(filter, [&](const journal::Entry& e) {
        out += json ? journal::EntryJson(e, false, false) + "\n" : Line(e);
        // Past 1 MiB the rows gathered so far go out. When that fails, false asks the store to
        // stop, as the remaining rows could not be delivered.
        if (out.size() > (1 << 20)) {
            if (!WriteStandardOutput(out, lost)) return false;
            out.clear();
        }
        return true;
    }, error);
    // Looked at first: a listing stopped by a failed write is reported with the write's reason,
    // not the store's.
    if (!lost.empty()) return Failure(lost);
    if (!listed) return Failure(error);
    return Print(out);
}

// Takes exactly one positional argument that is a number above 0 up to its last character: for
// "12x" stoll reads 2 of 3 characters, so it is refused. Text without digits or a number too large
// makes stoll throw, which is refused as well.
bool ReadId(const Options& o, std::int64_t& id) {
    if (o.positional.size() != 1) return false;
    try {
        size_t used = 0;
        id = std::stoll(o.positional.front(), &used);
        return used == o.positional.front().size() && id > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Common start of show and send-again, from the arguments to the loaded entry. `status` is written
// only when the result is false, after the reason was printed, so callers return it at once.
bool ReadEntry(const Options& o, const char* subcommand, journal::Entry& entry, int& status) {
    std::int64_t id = 0;
    if (!o.bad.empty() || !ReadId(o, id)) {
        status = BadUsage(std::string(subcommand) + " takes one entry number" +
                              (o.bad.empty() ? "" : ", not \"" + o.bad + "\""),
                          kJournalUsage);
        return false;
    }
    journal::Store store;
    bool empty = false;
    std::string error;
    // The assignment inside the condition sets the message and, by its size, counts as true; so an
    // empty journal goes to Failure with its own text, and Get is not called on a store that was
    // not opened.
    if (!OpenJournal(store, empty, error) || (empty && (error = "the journal holds no entry " + std::to_string(id)).size()) ||
        !store.Get(id, entry, error)) {
        status = Failure(error);
        return false;
    }
    return true;
}

// A body as the exchange log lays it out when it is JSON, else as it came.
std::string Pretty(const std::string& body) {
    std::string formatted, error;
    // A laid-out body ends with a line break in either case: CR LF, as in the layout, is added if
    // the last character is no line feed. A body that cannot be laid out gets a bare line feed,
    // and an empty one stays empty.
    if (FormatExchangedPayload(body, formatted, error))
        return !formatted.empty() && formatted.back() == '\n' ? formatted : formatted + "\r\n";
    return body.empty() || body.back() == '\n' ? body : body + "\n";
}

int ShowEntry(const Options& o) {
    journal::Entry e;
    int status = kSuccess;
    if (!ReadEntry(o, "show", e, status)) return status;
    const bool requestOnly = Has(o, "request"), answerOnly = Has(o, "answer");
    // Compared after the entry is loaded, so a wrong entry number is reported ahead of this clash.
    if (requestOnly && answerOnly) return BadUsage("show takes --request or --answer, not both", kJournalUsage);
    const std::string request = e.method == "POST" ? Pretty(e.request)
                                                   : e.baseAddress + e.path + (e.query.empty() ? "" : "?" + e.query) + "\n";
    if (requestOnly) return Print(request);
    if (answerOnly) return Print(Pretty(e.answer));
    std::string head = "entry:" + std::to_string(e.id) + "\nstarted:" + journal::UtcText(e.startedUs) +
                       "\nkind:" + e.kind + "\nrequest:" + e.method + " " + e.baseAddress + e.path +
                       (e.query.empty() ? "" : "?" + e.query) + "\nstatus:" + std::to_string(e.httpStatus) +
                       "\noutcome:" + e.outcome + "\nduration_ms:" + Milliseconds(e.durationUs) +
                       "\ntimes_ms:connect " + Milliseconds(e.timing.connectUs) + ", tls " +
                       Milliseconds(e.timing.tlsUs) + ", first byte " + Milliseconds(e.timing.firstByteUs) +
                       ", total " + Milliseconds(e.timing.totalUs) + "\n";
    if (!e.errorText.empty()) head += "error:" + Cell(e.errorText) + "\n";
    if (e.verdict)
        head += "error_Msg:" + Cell(e.verdict->error_Msg) + "\nerror_Code:" + Cell(e.verdict->error_Code) +
                "\ncomplemantary_Msg:" + Cell(e.verdict->complemantary_Msg) +
                "\nhead_EPRSC_ID:" + Cell(e.verdict->head_EPRSC_ID) + "\n";
    // A view for people: the bodies' control characters escaped (--request and --answer
    // print a body as laid out, for a file).
    return Print(head + "\n--- request\n" + ForTerminal(request, true) + "\n--- answer\n" +
                 ForTerminal(Pretty(e.answer), true));
}

int SendEntryAgain(const Options& o) {
    journal::Entry e;
    int status = kSuccess;
    if (!ReadEntry(o, "send-again", e, status)) return status;
    const journal::SentAgain sent = journal::SendAgain(e);
    if (!sent.submission) {
        if (!sent.error.empty()) return Failure(sent.error);
        return Print(sent.answer);
    }
    std::string report;
    for (const std::string& line : console_form::ReportLines(sent.outcome)) report += ForTerminal(line) + "\n";
    std::string lost;
    // By now the submission has been through SendAgain, so when standard output fails the report
    // is put on standard error, or its outcome would be lost to the user; the status is then a
    // failure whatever the report says.
    if (!WriteStandardOutput(report, lost)) {
        std::cerr << report << "error:" << lost << "\n";
        return kFailure;
    }
    return sent.outcome.error.empty() ? kSuccess : kFailure;
}

// Arguments, filter and journal are checked before FILE is opened, because opening empties it: a
// wrong filter or a journal that is off leaves an earlier export as it was. An empty journal still
// gives an empty FILE.
int ExportEntries(const Options& o) {
    if (o.positional.size() != 1) return BadUsage("export takes one FILE (\"-\": standard output)", kJournalUsage);
    journal::Filter filter;
    std::string error;
    if (!ReadFilter(o, filter, error)) return BadUsage(error, kJournalUsage);
    const bool mask = Has(o, "mask");
    journal::Store store;
    bool empty = false;
    if (!OpenJournal(store, empty, error)) return Failure(error);
    const std::string& file = o.positional.front();
    const bool toStandardOutput = file == "-";
    int fd = STDOUT_FILENO;
    if (!toStandardOutput) {
        // The entries hold requests and answers with patients' values, so a new file is readable
        // by its owner alone; the mode has no effect on a file that already exists.
        fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd == -1) return Failure("cannot write " + file + ": " + std::strerror(errno));
    }
    std::string out, lost;
    const auto flush = [&] {
        const bool written = toStandardOutput ? WriteStandardOutput(out, lost) : WriteWhole(fd, out, file, lost);
        out.clear();
        return written;
    };
    // A second store on the same path: a listed row is fetched again by id, to get its bodies,
    // while the first store is still in the middle of its listing.
    journal::Store bodies;
    std::string notice;
    const bool listed = empty || (bodies.Open(store.Path(), false, notice, error) &&
                                  store.List(filter, [&](const journal::Entry& row) {
                                      journal::Entry e;
                                      if (!bodies.Get(row.id, e, error)) return false;
                                      out += journal::EntryJson(e, true, mask) + "\n";
                                      return out.size() < (1 << 22) || flush();
                                  }, error));
    // Writes the rest, also after a listing that broke off, but not once a write has failed.
    const bool written = lost.empty() && flush();
    // close can report a write error held back until then, so its result counts too; an earlier
    // reason in `lost` is kept. Standard output is left open.
    if (!toStandardOutput && close(fd) != 0 && lost.empty()) lost = "cannot write " + file + ": " + std::strerror(errno);
    if (!listed) return Failure(error);
    if (!written || !lost.empty()) return Failure(lost);
    return kSuccess;
}

int PruneEntries(const Options& o) {
    if (!o.positional.empty()) return BadUsage("prune takes no argument \"" + o.positional.front() + "\"", kJournalUsage);
    std::optional<std::int64_t> beforeUs;
    // -1 means no usable --keep; 0 is a real value and passes the checks.
    std::int64_t keep = -1;
    if (Has(o, "before")) {
        std::int64_t us = 0;
        if (!journal::ParseUtcText(o.values.at("before"), us))
            return BadUsage("--before takes a UTC time such as 2026-12-16", kJournalUsage);
        beforeUs = us;
    }
    if (Has(o, "keep")) {
        try {
            keep = std::stoll(o.values.at("keep"));
        } catch (const std::exception&) {
            keep = -1;
        }
        if (keep < 0) return BadUsage("--keep takes a whole number", kJournalUsage);
    }
    // Without either bound the command ends here, before the journal is opened. With one given,
    // the other goes to Prune as an empty optional or as -1.
    if (!beforeUs && keep < 0) return BadUsage("prune needs --before=TIME or --keep=N", kJournalUsage);
    journal::Store store;
    bool empty = false;
    std::string error;
    if (!OpenJournal(store, empty, error)) return Failure(error);
    std::int64_t removed = 0;
    // A journal not yet written has nothing to remove; the store is skipped and the report says 0
    // entries.
    if (!empty && !store.Prune(beforeUs, keep, removed, error)) return Failure(error);
    return Print("removed " + std::to_string(removed) + " entries\n");
}

}  // namespace

// The three settings are read when the help is asked for, so the "now" values are those in force
// for this call; an empty path is shown as off.
std::string JournalHelp() {
    return std::string(kJournalUsage) +
           "\n"
           "The journal keeps every exchange that the console and vemira make: when, how long,\n"
           "where, the request and the answer exactly as they went and came (also an answer\n"
           "outside 2xx), the status, the error and a submission's four values.\n"
           "\n"
           "  list        newest first, one entry a line (cells separated by a tab), or with\n"
           "              --json one JSON object a line. --search finds entries holding every\n"
           "              word given (or a word it begins) in a submission's request or answer,\n"
           "              or in any entry's address, status, error or four values; quotes and\n"
           "              operators are searched as text; Arabic and Persian yeh and kaf, and\n"
           "              Persian, Arabic-Indic and ASCII digits, are read alike. --since and\n"
           "              --until take UTC times.\n"
           "  show ID     the entry with its request and answer laid out; --request or --answer\n"
           "              prints that alone\n"
           "  send-again ID  sends the entry's request again to the service the settings name\n"
           "              now (VEMIRA_SERVICE_URL), and prints the report as submit (or list) does\n"
           "  export FILE every entry (or those the filters keep) with its bodies, as JSON lines;\n"
           "              --mask shows as ********09 the values of patient, mobile,\n"
           "              docNationalCode and docMobileNo, those values wherever the entry\n"
           "              repeats them, and every run of 10 digits or of 11 beginning 09\n"
           "              (ASCII, Persian or Arabic-Indic) anywhere in the entry\n"
           "  prune       removes the entries started before --before, and all but the newest\n"
           "              --keep\n"
           "  path        where the journal is\n"
           "\n" +
           std::string(kEscapedTextHelp) +
           "\n"
           "journal settings:\n"
           "  VEMIRA_JOURNAL             the journal's file, or \"off\" (now " +
           (journal::ConfiguredPath().empty() ? std::string("off") : journal::ConfiguredPath()) +
           ")\n"
           "  VEMIRA_JOURNAL_KEEP        the most entries kept (now " + std::to_string(journal::ConfiguredKeep()) +
           ")\n"
           "  VEMIRA_JOURNAL_MAX_BYTES   the most bytes kept (now " + std::to_string(journal::ConfiguredMaxBytes()) +
           ")\n\n" + EnvironmentHelp();
}

// Works in two rounds: the first picks the options the subcommand may have, the second runs it.
// Between them one check refuses what was not understood, such as --limit for export, which only
// list may have.
int Journal(const std::vector<std::string>& args) {
    if (args.empty()) return BadUsage("journal needs a subcommand", kJournalUsage);
    const std::string& sub = args.front();
    Options o;
    if (sub == "list") o = ReadOptions(args, {"search", "since", "until", "kind", "outcome", "limit"}, {"json"});
    else if (sub == "show") o = ReadOptions(args, {}, {"request", "answer"});
    else if (sub == "send-again") o = ReadOptions(args, {}, {});
    else if (sub == "export") o = ReadOptions(args, {"search", "since", "until", "kind", "outcome"}, {"mask"});
    else if (sub == "prune") o = ReadOptions(args, {"before", "keep"}, {});
    else if (sub == "path") o = ReadOptions(args, {}, {});
    else return BadUsage("unknown journal subcommand \"" + sub + "\"", kJournalUsage);
    if (!o.bad.empty()) return BadUsage("journal " + sub + " has no option \"" + o.bad + "\"", kJournalUsage);
    if (sub == "list") return ListEntries(o);
    if (sub == "show") return ShowEntry(o);
    if (sub == "send-again") return SendEntryAgain(o);
    if (sub == "export") return ExportEntries(o);
    if (sub == "prune") return PruneEntries(o);
    // Just path is left here, since the other names returned above. It does not open the journal,
    // so it works before anything was written.
    if (!o.positional.empty()) return BadUsage("path takes no argument", kJournalUsage);
    const std::string path = journal::ConfiguredPath();
    return Print((path.empty() ? "off" : path) + "\n");
}

}  // namespace vemira::cli
