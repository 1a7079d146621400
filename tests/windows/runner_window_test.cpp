// The Runner and "Save as case" as the operator meets them, by keyboard: the file chosen,
// the cases run against the sandbox, the grid's verdicts, filter and details, Cancel, the
// console usable while a run goes on, and the console's line naming its target.
#include <QApplication>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QProgressBar>
#include <QSortFilterProxyModel>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cases/case_file.h"
#include "support/log_folder.h"
#include "support/tls_test_server.h"
#include "service/exchange_log.h"
#include "window_driving.h"
#include "window_test_main.h"

using namespace vemira::test;

namespace {

// Every kind; the odd expectations do not hold.
constexpr const char* kEveryKind =
    "name,kind,prescTypeId,srvType,srvCode,parGrpCode,drugAmntId,drugInstId,patient,expect_error_Code,"
    "expect_error_Msg,expect_head_EPRSC_ID\n"
    "visit,visit,3,,,,,,,0,,*\n"
    "visit wrong,visit,3,,,,,,,12,,\n"
    "drug list,drug-list,1,01,10101,,1,1,,0,,*\n"
    "paraclinic,paraclinic,2,02,801005,21,,,,0,,*\n"
    "service bad patient,service,4,02,801005,,,,12,101,\xDA\xA9\xD8\xAF \xD9\x85\xD9\x84\xDB\x8C,\n"
    "visit and service,visit-and-service,6,02,801005,,,,,0,,*\n"
    "dentist wrong id,dentist-service,5,13,20101,,,,,0,,7\n";

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("runner_test_" + std::to_string(getpid()) + "_" + name)).string();
}
std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}
std::string Visits(int count) {
    std::string text = "name,kind,prescTypeId,expect_error_Code\n";
    for (int i = 1; i <= count; ++i) text += "case " + std::to_string(i) + ",visit,3,0\n";
    return text;
}

QTableView* ResultGrid() { return F_Runner->findChild<QTableView*>("TV_RunResults"); }
QString Counts() { return F_Runner->findChild<QLabel*>("LB_RunCounts")->text(); }
QString GridCell(int row, int column) {
    return ResultGrid()->model()->index(row, column).data().toString();
}

// "Run cases..." reached by Tab from the last field (past "History") and pressed with
// Enter; `path` chosen.
void RunCasesByKeyboard(const std::string& path) {
    QApplication::setActiveWindow(F_Test);
    Edit("isPayabl")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), "Btn_History");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), "Btn_RunCases");
    AnswerFileDialog(path);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
}

}  // namespace

class RunnerWindowTest : public QObject {
    Q_OBJECT

private slots:
    void statusLineNamesTheTargetInsideTheClientArea() {
        auto* line = F_Test->findChild<QLabel*>("LB_Target");
        QVERIFY(line);
        QVERIFY(line->isVisible());
        QVERIFY(line->text().contains(qEnvironmentVariable("VEMIRA_SERVICE_URL")));
        QVERIFY(line->text().contains(qEnvironmentVariable("VEMIRA_CA_FILE")));
        QVERIFY(line->text().endsWith("log files " + QString::fromStdString(vemira::exchange_log::Folder())));
        QCOMPARE(F_Test->size(), QSize(898, 535));
        const QRect where(line->mapTo(F_Test, QPoint(0, 0)), line->size());
        QVERIFY(F_Test->rect().contains(where));
        QVERIFY(where.height() > 0);
    }

    void everyKindRunsAndTheGridShowsTheVerdicts() {
        RunningSandbox().ClearRequests();
        const std::string path = WriteFile("kinds.csv", kEveryKind);
        RunCasesByKeyboard(path);
        QTRY_VERIFY(F_Runner && F_Runner->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 60000);
        QCOMPARE(Counts(), "passed 5  failed 2  transport failures 0  of 7");
        QCOMPARE(F_Runner->findChild<QProgressBar*>("PB_Run")->value(), 7);
        QCOMPARE(ResultGrid()->model()->rowCount(), 7);
        const bool passes[] = {true, false, true, true, true, true, false};
        for (int row = 0; row < 7; ++row)  // a word and a mark, not only a colour
            QCOMPARE(GridCell(row, 0), passes[row] ? QString::fromUtf8("\u2713 pass") : QString::fromUtf8("\u2717 FAIL"));
        QCOMPARE(GridCell(1, 7), "expected error_Code 12, got 0: " + GridCell(1, 4));
        QCOMPARE(RunningSandbox().Requests().size(), size_t{7});

        // The filter keeps the failures; Enter on one shows its request and answer.
        auto* filter = F_Runner->findChild<QLineEdit*>("E_RunFilter");
        filter->setFocus();
        QTest::keyClicks(filter, "fail");
        QCOMPARE(ResultGrid()->model()->rowCount(), 2);
        QCOMPARE(GridCell(1, 1), "dentist wrong id");
        QTest::keyClick(filter, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ResultGrid());
        QTest::keyClick(ResultGrid(), Qt::Key_Down);
        QTest::keyClick(ResultGrid(), Qt::Key_Return);
        QDialog* details = nullptr;
        QTRY_VERIFY((details = F_Runner->findChild<QDialog*>("F_RunDetails")) && details->isVisible());
        const QString text = details->findChild<QPlainTextEdit*>("Mem_RunDetails")->toPlainText();
        QVERIFY(text.startsWith("expected head_EPRSC_ID 7, got"));
        QVERIFY(text.contains("request:\n{"));
        QVERIFY(text.contains("\"srvCode\":\"20101\""));
        QVERIFY(text.contains("answer:\n{"));
        details->close();
        filter->clear();
        F_Runner->close();
    }

