// The service's verdict on a submission, read from its answer.
#pragma once

#include <string>

#include "service/client/Vemira_Test.h"

namespace vemira {

// Reads the four result values under "data" → "data" → "result" of a submission's answer.
// False with `error` naming the fault when the answer has another shape.
bool ReadSubmitAnswer(const std::string& answer, TOutPutWebServie& result, Text& error);

}  // namespace vemira
