// What the console sent is what comes out again: a row saved with "Save as case..." and run
// by `vemira run`, an entry loaded from the History and submitted, an entry sent again.
// Each time the sandbox's received request is compared, byte for byte, with the first.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <map>
#include <string>

#include "service/client/console_form.h"
#include "service/journal/journal.h"
#include "support/run_program.h"
#include "ui/worker_thread.h"
#include "window_driving.h"
#include "window_test_main.h"

using namespace vemira;
using namespace vemira::test;

namespace {

QTableView* HistoryGrid() { return F_History->findChild<QTableView*>("G_History"); }

// The fields set, the kind's button pressed; the request the sandbox received.
std::string SubmitFromConsole(console_form::Kind kind, const std::map<QString, QString>& fields) {
    ResetConsole();
    for (const auto& [name, text] : fields) Edit(name)->setText(text);
    RunningSandbox().ClearRequests();
    CloseWaitWindowWhenShown();
    QTest::mouseClick(Button(QString("Btn_") + console_form::Kinds()[static_cast<size_t>(kind)].caption), Qt::LeftButton);
    [&] { QTRY_COMPARE_WITH_TIMEOUT(RunningSandbox().Requests().size(), size_t{1}, kEventuallyMs); }();
    // The submission's worker ended: its exchange is in the journal's queue and its report in
    // the pane (the pane may still hold the last report until then).
    [&] { QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 0, kEventuallyMs); }();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(PaneLines().value(1).startsWith("error_Code:"), kEventuallyMs); }();
    const auto received = RunningSandbox().Requests();
    return received.empty() ? std::string() : received.back().body;
}

// The newest History entry chosen, with the journal written out first.
void ChooseNewestEntry() {
    QVERIFY(journal::Flush(std::chrono::seconds(10)));
    // The wait window's close gives the console back its activation: once that is done, the
    // History window is made active, or its shortcuts would go to no window.
    QTRY_VERIFY_WITH_TIMEOUT(!F_PW->isVisible(), kEventuallyMs);
    QCoreApplication::processEvents();
    F_History->ShowHistory();
    QApplication::setActiveWindow(F_History);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == F_History, kEventuallyMs);
    HistoryGrid()->setFocus();
    QTest::keyClick(HistoryGrid(), Qt::Key_Home, Qt::ControlModifier);
}

}  // namespace

class SentAgainTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;

private slots:
    void initTestCase() {
        QVERIFY(folder_.isValid());
        qputenv("VEMIRA_JOURNAL", (folder_.path() + "/journal.sqlite").toUtf8());
    }

    void aSavedCaseSendsTheRequestThatWasSent_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("fields");  // name, text, name, text...
        QTest::newRow("visit without patient (101)") << 0 << QStringList{"prescTypeId", "3", "patient", ""};
        QTest::newRow("visit without creatorType") << 0 << QStringList{"prescTypeId", "3", "creatorType", ""};
        QTest::newRow("drug list without comments, text like the mark")
            << 1 << QStringList{"prescTypeId", "1", "srvType", "01", "srvCode", "10101", "drugAmntId", "1",
                                "drugInstId", "1", "comments", "", "docId", "(empty)", "repeat", "\\(empty)"};
        QTest::newRow("dentist service, empty dates")
            << 5 << QStringList{"prescTypeId", "5", "srvType", "13", "srvCode", "20101", "prescDate", "",
                                "expireDate", ""};
    }

    void aSavedCaseSendsTheRequestThatWasSent() {
        QFETCH(int, kind);
        QFETCH(QStringList, fields);
        std::map<QString, QString> texts;
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2) texts[fields[i]] = fields[i + 1];
        const std::string sent = SubmitFromConsole(static_cast<console_form::Kind>(kind), texts);
        QVERIFY(!sent.empty());

        const std::string path = (folder_.path() + "/saved.csv").toStdString();
        std::filesystem::remove(path);
        Button("Btn_SaveCase")->setFocus();
        AnswerFileDialog(path);
        QTest::keyClick(Button("Btn_SaveCase"), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(PaneLines().last().startsWith("saved as a case: "), kEventuallyMs);

        RunningSandbox().ClearRequests();
        const ProgramResult run = RunProgram(VEMIRA_CLI_PATH, {"run", path}, SandboxEnvironment());
        QVERIFY2(run.exitStatus == 0, (run.out + run.err).c_str());  // the same verdict came
        const auto received = RunningSandbox().Requests();
        QCOMPARE(received.size(), size_t{1});
        QCOMPARE(received[0].body, sent);
    }

    // Load puts back the fields the entry's kind sends, as sent (empty ones empty), and
    // leaves the others as the console holds them; Send again sends the request again.
    void loadAndSendAgainSendTheRequestThatWasSent() {
        const std::string sent =
            SubmitFromConsole(console_form::Kind::Visit, {{"prescTypeId", "3"}, {"patient", ""}, {"creatorType", ""}});
        QVERIFY(!sent.empty());
        ChooseNewestEntry();
        for (const auto& [name, text] : std::map<const char*, const char*>{
                 {"patient", "0012345678"}, {"creatorType", "7"}, {"srvQty", "5"}, {"parGrpCode", "21"}})
            SetField(name, text);
        QTest::keyClick(HistoryGrid(), Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(FieldText("patient"), "");
        QCOMPARE(FieldText("creatorType"), "");
        QCOMPARE(FieldText("srvQty"), "5");  // a visit sends no detail line: kept
        QCOMPARE(FieldText("parGrpCode"), "21");

        RunningSandbox().ClearRequests();
        CloseWaitWindowWhenShown();
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(RunningSandbox().Requests().size(), size_t{1}, kEventuallyMs);
        QCOMPARE(RunningSandbox().Requests()[0].body, sent);

        SetField("patient", "0012345678");
        SetField("creatorType", "7");
        ChooseNewestEntry();
        RunningSandbox().ClearRequests();
        QTest::keyClick(HistoryGrid(), Qt::Key_R, Qt::ControlModifier);  // returns when the report is in
        QTRY_COMPARE_WITH_TIMEOUT(RunningSandbox().Requests().size(), size_t{1}, kEventuallyMs);
        QCOMPARE(RunningSandbox().Requests()[0].body, sent);
        F_History->close();
    }

    // An entry of a kind that sends no creatorType leaves the console's one alone.
    void loadKeepsTheFieldsTheKindDoesNotSend() {
        const std::string sent = SubmitFromConsole(
            console_form::Kind::Service, {{"prescTypeId", "4"}, {"srvType", "02"}, {"srvCode", "801005"}});
        QVERIFY(!sent.empty());
        ChooseNewestEntry();
        SetField("creatorType", "");
        SetField("repeat", "2");
        SetField("srvCode", "other");
        QTest::keyClick(HistoryGrid(), Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(FieldText("srvCode"), "801005");
        QCOMPARE(FieldText("creatorType"), "");
        QCOMPARE(FieldText("repeat"), "2");
        F_History->close();
    }
};

VEMIRA_WINDOW_TEST_MAIN(SentAgainTest)
#include "sent_again_test.moc"
