#include "console/submission_thread.h"

#include <memory>

#include "console/U_Main.h"
#include "ui/ui_handover.h"

namespace vemira::console {

void TSubmissionThread::Execute() {
    const auto report = std::make_shared<TSubmissionReport>();

    // A field that holds no whole number stops the run here, before anything is sent.
    report->aOutcome = console_form::Submit(kind_, inputs_.fields, inputs_.saveLog);

    // The report is on screen before the wait ends; the close is the run's last step.
    TF_Test* const console = console_;
    ui::RunOnUiThread(console, [console, report] {
        console->ShowOutcome(report->aOutcome);
    });
    ui::TF_PW* const wait = wait_;
    ui::RunOnUiThread(wait, [wait] { wait->CloseWait(); });
}

}  // namespace vemira::console
