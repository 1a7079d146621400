// The JUnit XML report of a run: a test suite for each case file.
#include <memory>

#include "cases/run_report_writing.h"
#include "cases/run_reports.h"

namespace vemira::cases {
namespace {

using reporting::Seconds;
using reporting::TempFile;
using reporting::WriteReport;

// Works in two stages because XML puts the counts in the opening tags. A suite's cases wait in
// cases_ until EndSuite knows their counts, and finished suites wait in suites_ until Finish knows
// the totals. The calls must run BeginSuite, Add for its cases, EndSuite, and Finish last.
class JUnitReport : public ReportFile {
public:
    explicit JUnitReport(std::string path) : path_(std::move(path)) {}

    void BeginSuite(const std::string& file) override {
        suite_ = file;
        // Add writes through this pointer, which is null before the first suite and after each
        // EndSuite, so a case must not be added outside a suite.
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
        // Each case raises at most one of the skipped, error and failure counts, with cut-off
        // tested first. A passed case raises only tests_ and gets no result element.
        if (r.cutOff) {
            ++skipped_;
            element += "      <skipped message=\"" + EscapeMarkup(r.mismatch) + "\"/>\n";
        } else if (!r.passed) {
            const char* tag = r.transportFailure ? "error" : "failure";
            // The conditional yields the counter itself, not a copy, so the increment lands on the
            // member that matches the tag chosen above.
            ++(r.transportFailure ? errors_ : failures_);
            element += std::string("      <") + tag + " message=\"" + EscapeMarkup(r.mismatch) + "\" type=\"" +
                       (r.transportFailure ? "transport" : "verdict") + "\">" + EscapeMarkup(r.mismatch) + "</" +
                       tag + ">\n";
        }
        // The exchange is attached to passed cases too, and is escaped because requests and
        // answers may themselves be markup.
        element += "      <system-out>" + EscapeMarkup(ExchangeText(r)) + "</system-out>\n    </testcase>\n";
        cases_->Write(element);
    }
    void EndSuite() override {
        allTests_ += tests_;
        allFailures_ += failures_;
        allErrors_ += errors_;
        allSkipped_ += skipped_;
        allTimeUs_ += timeUs_;
        suites_.Write("  <testsuite name=\"" + EscapeMarkup(suite_) + "\" tests=\"" + std::to_string(tests_) +
                      "\" failures=\"" + std::to_string(failures_) + "\" errors=\"" + std::to_string(errors_) +
                      "\" skipped=\"" + std::to_string(skipped_) + "\" time=\"" + Seconds(timeUs_) + "\">\n");
        // EndSuite has no way to return an error, so a failed copy is remembered here and reported
        // by Finish.
        if (!cases_->CopyTo(suites_.file)) copyFailed_ = true;
        suites_.Write("  </testsuite>\n");
        cases_.reset();
    }
    // The summary and the interrupted flag are not used: the totals come from the counts added up
    // in EndSuite, so a suite that was never ended is missing from them.
    bool Finish(const Summary&, bool, std::string& error) override {
        // Checked before WriteReport is called, so a report lacking some suites is not written as
        // if it were complete.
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

}  // namespace

std::unique_ptr<ReportFile> NewJUnitReport(const std::string& path) { return std::make_unique<JUnitReport>(path); }

}  // namespace vemira::cases
