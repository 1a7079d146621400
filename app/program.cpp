#include "app/program.h"

#include <QApplication>

#include "app/blocked_close.h"
#include "app/windows.h"
#include "service/client/Vemira_Test.h"
#include "service/journal/journal.h"
#include "ui/ui_handover.h"
#include "ui/worker_thread.h"

namespace vemira::app {

void EndWork() {
    ui::StopHandOvers();
    CancelExchanges();
    ui::JoinWorkers();
    // The records of the exchanges that have ended are written before the windows go
    // (bounded); no warning reaches the console after this.
    journal::SetWarningHandler({});
    journal::Finish();
}

void ResumeWork() {
    ui::ResumeHandOvers();
    ResumeExchanges();
}

int RunProgram(int argc, char** argv, const std::function<void()>& onStart) {
    // libcurl is loaded and set up by the first exchange (the service library does it).
    QApplication app(argc, argv);
    if (onStart) onStart();
    CreateWindows();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        // The windows go at once; the work's end (at most the journal's bound) is not shown.
        for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
        EndWork();
    });
    F_Test->show();
    const auto blockedClose = BlockedCloseFilter::Install(F_Test);
    const int exitCode = app.exec();
    DestroyWindows();
    return exitCode;
}

}  // namespace vemira::app
