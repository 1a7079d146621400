// The program's nine windows, each one instance for the life of the program, known
// program-wide by its name (tests and measurements find them so; the windows themselves
// know one another only through what start-up hands them).
#pragma once

#include "console/U_Main.h"
#include "console/history_window.h"
#include "console/runner_window.h"
#include "pickers/pickers.h"
#include "ui/U_PW.h"

extern TF_Test* F_Test;
extern TF_PW* F_PW;
extern TF_PrescriptionType* F_PrescriptionType;
extern TF_srvType* F_srvType;
extern TF_srvCode* F_srvCode;
extern TF_parGrpCode* F_parGrpCode;
extern TF_drugAmntId* F_drugAmntId;
extern TF_drugInstId* F_drugInstId;
extern vemira::console::HistoryWindow* F_History;
// The Runner, made at the first "Run cases..." (null until then), a child of the console.
extern vemira::console::RunnerWindow* F_Runner;

namespace vemira::app {

// Sets the looks every window shares, creates the windows and connects them: every
// window is handed what it needs at its making and tells what it asks for by its signals,
// and all of them are connected here (the journal's warnings too). The wait window, the
// six pickers and History are children of the console, as is the Runner once made; all hidden.
void CreateWindows();

// Ends the work still running (EndWork), then deletes the windows.
void DestroyWindows();

}  // namespace vemira::app
