/*
 * Turns a map of field texts into a typed prescription request and either submits it or renders
 * its document. Submit, Document and FieldsOf choose the record type through ForKind and then
 * share Fill, which reads the head and, where the type has detail lines, one line of them. Fill
 * works through a FieldReader that keeps the first conversion error and skips the fields after it,
 * so a bad number ends the run before SubmitPrescription is reached. The two constant tables give
 * the field order, the start values and the names of the kinds.
 */
#include "service/client/console_form.h"

#include <algorithm>
#include <exception>

#include "service/client/prescription_document.h"

namespace vemira::console_form {
namespace {

// FieldsOf returns names in this order and drops a name that is missing here, so a field newly
// read below needs a row too. The wholeNumber flag does not steer the conversion in this code:
// that is settled by the calls to Whole, and the two have to agree.
constexpr FieldSpec kFields[] = {
    {"patient", "0079977009", false},  // a test national code
    {"mobile", "09129999999", false},
    {"prescTypeId", "", true},
    {"prescDate", "14000401", false},
    {"expireDate", "14000430", false},
    {"docId", "1111111111", false},
    {"docMobileNo", "09121111111", false},
    {"docNationalCode", "1111111111", false},
    {"comments", "testComment", false},
    {"creatorType", "4", false},
    {"srvType", "", false},
    {"srvCode", "", false},
    {"srvQty", "1", true},
    {"repeat", "", false},
    {"parGrpCode", "", false},
    {"drugAmntId", "", true},
    {"drugInstId", "", true},
    {"isDentalService", "1", true},
    {"isPayabl", "1", true},
};

constexpr KindSpec kKinds[] = {
    {Kind::Visit, "visit", "Visit"},
    {Kind::DrugList, "drug-list", "DrugList"},
    {Kind::Paraclinic, "paraclinic", "Paraclinic"},
    {Kind::Service, "service", "Service"},
    {Kind::VisitAndService, "visit-and-service", "VisitAndService"},
    {Kind::DentistService, "dentist-service", "DentistService"},
};

// Reads the fields in order; the first whole-number field that holds none stops the run.
// Every name asked for is noted in `asked` when one is given.
class FieldReader {
public:
    // Keeps a reference to the map and the bare pointer, so both must outlive the reader.
    explicit FieldReader(const FieldTexts& fields, std::vector<std::string>* asked = nullptr)
        : fields_(fields), asked_(asked) {}

    void Text(const char* name, vemira::Text& target) {
        // Noted before the failure check, so the list of names stays complete even after a
        // conversion has failed. FieldsOf depends on this because it runs with an empty map.
        if (asked_) asked_->push_back(name);
        if (failed_) return;
        target = Get(name);
    }
    void Whole(const char* name, Integer& target) {
        if (asked_) asked_->push_back(name);
        if (failed_) return;
        const std::string& text = Get(name);
        if (!TextToInteger(text, target)) {
            failed_ = true;
            // With "abc" in prescTypeId the text becomes: the field prescTypeId holds no whole
            // number ("abc"). Later calls return early, so this first message is never
            // overwritten.
            error_ = std::string("the field ") + name + " holds no whole number (\"" + text + "\")";
        }
    }
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }

private:
    const std::string& Get(const char* name) const {
        // Static, because the function returns a reference that must stay valid after the call. A
        // field absent from the map therefore reads the same as one holding an empty text.
        static const std::string empty;
        const auto it = fields_.find(name);
        return it == fields_.end() ? empty : it->second;
    }

