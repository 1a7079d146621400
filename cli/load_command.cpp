// vemira load: an open-model load of valid prescriptions at a given rate, with latencies
// measured from each request's due time as well as from its send, per kind and per
// error_Code, and gates for CI.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

#include "cases/case_file.h"
#include "cases/load_report.h"
#include "cases/load_run.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/parse_number.h"
#include "cli/whole_io.h"

namespace vemira::cli {
namespace {

constexpr const char* kLoadUsage =
    "usage: vemira load --rate R|max --duration D [--mix KIND=W,...] [--cases FILE] [--connections N]\n"
    "                   [--warmup D] [--drain D] [--field NAME=VALUE]... [--json] [--percentiles FILE]\n"
    "                   [--max-p99 MS] [--max-error-rate FRACTION] [--min-rate R]\n";

// Upper bounds for --connections and for one share of --mix. The refusals quote them from here;
// the help text names neither.
constexpr int kMostConnections = 256;
constexpr int kMostWeight = 1000;
// Ctrl+C: no request leaves any more; those in flight get this long to end.
constexpr std::chrono::seconds kGraceAfterInterrupt(1);

struct LoadArguments {
    cases::LoadPlan plan;
    // Needed beside the plan, because a rate of 0 there already means max and cannot also mean
    // that --rate was left out.
    bool rateGiven = false, durationGiven = false;
    std::map<console_form::Kind, int> mix;
    std::string casesFile;
    console_form::FieldTexts overrides;
    bool json = false;
    std::string percentilesFile;
    cases::LoadGates gates;
};

// "90", "90s", "1500ms", "2m", "1h": a span of time; a plain number is seconds.
bool ParseSpan(std::string text, std::chrono::nanoseconds& span) {
    double scale = 1;
    // "ms" must be tried before "s": with "s" first, "1500ms" would leave "1500m", which is no
    // number. As it stands, 1500 is scaled by 0.001 to 1.5 seconds. A suffix alone, such as "s",
    // is not cut off, as something has to stand before it.
    for (const auto& [suffix, factor] : {std::pair{"ms", 1e-3}, {"s", 1.0}, {"m", 60.0}, {"h", 3600.0}}) {
        const std::string unit = suffix;
        if (text.size() > unit.size() && text.ends_with(unit)) {
            text.resize(text.size() - unit.size());
            scale = factor;
            break;
        }
    }
    double seconds = 0;
    // The cap of 365 days, applied after scaling, keeps the count of nanoseconds (about 3.2e16)
    // well within 64 bits for the conversion below. `span` is not touched on failure.
    if (!ParseNumber(text, seconds) || seconds < 0 || seconds * scale > 365 * 24 * 3600.0) return false;
    span = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds * scale));
    return true;
}

// "visit=3,service=1": kinds and their shares.
std::string ParseMix(const std::string& text, std::map<console_form::Kind, int>& mix) {
    size_t begin = 0;
    // The last part ends at text.size(), which puts begin one past it. In "visit=3,service=1" (17
    // characters) the parts start at 0 and 8, then begin is 18 and the loop ends. With "<=" an
    // empty text or a trailing comma gives an empty part, which is looked up like a name instead
    // of being passed over.
    while (begin <= text.size()) {
        const size_t comma = std::min(text.find(',', begin), text.size());
        const std::string part = text.substr(begin, comma - begin);
        const size_t equals = part.find('=');
        const console_form::KindSpec* kind = console_form::FindKind(part.substr(0, equals));
        // A kind without "=" counts with a share of 1, so "visit,service" is an even mix.
        int weight = 1;
        if (!kind) return "--mix names no kind \"" + part.substr(0, equals) + "\"";
        if (equals != std::string::npos) {
            const std::string number = part.substr(equals + 1);
            if (!ParseNumber(number, weight) || weight < 0 || weight > kMostWeight)
                return "--mix takes a whole share from 0 to " + std::to_string(kMostWeight) + " for " +
                       kind->commandName + ", not \"" + number + "\"";
        }
        // emplace does not replace: a kind named a second time is refused rather than one share
        // silently winning.
        if (!mix.emplace(kind->kind, weight).second) return std::string("--mix names ") + kind->commandName + " twice";
        begin = comma + 1;
    }
    // One share above 0 is enough: "visit=1,service=0" passes, "visit=0" alone is refused, as
    // nothing would be left to send.
    for (const auto& [kind, weight] : mix)
        if (weight > 0) return {};
    return "--mix gives every kind a share of 0";
}

