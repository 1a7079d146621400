// What a run prints on the terminal: a line for each case, and the summary at the end.
#include <algorithm>
#include <cmath>

#include "cases/run_report_writing.h"
#include "cases/run_reports.h"
#include "service/client/Vemira_Test.h"
#include "service/client/terminal_text.h"

namespace vemira::cases {
namespace {

using reporting::Milliseconds;

// At most `limit` characters of `text`, cut at a character's start, "…" when cut.
std::string Short(const std::string& text, size_t limit = 40) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. With a limit
        // of 2, "abc" reaches a count of 3 at index 2 and gives "ab" plus the ellipsis, which
        // comes on top of the limit.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++characters > limit) return text.substr(0, i) + "\xE2\x80\xA6";
    }
    return text;
}

std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

}  // namespace

void Summary::Add(const CaseResult& r) {
    // Each case lands in exactly one of these three counts, and cut-off wins over passed.
    // Transport failures are counted separately, on top of them.
    ++(r.cutOff ? cutOff_ : r.passed ? passed_ : failed_);
    if (r.transportFailure) ++transportFailures_;
    // Durations are kept in 32 bits; anything above about 71 minutes is held at the maximum
    // instead of wrapping round to a small value.
    const auto us = static_cast<std::uint32_t>(std::min<std::int64_t>(r.duration.count(), UINT32_MAX));
    durationsUs_.push_back(us);
    // On a tie the later case takes the name.
    if (us >= slowestUs_) {
        slowestUs_ = us;
        slowestName_ = r.row.name;
    }
}

std::uint32_t Summary::PercentileUs(double percent) const {
    if (durationsUs_.empty()) return 0;
    // A copy, because nth_element reorders its input and this method is const.
    std::vector<std::uint32_t> sorted = durationsUs_;
    // The nearest rank: the smallest value with at least `percent` of them at or below it.
    const auto rank = static_cast<size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    // Turns the rank, which counts from 1, into an index. For 10 values, 95 percent gives 9.5,
    // rank 10, index 9, and 50 percent gives rank 5, index 4. A rank of 0 takes the smallest
    // value, and a rank past the end takes the largest.
    const size_t index = std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
    return sorted[index];
}

std::string Summary::Text() const {
    std::string text = "passed " + std::to_string(passed_) + ", failed " + std::to_string(failed_) +
                       " (transport failures " + std::to_string(transportFailures_) + ")";
    if (cutOff_ > 0) text += ", cut off " + std::to_string(cutOff_) + " (the service may have registered them)";
    // Without any case there are no times to show, and the line ends after the counts.
    if (!durationsUs_.empty())
        text += "; median " + Milliseconds(PercentileUs(50)) + ", 95th percentile " + Milliseconds(PercentileUs(95)) +
                ", slowest " + Milliseconds(slowestUs_) + " (" + ForTerminal(slowestName_) + ")";
    return text;
}

std::string CaseLine(const CaseResult& r) {
    const TOutPutWebServie& v = r.outcome.verdict;
    std::string line = std::string(r.cutOff ? "CUT " : r.passed ? "PASS" : "FAIL") + "  " + r.row.name + "  ";
    if (r.outcome.verdictRead)
        line += "code=" + v.error_Code + " msg=\"" + Short(v.error_Msg) + "\" comp=\"" + Short(v.complemantary_Msg) +
                "\" id=" + v.head_EPRSC_ID;
    else
        line += "error=\"" + Short(r.outcome.error, 60) + "\"";
    // The newline is added after ForTerminal has run, so it is not part of the text that function
    // handles.
    line = ForTerminal(line) + "  " + Milliseconds(static_cast<std::uint64_t>(r.duration.count())) + "\n";
    // Cut-off cases that did not pass get this second line as well, with the file and line to look
    // up.
    if (!r.passed)
        line += "      " + ForTerminal(r.row.file + ":" + std::to_string(r.row.line) + ": " + r.mismatch) + "\n";
    return line;
}

// Returns plain text; the HTML and JUnit reports escape it themselves.
std::string ExchangeText(const CaseResult& r) {
    std::string text = "request:\n";
    Text formatted, error;
    if (r.outcome.request.empty())
        text += "(nothing was sent)\n";
    else if (FormatPayload(r.outcome.request, formatted, error))
        text += WithoutCarriageReturns(std::move(formatted)) + "\n";
    else
        text += r.outcome.request + "\n";
    // The answer and the error are tested separately, so an exchange that has both shows both.
    if (!r.outcome.answer.empty()) text += "answer:\n" + WithoutCarriageReturns(r.outcome.answer) + "\n";
    if (!r.outcome.error.empty()) text += "error: " + r.outcome.error + "\n";
    return text;
}

}  // namespace vemira::cases
