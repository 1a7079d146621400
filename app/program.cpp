#include "app/program.h"

#include <QApplication>

#include <curl/curl.h>

#include "app/windows.h"
#include "app/worker_thread.h"

namespace vemira::app {

int RunProgram(int argc, char** argv, const std::function<void()>& onStart) {
    // Where libcurl can set itself up safely on any thread (7.84 and later), its set-up, and
    // OpenSSL's with it, waits for the first exchange: the console starts sooner and smaller.
    if (!(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE))
        curl_global_init(CURL_GLOBAL_DEFAULT);
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        if (onStart) onStart();
        CreateWindows();
        // Once the event loop has ended, no step that a worker hands over runs any more: the
        // workers are released (their exchanges cancelled) before any window goes.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { ReleaseWorkers(); });
        F_Test->show();
        exitCode = app.exec();
        DestroyWindows();
    }
    curl_global_cleanup();  // pairs with whichever set-up ran; nothing when none did
    return exitCode;
}

}  // namespace vemira::app
