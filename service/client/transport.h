// The transport's entries for the rest of the client and for the load run, beside the
// operations Vemira_Test.h declares.
#pragma once

#include <string>

#include "service/client/Vemira_Test.h"
#include "service/json/growing_layout.h"

namespace vemira {

// The service's submission address under the base address the settings name now; false
// with `error` when that is not an https address.
bool SubmissionAddress(std::string& address, std::string& error);

}  // namespace vemira

namespace vemira::detail {

// GetFromService for a list fetcher. A large answer (when the log file is not asked for)
// is laid out on a thread of its own while `read` reads the layout here as it grows; then
// `readAsLaidOut` is set and `answer` is left empty. Otherwise the answer's text comes back
// in `answer`, as GetFromService gives it. Either way the exchange's own failure, if any,
// is the error, whatever `read` made of the part it saw.
bool GetFromServiceReadingLayout(const Text& address, const Text& query, bool saveLog, Text& answer, Text& error,
                                 const GrowingLayoutReader& read, bool& readAsLaidOut);

}  // namespace vemira::detail
