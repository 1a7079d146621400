#include "pickers/picker_loader.h"

#include <atomic>

#include "app/windows.h"

namespace vemira::pickers {
namespace {

// Loads that showed the wait window and have not ended. Two can overlap (a picker closed
// during its load and another opened); the wait window stays until the last one ends.
std::atomic<int> loadsWaiting{0};

}  // namespace

LoadInputs BeginLoad(bool takesServiceType) {
    ++loadsWaiting;
    F_PW->ShowWithoutBlocking();
    LoadInputs inputs;
    inputs.saveLog = F_Test->SaveLog();
    if (takesServiceType) inputs.serviceType = F_Test->FieldText("srvType").toStdString();
    return inputs;
}

void ShowLoadResult(PickerWindow& window, unsigned showing, const Text& error, PickerRows& rows) {
    window.ShowLoadResult(showing, error, rows);
}

void EndLoad() {
    // A submission pressed while a load showed the wait window shows it modally; the
    // submission closes it when its report is in.
    if (--loadsWaiting == 0 && !F_PW->isModal()) F_PW->CloseWait();
}

void AbandonLoad() { --loadsWaiting; }

}  // namespace vemira::pickers
