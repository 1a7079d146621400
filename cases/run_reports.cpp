/*
 * Turns case results into console lines, JSON lines, running totals and two report files.
 * JUnitReport and HtmlReport gather their markup in temporary files as results arrive, and Finish
 * puts the totals in front of it. BeginSuite must come before Add, since it sets the suite's name
 * and, for JUnit, creates the file the cases go to. Both reports take the request and answer from
 * ExchangeText and pass them through EscapeMarkup, whereas the console line goes through
 * ForTerminal. Summary keeps a duration for each case so that percentiles can be worked out on
 * request.
 */
#include "cases/run_reports.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "service/base/utf8.h"
#include "service/client/terminal_text.h"
#include "service/client/Vemira_Test.h"

namespace vemira::cases {
namespace {

// The largest 64-bit count gives 17 digits before the point, so the text fits its 32 bytes.
std::string Milliseconds(std::uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
    return text;
}
// Rounds to whole milliseconds: 4100 us gives "0.004", and 400 us gives "0.000".
std::string Seconds(std::uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(us) / 1e6);
    return text;
}

// At most `limit` characters of `text`, cut at a character's start, "…" when cut.
std::string Short(const std::string& text, size_t limit = 40) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte
        // letter such as C3 A9 counts once. The cut falls on the first byte of the character after
        // the limit: 40 characters come back whole, 41 come back as 40 and the ellipsis.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++characters > limit) return text.substr(0, i) + "\xE2\x80\xA6";
    }
    return text;
}

std::string KindName(console_form::Kind kind) { return console_form::CommandName(kind); }

// Turns CRLF line ends into plain LF. A CR left in would appear in the reports as a character
// reference.
std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// A temporary file that a report is gathered in, then copied into the next.
struct TempFile {
    // std::tmpfile gives null when it fails. Write then drops its text and CopyTo returns false,
    // so the failure surfaces when the report is put together. Closing the file also removes it.
    TempFile() : file(std::tmpfile()) {}
    ~TempFile() {
        if (file) std::fclose(file);
    }
    // A copy would share the FILE pointer, and both destructors would close it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void Write(const std::string& text) {
        if (file) std::fwrite(text.data(), 1, text.size(), file);
    }
    // Appends this file's content to `to`.
    bool CopyTo(std::FILE* to) {
        // Flushing brings out what is still buffered, and the error flag tells of a failed Write,
        // whose result is not looked at there. Both checks come before std::rewind because it
        // clears the flag.
        if (!file || std::fflush(file) != 0 || std::ferror(file)) return false;
        std::rewind(file);
        // Copies in pieces of 64 KiB, so the body is never in memory as a whole.
        char buffer[1 << 16];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            if (std::fwrite(buffer, 1, n, to) != n) return false;
        // fread returns 0 at the end of the file and on a read error alike; the flag tells them
        // apart.
        return !std::ferror(file);
    }
    std::FILE* file;
};

// Writes head, the gathered body and tail to `path`.
bool WriteReport(const std::string& path, const std::string& head, TempFile& body, const std::string& tail,
                 std::string& error) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    // The first part that fails stops the ones after it.
    bool written = std::fwrite(head.data(), 1, head.size(), out) == head.size() && body.CopyTo(out) &&
                   std::fwrite(tail.data(), 1, tail.size(), out) == tail.size();
    // fclose comes before `written` in the condition so that the file is closed in either case.
    // Its result counts too, as buffered data may reach the disk only now.
    written = std::fclose(out) == 0 && written;
    if (!written) error = "cannot write " + path;
    return written;
}

// A suite's element carries its counts as attributes, which are known only after its last case.
// Cases therefore gather in cases_, move to suites_ behind the suite's opening tag in EndSuite,
// and wait there until Finish knows the totals of the whole run.
class JUnitReport : public ReportFile {
public:
    explicit JUnitReport(std::string path) : path_(std::move(path)) {}

