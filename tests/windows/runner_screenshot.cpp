// The Runner as scripts/screenshot.sh shows it: a case file of every kind run against the
// sandbox (served in this process on loopback), the failures among them, one row's request
// and answer opened. Writes the file named by its argument + ".ready" once the windows are
// ready to be photographed, then waits to be ended.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTableView>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "app/windows.h"
#include "support/sandbox_fixture.h"

namespace {

constexpr const char* kCases =
    "name,kind,prescTypeId,srvType,srvCode,parGrpCode,drugAmntId,drugInstId,patient,comments,expect_error_Code,"
    "expect_error_Msg,expect_head_EPRSC_ID\n"
    "visit registered,visit,3,,,,,,,\xD8\xA2\xD8\xB2\xD9\x85\xD8\xA7\xDB\x8C\xD8\xB4,0,,*\n"
    "visit expects 12,visit,3,,,,,,,,12,,\n"
    "drug list,drug-list,1,01,10101,,1,1,,,0,,*\n"
    "paraclinic,paraclinic,2,02,801005,21,,,,,0,,*\n"
    "service bad patient,service,4,02,801005,,,,12,,101,\xDA\xA9\xD8\xAF \xD9\x85\xD9\x84\xDB\x8C,\n"
    "visit and service,visit-and-service,6,02,801005,,,,,,0,,*\n"
    "dentist expects id 7,dentist-service,5,13,20101,,,,,,0,,7\n"
    "bad service code,service,4,02,999999,,,,,,202,,\n";

}  // namespace

int main(int argc, char** argv) {
    const QString ready = QString(argc > 1 ? argv[1] : "runner.png") + ".ready";
    const std::string cases = (std::filesystem::temp_directory_path() / "every_kind.csv").string();
    std::ofstream(cases, std::ios::binary) << kCases;
    {
        QApplication app(argc, argv);
        vemira::test::RunningSandbox();
        vemira::app::CreateWindows();
        F_Test->show();
        F_Runner = new vemira::console::RunnerWindow(F_Test);
        F_Runner->move(F_Test->pos() + QPoint(60, 40));
        F_Runner->Run(QString::fromStdString(cases));
        auto* poll = new QTimer(F_Test);
        QObject::connect(poll, &QTimer::timeout, [poll, ready] {
            if (F_Runner->Running()) return;
            poll->stop();
            auto* grid = F_Runner->findChild<QTableView*>("TV_RunResults");
            grid->resizeColumnsToContents();
            grid->setFocus();
            grid->setCurrentIndex(grid->model()->index(1, 0));
            QTimer::singleShot(300, [ready] {
                QFile marker(ready);
                marker.open(QIODevice::WriteOnly);
            });
        });
        poll->start(20);
        app.exec();
        vemira::app::DestroyWindows();
    }
    std::filesystem::remove(cases);
    return 0;
}
