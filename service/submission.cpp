// The six submit operations: build the document, post it, read the service's verdict.
#include <exception>

#include "service/json_reading.h"
#include "service/prescription_document.h"
#include "service/submission.h"

namespace vemira {
namespace {

// Takes the object member `key` of `object`; names the path in the error otherwise.
const json_reading::Value* ObjectMember(const json_reading::Value& object, const char* key,
                                        const char* path, Text& error) {
    // A null result comes with `error` set, so the caller can stop at the first null and need not
    // add a text of its own.
    const json_reading::Value* member = json_reading::Member(object, key);
    if (!member) {
        error = std::string("the service's answer has no \"") + key + "\" in " + path;
        return nullptr;
    }
    if (!member->IsObject()) {
        error = std::string("the service's answer has ") + json_reading::KindName(*member) +
                " for \"" + key + "\" in " + path + ", not an object";
        return nullptr;
    }
    return member;
}

// The public operations' form: the verdict returned, the error (if any) beside it.
TOutPutWebServie VerdictAndError(SubmissionOutcome outcome, Text& error) {
    // The caller's text is touched only when there is an error. The verdict is returned either
    // way, since both can be present: a prescription may be registered although its log file could
    // not be written, so an error alone does not prove that the submission failed.
    if (!outcome.error.empty()) error = outcome.error;
    return outcome.verdict;
}

}  // namespace

// The try block covers the whole function, so an exception from building the document, posting it
// or reading the answer ends up as an error text. The handler cannot reach `outcome` and returns a
// new one, without a verdict. An exception after the post therefore does not show whether the
// service took the prescription.
template <class Request>
SubmissionOutcome SubmitPrescription(const Request& request, bool saveLog) try {
    SubmissionOutcome outcome;
    const std::string body = PrescriptionDocument(request);
    Text answer;
    Text failure;
    // The exchange can fail after the answer arrived (its log file could not be written):
    // the prescription is registered then, and its verdict is read all the same.
    const bool exchanged = PostToService(answer, failure, body, saveLog);
    // Gives up only when there is nothing to read. A failed exchange that still brought an answer
    // goes on to the verdict.
    if (!exchanged && answer.empty()) {
        outcome.error = failure;
        return outcome;
    }
    Text unreadable;
    // When the exchange failed and its answer cannot be read either, the reading fault is the one
    // reported and `failure` is dropped.
    if (!ReadSubmitAnswer(answer, outcome.verdict, unreadable)) {
        outcome.error = unreadable;
        return outcome;
    }
    outcome.verdictRead = true;
    // The verdict stands and the exchange's failure is reported beside it, so callers must look at
    // verdictRead as well as at the error.
    if (!exchanged) outcome.error = failure;
    return outcome;
} catch (const std::exception& e) {
    SubmissionOutcome failed;
    failed.error = std::string("the submission failed: ") + e.what();
    return failed;
}

// The template's body is in this file, so each request type needs its line here for other files to
// link; a new type needs one too.
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsVisitIN&, bool);
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsDrugListIN&, bool);
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsParaclinicIN&, bool);
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsServiceIN&, bool);
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsVisitAndServiceIN&, bool);
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsDentistServiceIN&, bool);

// Follows "data" > "data" > "result" and copies four members from there. `result` changes only
// when all of them were found; on false it is as the caller left it, and `error` names what was
// missing or of the wrong kind.
bool ReadSubmitAnswer(const std::string& answer, TOutPutWebServie& result, Text& error) {
    json_reading::Document document;
    Text failure;
    if (!json_reading::Parse(answer, document, failure)) {
        error = "the service's answer is " + failure;
        return false;
    }
    if (!document.IsObject()) {
        error = std::string("the service's answer is ") + json_reading::KindName(document) +
                ", not an object";
        return false;
    }
    // Each step runs only if the one before it succeeded, so the first fault's text is the one
    // that stays. For {"data":{}} the second step fails with: the service's answer has no "data"
    // in "data".
    const auto* outer = ObjectMember(document, "data", "the answer", error);
    const auto* inner = outer ? ObjectMember(*outer, "data", "\"data\"", error) : nullptr;
    const auto* verdict = inner ? ObjectMember(*inner, "result", "\"data\" > \"data\"", error) : nullptr;
    if (!verdict) return false;

    struct Field {
        const char* key;
        Text TOutPutWebServie::*field;
    };
    // All four are required, even those that matter only for one kind of verdict. The key is also
    // the text used in the error.
    static constexpr Field kFields[] = {
        {"error_Msg", &TOutPutWebServie::error_Msg},
        {"error_Code", &TOutPutWebServie::error_Code},
        {"complemantary_Msg", &TOutPutWebServie::complemantary_Msg},
        {"head_EPRSC_ID", &TOutPutWebServie::head_EPRSC_ID},
    };
    TOutPutWebServie read;
    for (const Field& f : kFields) {
        const json_reading::Value* value = json_reading::Member(*verdict, f.key);
        if (!value) {
            error = std::string("the service's answer has no \"") + f.key +
                    "\" in \"data\" > \"data\" > \"result\"";
            return false;
        }
        // The kind of the value is not tested, so a code sent as a number or as a string is taken
        // as its text.
        read.*f.field = json_reading::ValueText(*value);
    }
    result = std::move(read);
    return true;
}

// This function and the five after it differ only in the request type, which selects the
// SubmitPrescription instance. The request is taken by value, so the caller's own record is not
// touched.
TOutPutWebServie PrescriptionAsVisit(Text& error, TPrescriptionAsVisitIN request, bool saveLog) {
    return VerdictAndError(SubmitPrescription(request, saveLog), error);
}
TOutPutWebServie PrescriptionAsDrugList(Text& error, TPrescriptionAsDrugListIN request, bool saveLog) {
    return VerdictAndError(SubmitPrescription(request, saveLog), error);
}
TOutPutWebServie PrescriptionAsParaclinic(Text& error, TPrescriptionAsParaclinicIN request,
                                          bool saveLog) {
    return VerdictAndError(SubmitPrescription(request, saveLog), error);
}
TOutPutWebServie PrescriptionAsService(Text& error, TPrescriptionAsServiceIN request, bool saveLog) {
    return VerdictAndError(SubmitPrescription(request, saveLog), error);
}
TOutPutWebServie PrescriptionAsVisitAndService(Text& error, TPrescriptionAsVisitAndServiceIN request,
                                               bool saveLog) {
    return VerdictAndError(SubmitPrescription(request, saveLog), error);
}
TOutPutWebServie PrescriptionAsDentistService(Text& error, TPrescriptionAsDentistServiceIN request,
                                              bool saveLog) {
    return VerdictAndError(SubmitPrescription(request, saveLog), error);
}

}  // namespace vemira
