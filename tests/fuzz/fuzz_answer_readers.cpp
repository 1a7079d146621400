// Feeds arbitrary bytes to the readers of the service's answers: the submission verdict and
// the six reference lists. They must end in an error text or a record, never crash; and a
// list read successfully must have one item per entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/client/prescription_document.h"
#include "service/client/reference_lists.h"
#include "service/client/submit_answer.h"

namespace {

template <class Out>
void ReadList(const std::string& text) {
    Out out;
    vemira::Text error;
    const bool ok = vemira::ReadReferenceList<Out>(text, out, error);
    if (ok != error.empty()) std::abort();
    if (!ok && !out.list.empty()) std::abort();
    std::vector<std::string> cells;
    for (const auto& item : out.list) vemira::ReferenceCells<Out>(item, cells);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    vemira::TOutPutWebServie result;
    vemira::Text error;
    if (vemira::ReadSubmitAnswer(text, result, error) != error.empty()) std::abort();

    ReadList<vemira::TGetPrescriptionTypeOut>(text);
    ReadList<vemira::TGetsrvTypeOut>(text);
    ReadList<vemira::TGetsrvCodeOut>(text);
    ReadList<vemira::TGetparGrpCodeOut>(text);
    ReadList<vemira::TGetdrugAmntIdOut>(text);
    ReadList<vemira::TGetdrugInstIdOut>(text);

    // What the transport hands over is the pretty-printed answer: read that too.
    vemira::Text formatted;
    if (vemira::FormatPayload(text, formatted, error)) {
        error.clear();
        ReadList<vemira::TGetsrvCodeOut>(formatted);
        vemira::ReadSubmitAnswer(formatted, result, error);
    }
    return 0;
}
