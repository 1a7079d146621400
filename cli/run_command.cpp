// vemira run FILE... : every row of the case files through the console's submission, each
// verdict compared with what the row expects; a line per case, a summary, and JUnit XML
// and HTML reports when asked.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "cases/case_file.h"
#include "cases/case_run.h"
#include "cases/run_reports.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/parse_number.h"
#include "cli/whole_io.h"

namespace vemira::cli {
namespace {

// Takes the arguments through parsing, a check of every case file, the runs file by file and the
// closing summary and reports. Parsing fills one RunArguments, and the check adds up the total
// that the progress bar and the count of cases not run are measured against. Each file then runs
// on a second thread while the calling thread polls for Ctrl+C, and every result goes through one
// callback to the summary, standard output, the reports and the bar. An interrupt or a reason
// returned by a file's run keeps later files from starting, but the summary and reports are
// finished all the same.
constexpr const char* kRunUsage =
    "usage: vemira run FILE... [--concurrency N] [--rate R] [--max-transport-failures N] [--junit OUT.xml]\n"
    "                  [--html OUT.html] [--json] [--allow-empty]\n";

// What the command line asked for. An empty junit or html path means that report was not asked
// for, which is how NewReports reads it.
struct RunArguments {
    std::vector<std::string> files;
    cases::RunOptions options;
    std::string junit, html;
    bool json = false;
    bool allowEmpty = false;
};

// NaN and infinity are already refused by ParseNumber, so a rate that passes here is finite and
// above 0. The value may be overwritten even when the answer is false ("5x" stores 5), so callers
// must not use it then.
template <class Number>
bool ParsePositive(const std::string& text, Number& value) {
    return ParseNumber(text, value) && value > 0;
}

// Fills `run` from the arguments; an empty text when they are sound, else the reason.
std::string ParseArguments(const std::vector<std::string>& args, RunArguments& run) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        // Only the first "=" splits, so --junit=a=b.xml names the file a=b.xml. The "--" test that
        // follows keeps a case file called a=b.csv whole.
        const auto equals = arg.find('=');
        if (arg.starts_with("--") && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        } else if (arg == "--concurrency" || arg == "--rate" || arg == "--max-transport-failures" || arg == "--junit" ||
                   arg == "--html") {
            // The value is the next argument as it stands, even when it begins with "--"; the ++i
            // below keeps it from being read again as an option or a file.
            if (i + 1 == args.size()) return arg + " needs a value";
            value = args[++i];
        }
        if (arg == "--concurrency") {
            // The upper bound is looked at only after a successful parse: 0 and 257 are both
            // refused, 1 and 256 both pass.
            if (!ParsePositive(value, run.options.concurrency) || run.options.concurrency > 256)
                return "--concurrency takes a whole number from 1 to 256, not \"" + value + "\"";
        } else if (arg == "--rate") {
            if (!ParsePositive(value, run.options.ratePerSecond))
                return "--rate takes a number of starts a second above 0, not \"" + value + "\"";
        } else if (arg == "--max-transport-failures") {
            // ParseNumber and not ParsePositive, because 0 is a meaning of its own here: never
            // stop.
            if (!ParseNumber(value, run.options.maxTransportFailuresInRow))
                return "--max-transport-failures takes a whole number (0: never stop), not \"" + value + "\"";
        } else if (arg == "--junit") {
            run.junit = value;
        } else if (arg == "--html") {
            run.html = value;
        } else if (arg == "--json") {
            if (!value.empty()) return "--json takes no value";
            run.json = true;
        } else if (arg == "--allow-empty") {
            if (!value.empty()) return "--allow-empty takes no value";
            run.allowEmpty = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The message quotes args[i], since arg has lost its "=VALUE" part by now. A lone "-"
            // is too short for this test and is taken as a file name.
            return "run has no option \"" + args[i] + "\"";
        } else {
            run.files.push_back(arg);
        }
    }
    if (run.files.empty()) return "run needs at least one case file";
    return {};
}