    void BeginSuite(const std::string& file) override {
        suite_ = file;
        // Each suite starts with an empty file and zero counts; EndSuite has already added those
        // of the suite before to the totals.
        cases_ = std::make_unique<TempFile>();
        tests_ = failures_ = errors_ = skipped_ = 0;
        timeUs_ = 0;
    }
    void Add(const CaseResult& r) override {
        ++tests_;
        timeUs_ += static_cast<std::uint64_t>(r.duration.count());
        std::string element = "    <testcase classname=\"" + EscapeMarkup(suite_) + "\" name=\"" +
                              EscapeMarkup(r.row.name) + "\" time=\"" +
                              Seconds(static_cast<std::uint64_t>(r.duration.count())) + "\">\n";
        // Tested before `passed`, so a cut-off case counts as skipped alone, whatever its other
        // flags say.
        if (r.cutOff) {
            ++skipped_;
            element += "      <skipped message=\"" + EscapeMarkup(r.mismatch) + "\"/>\n";
        } else if (!r.passed) {
            // JUnit tells errors from failures: a transport failure counts as an error, a
            // mismatched verdict as a failure. The tag, the counter and the type attribute must
            // follow the same flag, or the counts would disagree with the elements.
            const char* tag = r.transportFailure ? "error" : "failure";
            ++(r.transportFailure ? errors_ : failures_);
            element += std::string("      <") + tag + " message=\"" + EscapeMarkup(r.mismatch) + "\" type=\"" +
                       (r.transportFailure ? "transport" : "verdict") + "\">" + EscapeMarkup(r.mismatch) + "</" +
                       tag + ">\n";
        }
        element += "      <system-out>" + EscapeMarkup(ExchangeText(r)) + "</system-out>\n    </testcase>\n";
        cases_->Write(element);
    }
    void EndSuite() override {
        // Cases and counts reach the report only here, so a suite without its EndSuite would be
        // absent from both.
        allTests_ += tests_;
        allFailures_ += failures_;
        allErrors_ += errors_;
        allSkipped_ += skipped_;
        allTimeUs_ += timeUs_;
        suites_.Write("  <testsuite name=\"" + EscapeMarkup(suite_) + "\" tests=\"" + std::to_string(tests_) +
                      "\" failures=\"" + std::to_string(failures_) + "\" errors=\"" + std::to_string(errors_) +
                      "\" skipped=\"" + std::to_string(skipped_) + "\" time=\"" + Seconds(timeUs_) + "\">\n");
        // EndSuite has no way to return a failure, so it is kept for Finish to report.
        if (!cases_->CopyTo(suites_.file)) copyFailed_ = true;
        suites_.Write("  </testsuite>\n");
        // Closes and removes the suite's temporary file. Another Add needs a new BeginSuite first.
        cases_.reset();
    }
    bool Finish(const Summary&, bool, std::string& error) override {
        // Checked before WriteReport opens the path, because opening it for writing would empty a
        // report already there.
        if (copyFailed_ || !suites_.file) {
            error = "cannot write " + path_ + " (its temporary file failed)";
            return false;
        }
        const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vemira run\" tests=\"" +
                                 std::to_string(allTests_) + "\" failures=\"" + std::to_string(allFailures_) +
                                 "\" errors=\"" + std::to_string(allErrors_) + "\" skipped=\"" + std::to_string(allSkipped_) +
                                 "\" time=\"" + Seconds(allTimeUs_) +
                                 "\">\n";
        return WriteReport(path_, head, suites_, "</testsuites>\n", error);
    }

private:
    std::string path_;
    std::string suite_;
    std::unique_ptr<TempFile> cases_;
    TempFile suites_;
    // A case cut off is "skipped": it has no verdict, and is neither a failure nor an error.
    size_t tests_ = 0, failures_ = 0, errors_ = 0, skipped_ = 0;
    size_t allTests_ = 0, allFailures_ = 0, allErrors_ = 0, allSkipped_ = 0;
    std::uint64_t timeUs_ = 0, allTimeUs_ = 0;
    bool copyFailed_ = false;
};

