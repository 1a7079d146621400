#include "app/program.h"

#include <QApplication>

#include "app/windows.h"
#include "service/Vemira_Test.h"
#include "ui/ui_handover.h"
#include "ui/worker_thread.h"

namespace vemira::app {

void EndWork() {
    ui::StopHandOvers();
    CancelExchanges();
    ui::JoinWorkers();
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
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { EndWork(); });
    F_Test->show();
    const int exitCode = app.exec();
    DestroyWindows();
    return exitCode;
}

}  // namespace vemira::app
