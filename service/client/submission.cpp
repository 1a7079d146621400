// The six submit operations: build the document, post it, read the service's verdict.
#include <exception>
#include <utility>

#include "service/client/prescription_document.h"
#include "service/client/submission.h"
#include "service/client/submit_answer.h"
#include "service/journal/journal.h"

namespace vemira {
namespace {

// The public operations' form: the verdict returned, the error (if any) beside it.
TOutPutWebServie VerdictAndError(SubmissionOutcome outcome, Text& error) {
    if (!outcome.error.empty()) error = outcome.error;
    return outcome.verdict;
}

// The kind's name in the journal, as `vemira submit` calls it.
template <class Request>
const char* KindName();
template <> const char* KindName<TPrescriptionAsVisitIN>() { return "visit"; }
template <> const char* KindName<TPrescriptionAsDrugListIN>() { return "drug-list"; }
template <> const char* KindName<TPrescriptionAsParaclinicIN>() { return "paraclinic"; }
template <> const char* KindName<TPrescriptionAsServiceIN>() { return "service"; }
template <> const char* KindName<TPrescriptionAsVisitAndServiceIN>() { return "visit-and-service"; }
template <> const char* KindName<TPrescriptionAsDentistServiceIN>() { return "dentist-service"; }

}  // namespace

template <class Request>
SubmissionOutcome SubmitPrescription(const Request& request, bool saveLog) try {
    SubmissionOutcome outcome;
    // The exchange's journal entry waits for the verdict read below.
    journal::ExchangeLabel label(KindName<Request>(), true);
    outcome.request = PrescriptionDocument(request);
    const std::string& body = outcome.request;
    Text answer;
    Text failure;
    // The exchange can fail after the answer arrived (its log file could not be written):
    // the prescription is registered then, and its verdict is read all the same.
    const bool exchanged = PostToService(answer, failure, body, saveLog);
    if (!exchanged && answer.empty()) {
        outcome.error = failure;
        return outcome;
    }
    Text unreadable;
    if (!ReadSubmitAnswer(answer, outcome.verdict, unreadable)) {
        label.SetUnreadable(unreadable);
        outcome.error = unreadable;
        outcome.answer = std::move(answer);
        return outcome;
    }
    label.SetVerdict(outcome.verdict);
    outcome.verdictRead = true;
    outcome.answer = std::move(answer);
    if (!exchanged) outcome.error = failure;
    return outcome;
} catch (const std::exception& e) {
    SubmissionOutcome failed;
    failed.error = std::string("the submission failed: ") + e.what();
    return failed;
}

template SubmissionOutcome SubmitPrescription(const TPrescriptionAsVisitIN&, bool);
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsDrugListIN&, bool);
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsParaclinicIN&, bool);
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsServiceIN&, bool);
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsVisitAndServiceIN&, bool);
template SubmissionOutcome SubmitPrescription(const TPrescriptionAsDentistServiceIN&, bool);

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