// The row classes pass, fail and cut are the ones HtmlReport::Add writes, and the values of the
// status list in Finish use the same words. With unicode-bidi:plaintext each value takes its
// writing direction from its own text.
constexpr const char* kHtmlHead = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>vemira run</title>
<style>
body{font-family:sans-serif;margin:1em}
table{border-collapse:collapse;width:100%}
th,td{border:1px solid #bbb;padding:3px 6px;text-align:left;vertical-align:top}
tr.pass td.status{background:#dff0d8}
tr.fail td.status{background:#f2dede;font-weight:bold}
tr.cut td.status{background:#fcf8e3;font-weight:bold}
pre{white-space:pre-wrap;margin:0;unicode-bidi:plaintext}
td.value{unicode-bidi:plaintext}
#filter{width:30em}
</style></head><body>
<h1>vemira run</h1>
)";

// The script finds its elements by the ids filter, status, shown and cases, which Finish writes,
// so a rename must be made in both places. A row stays visible when its class fits the status and
// its text contains the filter, ignoring case. textContent includes the folded details, so
// requests and answers are searched as well. The last call fills in the count before any input.
constexpr const char* kHtmlTail = R"(</tbody></table>
<script>
function applyFilter(){
  var text=document.getElementById('filter').value.toLowerCase();
  var status=document.getElementById('status').value;
  var shown=0;
  document.querySelectorAll('#cases tbody tr').forEach(function(row){
    var keep=(status==='all'||row.classList.contains(status))&&row.textContent.toLowerCase().indexOf(text)>=0;
    row.style.display=keep?'':'none';
    if(keep)shown++;
  });
  document.getElementById('shown').textContent=shown+' shown';
}
document.getElementById('filter').addEventListener('input',applyFilter);
document.getElementById('status').addEventListener('change',applyFilter);
applyFilter();
</script>
</body></html>
)";

// All suites share one table, so rows go straight to rows_ and the suite shows only in the "where"
// column, as file:line. Only the head waits for the end, because it carries the summary.
class HtmlReport : public ReportFile {
public:
    explicit HtmlReport(std::string path) : path_(std::move(path)) {}
    void BeginSuite(const std::string& file) override { suite_ = file; }
    void Add(const CaseResult& r) override {
        const TOutPutWebServie& v = r.outcome.verdict;
        // Serves as the row's class, for both the colour and the status filter. As in
        // Summary::Add, cut off is tested before passed.
        const char* status = r.cutOff ? "cut" : r.passed ? "pass" : "fail";
        const char* mark = r.cutOff ? "&#x26A0; CUT OFF" : r.passed ? "&#x2713; PASS" : "&#x2717; FAIL";
        rows_.Write(std::string("<tr class=\"") + status + "\"><td class=\"status\">" + mark + "</td><td>" +
                    EscapeMarkup(suite_ + ":" + std::to_string(r.row.line)) + "</td><td class=\"value\">" +
                    EscapeMarkup(r.row.name) + "</td><td>" + KindName(r.row.kind) + "</td><td class=\"value\">" +
                    EscapeMarkup(v.error_Code) + "</td><td class=\"value\">" + EscapeMarkup(v.error_Msg) +
                    "</td><td class=\"value\">" + EscapeMarkup(v.head_EPRSC_ID) + "</td><td>" +
                    Milliseconds(static_cast<std::uint64_t>(r.duration.count())) + "</td><td class=\"value\">" +
                    EscapeMarkup(r.mismatch) + "<details><summary>request and answer</summary><pre>" +
                    EscapeMarkup(ExchangeText(r)) + "</pre></details></td></tr>\n");
    }
    void EndSuite() override {}
    bool Finish(const Summary& summary, bool interrupted, std::string& error) override {
        // The summary is escaped because it holds the slowest case's name. The note on
        // interruption is added unescaped, since escaping would break the character reference in
        // it.
        const std::string head =
            std::string(kHtmlHead) + "<p id=\"summary\">" + EscapeMarkup(summary.Text()) +
            (interrupted ? " &#x2014; interrupted: the cases after these were not run" : "") +
            "</p>\n<p><label>Filter <input id=\"filter\" type=\"search\"></label> "
            "<select id=\"status\"><option value=\"all\">all</option><option value=\"pass\">passed</option>"
            "<option value=\"fail\">failed</option><option value=\"cut\">cut off</option></select> <span id=\"shown\"></span></p>\n"
            "<table id=\"cases\"><thead><tr><th>result</th><th>where</th><th>name</th><th>kind</th>"
            "<th>error_Code</th><th>error_Msg</th><th>head_EPRSC_ID</th><th>duration</th><th>details</th></tr>"
            "</thead><tbody>\n";
        return WriteReport(path_, head, rows_, kHtmlTail, error);
    }

private:
    std::string path_;
    std::string suite_;
    TempFile rows_;
};

}  // namespace

// Invalid sequences are replaced first, so the loop can work byte by byte. It writes to a second
// string, so the ampersand of a reference just added is not escaped again.
std::string EscapeMarkup(std::string text) {
    utf8::ReplaceInvalidSequences(text);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '\r': out += "&#13;"; break;  // a parser would read a bare CR as LF
            case '\n':
            case '\t': out += c; break;
            default:
                // The cast matters where char is signed: a byte such as 0xC3 would be negative
                // there and be replaced as if it were a control character.
                if (static_cast<unsigned char>(c) < 0x20)
                    out += "\xEF\xBF\xBD";  // no reference can stand for it in XML 1.0
                else
                    out += c;
        }
    }
    return out;
}

