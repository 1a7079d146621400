// One document builder for the six prescription kinds. The kinds differ only in whether
// the head carries "creatorType" and in the shape of their detail lines.
#include "service/client/prescription_document.h"

#include "service/json/compact_json_writer.h"

namespace vemira {
namespace {

// Which kinds send "creatorType": the visit kind only.
template <class Request>
constexpr bool kSendsCreatorType = false;
// A further kind keeps the default of false unless it gets a specialization like this one.
template <>
constexpr bool kSendsCreatorType<TPrescriptionAsVisitIN> = true;

// The object and its member share one name, giving {"srvType":{"srvType":"1"}} for the value "1".
// FieldsOfRequest follows the same two levels when it reads a request back.
void WriteServiceType(CompactJsonWriter& w, const TSrvTypeRef& srvType) {
    w.BeginObject("srvType");
    w.TextMember("srvType", srvType.srvType);
    w.EndObject();
}

// Closes "srvId" itself, so a caller cannot add members to it afterwards.
void WriteSrvId(CompactJsonWriter& w, const TSrvId& srvId) {
    w.BeginObject("srvId");
    WriteServiceType(w, srvId.srvType);
    w.TextMember("srvCode", srvId.srvCode);
    w.EndObject();
}

// The detail lines: the tariff group of a paraclinic line sits inside "srvId".
void WriteLine(CompactJsonWriter& w, const TDrugListLine& line) {
    WriteSrvId(w, line.srvId);
    w.IntegerMember("srvQty", line.srvQty);
    // The id sits in an object of its own, as drugInstId does below. Each BeginObject needs its
    // EndObject before the next member of the line is written.
    w.BeginObject("timesAday");
    w.IntegerMember("drugAmntId", line.timesAday.drugAmntId);
    w.EndObject();
    // The record's arepeat goes out under the key "repeat", the name that FieldsOfRequest looks
    // up.
    w.TextMember("repeat", line.arepeat);
    w.BeginObject("drugInstruction");
    w.IntegerMember("drugInstId", line.drugInstruction.drugInstId);
    w.EndObject();
}

void WriteLine(CompactJsonWriter& w, const TParaclinicLine& line) {
    // Written out here instead of through WriteSrvId, because the tariff group has to go in before
    // "srvId" is closed.
    w.BeginObject("srvId");
    WriteServiceType(w, line.srvId.srvType);
    w.TextMember("srvCode", line.srvId.srvCode);
    w.BeginObject("parTarefGrp");
    w.TextMember("parGrpCode", line.srvId.parTarefGrp.parGrpCode);
    w.EndObject();
    // Closes "srvId"; the call before it closed "parTarefGrp". srvQty has to follow both to land
    // on the line itself.
    w.EndObject();
    w.IntegerMember("srvQty", line.srvQty);
}

void WriteLine(CompactJsonWriter& w, const TServiceLine& line) {
    WriteSrvId(w, line.srvId);
    w.IntegerMember("srvQty", line.srvQty);
}

void WriteLine(CompactJsonWriter& w, const TDentistServiceLine& line) {
    WriteSrvId(w, line.srvId);
    w.IntegerMember("srvQty", line.srvQty);
    w.IntegerMember("isDentalService", line.isDentalService);
    w.IntegerMember("isPayabl", line.isPayabl);
}

template <class Request>
void WriteLines(CompactJsonWriter& w, const Request& request) {
    // For a record type without detail lines the body is empty, so the array opened by
    // BuildDocument gets no elements.
    if constexpr (requires { request.noteDetailEprscs; }) {
        for (const auto& line : request.noteDetailEprscs) {
            // Array elements carry no name, hence the call without one. The element type picks the
            // WriteLine overload.
            w.BeginObject();
            WriteLine(w, line);
            w.EndObject();
        }
    }
}

template <class Request>
std::string BuildDocument(const Request& request) {
    CompactJsonWriter w;
    w.BeginObject();
    w.TextMember("patient", request.patient);
    w.TextMember("mobile", request.mobile);
    w.BeginObject("prescType");
    w.IntegerMember("prescTypeId", request.prescType.prescTypeId);
    w.EndObject();
    w.TextMember("prescDate", request.prescDate);
    w.TextMember("expireDate", request.expireDate);
    w.TextMember("docId", request.docId);
    w.TextMember("docMobileNo", request.docMobileNo);
    w.TextMember("docNationalCode", request.docNationalCode);
    w.TextMember("comments", request.comments);
    // ReadHead fills creatorType for each kind, but only a type with the flag set passes it on to
    // the document.
    if constexpr (kSendsCreatorType<Request>) w.TextMember("creatorType", request.creatorType);
    // Opened for each kind, including one that has no detail lines to put in it.
    w.BeginArray("noteDetailEprscs");
    WriteLines(w, request);
    w.EndArray();
    w.EndObject();
    return w.Text();
}

}  // namespace

// These overloads are the outside entrance to the template, which is local to this source. A new
// kind needs one here and, if its line type is new, a WriteLine overload as well.
std::string PrescriptionDocument(const TPrescriptionAsVisitIN& r) { return BuildDocument(r); }
std::string PrescriptionDocument(const TPrescriptionAsDrugListIN& r) { return BuildDocument(r); }
std::string PrescriptionDocument(const TPrescriptionAsParaclinicIN& r) { return BuildDocument(r); }
std::string PrescriptionDocument(const TPrescriptionAsServiceIN& r) { return BuildDocument(r); }
std::string PrescriptionDocument(const TPrescriptionAsVisitAndServiceIN& r) { return BuildDocument(r); }
std::string PrescriptionDocument(const TPrescriptionAsDentistServiceIN& r) { return BuildDocument(r); }

}  // namespace vemira