std::string ParseField(const std::string& text, console_form::FieldTexts& overrides) {
    // Splits at the first "=", so a value may hold further ones, and `NAME=` sets an empty value.
    // Without "=" the name is the whole text, which may even match a field, so the missing sign is
    // tested as well.
    const size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    bool known = false;
    for (const auto& field : console_form::Fields()) known = known || name == field.name;
    if (equals == std::string::npos || !known)
        return "--field takes NAME=VALUE with a field of `vemira submit`, not \"" + text + "\"";
    overrides[name] = text.substr(equals + 1);
    return {};
}

// An option of the load's plan (--rate, --duration, --warmup, --drain, --connections) read
// into `load`: false when `name` is none of them; `problem` says what is wrong with `value`.
bool ParsePlanOption(const std::string& name, const std::string& value, LoadArguments& load, std::string& problem) {
    cases::LoadPlan& plan = load.plan;
    if (name == "--rate") {
        load.rateGiven = true;
        // 0 is the plan's mark for full speed. A typed 0 is refused below, so max is the one way
        // to ask for it.
        if (value == "max") plan.rate = 0;
        else if (!ParseNumber(value, plan.rate) || plan.rate <= 0 || plan.rate > 1e6)
            problem = "--rate takes requests a second above 0 (at most 1000000), or max, not \"" + value + "\"";
    } else if (name == "--duration") {
        load.durationGiven = true;
        // The count is tested after the conversion, so a span too short for one nanosecond is
        // refused like a plain 0; --warmup and --drain do accept 0.
        if (!ParseSpan(value, plan.duration) || plan.duration.count() == 0)
            problem = "--duration takes a time above 0 such as 30, 30s, 1500ms, 2m, not \"" + value + "\"";
    } else if (name == "--warmup") {
        if (!ParseSpan(value, plan.warmup)) problem = "--warmup takes a time such as 5s, not \"" + value + "\"";
    } else if (name == "--drain") {
        if (!ParseSpan(value, plan.drain)) problem = "--drain takes a time such as 2s, not \"" + value + "\"";
    } else if (name == "--connections") {
        if (!ParseNumber(value, plan.connections) || plan.connections < 1 || plan.connections > kMostConnections)
            problem = "--connections takes a whole number from 1 to " + std::to_string(kMostConnections) +
                      ", not \"" + value + "\"";
    } else {
        return false;
    }
    return true;
}

// A gate (--max-p99, --max-error-rate, --min-rate) read into `gates`, as ParsePlanOption.
bool ParseGateOption(const std::string& name, const std::string& value, cases::LoadGates& gates, std::string& problem) {
    // A gate is stored only when its value is sound; one not given keeps what LoadGates starts
    // with.
    double number = 0;
    if (name == "--max-p99") {
        if (!ParseNumber(value, number) || number <= 0)
            problem = "--max-p99 takes milliseconds above 0, not \"" + value + "\"";
        else
            gates.maxP99Ms = number;
    } else if (name == "--max-error-rate") {
        if (!ParseNumber(value, number) || number < 0 || number > 1)
            problem = "--max-error-rate takes a fraction from 0 to 1, not \"" + value + "\"";
        else
            gates.maxErrorRate = number;
    } else if (name == "--min-rate") {
        if (!ParseNumber(value, number) || number <= 0)
            problem = "--min-rate takes requests a second above 0, not \"" + value + "\"";
        else
            gates.minRate = number;
    } else {
        return false;
    }
    return true;
}

// What is sent (--mix, --cases, --field), as ParsePlanOption.
bool ParseDocumentOption(const std::string& name, const std::string& value, LoadArguments& load,
                         std::string& problem) {
    // A case file is only noted here; it is opened in LoadBodies, after the options are read, as
    // --field values may follow it on the command line.
    if (name == "--mix") problem = ParseMix(value, load.mix);
    else if (name == "--cases") load.casesFile = value;
    else if (name == "--field") problem = ParseField(value, load.overrides);
    else return false;
    return true;
}

