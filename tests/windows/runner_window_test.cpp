// The Runner and "Save as case" as the operator meets them, by keyboard: the file chosen,
// the cases run against the sandbox, the grid's verdicts, filter and details, Cancel, the
// console usable while a run goes on, and the console's line naming its target.
#include <QApplication>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QSortFilterProxyModel>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cases/case_file.h"
#include "support/log_folder.h"
#include "support/tls_test_server.h"
#include "service/client/exchange_log.h"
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

// The process id in the name keeps two copies of this test program from writing over each other's
// files. Within one process the same name always gives the same path, so a second write replaces
// the first.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("runner_test_" + std::to_string(getpid()) + "_" + name)).string();
}
// The stream is a temporary, so the file is flushed and closed at the end of that statement,
// before the path reaches the Runner. Binary mode keeps "\n" and the UTF-8 bytes as written on
// every platform.
std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}
// Visits(2) gives the header, then "case 1,visit,3,0" and "case 2,visit,3,0", so case n stands on
// line n + 1 of the file. Every case expects error_Code 0.
std::string Visits(int count) {
    std::string text = "name,kind,prescTypeId,expect_error_Code\n";
    for (int i = 1; i <= count; ++i) text += "case " + std::to_string(i) + ",visit,3,0\n";
    return text;
}

QPushButton* CancelButton() { return F_Runner->findChild<QPushButton*>("Btn_RunCancel"); }
// Space presses the button that has the focus. The same button serves both stages of cancelling,
// so calling this twice during one run goes from letting the case end to cutting it off.
void PressCancel() {
    CancelButton()->setFocus();
    QTest::keyClick(CancelButton(), Qt::Key_Space);
}

QTableView* ResultGrid() { return F_Runner->findChild<QTableView*>("TV_RunResults"); }
QString Counts() { return F_Runner->findChild<QLabel*>("LB_RunCounts")->text(); }
// Reads through the view's own model, so `row` counts the rows the filter leaves, not the cases of
// the file: with "fail" typed, row 1 is the seventh case. The tests read column 0 as the verdict,
// 1 as the name, 3 as the error code, 4 as its message, 5 as the identifier and 7 as the reason.
QString GridCell(int row, int column) {
    return ResultGrid()->model()->index(row, column).data().toString();
}

// "Run cases..." reached by Tab from the last field (past "History") and pressed with
// Enter; `path` chosen.
void RunCasesByKeyboard(const std::string& path) {
    // The Runner may have been the active window in the test before. Qt reports a focus widget
    // only from the active window, so the Tab walk below needs the console active first.
    QApplication::setActiveWindow(F_Test);
    Edit("isPayabl")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), "Btn_History");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), "Btn_RunCases");
    // Arranged before the Enter that opens the dialog, so the answer is already waiting when the
    // dialog appears.
    AnswerFileDialog(path);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and they share the console, the