void Summary::Add(const CaseResult& r) {
    // Each case lands in exactly one of the three counters. Transport failures are counted
    // besides, so they overlap with these and must not be added to them.
    ++(r.cutOff ? cutOff_ : r.passed ? passed_ : failed_);
    if (r.transportFailure) ++transportFailures_;
    // The comparison is made in 64 bits, so a duration too long for 32 bits is held at 4294967295
    // us, about 71 minutes, and does not wrap round to a small one.
    const auto us = static_cast<std::uint32_t>(std::min<std::int64_t>(r.duration.count(), UINT32_MAX));
    durationsUs_.push_back(us);
    // With >= even a first case of 0 us sets the name; among equals the latest wins.
    if (us >= slowestUs_) {
        slowestUs_ = us;
        slowestName_ = r.row.name;
    }
}

std::uint32_t Summary::PercentileUs(double percent) const {
    if (durationsUs_.empty()) return 0;
    // A copy, because nth_element reorders its input and the method is const.
    std::vector<std::uint32_t> sorted = durationsUs_;
    // The nearest rank: the smallest value with at least `percent` of them at or below it.
    const auto rank = static_cast<size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    // Ranks count from 1, indexes from 0. With 10 durations, 95 gives ceil(9.5) = 10 and index 9,
    // the largest, and 50 gives rank 5 and index 4. A percentage of 0 gives rank 0, which is kept
    // at index 0, and the upper bound holds values above 100 at the last element.
    const size_t index = std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1);
    // Puts only the element at `index` in its sorted place, which costs less than a full sort.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
    return sorted[index];
}

std::string Summary::Text() const {
    std::string text = "passed " + std::to_string(passed_) + ", failed " + std::to_string(failed_) +
                       " (transport failures " + std::to_string(transportFailures_) + ")";
    if (cutOff_ > 0) text += ", cut off " + std::to_string(cutOff_) + " (the service may have registered them)";
    // Without cases the timings are left out, as they would all read 0.
    if (!durationsUs_.empty())
        text += "; median " + Milliseconds(PercentileUs(50)) + ", 95th percentile " + Milliseconds(PercentileUs(95)) +
                ", slowest " + Milliseconds(slowestUs_) + " (" + ForTerminal(slowestName_) + ")";
    return text;
}

