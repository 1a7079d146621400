#include "app/windows.h"

#include <QApplication>
#include <QFont>

#include <vector>

#include "app/program.h"
#include "service/journal/journal.h"

TF_Test* F_Test = nullptr;
TF_PW* F_PW = nullptr;
TF_PrescriptionType* F_PrescriptionType = nullptr;
TF_srvType* F_srvType = nullptr;
TF_srvCode* F_srvCode = nullptr;
TF_parGrpCode* F_parGrpCode = nullptr;
TF_drugAmntId* F_drugAmntId = nullptr;
TF_drugInstId* F_drugInstId = nullptr;
vemira::console::HistoryWindow* F_History = nullptr;
vemira::console::RunnerWindow* F_Runner = nullptr;

namespace vemira::app {
namespace {

// What a picker's load reads from the console, on the user-interface thread.
pickers::ConsoleInputs ReadsOfTheConsole() {
    return {[] { return F_Test->SaveLog(); }, [](const char* field) { return F_Test->FieldText(field); }};
}

// Windows made before the console are given to it: each becomes its child, keeping its
// kind (dialog, tool window) and flags.
void GiveToConsole(QWidget* window) { window->setParent(F_Test, window->windowFlags()); }

// The wait window and the six pickers, which the console is handed at its making.
std::vector<pickers::PickerWindow*> CreateWaitAndPickers() {
    F_PW = new TF_PW;
    // Polished and given its native window now, so that its first showing, under the
    // first submission, costs the user-interface thread no more than the others.
    F_PW->ensurePolished();
    F_PW->winId();
    F_PrescriptionType = new TF_PrescriptionType(*F_PW, ReadsOfTheConsole());
    F_srvType = new TF_srvType(*F_PW, ReadsOfTheConsole());
    F_srvCode = new TF_srvCode(*F_PW, ReadsOfTheConsole());
    F_parGrpCode = new TF_parGrpCode(*F_PW, ReadsOfTheConsole());
    F_drugAmntId = new TF_drugAmntId(*F_PW, ReadsOfTheConsole());
    F_drugInstId = new TF_drugInstId(*F_PW, ReadsOfTheConsole());
    return {F_PrescriptionType, F_srvType, F_srvCode, F_parGrpCode, F_drugAmntId, F_drugInstId};
}

// A picker's failed load is told under the report.
void ConnectPickers(const std::vector<pickers::PickerWindow*>& pickers) {
    for (pickers::PickerWindow* picker : pickers)
        QObject::connect(picker, &pickers::PickerWindow::LoadFailed, F_Test, &TF_Test::ShowReportLine);
}

// History loads an entry into the console and sends it again through the console's own
// submit handlers, wait window and report.
void ConnectHistory() {
    QObject::connect(F_Test, &TF_Test::HistoryAsked, F_History, &console::HistoryWindow::ShowHistory);
    QObject::connect(F_History, &console::HistoryWindow::LoadIntoConsoleAsked, F_Test, &TF_Test::LoadFields);
    QObject::connect(F_History, &console::HistoryWindow::SubmitAsked, F_Test, &TF_Test::SubmitAs);
}

// "Run cases...": the Runner is made at its first use (most sessions never run cases, and
// the console at rest carries no grid of results), a child of the console.
void OpenRunner() {
    if (!F_Runner) F_Runner = new console::RunnerWindow(F_Test);
    F_Runner->ChooseAndRun();
}

// A journal that cannot be written is told once, as a line under the report. The warning
// comes from any thread; the line is added on the console's. EndWork stops the warnings
// before the console goes.
void ConnectJournalWarnings() {
    TF_Test* const console = F_Test;
    journal::SetWarningHandler([console](const std::string& warning) {
        QMetaObject::invokeMethod(console, [console, line = QString::fromStdString("warning:" + warning)] {
            console->AppendReportLine(line);
        }, Qt::QueuedConnection);
    });
}

}  // namespace

void CreateWindows() {
    // Tahoma where the machine has it; elsewhere the font system's fallback, which must
    // cover Arabic script for the Persian texts of the service.
    QApplication::setFont(QFont("Tahoma", 8));
    const std::vector<pickers::PickerWindow*> pickers = CreateWaitAndPickers();
    F_Test = new TF_Test(*F_PW, pickers);
    GiveToConsole(F_PW);
    for (pickers::PickerWindow* picker : pickers) GiveToConsole(picker);
    F_History = new console::HistoryWindow(F_Test);
    ConnectPickers(pickers);
    ConnectHistory();
    QObject::connect(F_Test, &TF_Test::RunCasesAsked, F_Test, &OpenRunner);
    ConnectJournalWarnings();
}

void DestroyWindows() {
    EndWork();  // no worker outlives the windows it serves, no warning the console
    delete F_Test;  // the other windows are its children
    F_Test = nullptr;
    F_PW = nullptr;
    F_PrescriptionType = nullptr;
    F_srvType = nullptr;
    F_srvCode = nullptr;
    F_parGrpCode = nullptr;
    F_drugAmntId = nullptr;
    F_drugInstId = nullptr;
    F_History = nullptr;
    F_Runner = nullptr;
}

}  // namespace vemira::app
