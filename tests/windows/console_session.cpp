// A whole console session, driven from inside the program, for the closing and leak tests:
// the real start-up and end (RunProgram), one visit submission, then the console closed.
//   console_session answered   waits for the report, then closes the console
//   console_session picked     picks the prescription type from its picker first (Enter on
//                              the grid), then submits as "answered" does
//   console_session leaking    as "picked", with a block of our own never freed: the leak
//                              report must name it whatever the suppressions leave out
//   console_session abandoned  closes the wait window by hand while the submission still
//                              waits on the service, then closes the console
//   console_session blocked    on X11: asks the window system to close the console (its close
//                              box) while the submission still waits under the modal wait
//                              window, which blocks the console
// Prints "closing <steady clock ns>" when it closes the console.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// What the console's close box sends: WM_DELETE_WINDOW to its X window, through the window
// system, as a window manager does.
void AskTheWindowSystemToClose() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("closing %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
    xcb_connection_t* connection = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = static_cast<xcb_window_t>(F_Test->winId());
    request.type = atom("WM_PROTOCOLS");
    request.data.data32[0] = atom("WM_DELETE_WINDOW");
    request.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, request.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
    xcb_flush(connection);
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
    const bool blocked = std::strcmp(mode, "blocked") == 0;
    const bool abandoned = blocked || std::strcmp(mode, "abandoned") == 0;
    const bool leaking = std::strcmp(mode, "leaking") == 0;
    const bool picking = leaking || std::strcmp(mode, "picked") == 0;
    if (leaking) PlantLeak();
    int ticksShown = 0;
    bool picked = false;
    return vemira::app::RunProgram(argc, argv, [&] {
        auto* watch = new QTimer(qApp);  // goes with the application object
        QObject::connect(watch, &QTimer::timeout, [&ticksShown, &picked, abandoned, blocked, watch] {
            if (abandoned) {
                // Give the exchange a moment to be on its way before the wait is abandoned.
                if (F_PW->isVisible() && ++ticksShown == 10) {
                    if (blocked) {
                        AskTheWindowSystemToClose();
                        return;
                    }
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
