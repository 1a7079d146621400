// Test_Vemira's start-up exactly as main.cpp runs it, ended after the console's first
// paint: the program's side of the start-up timing (bench/peers/console_startup_vs_bare_qt.sh).
#include <QApplication>

#include <curl/curl.h>

#include "app/program.h"
#include "first_paint.h"

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        vemira::bench::QuitAfterFirstPaint quit("F_Test", vemira::bench::WantsRss(argc, argv));
        exitCode = vemira::app::RunTestVemira(app);
    }
    curl_global_cleanup();
    return exitCode;
}