// A one-line progress bar on standard error, drawn only when that is a terminal.
class Progress {
public:
    // The terminal test is made once; when it fails, Update returns at once and Clear finds
    // nothing drawn, so a redirected standard error receives no escape sequences from the bar.
    explicit Progress(size_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}
    void Update(const cases::Summary& summary) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        // A bar on screen is redrawn at most every 100 ms, except for the last case, so that the
        // final count is shown. After Clear nothing is on screen, and the next Update draws
        // without waiting.
        if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100) && summary.Ran() != total_) return;
        lastDraw_ = now;
        constexpr size_t kWidth = 30;
        // Rounded down: 7 of 20 cases give 7 * 30 / 20 = 10 marks and 20 dashes. A total of 0
        // shows a full bar instead of dividing by zero.
        const size_t filled = total_ ? summary.Ran() * kWidth / total_ : kWidth;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '-') << "] " << summary.Ran()
                  << "/" << total_ << "  passed " << summary.Passed() << "  failed " << summary.Failed() << "\x1b[K"
                  << std::flush;
        drawn_ = true;
    }
    // Before anything else is written to the terminal.
    void Clear() {
        if (!drawn_) return;
        std::cerr << "\r\x1b[K" << std::flush;
        drawn_ = false;
    }

private:
    size_t total_;
    bool shown_;
    // True while a bar stands on the terminal; it lets Clear write nothing when there is nothing
    // to erase.
    bool drawn_ = false;
    // Read only while drawn_ is true, so it needs no start value.
    std::chrono::steady_clock::time_point lastDraw_;
};

// Written to standard error at the first Ctrl+C (over the progress bar, when one is drawn).
void SayInterrupted() {
    std::cerr << (isatty(STDERR_FILENO) == 1 ? "\r\x1b[K" : "")
              << "interrupted: no new case starts; the cases running end within their limits (Ctrl+C again "
                 "cuts them off)\n"
              << std::flush;
}

// Runs the cases of one file on a thread of its own while this one watches for Ctrl+C: the
// first starts no new case, the second cuts off the cases running. Returns why the run
// stopped by itself, or an empty text.
std::string RunFile(const std::string& file, cases::RunOptions options, const std::atomic<bool>& interrupted,
                    const std::function<void(cases::CaseResult&&)>& done) {
    cases::CaseFileReader reader;
    std::string error;
    if (!reader.Open(file, error)) return {};  // checked a moment ago; gone since: nothing to run
    // Declared before the thread and outliving it through the join, as options hands the running
    // cases a pointer to it.
    ExchangeCanceller canceller;
    options.canceller = &canceller;
    // Starts from the current state, so an interrupt that came after the caller's own check still
    // keeps this file's cases from starting.
    std::atomic<bool> stop{interrupted.load()};
    std::atomic<bool> finished{false};
    // A plain string shared without a lock: the runner writes it before it ends, and this thread
    // reads it only after join.
    std::string stoppedBecause;
    std::thread runner([&] {
        stoppedBecause = cases::RunCases([&](cases::Case& next) { return reader.Next(next); }, done, options, stop);
        finished = true;
    });
    while (!finished) {
        // The pause bounds both how late a Ctrl+C is noticed and how long a finished file waits to
        // be seen, about 20 ms each.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Testing stop as well makes the message appear once, not at every turn of the loop.
        if (interrupted && !stop) {
            stop = true;
            SayInterrupted();
        }
        // At least 2, not exactly 2, because several interrupts may arrive between two polls. The
        // Cancelled test keeps Cancel from being repeated each turn.
        if (Interrupts() >= 2 && !canceller.Cancelled()) canceller.Cancel();
    }
    // The runner's lambda holds references to this function's locals, and destroying a thread not
    // yet joined would end the program, so no return may come before this.
    runner.join();
    return stoppedBecause;
}

}  // namespace

