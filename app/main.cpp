// Test_Vemira: the test console of the electronic-prescription service.
#include <QApplication>

#include <curl/curl.h>

#include "app/program.h"

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);  // before any thread starts
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        exitCode = vemira::app::RunTestVemira(app);
    }
    curl_global_cleanup();
    return exitCode;
}
