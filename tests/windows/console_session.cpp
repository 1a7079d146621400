// A whole console session, driven from inside the program, for the closing and leak tests:
// the real start-up and end (RunProgram), one visit submission, then the console closed.
//   console_session answered   waits for the report, then closes the console
//   console_session abandoned  closes the wait window by hand while the submission still
//                              waits on the service, then closes the console
// Prints "closing <steady clock ns>" when it closes the console.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "app/windows.h"
#include "window_driving.h"

namespace {

void CloseConsole() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("closing %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
    F_Test->close();
}

}  // namespace

int main(int argc, char** argv) {
    const bool abandoned = argc > 1 && std::strcmp(argv[1], "abandoned") == 0;
    int ticksShown = 0;
    return vemira::app::RunProgram(argc, argv, [&] {
        auto* watch = new QTimer(qApp);  // goes with the application object
        QObject::connect(watch, &QTimer::timeout, [&ticksShown, abandoned, watch] {
            if (abandoned) {
                // Give the exchange a moment to be on its way before the wait is abandoned.
                if (F_PW->isVisible() && ++ticksShown == 10) {
                    F_PW->close();
                    CloseConsole();
                }
            } else if (vemira::test::Pane()->blockCount() == 4 && !F_PW->isVisible()) {
                watch->stop();
                CloseConsole();
            }
        });
        // Runs once the event loop has started, with the windows made.
        QTimer::singleShot(0, [watch] {
            F_Test->findChild<QLineEdit*>("E_prescTypeId")->setText("3");
            watch->start(10);
            vemira::test::Button("Btn_Visit")->click();  // returns when the wait window closes
        });
    });
}