std::string RunHelp() {
    std::string help = std::string(kRunUsage) +
                       "\n"
                       "Runs every row of the case files (CSV with a header row, or JSON lines when the\n"
                       "name ends in .jsonl) as `vemira submit` would, and compares each verdict with what\n"
                       "the row expects. Prints one line per case and a summary; a progress bar on standard\n"
                       "error when it is a terminal. A file with a problem (unknown column, unknown kind, a\n"
                       "whole-number field the kind sends holding none, a broken quote, a row over 1 MiB, no\n"
                       "case at all) stops the run before anything is sent, each problem named as\n"
                       "FILE:LINE:CELL (the line where the row starts, the cell's number in the row; in JSON\n"
                       "lines the member's number) or FILE: for the whole file.\n"
                       "\ncolumns:\n";
    // The names come from the case reader's own list, so a new column appears in the help without
    // an edit here.
    for (const std::string& name : cases::ColumnNames()) help += "  " + name + "\n";
    help += "A cell left empty (or a column left out) keeps the console's start value; a field's\n"
            "cell holding (empty) sends it empty (\\(empty) sends the text \"(empty)\").\n"
            "  expect_error_Code     the answer's error_Code is exactly this\n"
            "  expect_error_Msg      the answer's error_Msg contains this\n"
            "  expect_head_EPRSC_ID  \"*\": any identifier; else exactly this\n"
            "  expect_failure        the exchange fails and its error contains this\n"
            "A row without expectations expects an answer without error (error_Code 0).\n"
            "\n"
            "  --concurrency N   N cases at a time (1); the lines and reports keep the file's order\n"
            "  --rate R          at most R cases started a second\n"
            "  --max-transport-failures N\n"
            "                    stop the run after N transport failures in a row (20; 0: never):\n"
            "                    the service is unreachable\n"
            "  --junit OUT.xml   a JUnit XML report: a testsuite per file, a testcase per row\n"
            "  --html OUT.html   one self-contained HTML page of the results\n"
            "  --json            one JSON object per case on standard output, then the summary\n"
            "  --allow-empty     a file without a case runs as none (else it is a bad case file)\n"
            "\n"
            "Ctrl+C starts no new case and lets the running ones end within their limits; a second\n"
            "Ctrl+C cuts them off: such a case is reported as \"cut off: the service may have\n"
            "registered it\" and counted apart, never as a failure. The summary and the reports of\n"
            "what ran are still written.\n"
            "exit status: 0 every case passed, 1 any failed (or the run was interrupted or a report\n"
            "could not be written), 2 a bad case file or bad usage\n\n";
    return help + kEscapedTextHelp + "\n" + EnvironmentHelp();
}

