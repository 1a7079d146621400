// Test_Vemira: the test console of the electronic-prescription service.
#include <QApplication>

#include <curl/curl.h>

#include "app/windows.h"
#include "app/worker_thread.h"

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        vemira::app::CreateWindows();
        // The event loop has ended: no step handed over by a worker runs any more.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { vemira::app::ReleaseWorkers(); });
        F_Test->show();
        exitCode = app.exec();
        vemira::app::DestroyWindows();
    }
    curl_global_cleanup();
    return exitCode;
}
