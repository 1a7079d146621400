#include "app/windows.h"

#include <QApplication>
#include <QFont>

#include <vector>

#include "app/program.h"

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

// Windows made before the console is theirs: each becomes its child, keeping its kind
// (dialog, tool window) and flags.
void GiveToConsole(QWidget* window) { window->setParent(F_Test, window->windowFlags()); }

}  // namespace

void CreateWindows() {
    // Tahoma where the machine has it; elsewhere the font system's fallback, which must
    // cover Arabic script for the Persian texts of the service.
    QApplication::setFont(QFont("Tahoma", 8));
    // The console is handed its wait window and pickers, so they are made first and given
    // to it afterwards, in the order: wait window, the six pickers.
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
    const std::vector<pickers::PickerWindow*> pickers = {F_PrescriptionType, F_srvType, F_srvCode,
                                                         F_parGrpCode,       F_drugAmntId, F_drugInstId};
    F_Test = new TF_Test(*F_PW, pickers, [] {
        if (!F_Runner) F_Runner = new vemira::console::RunnerWindow(F_Test);
        F_Runner->ChooseAndRun();
    });
    GiveToConsole(F_PW);
    for (pickers::PickerWindow* picker : pickers) {
        GiveToConsole(picker);
        QObject::connect(picker, &pickers::PickerWindow::LoadFailed, F_Test, &TF_Test::ShowReportLine);
    }
    F_History = new console::HistoryWindow(
        {[](const console_form::FieldTexts& fields) { F_Test->LoadFields(fields); },
         [](console_form::Kind kind) { F_Test->SubmitAs(kind); }});
    GiveToConsole(F_History);
    QObject::connect(F_Test, &TF_Test::HistoryAsked, F_History, &console::HistoryWindow::ShowHistory);
}

void DestroyWindows() {
    EndWork();  // no worker outlives the windows it serves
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
