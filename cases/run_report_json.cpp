// The JSON lines of a run: one object per case, then the summary's.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cases/run_reports.h"
#include "service/client/Vemira_Test.h"

namespace vemira::cases {
namespace {

// The length is passed along with the data, so a value holding a zero byte is written whole
// instead of ending there. Call it only while an object is open, since it writes a key and its
// value.
void Member(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace

// The plain Writer adds no line breaks and escapes those inside strings, so the newline added at
// the end is the only one and each case stays on one line.
std::string CaseJson(const CaseResult& r) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    const TOutPutWebServie& v = r.outcome.verdict;
    w.StartObject();
    Member(w, "file", r.row.file);
    w.Key("line");
    w.Int64(r.row.line);
    Member(w, "name", r.row.name);
    Member(w, "kind", console_form::CommandName(r.row.kind));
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
    // The duration counts microseconds; dividing by 1000.0 keeps the fraction, so 1234 becomes
    // 1.234.
    w.Double(static_cast<double>(r.duration.count()) / 1000.0);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// The figures are nested under a "summary" key, which lets a reader tell this line from a case's
// line, whose object starts with "file".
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
    // This count overlaps the others: a case with a transport failure is also counted as passed,
    // failed or cut off, so adding it to them would count that case twice.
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

}  // namespace vemira::cases
