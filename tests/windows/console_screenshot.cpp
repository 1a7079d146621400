// The console as scripts/screenshot.sh shows it: started against the sandbox (served in
// this process on loopback), a prescription type and a service type taken from the
// service's lists with their Persian descriptions in the captions, and one visit
// submitted. Writes the file named by its argument + ".ready" once the console is ready
// to be photographed, then waits to be ended.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/windows.h"
#include "window_driving.h"
#include "service/client/Vemira_Test.h"
#include "support/sandbox_fixture.h"

namespace {

void Fill(const char* field, const vemira::Text& key, const vemira::Text& description) {
    F_Test->findChild<QLineEdit*>(QString("E_") + field)->setText(QString::fromStdString(key));
    F_Test->findChild<QLabel*>(QString("LB_") + field)->setText(QString::fromStdString(description));
}

}  // namespace

int main(int argc, char** argv) {
    const QString ready = QString(argc > 1 ? argv[1] : "console.png") + ".ready";
    {
        QApplication app(argc, argv);
        vemira::test::RunningSandbox();
        vemira::app::CreateWindows();
        F_Test->show();
        QTimer::singleShot(0, [&] {
            vemira::Text error;
            const auto types = vemira::GetPrescriptionType(error, false);
            if (types.list.size() > 2)
                Fill("prescTypeId", vemira::IntegerToText(types.list[2].prescTypeId), types.list[2].prescTypeDesc);
            const auto serviceTypes = vemira::GetsrvType(error, false);
            if (serviceTypes.list.size() > 1)
                Fill("srvType", serviceTypes.list[1].srvType, serviceTypes.list[1].srvTypeDes);
            vemira::test::Button("Btn_Visit")->click();
            QTimer::singleShot(300, [ready] {
                QFile marker(ready);
                marker.open(QIODevice::WriteOnly);
            });
        });
        app.exec();
        vemira::app::DestroyWindows();
    }
    return 0;
}
