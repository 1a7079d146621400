// A whole console session, driven from inside the program, for the closing and leak tests:
// the real start-up and end (RunProgram), one visit submission, then the console closed.
//   console_session answered   waits for the report, then closes the console
//   console_session picked     picks the prescription type from its picker first (Enter on
//                              the grid), then submits as "answered" does
//   console_session leaking    as "picked", with a block of our own never freed: the leak
//                              report must name it whatever the suppressions leave out
//   console_session abandoned  closes the wait window by hand while the submission still
//                              waits on the service, then closes the console
// Prints "closing <steady clock ns>" when it closes the console.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "app/windows.h"
#include "pickers/picker_table.h"
#include "pickers/picker_window.h"
#include "window_driving.h"

namespace {

void CloseConsole() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("closing %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
    F_Test->close();
}

// A block whose only pointer is dropped: a leak of ours, for the leak report to find.
[[gnu::noinline]] void PlantLeak() {
    char* volatile block = new char[4096];
    block[0] = 1;
    block = nullptr;
}

// Presses Enter on the picker's grid once its rows are in: the current row is picked.
bool PickWhenLoaded() {
    if (!F_PrescriptionType->isVisible() || F_PW->isVisible() || F_PrescriptionType->Table().rowCount() == 0)
        return false;
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(vemira::test::Grid(F_PrescriptionType), &enter);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "answered";
    const bool abandoned = std::strcmp(mode, "abandoned") == 0;
    const bool leaking = std::strcmp(mode, "leaking") == 0;
    const bool picking = leaking || std::strcmp(mode, "picked") == 0;
    if (leaking) PlantLeak();
    int ticksShown = 0;
    bool picked = false;
    return vemira::app::RunProgram(argc, argv, [&] {
        auto* watch = new QTimer(qApp);  // goes with the application object
        QObject::connect(watch, &QTimer::timeout, [&ticksShown, &picked, abandoned, watch] {
            if (abandoned) {
                // Give the exchange a moment to be on its way before the wait is abandoned.
                if (F_PW->isVisible() && ++ticksShown == 10) {
                    F_PW->close();
                    CloseConsole();
                }
            } else if (F_PrescriptionType->isVisible()) {
                if (!picked) picked = PickWhenLoaded();
            } else if (vemira::test::Pane()->blockCount() == 4 && !F_PW->isVisible()) {
                watch->stop();
                CloseConsole();
            }
        });
        // Runs once the event loop has started, with the windows made.
        QTimer::singleShot(0, [watch, picking] {
            watch->start(10);
            if (picking)
                F_Test->findChild<QToolButton*>("SpeedButton1")->click();  // returns when it closes
            else
                F_Test->findChild<QLineEdit*>("E_prescTypeId")->setText("3");
            vemira::test::Button("Btn_Visit")->click();  // returns when the wait window closes
        });
    });
}
