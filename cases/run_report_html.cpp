// The HTML report of a run: one table of every case, filtered in the page.
#include <memory>

#include "cases/run_report_writing.h"
#include "cases/run_reports.h"
#include "service/client/Vemira_Test.h"

namespace vemira::cases {
namespace {

using reporting::Milliseconds;
using reporting::TempFile;
using reporting::WriteReport;

// Finish writes the summary, the filter controls and the table's opening after this text, so it
// stops inside the open body. The row classes pass, fail and cut styled here are the words Add
// puts on each row, so a change to one has to be made in both places.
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

// Closes the tbody and table that Finish opens. The script has to come after the elements it looks
// up by id, because it attaches its listeners as soon as it is read. The search covers a row's
// whole text, including the request and answer folded inside its details, and the closing
// applyFilter call fills in the count before anything is typed.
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

// Rows are put aside in a temporary file as the cases come in, because the summary stands above
// the table and is known only when Finish is called.
class HtmlReport : public ReportFile {
public:
    explicit HtmlReport(std::string path) : path_(std::move(path)) {}
    void BeginSuite(const std::string& file) override { suite_ = file; }
    void Add(const CaseResult& r) override {
        const TOutPutWebServie& v = r.outcome.verdict;
        // cutOff is tested first, so a cut-off case shows as cut whatever its passed flag holds.
        // The word must also equal an option value of the status list in Finish, or choosing that
        // status would hide the row.
        const char* status = r.cutOff ? "cut" : r.passed ? "pass" : "fail";
        const char* mark = r.cutOff ? "&#x26A0; CUT OFF" : r.passed ? "&#x2713; PASS" : "&#x2717; FAIL";
        // Case and service text goes through EscapeMarkup, so a name like a<b shows as text
        // instead of opening a tag. The mark is left unescaped because its character references
        // would otherwise appear literally.
        rows_.Write(std::string("<tr class=\"") + status + "\"><td class=\"status\">" + mark + "</td><td>" +
                    EscapeMarkup(suite_ + ":" + std::to_string(r.row.line)) + "</td><td class=\"value\">" +
                    EscapeMarkup(r.row.name) + "</td><td>" + console_form::CommandName(r.row.kind) + "</td><td class=\"value\">" +
                    EscapeMarkup(v.error_Code) + "</td><td class=\"value\">" + EscapeMarkup(v.error_Msg) +
                    "</td><td class=\"value\">" + EscapeMarkup(v.head_EPRSC_ID) + "</td><td>" +
                    Milliseconds(static_cast<std::uint64_t>(r.duration.count())) + "</td><td class=\"value\">" +
                    EscapeMarkup(r.mismatch) + "<details><summary>request and answer</summary><pre>" +
                    EscapeMarkup(ExchangeText(r)) + "</pre></details></td></tr>\n");
    }
    // All suites share one table and each row carries its own file name, so there is nothing to
    // close.
    void EndSuite() override {}
    bool Finish(const Summary& summary, bool interrupted, std::string& error) override {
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

std::unique_ptr<ReportFile> NewHtmlReport(const std::string& path) { return std::make_unique<HtmlReport>(path); }

}  // namespace vemira::cases
