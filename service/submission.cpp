// The six submit operations: build the document, post it, read the service's verdict.
#include <exception>

#include "service/prescription_document.h"
#include "service/submit_answer.h"

namespace vemira {
namespace {

template <class Request>
TOutPutWebServie Submit(Text& error, const Request& request, bool saveLog) try {
    const std::string body = PrescriptionDocument(request);
    Text answer;
    Text failure;
    if (!PostToService(answer, failure, body, saveLog)) {
        error = failure;
        return {};
    }
    TOutPutWebServie result;
    if (!ReadSubmitAnswer(answer, result, failure)) {
        error = failure;
        return {};
    }
    return result;
} catch (const std::exception& e) {
    error = std::string("the submission failed: ") + e.what();
    return {};
}

}  // namespace

TOutPutWebServie PrescriptionAsVisit(Text& error, TPrescriptionAsVisitIN request, bool saveLog) {
    return Submit(error, request, saveLog);
}
TOutPutWebServie PrescriptionAsDrugList(Text& error, TPrescriptionAsDrugListIN request, bool saveLog) {
    return Submit(error, request, saveLog);
}
TOutPutWebServie PrescriptionAsParaclinic(Text& error, TPrescriptionAsParaclinicIN request,
                                          bool saveLog) {
    return Submit(error, request, saveLog);
}
TOutPutWebServie PrescriptionAsService(Text& error, TPrescriptionAsServiceIN request, bool saveLog) {
    return Submit(error, request, saveLog);
}
TOutPutWebServie PrescriptionAsVisitAndService(Text& error, TPrescriptionAsVisitAndServiceIN request,
                                               bool saveLog) {
    return Submit(error, request, saveLog);
}
TOutPutWebServie PrescriptionAsDentistService(Text& error, TPrescriptionAsDentistServiceIN request,
                                              bool saveLog) {
    return Submit(error, request, saveLog);
}

}  // namespace vemira