// Runner and the sandbox of one process. So a test that counts requests clears the sandbox's list
// first, and tests that open the Runner close it at the end.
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
        // The target line has to fit into the console's fixed size, not make the window grow.
        QCOMPARE(F_Test->size(), QSize(898, 535));
        // The label's position is relative to its parent, so it is mapped to the window's
        // coordinates before the two rectangles are compared.
        const QRect where(line->mapTo(F_Test, QPoint(0, 0)), line->size());
        QVERIFY(F_Test->rect().contains(where));
        // Qt calls a widget visible even when the layout has squeezed it to no height, so the
        // height is checked apart.
        QVERIFY(where.height() > 0);
    }

    void everyKindRunsAndTheGridShowsTheVerdicts() {
        RunningSandbox().ClearRequests();
        const std::string path = WriteFile("kinds.csv", kEveryKind);
        RunCasesByKeyboard(path);
        // The pointer is tested first because this is the first test to open the Runner, and the
        // window may not exist yet.
        QTRY_VERIFY_WITH_TIMEOUT(F_Runner && F_Runner->isVisible(), kEventuallyMs);
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 60000);
        // The two failures are "visit wrong", which expects 12 and gets 0, and "dentist wrong id",
        // which expects identifier 7. "service bad patient" passes because the refusal 101 is what
        // it expects: a verdict compares the answer with the expectation, not with success.
        QCOMPARE(Counts(), "passed 5  failed 2  transport failures 0  of 7");
        QCOMPARE(F_Runner->findChild<QProgressBar*>("PB_Run")->value(), 7);
        QCOMPARE(ResultGrid()->model()->rowCount(), 7);
        const bool passes[] = {true, false, true, true, true, true, false};
        for (int row = 0; row < 7; ++row)  // a word and a mark, not only a colour
            QCOMPARE(GridCell(row, 0), passes[row] ? QString::fromUtf8("\u2713 pass") : QString::fromUtf8("\u2717 FAIL"));
        QCOMPARE(GridCell(1, 7), "expected error_Code 12, got 0: " + GridCell(1, 4));
        // One request for each case, the combined visit and service included.
        QCOMPARE(RunningSandbox().Requests().size(), size_t{7});

        // The filter keeps the failures; Enter on one shows its request and answer.
        auto* filter = F_Runner->findChild<QLineEdit*>("E_RunFilter");
        filter->setFocus();
        QTest::keyClicks(filter, "fail");
        // The verdict reads "FAIL" and the filter was typed in lower case, so matching ignores
        // case.
        QCOMPARE(ResultGrid()->model()->rowCount(), 2);
        QCOMPARE(GridCell(1, 1), "dentist wrong id");
        QTest::keyClick(filter, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ResultGrid());
        // Down moves to the second of the two rows left, the dentist's case, which the details
        // below confirm by identifier 7 and service code 20101.
        QTest::keyClick(ResultGrid(), Qt::Key_Down);
        QTest::keyClick(ResultGrid(), Qt::Key_Return);
        QDialog* details = nullptr;
        // The dialog is looked up again at each poll, since it may not exist right after Enter;
        // the assignment inside the condition leaves the pointer for the checks that follow.
        QTRY_VERIFY_WITH_TIMEOUT((details = F_Runner->findChild<QDialog*>("F_RunDetails")) && details->isVisible(), kEventuallyMs);
        const QString text = details->findChild<QPlainTextEdit*>("Mem_RunDetails")->toPlainText();
        QVERIFY(text.startsWith("expected head_EPRSC_ID 7, got"));
        QVERIFY(text.contains("request:\n{"));
        QVERIFY(text.contains("\"srvCode\":\"20101\""));
        QVERIFY(text.contains("answer:\n{"));
        details->close();
        filter->clear();
        F_Runner->close();
    }

    // The problems read as `vemira run` prints them; the bar counts no case.
    void aBadFileIsRefusedAndNothingSent() {
        RunningSandbox().ClearRequests();
        const std::string path = WriteFile("bad.csv", "name,kind,prescTypeId,comments\nx,vist,3,\na,visit,3,\nb,visit,3,\n"
                                                          "c,visit,3,\ny,visit,3,\"open\n");
        std::vector<std::string> problems;
        size_t rows = 0;
        // The checker is called directly to get the problems the window must show, so both ways of
        // reporting are held to the same text.
        QVERIFY(!vemira::cases::CheckCaseFile(path, rows, problems));
        RunCasesByKeyboard(path);
        QTRY_VERIFY_WITH_TIMEOUT(F_Runner->isVisible(), kEventuallyMs);
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), kEventuallyMs);
        QCOMPARE(Counts(), "refused");
        auto* shown = F_Runner->findChild<QPlainTextEdit*>("Mem_RunProblems");
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->toPlainText().trimmed(), QString::fromStdString(vemira::cases::ProblemReport(problems)).trimmed());
        const QString p = QString::fromStdString(path);
        QCOMPARE(shown->toPlainText().trimmed(), "error:" + p + ":2:2: no kind \"vist\" (the kinds: visit, drug-list, paraclinic, "
                                       "service, visit-and-service, dentist-service)\nerror:" + p +
                                           ":6:4: a quoted cell is not closed\n"
                                           "nothing was sent: the case files above have problems");
        QVERIFY(!F_Runner->findChild<QProgressBar*>("PB_Run")->text().contains("/"));
        // The rows a, b and c are sound, yet they are not sent either: one bad row refuses the
        // whole file.
        QVERIFY(RunningSandbox().Requests().empty());
        // A sound file next: the problems go, the results come.
        RunCasesByKeyboard(WriteFile("good.csv", Visits(2)));
        // Both conditions are needed. The refused run has already ended, so "not running" alone
        // could hold before the second run starts.
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running() && ResultGrid()->model()->rowCount() == 2, 60000);
        // `shown` was found before the second run, so this also relies on the same Runner window
        // serving both files.
        QVERIFY(!shown->isVisible());
        QCOMPARE(F_Runner->findChild<QProgressBar*>("PB_Run")->text(), "2 / 2");
        F_Runner->close();
    }

    void theConsoleAnswersWhileARunGoesOnAndCancelStopsIt() {
        ResetConsole();
        RunningSandbox().ClearRequests();
        // Enough cases that the run is still going when the console's answer arrives and Cancel is
        // pressed.
        constexpr int kCases = 3000;
        RunCasesByKeyboard(WriteFile("long.csv", Visits(kCases)));
        QTRY_VERIFY_WITH_TIMEOUT(F_Runner->isVisible() && ResultGrid()->model()->rowCount() > 0, kEventuallyMs);
        // A submission from the console while the Runner runs: its report comes as always.
        SetField("prescTypeId", "3");
        CloseWaitWindowWhenShown();
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);
        // value(1) gives an empty string while the pane has fewer than two lines, so polling early
        // does no harm.
        QTRY_COMPARE_WITH_TIMEOUT(PaneLines().value(1), "error_Code:0", kEventuallyMs);
        QVERIFY(F_Runner->Running());
        // Cancel, by keyboard.
        auto* cancel = F_Runner->findChild<QPushButton*>("Btn_RunCancel");
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 10000);
        // Each case that ran has one row, and the rest must be reported as not run: with 40 rows
        // the summary has to say "cancelled: 2960 not run".
        const int ran = ResultGrid()->model()->rowCount();
        QVERIFY(ran < kCases);
        QVERIFY(Counts().contains(QString("cancelled: %1 not run").arg(kCases - ran)));
        // The worker count is awaited on its own, since the Runner may report its end a little
        // before the last worker is gone.
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 0, kEventuallyMs);
        F_Runner->close();
    }

    // The first Cancel lets the case in flight end within its limits: the service registered
    // it, and the grid shows its verdict and identifier; no further case starts.
    void cancelOnceLetsTheCaseInFlightEndWithItsVerdict() {
        vemira::sandbox::SandboxServer& sandbox = StallingSandbox();
        sandbox.ClearRequests();
        ScopedEnv url("VEMIRA_SERVICE_URL", "https://localhost:" + std::to_string(sandbox.Port()));
        RunCasesByKeyboard(WriteFile("held.csv", Visits(5)));
        QTRY_VERIFY_WITH_TIMEOUT(F_Runner->isVisible() && F_Runner->Running(), kEventuallyMs);
        // The request's arrival proves that the first case is in flight. A Cancel pressed earlier
        // could stop the run before anything was sent.
        QTRY_COMPARE_WITH_TIMEOUT(sandbox.Requests().size(), 1u, 10000);
        PressCancel();
        QCOMPARE(CancelButton()->text(), "Cut off");
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 20000);
        QCOMPARE(ResultGrid()->model()->rowCount(), 1);
        QCOMPARE(GridCell(0, 0), QString::fromUtf8("\u2713 pass"));
        QCOMPARE(GridCell(0, 3), "0");
        QVERIFY(!GridCell(0, 5).isEmpty());  // the identifier the service gave
        QVERIFY(Counts().startsWith("passed 1  failed 0  transport failures 0  of 5"));
        QVERIFY(Counts().contains("cancelled: 4 not run"));
        // Checked again after the end: one case sent, four never started.
        QCOMPARE(sandbox.Requests().size(), 1u);
        F_Runner->close();
    }

    // The second Cancel cuts the case in flight off (here from a service that never answers)
    // and reports it apart: "cut off: the service may have registered it".
    void cancelTwiceCutsOffTheCaseInFlight() {
        TlsTestServer silent(Reply::Stalled(HttpAnswer(200, "{}"), 0));
        ScopedEnv url("VEMIRA_SERVICE_URL", silent.BaseAddress());
        RunCasesByKeyboard(WriteFile("silent.csv", Visits(5)));
        QTRY_VERIFY_WITH_TIMEOUT(F_Runner->isVisible() && F_Runner->Running(), kEventuallyMs);
        QTRY_COMPARE_WITH_TIMEOUT(silent.Requests().size(), 1u, kEventuallyMs);
        PressCancel();
        // One press must not end the run while its case is still waiting for an answer.
        QVERIFY(F_Runner->Running());
        PressCancel();
        // Cut off, not left to its stall limit (a minute in these tests).
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 0, kEventuallyMs);
        QCOMPARE(silent.Requests().size(), 1u);
        QCOMPARE(ResultGrid()->model()->rowCount(), 1);
        QCOMPARE(GridCell(0, 0), QString::fromUtf8("\u26A0 cut off"));
        QCOMPARE(GridCell(0, 7), "cut off: the service may have registered it");
        // The cut-off case has its own count and adds to none of the other three, because nobody
        // knows what the service did with it.
        QVERIFY(Counts().startsWith("passed 0  failed 0  transport failures 0  cut off 1"));
        QVERIFY(!F_Runner->findChild<QPushButton*>("Btn_RunFailedAgain")->isEnabled());  // a cut-off case is not re-run
        F_Runner->close();
    }

    // "Run failed again" runs only the rows that failed, with the filter of the last run cleared.
    void runFailedAgainRunsOnlyTheFailures() {
        RunningSandbox().ClearRequests();
        RunCasesByKeyboard(WriteFile("mixed.csv",
                                     "name,kind,prescTypeId,expect_error_Code\n"
                                     "ok 1,visit,3,0\nwrong 1,visit,3,12\nok 2,visit,3,0\nwrong 2,visit,3,12\n"));
        QTRY_VERIFY_WITH_TIMEOUT(F_Runner->isVisible(), kEventuallyMs);
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 60000);
        QCOMPARE(Counts(), "passed 2  failed 2  transport failures 0  of 4");
        auto* filter = F_Runner->findChild<QLineEdit*>("E_RunFilter");
        // This hides both failed rows, so the re-run has to pick its cases from all results, not
        // from the rows in view.
        QTest::keyClicks(filter, "ok");
        // Cleared a second time so that the count at the end covers the re-run alone: 2 requests,
        // not 6.
        RunningSandbox().ClearRequests();
        auto* again = F_Runner->findChild<QPushButton*>("Btn_RunFailedAgain");
        QVERIFY(again->isEnabled());
        again->setFocus();
        QTest::keyClick(again, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 60000);
        QVERIFY(filter->text().isEmpty());
        QCOMPARE(Counts(), "passed 0  failed 2  transport failures 0  of 2");
        QCOMPARE(ResultGrid()->model()->rowCount(), 2);
        QCOMPARE(GridCell(0, 1), "wrong 1");
        QCOMPARE(GridCell(1, 1), "wrong 2");
        QCOMPARE(RunningSandbox().Requests().size(), 2u);
        F_Runner->close();
    }

    // A service that cannot be reached stops the run after 20 transport failures in a row.
    void aRunOfTransportFailuresStopsTheRun() {
        // Nothing listens on this port, so each connection fails as a transport failure and no
        // answer exists to judge.
        ScopedEnv url("VEMIRA_SERVICE_URL", "https://127.0.0.1:" + std::to_string(ClosedPort()));
        RunCasesByKeyboard(WriteFile("unreachable.csv", Visits(50)));
        QTRY_VERIFY_WITH_TIMEOUT(F_Runner->isVisible(), kEventuallyMs);
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 60000);
        // Each failed attempt still gets a row: 20 rows, and 50 - 20 = 30 cases not run.
        QCOMPARE(ResultGrid()->model()->rowCount(), 20);
        QVERIFY(Counts().contains("stopped after 20 transport failures in a row: the service seems unreachable: 30 not run"));
        F_Runner->close();
    }

    // Closing during a run asks first: Escape keeps it running, Enter stops it and closes.
    void closingDuringARunAsksFirst() {
        vemira::sandbox::SandboxServer& sandbox = StallingSandbox();
        sandbox.ClearRequests();
        ScopedEnv url("VEMIRA_SERVICE_URL", "https://localhost:" + std::to_string(sandbox.Port()));
        RunCasesByKeyboard(WriteFile("asked.csv", Visits(5)));
        QTRY_VERIFY_WITH_TIMEOUT(F_Runner->isVisible() && F_Runner->Running(), kEventuallyMs);
        // Escape has to come first: it leaves the window open and the run going, which the second
        // pass with Enter needs.
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            F_Runner->close();
            QMessageBox* question = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((question = F_Runner->findChild<QMessageBox*>("F_RunCloseQuestion")) && question->isVisible(), kEventuallyMs);
            QVERIFY(F_Runner->isVisible());
            QTest::keyClick(question, key);
            // The old question must be gone before the next pass, or the lookup by name could find
            // it instead of the new one.
            QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->findChild<QMessageBox*>("F_RunCloseQuestion"), kEventuallyMs);
            QCOMPARE(F_Runner->isVisible(), key == Qt::Key_Escape);
            // After Escape the run must still be going. After Enter either state is accepted,
            // because stopping takes a moment; the wait after the loop covers it.
            QVERIFY(F_Runner->Running() || key == Qt::Key_Return);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 20000);
        // An upper bound, not an exact count: what matters is that the run did not go through all
        // five cases.
        QVERIFY(sandbox.Requests().size() < 5u);
    }

    void saveAsCaseAppendsARowThatRunsAndPasses() {
        ResetConsole();
        const std::string path = TempPath("saved.csv");
        // A file left by an earlier run would move the line numbers expected below.
        std::filesystem::remove(path);
        SetField("prescTypeId", "2");
        SetField("srvType", "02");
        SetField("srvCode", "801005");
        SetField("parGrpCode", "21");
        // The comma and the quotes force the saved cell to be quoted and escaped; the comparison
        // of the fields read back shows that the text survives.
        SetField("comments", QString::fromUtf8("\xD8\xAA\xD8\xB3\xD8\xAA, \"quoted\""));
        CloseWaitWindowWhenShown();
        QTest::mouseClick(Button("Btn_Paraclinic"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(PaneLines().value(1), "error_Code:0", kEventuallyMs);
        for (int i = 0; i < 2; ++i) {
            Button("Btn_SaveCase")->setFocus();
            AnswerFileDialog(path);
            QTest::keyClick(Button("Btn_SaveCase"), Qt::Key_Return);
            const QString expected = "saved as a case: " + QString::fromStdString(path) + (i == 0 ? ":2" : ":3");
            QTRY_COMPARE_WITH_TIMEOUT(PaneLines().last(), expected, kEventuallyMs);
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
        // value_or turns a missing expectation into an empty text, so the comparison fails with a
        // readable message.
        QCOMPARE(saved.expect.errorCode.value_or(""), "0");
        // The service gives a new identifier at each run, so the saved case accepts any ("*")
        // instead of the one it saw.
        QCOMPARE(saved.expect.eprscId.value_or(""), "*");

        RunCasesByKeyboard(path);
        QTRY_VERIFY_WITH_TIMEOUT(F_Runner->isVisible(), kEventuallyMs);
        QTRY_VERIFY_WITH_TIMEOUT(!F_Runner->Running(), 60000);
        QCOMPARE(Counts(), "passed 2  failed 0  transport failures 0  of 2");
        F_Runner->close();
        std::filesystem::remove(path);
    }
};

// The .moc file is included below because a class with Q_OBJECT is declared in this source file
// and not in a header.
VEMIRA_WINDOW_TEST_MAIN(RunnerWindowTest)
#include "runner_window_test.moc"
