// The program's eight windows, each one instance for the life of the program, reachable
// everywhere under its name.
#pragma once

#include "app/U_PW.h"
#include "console/U_Main.h"
#include "pickers/pickers.h"

extern TF_Test* F_Test;
extern TF_PW* F_PW;
extern TF_PrescriptionType* F_PrescriptionType;
extern TF_srvType* F_srvType;
extern TF_srvCode* F_srvCode;
extern TF_parGrpCode* F_parGrpCode;
extern TF_drugAmntId* F_drugAmntId;
extern TF_drugInstId* F_drugInstId;

namespace vemira::app {

// Sets the looks every window shares and creates the eight windows, in this order: the
// console, the wait window, the six pickers; all hidden.
void CreateWindows();

// Releases the running workers and loaders (see ReleaseWorkers), then deletes the windows.
void DestroyWindows();

}  // namespace vemira::app
