// Test_Vemira's whole start-up, ended after the console's first paint: the program's side
// of the start-up timing (bench/peers/console_startup_vs_bare_qt.sh).
#include "app/program.h"
#include "first_paint.h"

int main(int argc, char** argv) {
    return vemira::app::RunProgram(argc, argv, [&] {
        new vemira::bench::QuitAfterFirstPaint("F_Test", vemira::bench::WantsRss(argc, argv));  // a child of the application
    });
}
