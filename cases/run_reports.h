// What a run reports: the summary, the line printed for each case, its JSON lines, and the
// JUnit XML and HTML files. The files are written as the results come (through temporary
// files), so a long run holds no more than one case at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cases/case_run.h"

namespace vemira::cases {

// Text for XML and HTML alike, as content or as an attribute's value: markup characters,
// quotes and CR as references, characters XML cannot hold (controls, invalid UTF-8) as
// U+FFFD. Line breaks and tabs stay (an attribute's parser reads them as blanks).
std::string EscapeMarkup(std::string text);

class Summary {
public:
    void Add(const CaseResult& result);
    size_t Passed() const { return passed_; }
    size_t Failed() const { return failed_; }  // cut-off cases left out
    size_t TransportFailures() const { return transportFailures_; }
    size_t CutOff() const { return cutOff_; }
    size_t Ran() const { return durationsUs_.size(); }
    // 0 to 100; microseconds.
    std::uint32_t PercentileUs(double percent) const;
    std::uint32_t SlowestUs() const { return slowestUs_; }
    const std::string& SlowestName() const { return slowestName_; }
    // "passed 3, failed 1 (transport failures 0); median 4.1 ms, 95th 9.0 ms, slowest 12.3 ms (name)",
    // with ", cut off 1 (the service may have registered them)" after the failures when any was.
    std::string Text() const;

private:
    size_t passed_ = 0, failed_ = 0, transportFailures_ = 0, cutOff_ = 0;
    std::vector<std::uint32_t> durationsUs_;  // 4 bytes a case: the only thing that grows
    std::uint32_t slowestUs_ = 0;
    std::string slowestName_;
};

// "PASS  name  code=0 msg="..." comp="..." id=123  4.1 ms" (FAIL, or CUT for a case cut
// off), and for a failure a second line with the reason; the service's texts as ForTerminal
// shows them.
std::string CaseLine(const CaseResult& result);
// The request pretty-printed, then the answer (or the error), for the reports.
std::string ExchangeText(const CaseResult& result);
// One JSON object on one line: file, line, name, kind, passed, the four values, error,
// mismatch, duration_ms.
std::string CaseJson(const CaseResult& result);
// `stopped`: why the run stopped by itself (RunCases), empty when it did not.
std::string SummaryJson(const Summary& summary, bool interrupted, const std::string& stopped = {});

// A report file: suites begin and end in file order, results come in between.
class ReportFile {
public:
    virtual ~ReportFile() = default;
    virtual void BeginSuite(const std::string& file) = 0;
    virtual void Add(const CaseResult& result) = 0;
    virtual void EndSuite() = 0;
    // Writes the file at its path; false with `error` when it could not.
    virtual bool Finish(const Summary& summary, bool interrupted, std::string& error) = 0;
};

std::unique_ptr<ReportFile> NewJUnitReport(const std::string& path);
std::unique_ptr<ReportFile> NewHtmlReport(const std::string& path);

}  // namespace vemira::cases
