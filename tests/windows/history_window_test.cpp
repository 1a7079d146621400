// The History window driven by the keyboard against a journal of real exchanges with the
// sandbox: opening it, search and filters, the panes, masking, and its four actions.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>

#include "service/client/console_form.h"
#include "service/client/journal_tools.h"
#include "service/client/reference_lists.h"
#include "service/journal/journal.h"
#include "window_driving.h"
#include "window_test_main.h"

using namespace vemira;
using namespace vemira::test;

namespace {

// Drives the History window with key presses and checks what its grid, panes, clipboard and status
// line then hold. The entries come from real submissions through console_form and one list fetch,
// written to a journal in a temporary folder and flushed before the window reads them. The test
// functions share one window and one journal and run in the order declared, so they build on each
// other: rows, selection, search text and the mask's state carry over from one to the next. Run
// alone, a later function would not find the row counts it expects.
QTableView* HistoryGrid() { return F_History->findChild<QTableView*>("G_History"); }
QLineEdit* SearchBox() { return F_History->findChild<QLineEdit*>("E_Search"); }
// Reads the pane afresh at each call, which the QTRY checks rely on: they call it again until the
// text appears or the time runs out.
QString RequestPane() { return F_History->findChild<QPlainTextEdit*>("Mem_Request")->toPlainText(); }
QString AnswerPane() { return F_History->findChild<QPlainTextEdit*>("Mem_Answer")->toPlainText(); }
QString Cell(int row, int column) {
    return HistoryGrid()->model()->index(row, column).data().toString();
}

// Starts from the form's start values and changes two fields, so two entries made here differ in
// nothing else that was entered. A failed check returns from this helper and marks the test
// failed, but the caller runs on.
void Submit(const char* prescTypeId, const char* comments) {
    console_form::FieldTexts fields = console_form::StartValues();
    fields["prescTypeId"] = prescTypeId;
    fields["comments"] = comments;
    QVERIFY(console_form::Submit(console_form::Kind::Visit, fields, false).verdictRead);
}

}  // namespace

// The journal grows as the functions run: three entries after initTestCase, four once a visit is
// sent again, five after the visit with the nine-digit code. Row numbers count from the newest
// entry, so each new one pushes the others down by one.
class HistoryWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;

