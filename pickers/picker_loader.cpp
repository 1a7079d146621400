#include "pickers/picker_loader.h"

#include "app/windows.h"

namespace vemira::pickers {
LoadInputs BeginLoad(bool takesServiceType) {
    F_PW->ShowWithoutBlocking();
    LoadInputs inputs;
    inputs.saveLog = F_Test->SaveLog();
    if (takesServiceType) inputs.serviceType = F_Test->FieldText("srvType").toStdString();
    return inputs;
}

void ShowLoadResult(PickerWindow& window, unsigned showing, const Text& error, PickerRows& rows) {
    window.ShowLoadResult(showing, error, rows);
}

// One wait window for everybody: the end of every load closes it, whoever else still
// runs (another load, a submission shown modally), as the end of every submission does.
void EndLoad() { F_PW->CloseWait(); }

}  // namespace vemira::pickers