// What is written (--json, --percentiles), as ParsePlanOption. `inlineValue`: a value came
// as --name=value.
bool ParseReportOption(const std::string& name, const std::string& value, bool inlineValue, LoadArguments& load,
                       std::string& problem) {
    if (name == "--percentiles") {
        load.percentilesFile = value;
    } else if (name == "--json") {
        // "--json=" and "--json" both come with an empty value, so the flag is what tells them
        // apart.
        if (inlineValue) problem = "--json takes no value";
        load.json = true;
    } else {
        return false;
    }
    return true;
}

// The options given together: the ones the load needs, and those that exclude each other.
std::string CheckCombination(LoadArguments& load) {
    if (!load.rateGiven) return "load needs --rate";
    if (!load.durationGiven) return "load needs --duration";
    if (!load.mix.empty() && !load.casesFile.empty()) return "--mix and --cases exclude each other";
    // Set after the check above: a default put in earlier would clash with --cases whenever --mix
    // was left out. With --cases it is filled too but not used, as LoadBodies looks at the file
    // first.
    if (load.mix.empty()) load.mix[console_form::Kind::Visit] = 1;
    return {};
}

// Fills `load` from the arguments; an empty text when they are sound, else the reason.
std::string ParseArguments(const std::vector<std::string>& args, LoadArguments& load) {
    // An option that takes a value must stand here as well as in its parser. Left out, `--name
    // value` would reach the parser with an empty value, and the value would be read as the next
    // option.
    static const std::vector<std::string> kValued = {"--rate",        "--duration",     "--mix",      "--cases",
                                                     "--connections", "--warmup",       "--drain",    "--field",
                                                     "--percentiles", "--max-p99",      "--max-error-rate",
                                                     "--min-rate"};
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        const auto equals = name.find('=');
        // An argument that starts with two dashes is split at its first "=", so "--mix=visit=3"
        // gives the name --mix and the value "visit=3".
        const bool inlineValue = name.starts_with("--") && equals != std::string::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const bool valued = std::find(kValued.begin(), kValued.end(), name) != kValued.end();
        if (valued && !inlineValue) {
            if (i + 1 == args.size()) return name + " needs a value";
            value = args[++i];
        }
        std::string problem;
        // The parsers are tried in turn and && stops at the first that knows the name; all four
        // saying false means an unknown option. A bad value is a known name with `problem` set,
        // handled after this. No value was taken for an unknown name, so args[i] is still the
        // argument as typed.
        if (!ParsePlanOption(name, value, load, problem) && !ParseGateOption(name, value, load.gates, problem) &&
            !ParseDocumentOption(name, value, load, problem) &&
            !ParseReportOption(name, value, inlineValue, load, problem))
            return "load has no option \"" + args[i] + "\"";
        if (!problem.empty()) return problem;
    }
    return CheckCombination(load);
}

// Every row of the case file as a document, with the overrides over its fields; false
// with the problems written out when the file has any.
bool CaseBodies(const std::string& file, const console_form::FieldTexts& overrides,
                std::vector<cases::LoadBody>& bodies) {
    size_t rows = 0;
    std::vector<std::string> problems;
    // The fields are checked below, with --field over them.
    if (cases::CheckCaseFile(file, rows, problems, {.wholeNumbersSent = false})) {
        cases::CaseFileReader reader;
        std::string error;
        if (!reader.Open(file, error)) problems.push_back(error);
        cases::Case row;
        // Stops at the first row whose document cannot be built, since one problem is enough to
        // refuse the file; the bodies gathered until then are not sent.
        while (problems.empty() && reader.Next(row)) {
            // Overrides are laid over a row's own fields before the document is built, so Document
            // judges the values that will be sent.
            for (const auto& [name, value] : overrides) row.fields[name] = value;
            cases::LoadBody body{row.kind, {}};
            if (!console_form::Document(row.kind, row.fields, body.document, error))
                problems.push_back(row.file + ":" + std::to_string(row.line) + ": " + error);
            bodies.push_back(std::move(body));
        }
        if (problems.empty() && bodies.empty()) problems.push_back(file + ": no rows");
    }
    for (const std::string& problem : problems) std::cerr << "error:" << problem << "\n";
    return problems.empty();
}

bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteWhole(fd, text, path, error);
    // close stands first so that it runs even after a failed write; a close that fails makes the
    // result false too, as it can report a late write error.
    return close(fd) == 0 && written;
}

}  // namespace

// Figures such as the 4 connections, the 2 s drain and the 100,000 journal entries are plain text
// here and not read from the code that sets them, so a changed default has to be changed here too.
std::string LoadHelp() {
    std::string help = std::string(kLoadUsage) +
                       "\n"
                       "Sends valid prescriptions at R requests a second for D (an open model: request k\n"
                       "is due at start + k/R and leaves then, whatever happened before) on N kept-alive\n"
                       "connections, one thread, and reports how the service answered. Each latency is\n"
                       "measured from the request's due time (corrected: a stalled service shows in it as\n"
                       "every request it kept waiting) and from its actual send (uncorrected, what a\n"
                       "closed-loop tool sees). The generator's own lag (how late sends left while a\n"
                       "connection was free) is reported, and the run is marked UNRELIABLE when it is more\n"
                       "than a tenth of the corrected 99th percentile (and over 1 ms); a wait for a\n"
                       "connection the service keeps busy is the service's, never the generator's lag,\n"
                       "and a run in which no answer came says so instead.\n"
                       "\n"
                       "  --rate R|max        requests a second; max: a closed loop at full speed, for\n"
                       "                      capacity (it hides stalls, and says so)\n"
                       "  --duration D        how long the measured load lasts: 30, 30s, 1500ms, 2m\n"
                       "  --mix KIND=W,...    kinds in proportion (visit=3,service=1); visit alone unless\n"
                       "                      given. Each kind is built from the console's start values,\n"
                       "                      a prescription type and a detail line the sandbox accepts\n"
                       "  --cases FILE        the documents of a case file's rows instead, cycled (its\n"
                       "                      expectations are not checked; see vemira run)\n"
                       "  --field NAME=VALUE  a field of `vemira submit` over every document\n"
                       "  --connections N     connections kept alive (4); a request due while all are busy\n"
                       "                      waits, and its corrected latency counts the wait\n"
                       "  --warmup D          a load at the same rate before the measured one, left out\n"
                       "  --drain D           after the duration nothing more is sent; requests in flight\n"
                       "                      get this long to end (2s), then are cut off and counted\n"
                       "                      apart (in the error rate, not in the latencies)\n"
                       "  --json              the whole report as one JSON object on standard output\n"
                       "  --percentiles FILE  the full corrected percentile spectrum in milliseconds, in\n"
                       "                      the text form HdrHistogram's plotter reads\n"
                       "  --max-p99 MS        gate: corrected 99th percentile at most MS\n"
                       "  --max-error-rate F  gate: at most this fraction of requests without a usable\n"
                       "                      answer (rejections by the service are answers, not errors)\n"
                       "  --min-rate R        gate: at least R requests sent a second\n"
                       "\n"
                       "The report: requested and achieved rate; counts; percentiles 50, 90, 99, 99.9,\n"
                       "99.99 and max overall, per kind and per error_Code; HTTP statuses, transport\n"
                       "failures by reason (a certificate refused is named: expired, another host's,\n"
                       "self-signed...) and rejections by the service, each counted apart. Latencies\n"
                       "are kept in log-linear buckets (three significant digits, within 0.1%). A live\n"
                       "line each second on standard error when it is a terminal.\n"
                       "\n"
                       "A load is not recorded in the journal: thousands of like entries would push the\n"
                       "testers' own history out (it keeps the newest 100,000) and its writer would take\n"
                       "processor time from the generator. The report (--json) is the record of a load.\n"
                       "\n"
                       "Ctrl+C sends no more requests, gives those in flight a second, and still writes\n"
                       "the report of what ran.\n"
                       "exit status: 0 the load ran and every gate held, 1 a gate missed (each named on\n"
                       "standard error), no request answered, interrupted, or the output could not be\n"
                       "written, 2 bad usage or a bad case file\n\n";
    return help + EnvironmentHelp();
}

