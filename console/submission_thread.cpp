#include "console/submission_thread.h"

#include <memory>

#include "app/ui_handover.h"
#include "app/windows.h"

using vemira::app::RunOnUiThread;
namespace console_form = vemira::console_form;

void TSubmissionThread::Execute() {
    const auto report = std::make_shared<TSubmissionReport>();
    // The console is blocked behind the modal wait window, so these are the values as they
    // stood when the button was pressed.
    console_form::FieldTexts fields;
    bool saveLog = false;
    if (!RunOnUiThread([&] {
            fields = F_Test->FieldTexts();
            saveLog = F_Test->SaveLog();
        }))
        return;

    // A field that holds no whole number stops the run here, before anything is sent.
    report->aOutcome = console_form::Submit(kind_, fields, saveLog);

    // The report is on screen before the wait ends; the close is the run's last step.
    RunOnUiThread([report] {
        F_Test->ShowReport(console_form::ReportLines(report->aOutcome));
    });
    RunOnUiThread([] { F_PW->CloseWait(); });
}