namespace {

// Checks every file whole before any case runs: false, after the problems, when one has
// any; else `total` is the number of cases in all.
bool CheckFiles(const RunArguments& run, size_t& total) {
    total = 0;
    // One list for all files: the loop goes on after a bad file, so a single attempt names the
    // problems of every file.
    std::vector<std::string> problems;
    for (const std::string& file : run.files) {
        size_t rows = 0;
        cases::CheckCaseFile(file, rows, problems, {.allowEmpty = run.allowEmpty});
        total += rows;
    }
    if (problems.empty()) return true;
    std::cerr << cases::ProblemReport(problems);
    return false;
}

// The caller owns the reports and must keep them until FinishReports has run.
std::vector<std::unique_ptr<cases::ReportFile>> NewReports(const RunArguments& run) {
    std::vector<std::unique_ptr<cases::ReportFile>> reports;
    if (!run.junit.empty()) reports.push_back(cases::NewJUnitReport(run.junit));
    if (!run.html.empty()) reports.push_back(cases::NewHtmlReport(run.html));
    return reports;
}

// The summary as printed at the end: with why and how many cases were not run, if so.
std::string SummaryOutput(const RunArguments& run, const cases::Summary& summary, size_t total, bool stopped,
                          const std::string& stoppedBecause) {
    // In JSON form the reason and the stopped flag are handed over as data; the wording below is
    // for the text form only.
    if (run.json) return cases::SummaryJson(summary, stopped, stoppedBecause);
    const std::string notRun = std::to_string(total - summary.Ran()) + " cases not run";
    // A reason found by the run itself wins over an interrupt when both hold. With 10 cases in all
    // and 7 run, an interrupted run ends in "; interrupted: 3 cases not run".
    return summary.Text() +
           (!stoppedBecause.empty() ? "; " + stoppedBecause + ": " + notRun
            : stopped               ? "; interrupted: " + notRun
                                    : "") +
           "\n";
}

// Writes every report file; false, after saying why, when one could not be.
bool FinishReports(const std::vector<std::unique_ptr<cases::ReportFile>>& reports, const cases::Summary& summary,
                   bool stopped) {
    // A failure is remembered rather than returned at once, so one unwritable report does not keep
    // the other from being finished.
    bool reportsWritten = true;
    for (const auto& report : reports) {
        std::string error;
        if (!report->Finish(summary, stopped, error)) {
            std::cerr << "error:" << error << "\n";
            reportsWritten = false;
        }
    }
    return reportsWritten;
}

}  // namespace

int RunCaseFiles(const std::vector<std::string>& args) {
    RunArguments run;
    if (const std::string problem = ParseArguments(args, run); !problem.empty()) return BadUsage(problem, kRunUsage);
    size_t total = 0;
    // Returns before any report object is made or any case is run, so a bad file leaves nothing
    // half done.
    if (!CheckFiles(run, total)) return kBadUsage;

    const std::atomic<bool>& interrupted = CatchInterrupt();
    const std::vector<std::unique_ptr<cases::ReportFile>> reports = NewReports(run);
    cases::Summary summary;
    Progress progress(total);
    // Holds the first failure of standard output. From then on print writes nothing more, while
    // the cases go on and the reports still collect their results.
    std::string outputError;
    auto print = [&](const std::string& text) {
        progress.Clear();
        std::string error;
        if (outputError.empty() && !WriteStandardOutput(text, error)) outputError = error;
    };
    std::string stoppedBecause;  // the run stopped by itself
    for (const std::string& file : run.files) {
        // Tested before BeginSuite, so a file that is never started gets no suite in the reports.
        if (interrupted || !stoppedBecause.empty()) break;
        for (auto& report : reports) report->BeginSuite(file);
        stoppedBecause = RunFile(file, run.options, interrupted, [&](cases::CaseResult&& result) {
            // The summary takes the result first, because progress.Update below reads its counts.
            // The bar is drawn last, since print erases it.
            summary.Add(result);
            print(run.json ? cases::CaseJson(result) : cases::CaseLine(result));
            for (auto& report : reports) report->Add(result);
            progress.Update(summary);
        });
        // Also reached when the file was stopped midway, so each BeginSuite has its EndSuite.
        for (auto& report : reports) report->EndSuite();
    }
    // An interrupt that arrives once all cases have run does not count as a stop: with 10 of 10
    // run this is false, and the exit status rests on the results.
    const bool stopped = (interrupted || !stoppedBecause.empty()) && summary.Ran() < total;
    progress.Clear();
    print(SummaryOutput(run, summary, total, stopped, stoppedBecause));
    const bool reportsWritten = FinishReports(reports, summary, stopped);
    // Told only now, so that a failure in writing the summary itself is covered too.
    if (!outputError.empty()) std::cerr << "error:" << outputError << "\n";
    // Cut-off cases are counted apart from failed ones, so they need their own test to keep the
    // run from exiting 0.
    const bool allPassed = summary.Failed() == 0 && summary.CutOff() == 0 && !stopped;
    return allPassed && reportsWritten && outputError.empty() ? kSuccess : kFailure;
}

}  // namespace vemira::cli
