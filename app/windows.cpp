#include "app/windows.h"

#include <QApplication>
#include <QFont>

#include "app/worker_thread.h"

TF_Test* F_Test = nullptr;
TF_PW* F_PW = nullptr;
TF_PrescriptionType* F_PrescriptionType = nullptr;
TF_srvType* F_srvType = nullptr;
TF_srvCode* F_srvCode = nullptr;
TF_parGrpCode* F_parGrpCode = nullptr;
TF_drugAmntId* F_drugAmntId = nullptr;
TF_drugInstId* F_drugInstId = nullptr;

namespace vemira::app {

void CreateWindows() {
    // Tahoma where the machine has it; elsewhere the font system's fallback, which must
    // cover Arabic script for the Persian texts of the service.
    QApplication::setFont(QFont("Tahoma", 8));
    F_Test = new TF_Test;
    F_PW = new TF_PW(F_Test);
    // Polished and given its native window now, so that its first showing, under the
    // first submission, costs the user-interface thread no more than the others.
    F_PW->ensurePolished();
    F_PW->winId();
    F_PrescriptionType = new TF_PrescriptionType(F_Test);
    F_srvType = new TF_srvType(F_Test);
    F_srvCode = new TF_srvCode(F_Test);
    F_parGrpCode = new TF_parGrpCode(F_Test);
    F_drugAmntId = new TF_drugAmntId(F_Test);
    F_drugInstId = new TF_drugInstId(F_Test);
}

void DestroyWindows() {
    ReleaseWorkers();
    delete F_Test;  // the other seven are its children
    F_Test = nullptr;
    F_PW = nullptr;
    F_PrescriptionType = nullptr;
    F_srvType = nullptr;
    F_srvCode = nullptr;
    F_parGrpCode = nullptr;
    F_drugAmntId = nullptr;
    F_drugInstId = nullptr;
}

}  // namespace vemira::app