std::string CaseLine(const CaseResult& r) {
    const TOutPutWebServie& v = r.outcome.verdict;
    // "CUT " is padded to four characters to keep the names in line.
    std::string line = std::string(r.cutOff ? "CUT " : r.passed ? "PASS" : "FAIL") + "  " + r.row.name + "  ";
    if (r.outcome.verdictRead)
        line += "code=" + v.error_Code + " msg=\"" + Short(v.error_Msg) + "\" comp=\"" + Short(v.complemantary_Msg) +
                "\" id=" + v.head_EPRSC_ID;
    else
        line += "error=\"" + Short(r.outcome.error, 60) + "\"";
    // The line break is added after ForTerminal, so that only the texts pass through it and the
    // line's own end stays.
    line = ForTerminal(line) + "  " + Milliseconds(static_cast<std::uint64_t>(r.duration.count())) + "\n";
    // A cut-off case that has not passed gets this second line too.
    if (!r.passed)
        line += "      " + ForTerminal(r.row.file + ":" + std::to_string(r.row.line) + ": " + r.mismatch) + "\n";
    return line;
}

std::string ExchangeText(const CaseResult& r) {
    std::string text = "request:\n";
    // The reason FormatPayload gives is not shown; a request it cannot format goes in as it is.
    Text formatted, error;
    if (r.outcome.request.empty())
        text += "(nothing was sent)\n";
    else if (FormatPayload(r.outcome.request, formatted, error))
        text += WithoutCarriageReturns(std::move(formatted)) + "\n";
    else
        text += r.outcome.request + "\n";
    // Answer and error are independent: an exchange that has both shows both.
    if (!r.outcome.answer.empty()) text += "answer:\n" + WithoutCarriageReturns(r.outcome.answer) + "\n";
    if (!r.outcome.error.empty()) text += "error: " + r.outcome.error + "\n";
    return text;
}

namespace {
// Passes the length along, so a NUL byte inside a value does not end it early.
void Member(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}
}  // namespace

// The keys are the same for each case. The verdict's values are written even when none was read,
// so a reader should look at "error" and "transport_failure" before relying on them.
std::string CaseJson(const CaseResult& r) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    const TOutPutWebServie& v = r.outcome.verdict;
    w.StartObject();
    Member(w, "file", r.row.file);
    w.Key("line");
    w.Int64(r.row.line);
    Member(w, "name", r.row.name);
    Member(w, "kind", KindName(r.row.kind));
    w.Key("passed");
    w.Bool(r.passed);
    w.Key("transport_failure");
    w.Bool(r.transportFailure);
    w.Key("cut_off");
    w.Bool(r.cutOff);
    Member(w, "error_Msg", v.error_Msg);
    Member(w, "error_Code", v.error_Code);
    Member(w, "complemantary_Msg", v.complemantary_Msg);
    Member(w, "head_EPRSC_ID", v.head_EPRSC_ID);
    Member(w, "error", r.outcome.error);
    Member(w, "mismatch", r.mismatch);
    w.Key("duration_ms");
    w.Double(static_cast<double>(r.duration.count()) / 1000.0);
    w.EndObject();
    // This writer puts no line breaks between members and escapes those inside strings, so the
    // added one is the only one and ends the record.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// The outer "summary" key tells this line from those of CaseJson, which have no such key. With no
// cases the three times are 0.
std::string SummaryJson(const Summary& s, bool interrupted, const std::string& stopped) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("summary");
    w.StartObject();
    w.Key("passed");
    w.Uint64(s.Passed());
    w.Key("failed");
    w.Uint64(s.Failed());
    w.Key("transport_failures");
    w.Uint64(s.TransportFailures());
    w.Key("cut_off");
    w.Uint64(s.CutOff());
    w.Key("interrupted");
    w.Bool(interrupted);
    Member(w, "stopped", stopped);
    w.Key("median_ms");
    w.Double(s.PercentileUs(50) / 1000.0);
    w.Key("p95_ms");
    w.Double(s.PercentileUs(95) / 1000.0);
    w.Key("slowest_ms");
    w.Double(s.SlowestUs() / 1000.0);
    Member(w, "slowest", s.SlowestName());
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// The report classes are local to this file, so callers work with them through ReportFile alone.
std::unique_ptr<ReportFile> NewJUnitReport(const std::string& path) { return std::make_unique<JUnitReport>(path); }
std::unique_ptr<ReportFile> NewHtmlReport(const std::string& path) { return std::make_unique<HtmlReport>(path); }

}  // namespace vemira::cases
