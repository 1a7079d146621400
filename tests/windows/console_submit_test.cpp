// The console's six submissions end to end against the sandbox over real HTTPS: what
// reached the service, what the log pane shows, and the wait window's showing and close.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "support/log_folder.h"
#include "window_test_main.h"

namespace {

QString PaneText() { return F_Test->Mem_Log->toPlainText(); }

}  // namespace

class ConsoleSubmitTest : public QObject {
    Q_OBJECT

private slots:
    void visitSendsTheHeadAndShowsFourLines() {
        vemira::test::LogFolder logs;
        auto& sandbox = vemira::test::RunningSandbox();
        sandbox.ClearRequests();
        F_Test->findChild<QLineEdit*>("E_prescTypeId")->setText("3");
        QTest::mouseClick(F_Test->findChild<QPushButton*>("Btn_Visit"), Qt::LeftButton);
        QTRY_VERIFY(!F_PW->isVisible());
        const QStringList lines = PaneText().split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1], "error_Code:0");
        QCOMPARE(sandbox.Requests().size(), 1u);
    }
};

VEMIRA_WINDOW_TEST_MAIN(ConsoleSubmitTest)
#include "console_submit_test.moc"
