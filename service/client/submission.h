// A submission as the console and `vemira` run it: the verdict and the error apart, since a
// prescription can be registered and still end with an error (its answer's log file could
// not be written). The six public submit operations are made of it.
#pragma once

#include "service/client/Vemira_Test.h"

namespace vemira {

struct SubmissionOutcome {
    bool verdictRead = false;  // the service answered and its verdict is in `verdict`
    TOutPutWebServie verdict;
    Text error;  // empty when nothing failed
    Text request;  // the document sent (compact JSON); empty when nothing was sent
    Text answer;   // the answer pretty-printed, when one arrived
};

// Builds the document of `request`, posts it and reads the verdict. Defined for the six
// request records.
template <class Request>
SubmissionOutcome SubmitPrescription(const Request& request, bool saveLog);

}  // namespace vemira
