#include "app/program.h"

#include <QApplication>

#include "app/windows.h"
#include "app/worker_thread.h"

namespace vemira::app {

int RunProgram(int argc, char** argv, const std::function<void()>& onStart) {
    // libcurl is loaded and set up by the first exchange (the service library does it).
    QApplication app(argc, argv);
    if (onStart) onStart();
    CreateWindows();
    // Once the event loop has ended, no step that a worker hands over runs any more: the
    // workers are released (their exchanges cancelled) before any window goes.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { ReleaseWorkers(); });
    F_Test->show();
    const int exitCode = app.exec();
    DestroyWindows();
    return exitCode;
}

}  // namespace vemira::app