    const FieldTexts& fields_;
    std::vector<std::string>* asked_;
    bool failed_ = false;
    std::string error_;
};

// Takes the head type, so one function serves the record of each kind. The head is read before the
// detail line, so a bad prescTypeId is reported ahead of a bad srvQty.
void ReadHead(FieldReader& r, TPrescriptionHead& head) {
    r.Text("patient", head.patient);
    r.Text("mobile", head.mobile);
    r.Whole("prescTypeId", head.prescType.prescTypeId);
    r.Text("prescDate", head.prescDate);
    r.Text("expireDate", head.expireDate);
    r.Text("docId", head.docId);
    r.Text("docMobileNo", head.docMobileNo);
    r.Text("docNationalCode", head.docNationalCode);
    r.Text("comments", head.comments);
    r.Text("creatorType", head.creatorType);
}

// The one detail line of each kind, its fields in console order.
void ReadLine(FieldReader& r, TDrugListLine& line) {
    r.Text("srvType", line.srvId.srvType.srvType);
    r.Text("srvCode", line.srvId.srvCode);
    r.Whole("srvQty", line.srvQty);
    r.Whole("drugAmntId", line.timesAday.drugAmntId);
    r.Text("repeat", line.arepeat);
    r.Whole("drugInstId", line.drugInstruction.drugInstId);
}
void ReadLine(FieldReader& r, TParaclinicLine& line) {
    r.Text("srvType", line.srvId.srvType.srvType);
    r.Text("srvCode", line.srvId.srvCode);
    r.Whole("srvQty", line.srvQty);
    r.Text("parGrpCode", line.srvId.parTarefGrp.parGrpCode);
}
void ReadLine(FieldReader& r, TServiceLine& line) {
    r.Text("srvType", line.srvId.srvType.srvType);
    r.Text("srvCode", line.srvId.srvCode);
    r.Whole("srvQty", line.srvQty);
}
void ReadLine(FieldReader& r, TDentistServiceLine& line) {
    r.Text("srvType", line.srvId.srvType.srvType);
    r.Text("srvCode", line.srvId.srvCode);
    r.Whole("srvQty", line.srvQty);
    r.Whole("isDentalService", line.isDentalService);
    r.Whole("isPayabl", line.isPayabl);
}

// Fills the request record of a kind from the fields; false with `error` naming the first
// whole-number field that holds none.
template <class Request>
bool Fill(const FieldTexts& fields, Request& request, std::string& error, std::vector<std::string>* asked = nullptr) {
    FieldReader reader(fields, asked);
    ReadHead(reader, request);
    // Tested at compile time: for a record type without detail lines the branch is discarded, and
    // no ReadLine overload is needed for it.
    if constexpr (requires { request.noteDetailEprscs; }) {
        // front() needs an element to exist. The element's type then selects the ReadLine
        // overload.
        request.noteDetailEprscs.resize(1);
        ReadLine(reader, request.noteDetailEprscs.front());
    }
    // On success `error` is left as the caller passed it.
    if (reader.Failed()) error = reader.Error();
    return !reader.Failed();
}

template <class Request>
Outcome Run(const FieldTexts& fields, bool saveLog) {
    Request request;
    Outcome stopped;
    // Leaving here is what keeps a half-filled request from being submitted.
    if (!Fill(fields, request, stopped.error)) return stopped;
    return SubmitPrescription(request, saveLog);
}

template <class Request>
bool DocumentOf(const FieldTexts& fields, std::string& document, std::string& error) {
    Request request;
    if (!Fill(fields, request, error)) return false;
    document = PrescriptionDocument(request);
    return true;
}

// Calls `run` with a value-initialized request record of `kind`'s type.
template <class Run>
auto ForKind(Kind kind, Run&& run) {
    // The return type is deduced from these branches, so `run` must return the same type for each
    // record type.
    switch (kind) {
        case Kind::DrugList: return run(TPrescriptionAsDrugListIN{});
        case Kind::Paraclinic: return run(TPrescriptionAsParaclinicIN{});
        case Kind::Service: return run(TPrescriptionAsServiceIN{});
        case Kind::VisitAndService: return run(TPrescriptionAsVisitAndServiceIN{});
        case Kind::DentistService: return run(TPrescriptionAsDentistServiceIN{});
        // Visit shares the return after the switch, which also takes a value outside the
        // enumerators, so there is no path without a result.
        case Kind::Visit: break;
    }
    return run(TPrescriptionAsVisitIN{});
}

}  // namespace

std::span<const FieldSpec> Fields() { return kFields; }

FieldTexts StartValues() {
    FieldTexts texts;
    // Copies the texts into the map, so a caller can edit them without touching the table.
    for (const FieldSpec& f : kFields) texts[f.name] = f.startValue;
    return texts;
}

std::span<const KindSpec> Kinds() { return kKinds; }

const char* CommandName(Kind kind) {
    for (const KindSpec& k : kKinds)
        if (k.kind == kind) return k.commandName;
    return "";
}

const KindSpec* FindKind(std::string_view commandName) {
    for (const KindSpec& k : kKinds)
        if (commandName == k.commandName) return &k;
    return nullptr;
}

Outcome Submit(Kind kind, const FieldTexts& fields, bool saveLog) try {
    // The record handed over serves only to deduce Request; Run makes and fills its own.
    return ForKind(kind, [&]<class Request>(const Request&) { return Run<Request>(fields, saveLog); });
} catch (const std::exception& e) {
    Outcome failed;
    failed.error = std::string("the submission failed: ") + e.what();
    return failed;
}

std::vector<std::string> FieldsOf(Kind kind) {
    std::vector<std::string> asked;
    // Taken by value because ForKind passes a temporary, while Fill needs a record it can modify.
    ForKind(kind, [&]<class Request>(Request request) {
        std::string error;
        // The result and the error text are ignored on purpose: with no field texts the
        // conversions may fail, and only the names gathered in `asked` matter.
        Fill(FieldTexts{}, request, error, &asked);
        return 0;
    });
    // Walks the table instead of `asked` because the reading order can differ. A drug line reads
    // drugAmntId before repeat, yet the console has repeat first.
    std::vector<std::string> inConsoleOrder;
    for (const FieldSpec& f : kFields)
        if (std::find(asked.begin(), asked.end(), f.name) != asked.end()) inConsoleOrder.push_back(f.name);
    return inConsoleOrder;
}

bool Document(Kind kind, const FieldTexts& fields, std::string& document, std::string& error) try {
    return ForKind(kind, [&]<class Request>(const Request&) { return DocumentOf<Request>(fields, document, error); });
} catch (const std::exception& e) {
    error = std::string("the document could not be made: ") + e.what();
    return false;
}

std::vector<std::string> ReportLines(const Outcome& outcome) {
    std::vector<std::string> lines;
    // The two parts are independent: an outcome with neither a verdict nor an error gives an empty
    // list.
    if (outcome.verdictRead) {
        const TOutPutWebServie& v = outcome.verdict;
        lines = {"error_Msg:" + v.error_Msg, "error_Code:" + v.error_Code,
                 "complemantary_Msg:" + v.complemantary_Msg, "head_EPRSC_ID:" + v.head_EPRSC_ID};
    }
    // After the verdict, so that a registered prescription is never read as a failure.
    if (!outcome.error.empty()) lines.push_back("error:" + outcome.error);
    return lines;
}

}  // namespace vemira::console_form