private slots:
    void initTestCase() {
        QVERIFY(folder_.isValid());
        // Set before the first submission, so that the entries go to the temporary folder and the
        // row counts below start from nothing.
        qputenv("VEMIRA_JOURNAL", (folder_.path() + "/journal.sqlite").toUtf8());
        Submit("3", "firstvisit");
        Submit("99", "secondvisit");
        std::string error;
        QVERIFY(ReferenceLists()[0].fetchRows(error, "", false, [](auto) {}));
        // The window is about to count these entries, so the test waits for the journal first, for
        // ten seconds at most.
        QVERIFY(journal::Flush(std::chrono::seconds(10)));
    }

    void ctrlHOpensTheHistoryNewestFirst() {
        QApplication::setActiveWindow(F_Test);
        QTest::keyClick(F_Test, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(F_History->isVisible());
        F_History->activateWindow();
        // Qt reports a focus widget only while one of its windows is active, and the focus check
        // at the end depends on that.
        QVERIFY(QTest::qWaitForWindowActive(F_History->windowHandle()));
        QApplication::setActiveWindow(F_History);
        QCOMPARE(HistoryGrid()->model()->rowCount(), 3);
        QCOMPARE(Cell(0, 1), "prescription-type");
        QCOMPARE(Cell(1, 1), "visit");
        QCOMPARE(Cell(1, 4), "102");  // error_Code
        QCOMPARE(Cell(2, 4), "0");
        QCOMPARE(Cell(2, 3), "200");
        QCOMPARE(QApplication::focusWidget(), HistoryGrid());
    }

    void searchAndFiltersNarrowTheList() {
        QTest::keyClick(F_History, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), SearchBox());
        QTest::keyClicks(SearchBox(), "secondvisit");
        QTest::keyClick(SearchBox(), Qt::Key_Return);
        // The text takes effect on Return. Of the three entries only the second visit holds this
        // comment, so it moves up from row 1 to row 0.
        QCOMPARE(HistoryGrid()->model()->rowCount(), 1);
        QCOMPARE(Cell(0, 4), "102");
        SearchBox()->clear();
        QTest::keyClick(SearchBox(), Qt::Key_Return);
        QCOMPARE(HistoryGrid()->model()->rowCount(), 3);
        auto* outcome = F_History->findChild<QComboBox*>("CB_Outcome");
        outcome->setFocus();
        QTest::keyClick(outcome, Qt::Key_Down);  // accepted
        // The list fetch and the first visit, whose code is 0, make two; the second visit with its
        // 102 is the one left for the next choice.
        QCOMPARE(HistoryGrid()->model()->rowCount(), 2);
        QTest::keyClick(outcome, Qt::Key_Down);  // rejected by the service
        QCOMPARE(HistoryGrid()->model()->rowCount(), 1);
        // Home goes back to the first choice, which keeps all entries. Left narrowed, the list
        // would give the next functions other rows.
        QTest::keyClick(outcome, Qt::Key_Home);
        QCOMPARE(HistoryGrid()->model()->rowCount(), 3);
    }

    void theChosenEntryShowsSideBySideAndMasks() {
        HistoryGrid()->setFocus();
        QTest::keyClick(HistoryGrid(), Qt::Key_Home, Qt::ControlModifier);  // the first row
        // Row 0 is the list fetch, so one step down reaches the second visit.
        QTest::keyClick(HistoryGrid(), Qt::Key_Down);
        // The panes follow the move once the grid has painted it.
        QTRY_VERIFY_WITH_TIMEOUT(RequestPane().contains("\"comments\":\"secondvisit\""), kEventuallyMs);
        QVERIFY(RequestPane().contains("\"patient\":\"0079977009\""));
        QVERIFY(AnswerPane().contains("\"error_Code\":\"102\""));
        auto* mask = F_History->findChild<QCheckBox*>("CHB_Mask");
        mask->setFocus();
        QTest::keyClick(mask, Qt::Key_Space);
        // The mask keeps the last two characters and puts one star for each of the others: ten
        // digits become eight stars and 09, an eleven-digit mobile nine stars and 99.
        QVERIFY(RequestPane().contains("\"patient\":\"********09\""));
        QVERIFY(RequestPane().contains("\"docNationalCode\":\"********11\""));
        QVERIFY(RequestPane().contains("\"mobile\":\"*********99\""));
        QVERIFY(!RequestPane().contains("0079977009"));
        // A picture of the window for the README, when asked for.
        if (const QString shot = qEnvironmentVariable("VEMIRA_HISTORY_SCREENSHOT"); !shot.isEmpty())
            QVERIFY(F_History->grab().save(shot));
        // The mask is taken off again because the last test presses Space to turn it on; left on,
        // that press would turn it off.
        QTest::keyClick(mask, Qt::Key_Space);
        HistoryGrid()->setFocus();
    }

    // No row is chosen here first: the second visit is still current from the function before. The
    // console is reset so that the values read back come from the entry.
    void loadIntoConsoleAndCopyAsCommand() {
        ResetConsole();
        QTest::keyClick(HistoryGrid(), Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(FieldText("comments"), "secondvisit");
        QCOMPARE(FieldText("prescTypeId"), "99");
        QCOMPARE(FieldText("patient"), "0079977009");
        QTest::keyClick(HistoryGrid(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // The command names the two fields that Submit changed. The patient was loaded into the
        // console too, but it still has its start value and is left out.
        QCOMPARE(QApplication::clipboard()->text(),
                 "vemira submit visit '--prescTypeId=99' '--comments=secondvisit'");
        // A list's entry is no submission: nothing is loaded.
        QTest::keyClick(HistoryGrid(), Qt::Key_Home, Qt::ControlModifier);  // the first row
        // A marker value: had the list's entry been loaded, this text would have been replaced.
        SetField("comments", "kept");
        QTest::keyClick(HistoryGrid(), Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(FieldText("comments"), "kept");
    }

    void compareShowsTheValuesThatDiffer() {
        QTest::keyClick(HistoryGrid(), Qt::Key_Home, Qt::ControlModifier);  // the first row
        QTest::keyClick(HistoryGrid(), Qt::Key_Down);
        // Shift extends the selection from row 1 to row 2, giving the comparison its two entries.
        // The differences read from the older to the newer, firstvisit before secondvisit,
        // although the newer one stands higher in the grid.
        QTest::keyClick(HistoryGrid(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(HistoryGrid(), Qt::Key_D, Qt::ControlModifier);
        const QString request = RequestPane();
        QVERIFY2(request.contains("request: 2 difference(s)"), qPrintable(request));
        // Each value's direction isolated (U+2068 ... U+2069).
        QVERIFY(request.contains(".prescType.prescTypeId: \u20683\u2069 \u2192 \u206899\u2069"));
        QVERIFY(request.contains(".comments: \u2068\"firstvisit\"\u2069 \u2192 \u2068\"secondvisit\"\u2069"));
        QVERIFY(AnswerPane().contains(".data.data.result.error_Code: \u2068\"0\"\u2069 \u2192 \u2068\"102\"\u2069"));
    }

    void sendAgainRunsThroughTheConsole() {
        QTest::keyClick(HistoryGrid(), Qt::Key_Home, Qt::ControlModifier);  // the first row
        QTest::keyClick(HistoryGrid(), Qt::Key_Down);
        QTest::keyClick(HistoryGrid(), Qt::Key_R, Qt::ControlModifier);  // returns when the report is in
        QTRY_VERIFY_WITH_TIMEOUT(PaneLines().contains("error_Code:102"), kEventuallyMs);
        QVERIFY(journal::Flush(std::chrono::seconds(10)));
        // The search box is empty by now, so Return reads the whole journal again and the entry
        // just sent appears as row 0.
        QTest::keyClick(SearchBox(), Qt::Key_Return);
        QCOMPARE(HistoryGrid()->model()->rowCount(), 4);
        QCOMPARE(Cell(0, 4), "102");
        F_History->close();
    }

    void theMaskHidesNumbersInTextAndValuesTheServiceRepeats() {
        // Nine digits: the sandbox refuses the code and repeats it in complemantary_Msg.
        console_form::FieldTexts fields = console_form::StartValues();
        fields["prescTypeId"] = "3";
        fields["patient"] = "007997700";
        // The comment carries a ten-digit code in Persian digits and a mobile number in ASCII
        // digits, so the mask has to find both inside free text.
        fields["comments"] = "کد ملی ۰۰۱۲۳۴۵۶۷۸ و موبایل 09121234567";
        QVERIFY(console_form::Submit(console_form::Kind::Visit, fields, false).verdictRead);
        QVERIFY(journal::Flush(std::chrono::seconds(10)));
        F_History->ShowHistory();
        QCOMPARE(HistoryGrid()->model()->rowCount(), 5);
        // The comment's code as the pane shows it: in Persian digits, or as escapes.
        const auto holdsCode = [](const QString& text) {
            // In the escaped form the first four digits are enough to tell the code. Case is
            // ignored because the hex letters may be written either way.
            return text.contains("۰۰۱۲۳۴۵۶۷۸") || text.contains(R"(\u06F0\u06F0\u06F1\u06F2)", Qt::CaseInsensitive);
        };
        // The newest entry is shown without a row being chosen. Seeing the numbers before the mask
        // goes on gives meaning to their absence afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(AnswerPane().contains("007997700"), kEventuallyMs);
        QVERIFY(holdsCode(RequestPane()));
        auto* mask = F_History->findChild<QCheckBox*>("CHB_Mask");
        mask->setFocus();
        QTest::keyClick(mask, Qt::Key_Space);
        for (const QString& pane : {RequestPane(), AnswerPane()}) {
            QVERIFY2(!pane.contains("007997700") && !pane.contains("09121234567") && !holdsCode(pane),
                     qPrintable(pane));
        }
        QVERIFY(RequestPane().contains("\"patient\":\"*******00\""));
        // The service repeats the value inside a JSON string, so its quotes appear escaped here,
        // and the masked value must stand between them.
        QVERIFY2(AnswerPane().contains(R"(patient: \"*******00\")"), qPrintable(AnswerPane()));

        // Copied as a command, the fields are masked too, and the status line says so.
        HistoryGrid()->setFocus();
        QTest::keyClick(HistoryGrid(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        const QString command = QApplication::clipboard()->text();
        // The patient appears in this command because it was changed from its start value.
        QVERIFY2(command.contains("'--patient=*******00'") && !command.contains("007997700") && !holdsCode(command),
                 qPrintable(command));
        QVERIFY(F_History->findChild<QLabel*>("LB_Status")->text().contains("masked"));

        // Compared with the visit sent again before it, neither entry's code shows.
        QTest::keyClick(HistoryGrid(), Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(HistoryGrid(), Qt::Key_D, Qt::ControlModifier);
        const QString request = RequestPane();
        // Both sides are masked, yet the difference still shows: ten digits give eight stars and
        // 09, nine give seven stars and 00.
        QVERIFY2(request.contains(".patient: \u2068\"********09\"\u2069 \u2192 \u2068\"*******00\"\u2069"),
                 qPrintable(request));
        // The nine-digit code is also the start of the ten-digit one, so neither may appear in
        // full in either pane.
        for (const QString& pane : {request, AnswerPane()})
            QVERIFY2(!pane.contains("0079977009") && !pane.contains("007997700") && !holdsCode(pane), qPrintable(pane));

        mask->setFocus();
        QTest::keyClick(mask, Qt::Key_Space);
        HistoryGrid()->setFocus();
        // Ctrl+Home also ends the selection of two rows, leaving the newest entry alone to be
        // copied.
        QTest::keyClick(HistoryGrid(), Qt::Key_Home, Qt::ControlModifier);  // the first row
        QTest::keyClick(HistoryGrid(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(QApplication::clipboard()->text().contains("'--patient=007997700'"));
        QVERIFY(F_History->findChild<QLabel*>("LB_Status")->text().contains("real values"));
        F_History->close();
    }
};

VEMIRA_WINDOW_TEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