    void aBadFileIsRefusedAndNothingSent() {
        RunningSandbox().ClearRequests();
        const std::string path = WriteFile("bad.csv", "name,kind\nx,vist\n");
        RunCasesByKeyboard(path);
        QTRY_VERIFY(F_Runner->isVisible());
        QTRY_VERIFY(!F_Runner->Running());
        QCOMPARE(Counts(), "refused");
        QVERIFY(F_Runner->findChild<QLabel*>("LB_RunFile")->text().contains(QString::fromStdString(path) + ":2:2: no kind"));
        QVERIFY(RunningSandbox().Requests().empty());
        F_Runner->close();
    }

    void theConsoleAnswersWhileARunGoesOnAndCancelStopsIt() {
        ResetConsole();
        RunningSandbox().ClearRequests();
        constexpr int kCases = 3000;
        RunCasesByKeyboard(WriteFile("long.csv", Visits(kCases)));
        QTRY_VERIFY(F_Runner->isVisible() && ResultGrid()->model()->rowCount() > 0);
        // A submission from the console while the Runner runs: its report comes as always.
        SetField("prescTypeId", "3");
        CloseWaitWindowWhenShown();
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);
        QTRY_COMPARE(PaneLines().value(1), "error_Code:0");
        QVERIFY(F_Runner->Running());
        // Cancel, by keyboard.
        auto* cancel = F_Runner->findChild<QPushButton*>("Btn_RunCancel");
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 10000);
        const int ran = ResultGrid()->model()->rowCount();
        QVERIFY(ran < kCases);
        QVERIFY(Counts().contains(QString("cancelled: %1 not run").arg(kCases - ran)));
        QTRY_COMPARE(vemira::ui::RunningWorkers(), 0);
        F_Runner->close();
    }

    // Cancel ends the case in flight too: against a service that never answers, the run
    // ends at the cancel, not at the stall limit (a minute in these tests).
    void cancelEndsTheCaseInFlight() {
        TlsTestServer silent(Reply::Stalled(HttpAnswer(200, "{}"), 0));
        ScopedEnv url("VEMIRA_SERVICE_URL", silent.BaseAddress());
        ScopedEnv authorities("VEMIRA_CA_FILE", std::string(VEMIRA_CERT_DIR) + "/ca.pem");
        RunCasesByKeyboard(WriteFile("silent.csv", Visits(5)));
        QTRY_VERIFY(F_Runner->isVisible() && F_Runner->Running());
        QTRY_COMPARE(silent.Requests().size(), 1u);
        auto* cancel = F_Runner->findChild<QPushButton*>("Btn_RunCancel");
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 5000);
        QTRY_COMPARE(vemira::ui::RunningWorkers(), 0);
        QCOMPARE(silent.Requests().size(), 1u);
        F_Runner->close();
    }

    void saveAsCaseAppendsARowThatRunsAndPasses() {
        ResetConsole();
        const std::string path = TempPath("saved.csv");
        std::filesystem::remove(path);
        SetField("prescTypeId", "2");
        SetField("srvType", "02");
        SetField("srvCode", "801005");
        SetField("parGrpCode", "21");
        SetField("comments", QString::fromUtf8("\xD8\xAA\xD8\xB3\xD8\xAA, \"quoted\""));
        CloseWaitWindowWhenShown();
        QTest::mouseClick(Button("Btn_Paraclinic"), Qt::LeftButton);
        QTRY_COMPARE(PaneLines().value(1), "error_Code:0");
        for (int i = 0; i < 2; ++i) {
            Button("Btn_SaveCase")->setFocus();
            AnswerFileDialog(path);
            QTest::keyClick(Button("Btn_SaveCase"), Qt::Key_Return);
            const QString expected = "saved as a case: " + QString::fromStdString(path) + (i == 0 ? ":2" : ":3");
            QTRY_COMPARE(PaneLines().last(), expected);
        }
        size_t rows = 0;
        std::vector<std::string> problems;
        QVERIFY(vemira::cases::CheckCaseFile(path, rows, problems));
        QCOMPARE(rows, size_t{2});
        vemira::cases::CaseFileReader reader;
        std::string error;
        QVERIFY(reader.Open(path, error));
        vemira::cases::Case saved;
        QVERIFY(reader.Next(saved));
        QCOMPARE(saved.kind, vemira::console_form::Kind::Paraclinic);
        QCOMPARE(saved.fields, F_Test->FieldTexts());
        QCOMPARE(saved.expect.errorCode.value_or(""), "0");
        QCOMPARE(saved.expect.eprscId.value_or(""), "*");

        RunCasesByKeyboard(path);
        QTRY_VERIFY(F_Runner->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 60000);
        QCOMPARE(Counts(), "passed 2  failed 0  transport failures 0  of 2");
        F_Runner->close();
        std::filesystem::remove(path);
    }
};

VEMIRA_WINDOW_TEST_MAIN(RunnerWindowTest)
#include "runner_window_test.moc"
