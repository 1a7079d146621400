// The service client of Test_Vemira: the records exchanged with the insurer's
// electronic-prescription service, the HTTPS transport with its exchange log, the six
// prescription submissions and the six reference-list fetchers.
//
// Text is UTF-8 std::string. No operation throws: every failure comes back as an error
// text, which callers pass in empty and which is written only on failure.
#pragma once

#include <string>
#include <string_view>

#include "service/base/service_records.h"
#include "service/base/text.h"
#include "service/json/format_payload.h"
#include "service/net/exchange_canceller.h"

namespace vemira {

// ---------------------------------------------------------------------------------------
// Transport and exchange log.

// POSTs `body` to the submit endpoint. On success returns true and sets `answer` to the
// answer body, pretty-printed; on failure returns false and sets `error`.
// With `saveLog` the request and the answer are left in "PostInput.txt" and
// "PostOutput.txt" beside the program. When the answer arrived but its log file could not
// be written, returns false with `error` naming the file and `answer` set all the same.
bool PostToService(Text& answer, Text& error, const Text& body, bool saveLog);

// GETs `address` immediately followed by `query`; otherwise as PostToService, with the
// log files "GetInput.txt" (the address requested) and "GetOutput.txt".
bool GetFromService(const Text& address, const Text& query, Text& answer, Text& error,
                    bool saveLog);

// Extends `query` by one parameter: "/?name=value" when the trimmed query is empty,
// else "&name=value". Name and value are percent-encoded (RFC 3986 unreserved kept).
void AddQueryParam(Text& query, const Text& name, const Text& value);

// The base address every endpoint lies under (no trailing "/").
Text ServiceBaseAddress();

// ---------------------------------------------------------------------------------------
// Submissions. Each builds the prescription document of its kind, posts it and reads the
// service's answer. An empty `error` afterwards means an answer arrived and was read; the
// service's own verdict is in the returned record. When the verdict was read but the
// answer's log file could not be written, the record holds the verdict all the same (the
// prescription is registered) and `error` names the log file.

TOutPutWebServie PrescriptionAsVisit(Text& error, TPrescriptionAsVisitIN request, bool saveLog);
TOutPutWebServie PrescriptionAsDrugList(Text& error, TPrescriptionAsDrugListIN request,
                                        bool saveLog);
TOutPutWebServie PrescriptionAsParaclinic(Text& error, TPrescriptionAsParaclinicIN request,
                                          bool saveLog);
TOutPutWebServie PrescriptionAsService(Text& error, TPrescriptionAsServiceIN request,
                                       bool saveLog);
TOutPutWebServie PrescriptionAsVisitAndService(Text& error,
                                               TPrescriptionAsVisitAndServiceIN request,
                                               bool saveLog);
TOutPutWebServie PrescriptionAsDentistService(Text& error, TPrescriptionAsDentistServiceIN request,
                                              bool saveLog);

// ---------------------------------------------------------------------------------------
// Reference lists. On failure `error` is set and the list is empty.

TGetPrescriptionTypeOut GetPrescriptionType(Text& error, bool saveLog);
TGetsrvTypeOut GetsrvType(Text& error, bool saveLog);
TGetsrvCodeOut GetsrvCode(Text& error, const Text& srvType, bool saveLog);
TGetparGrpCodeOut GetparGrpCode(Text& error, bool saveLog);
TGetdrugAmntIdOut GetdrugAmntId(Text& error, bool saveLog);
TGetdrugInstIdOut GetdrugInstId(Text& error, bool saveLog);

}  // namespace vemira