namespace {

// The documents the load sends: the case file's rows, or the mix's kinds; on a problem
// the exit status, after saying why.
bool LoadBodies(const LoadArguments& load, std::vector<cases::LoadBody>& bodies, int& status) {
    std::string error;
    if (!load.casesFile.empty()) {
        if (CaseBodies(load.casesFile, load.overrides, bodies)) return true;
        std::cerr << "nothing was sent: the case file above has problems\n";
        status = kBadUsage;
        return false;
    }
    if (cases::MixBodies(load.mix, load.overrides, bodies, error)) return true;
    status = BadUsage(error, kLoadUsage);
    return false;
}

// Writes the report of what ran and says what went wrong; the exit status.
int Report(const LoadArguments& load, const cases::LoadOutcome& outcome) {
    // No step ends the function early: a failed write, a missed gate or an interrupted run is
    // noted and the rest still comes out, so one run shows all that went wrong. The conditions
    // meet in the status on the last line.
    std::string error;
    const cases::LoadFigures figures = cases::Figures(load.plan, outcome);
    const std::vector<std::string> missed = cases::MissedGates(load.gates, outcome, figures);
    const std::string report = load.json ? cases::LoadJson(load.plan, outcome, figures, load.gates, missed)
                                         : cases::LoadText(load.plan, outcome, figures, missed);
    bool written = WriteStandardOutput(report, error);
    if (!written) std::cerr << "error:" << error << "\n";
    if (!load.percentilesFile.empty() &&
        !WriteFile(load.percentilesFile, outcome.tally.corrected.PercentileDistribution(1000), error)) {
        std::cerr << "error:" << error << "\n";
        written = false;
    }
    for (const std::string& gate : missed) std::cerr << "gate missed: " << gate << "\n";
    // Needed apart from the gates: with none given, a run in which no request got an answer would
    // otherwise end as success. A run that sent nothing, for instance one interrupted at once, is
    // not counted here.
    const bool noAnswer = outcome.tally.sent > 0 && outcome.tally.answered == 0;
    if (noAnswer) std::cerr << "error:no request was answered\n";
    if (outcome.stopped) std::cerr << "interrupted: the report covers what ran\n";
    return written && missed.empty() && !noAnswer && !outcome.stopped ? kSuccess : kFailure;
}

}  // namespace

// Arguments and documents are settled before the first request leaves, so bad input ends the
// command with nothing sent. RunLoad then does the sending and reports progress through
// `run.tick`, and Report turns the outcome into output and exit status.
int Load(const std::vector<std::string>& args) {
    LoadArguments load;
    if (const std::string problem = ParseArguments(args, load); !problem.empty()) return BadUsage(problem, kLoadUsage);

    cases::LoadRunOptions run;
    run.plan = load.plan;
    int status = kSuccess;
    if (!LoadBodies(load, run.bodies, status)) return status;
    // The handler goes in after the bodies are built; until then Ctrl+C does what it did before.
    // The flag lives as long as the program, so its address stays good during the run.
    run.stop = &CatchInterrupt();
    run.grace = kGraceAfterInterrupt;
    // A live line makes sense on a terminal; in a file or pipe the carriage returns and escape
    // codes would only be litter.
    const bool live = isatty(STDERR_FILENO) == 1;
    bool drawn = false;
    run.tick = [&](const cases::LoadTally& tally, std::chrono::nanoseconds elapsed) {
        if (!live) return;
        // The carriage return goes back to the line's start and the escape code clears to its end,
        // so a shorter line leaves no remains of a longer one before it.
        std::cerr << "\r" << cases::LiveLine(tally, elapsed) << "\x1b[K" << std::flush;
        drawn = true;
    };

    cases::LoadOutcome outcome;
    std::string error;
    const bool ran = cases::RunLoad(run, outcome, error);
    // Clears the last live line before the error or the report is written, but sends no escape
    // code when none was drawn.
    if (drawn) std::cerr << "\r\x1b[K" << std::flush;
    if (!ran) {
        std::cerr << "error:" << error << "\n";
        return kFailure;
    }
    return Report(load, outcome);
}

}  // namespace vemira::cli
