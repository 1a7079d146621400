// The console's six submissions end to end against the sandbox over real HTTPS: what
// reached the service against what the console's fields held, what the log pane shows,
// and the wait window's showing and close, also when the operator closes it by hand.
#include <QTest>

#include <rapidjson/document.h>

#include <filesystem>
#include <optional>
#include <string>

#include "window_driving.h"
#include "support/log_folder.h"
#include "support/tls_test_server.h"
#include "window_test_main.h"

using namespace vemira::test;

namespace {

// Persian text in the comments field checks that letters outside ASCII reach the service
// unchanged. The long paste test also puts it last, where a cut would lose it first.
const QString kPersianComment = QString::fromUtf8("نسخه آزمایشی");

vemira::sandbox::SandboxServer& Sandbox() { return RunningSandbox(); }

// Copies the request bodies out in the order the sandbox holds them. As init clears the sandbox's
// list, the size counts what this test or data row has sent. Requests to a TlsTestServer are not
// among them.
std::vector<std::string> SentBodies() {
    std::vector<std::string> bodies;
    for (const auto& request : Sandbox().Requests()) bodies.push_back(request.body);
    return bodies;
}

// The console's text as UTF-8 bytes, the form in which rapidjson hands back the strings of a
// parsed body, so that the two compare directly.
std::string Utf8(const QString& text) { return text.toStdString(); }

// Follows the names one level at a time and gives nullptr at the first that is absent or whose
// parent is no object. The check must come before the lookup, because rapidjson asserts on a name
// that is not there. {"prescType", "prescTypeId"} goes from the document to the prescType object
// and then to its number. The result points into the parsed document and is valid no longer than
// it.
const rapidjson::Value* Member(const rapidjson::Value& object, std::initializer_list<const char*> path) {
    const rapidjson::Value* at = &object;
    for (const char* name : path) {
        if (!at->IsObject() || !at->HasMember(name)) return nullptr;
        at = &(*at)[name];
    }
    return at;
}

// An absent value and one that is not a string both give "<missing>", so a field sent as a number
// fails the comparison with a readable text instead of stopping the program.
std::string TextAt(const rapidjson::Value& object, std::initializer_list<const char*> path) {
    const rapidjson::Value* value = Member(object, path);
    return value && value->IsString() ? value->GetString() : "<missing>";
}

// Empty for an absent value, for a number sent as a string and for one that does not fit an int.
// So "3" in quotes does not pass for 3, and a missing value does not pass for 0.
std::optional<int> IntAt(const rapidjson::Value& object, std::initializer_list<const char*> path) {
    const rapidjson::Value* value = Member(object, path);
    if (!value || !value->IsInt()) return std::nullopt;
    return value->GetInt();
}

// The head of the document against the console's head fields.
void VerifyHead(const rapidjson::Value& document) {
    // These fields travel as JSON strings, so they are compared as text. By default a failed
    // QCOMPARE returns from this helper alone: the calling test is marked as failed but runs on.
    for (const char* field : {"patient", "mobile", "prescDate", "expireDate", "docId", "docMobileNo",
                              "docNationalCode", "comments"})
        QCOMPARE(TextAt(document, {field}), Utf8(Edit(field)->text()));
    // The type's number is the exception in the head: it must arrive as a JSON integer, inside an
    // object of its own.
    QCOMPARE(IntAt(document, {"prescType", "prescTypeId"}), Edit("prescTypeId")->text().trimmed().toInt());
}

}  // namespace

// Each test fills the console through its widgets, presses a submit button, and then compares the
// log pane, the bodies that arrived and the log files. The press does not return until the wait
// window has closed, so the pane can be read on the next line. Anything that must happen during
// the wait has to be arranged before the press.
class ConsoleSubmitTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LogFolder> logs_;

private slots:
    // Qt Test runs this before each test and before each data row, so a log file found later was
    // written by that row, and one request means that this row sent it.
    void init() {
        ResetConsole();
        Sandbox().ClearRequests();
        logs_ = std::make_unique<LogFolder>();
    }
    void cleanup() {
        // A worker may outlive its wait window. It has to end before the log folder goes and
        // before the next test resets the console, or its log and its report would land in the
        // wrong test. If the wait times out, the macro returns here and the folder is replaced by
        // the next init.
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 0, kEventuallyMs);
        logs_.reset();
    }

    // A row names just the fields it changes; the others keep the values ResetConsole gave them.
    // An empty lineKeys means that the kind sends no detail line.
    void eachButtonSendsTheConsoleAndShowsTheVerdict_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("fields");  // "name=value"
        QTest::addColumn<QStringList>("lineKeys");  // the detail line's keys, in order
        QTest::newRow("Visit") << "Btn_Visit" << QStringList{"prescTypeId=3"} << QStringList{};
        QTest::newRow("DrugList") << "Btn_DrugList"
                                  << QStringList{"prescTypeId=1", "srvType=01", "srvCode=10101", "srvQty=2",
                                                 "drugAmntId=1", "drugInstId=1", "repeat=1"}
                                  << QStringList{"srvId", "srvQty", "timesAday", "repeat", "drugInstruction"};
        // drugAmntId holds text that is no whole number, which stops a drug list submission. Here
        // the submission must succeed, which shows that this kind does not read the field. In the
        // same way the 7 in isPayabl must not turn up among the line's keys.
        QTest::newRow("Paraclinic") << "Btn_Paraclinic"
                                    << QStringList{"prescTypeId=2", "srvType=02", "srvCode=801005", "parGrpCode=21",
                                                   "drugAmntId=not read", "isPayabl=7"}
                                    << QStringList{"srvId", "srvQty"};
        QTest::newRow("Service") << "Btn_Service" << QStringList{"prescTypeId=4", "srvType=02", "srvCode=801005"}
                                 << QStringList{"srvId", "srvQty"};
        QTest::newRow("VisitAndService") << "Btn_VisitAndService"
                                         << QStringList{"prescTypeId=6", "srvType=02", "srvCode=801005", "srvQty=3"}
                                         << QStringList{"srvId", "srvQty"};
        // isPayabl is 0 so that a zero is seen to be sent as a value and not dropped as if the
        // field were empty.
        QTest::newRow("DentistService") << "Btn_DentistService"
                                        << QStringList{"prescTypeId=5", "srvType=13", "srvCode=20101", "isPayabl=0"}
                                        << QStringList{"srvId", "srvQty", "isDentalService", "isPayabl"};
    }
    void eachButtonSendsTheConsoleAndShowsTheVerdict() {
        QFETCH(QString, button);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, lineKeys);
        Edit("comments")->setText(kPersianComment);
        Edit("patient")->setText("0012345678");
        // Splits at the first equals sign: "drugAmntId=not read" gives the field drugAmntId and
        // the text "not read". setText also fills the boxes that are read-only to the operator.
        for (const QString& field : fields) Edit(field.section('=', 0, 0))->setText(field.section('=', 1));

        QTest::mouseClick(Button(button), Qt::LeftButton);  // returns when the wait ends

        QVERIFY(!F_PW->isVisible());
        const QStringList lines = PaneLines();
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith("error_Msg:"));
        QCOMPARE(lines[1], "error_Code:0");
        QVERIFY(lines[2].startsWith("complemantary_Msg:"));
        QVERIFY(lines[3].startsWith("head_EPRSC_ID:") && lines[3].size() > 14);

        const auto bodies = SentBodies();
        QCOMPARE(bodies.size(), 1u);
        rapidjson::Document document;
        document.Parse(bodies[0].c_str());
        QVERIFY(document.IsObject());
        VerifyHead(document);
        // A pointer into document, which therefore has to live until the last check on the line.
        const rapidjson::Value* list = Member(document, {"noteDetailEprscs"});
        QVERIFY(list && list->IsArray());
        if (lineKeys.isEmpty()) {
            // A visit still sends the list, as an empty array; the check above fails if the member
            // is left out.
            QCOMPARE(list->Size(), 0u);
        } else {
            QCOMPARE(list->Size(), 1u);
            const rapidjson::Value& line = (*list)[0];
            QStringList keys;
            for (const auto& member : line.GetObject()) keys << member.name.GetString();
            // rapidjson keeps members in the order they were sent, so this compares the order as
            // well as the set of keys.
            QCOMPARE(keys, lineKeys);  // no field of another kind is read
            QCOMPARE(TextAt(line, {"srvId", "srvType", "srvType"}), Utf8(Edit("srvType")->text()));
            QCOMPARE(TextAt(line, {"srvId", "srvCode"}), Utf8(Edit("srvCode")->text()));
            QCOMPARE(IntAt(line, {"srvQty"}), Edit("srvQty")->text().toInt());
            // timesAday marks the drug list's line. The two ids must arrive as integers inside
            // their own objects, while repeat goes as text.
            if (keys.contains("timesAday")) {
                QCOMPARE(IntAt(line, {"timesAday", "drugAmntId"}), Edit("drugAmntId")->text().toInt());
                QCOMPARE(TextAt(line, {"repeat"}), Utf8(Edit("repeat")->text()));
                QCOMPARE(IntAt(line, {"drugInstruction", "drugInstId"}), Edit("drugInstId")->text().toInt());
            }
            // lineKeys covers the top level of the line, and the group code lies deeper, under
            // srvId, so it needs a check of its own. This row must give "21".
            if (button == "Btn_Paraclinic")
                QCOMPARE(TextAt(line, {"srvId", "parTarefGrp", "parGrpCode"}), Utf8(Edit("parGrpCode")->text()));
            if (keys.contains("isPayabl")) {
                QCOMPARE(IntAt(line, {"isDentalService"}), Edit("isDentalService")->text().toInt());
                QCOMPARE(IntAt(line, {"isPayabl"}), Edit("isPayabl")->text().toInt());
            }
        }
        // "Save Log File" is ticked at start: both sides of the exchange are in the log.
        QVERIFY(logs_->Read("PostInput.txt").find("0012345678") != std::string::npos);
        QVERIFY(logs_->Read("PostOutput.txt").find("head_EPRSC_ID") != std::string::npos);
    }

    // Tab to a submit button and Enter: the same submission as a click, of that button's
    // kind, not of the button that had the focus at start.
    void aSubmitButtonReachedByTabAndPressedByEnterSendsItsKind() {
        for (const QString& field : QStringList{"prescTypeId=5", "srvType=13", "srvCode=20101", "isPayabl=0"})
            Edit(field.section('=', 0, 0))->setText(field.section('=', 1));
        // QApplication::focusWidget() gives a widget only while one of the program's windows is
        // active, and the loop below calls it at each step.
        QApplication::setActiveWindow(F_Test);
        Button("Btn_Visit")->setFocus();
        // Ends only because the dentist button is in the tab order. With the order that
        // tabFollowsTheLayout expects, it is five Tabs after Visit.
        while (QApplication::focusWidget() != Button("Btn_DentistService"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // returns when the wait ends

        QTRY_VERIFY_WITH_TIMEOUT(!F_PW->isVisible(), kEventuallyMs);
        QCOMPARE(PaneLines().value(1), "error_Code:0");
        const auto bodies = SentBodies();
        QCOMPARE(bodies.size(), 1u);
        rapidjson::Document document;
        document.Parse(bodies[0].c_str());
        QVERIFY(document.IsObject());
        QCOMPARE(IntAt(document, {"prescType", "prescTypeId"}), 5);
        const rapidjson::Value* list = Member(document, {"noteDetailEprscs"});
        QVERIFY(list && list->IsArray() && list->Size() == 1u);
        QCOMPARE(IntAt((*list)[0], {"isPayabl"}), 0);  // only the dentist service's line has it
        QCOMPARE(TextAt((*list)[0], {"srvId", "srvCode"}), "20101");
    }

    // With the box unticked the verdict must still come, so a failure to log cannot be confused
    // with a failure to submit. The missing files prove something because init made a new folder.
    void theLogSwitchDecidesWhetherTheExchangeIsLogged() {
        Edit("prescTypeId")->setText("3");
        SaveLogBox()->setChecked(false);
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);
        QCOMPARE(PaneLines().value(1), "error_Code:0");
        QVERIFY(!logs_->Exists("PostInput.txt"));
        QVERIFY(!logs_->Exists("PostOutput.txt"));
    }

    // A paste far beyond the toolkit's usual 32,767 characters reaches the service whole,
    // through the typing path (insert), not cut short.
    void aLongPasteIsSentWhole() {
        const QString pasted = QString(40000, QChar('x')) + kPersianComment;
        Edit("prescTypeId")->setText("3");
        Edit("comments")->clear();
        // insert adds at the cursor, so the box is cleared first. The size is checked before
        // sending, which tells a cut made by the box from one made on the way.
        Edit("comments")->insert(pasted);
        QCOMPARE(Edit("comments")->text().size(), pasted.size());

        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);

        QCOMPARE(PaneLines().value(1), QString("error_Code:0"));
        const auto bodies = SentBodies();
        QCOMPARE(bodies.size(), 1u);
        rapidjson::Document document;
        document.Parse(bodies[0].c_str());
        QCOMPARE(TextAt(document, {"comments"}), Utf8(pasted));
    }

    void aRejectionIsShownAsFourLines() {
        // 999 is a whole number, so it passes the console's own check and it is the service that
        // turns it down. The report keeps the four lines of an accepted one, but with another code
        // and no id after the last colon.
        Edit("prescTypeId")->setText("999");
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);
        const QStringList lines = PaneLines();
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[1] != "error_Code:0" && lines[1].startsWith("error_Code:"));
        QCOMPARE(lines[3], "head_EPRSC_ID:");
    }

    // The service registers the prescription, but its answer's log file cannot be written (a
    // folder stands where it goes): the verdict is shown all the same, then the log's error,
    // so that the operator does not submit it again.
    void aRegisteredPrescriptionIsShownWhenItsLogFileCannotBeWritten() {
        // A folder with the file's name makes opening it for writing fail, while PostInput.txt can
        // still be written.
        std::filesystem::create_directory(logs_->Path("PostOutput.txt"));
        Edit("prescTypeId")->setText("3");
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);
        QVERIFY(!F_PW->isVisible());
        const QStringList lines = PaneLines();
        // The four lines of the verdict, then the log's error as the fifth.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[1], "error_Code:0");
        QVERIFY(lines[3].startsWith("head_EPRSC_ID:") && lines[3].size() > 14);
        QVERIFY2(lines[4].startsWith("error:cannot write the log file ") && lines[4].contains("PostOutput.txt"),
                 qPrintable(lines[4]));
        // The log's failure must not lead to a second sending, which would register the
        // prescription twice.
        QCOMPARE(SentBodies().size(), 1u);
    }

    void aTransportFailureIsOneErrorLine_data() {
        QTest::addColumn<QString>("certificate");  // empty: nothing listens
        QTest::addColumn<QString>("saying");
        // "onnect" matches the word with a capital or a small first letter.
        QTest::newRow("refused connection") << "" << "onnect";
        QTest::newRow("untrusted certificate") << "selfsigned" << "self";
    }
    void aTransportFailureIsOneErrorLine() {
        QFETCH(QString, certificate);
        QFETCH(QString, saying);
        // Declared outside the if so that the server listens until the test ends. Without a
        // certificate it stays empty and the address keeps a port from ClosedPort().
        std::optional<TlsTestServer> server;
        std::string address = "https://127.0.0.1:" + std::to_string(ClosedPort());
        if (!certificate.isEmpty()) {
            server.emplace(Reply::Answer(200, "{}"), certificate.toStdString());
            address = server->BaseAddress();
        }
        const ScopedEnv service("VEMIRA_SERVICE_URL", address);
        Edit("prescTypeId")->setText("3");
        // Two lines of older text, so that the count of one below shows that the error replaces
        // the pane and is not added to it.
        Pane()->setPlainText("an earlier report\nof two lines");
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);
        QVERIFY(!F_PW->isVisible());
        const QStringList lines = PaneLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("error:") && lines[0].contains(saying), qPrintable(lines[0]));
        // The message must follow the colon directly, with no space between them.
        QVERIFY(!lines[0].startsWith("error: "));
    }

    // At start no prescription type is picked: every kind stops there, sends nothing,
    // writes no log, and gives the console back.
    void atStartEverySubmissionStopsAtThePrescriptionType() {
        for (const auto& kind : vemira::console_form::Kinds()) {
            // Reset for each kind, so that the error compared below comes from this button's own
            // submission and not from the one before.
            ResetConsole();
            QTest::mouseClick(Button(QString("Btn_") + kind.caption), Qt::LeftButton);
            QVERIFY(!F_PW->isVisible());
            QCOMPARE(PaneLines(), QStringList{"error:the field prescTypeId holds no whole number (\"\")"});
        }
        QVERIFY(SentBodies().empty());
        QVERIFY(!logs_->Exists("PostInput.txt"));
        // Typing must work again after the last refusal: the 9 goes to the end of the patient's
        // start value.
        QTest::keyClicks(Edit("patient"), "9");
        QCOMPARE(Edit("patient")->text(), "00799770099");
    }

    void wholeNumberFieldsThroughTheWindow_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("value");
        // Each pair is the text typed and the number expected. Leading spaces, a sign and leading
        // zeros are accepted, as are both ends of the int range: "  007" is sent as 7.
        const QStringList valid[] = {{"0", "0"}, {"-1", "-1"}, {"+5", "5"}, {" 5", "5"}, {"  007", "7"},
                                     {"-2147483648", "-2147483648"}, {"2147483647", "2147483647"}};
        for (const QStringList& c : valid)
            QTest::addRow("prescTypeId \"%s\"", qPrintable(c[0])) << "Btn_Visit" << "prescTypeId" << c[0] << true << c[1].toInt();
        // A trailing space is refused although a leading one is not. The two long numbers lie one
        // step beyond either end of the int range, and the last entry is a Persian digit. The
        // value 0 in these rows is never compared.
        const QString invalid[] = {"", "   ", "5 ", "1.0", "12a", "2147483648", "-2147483649", "0x1A", "+",
                                   "- 5", QString::fromUtf8("۵")};
        for (const QString& text : invalid)
            QTest::addRow("prescTypeId \"%s\"", qPrintable(text)) << "Btn_Visit" << "prescTypeId" << text << false << 0;
        // The other number fields, each with a button whose kind reads that field.
        QTest::newRow("srvQty empty") << "Btn_Service" << "srvQty" << "" << false << 0;
        QTest::newRow("srvQty 1.0") << "Btn_VisitAndService" << "srvQty" << "1.0" << false << 0;
        QTest::newRow("drugAmntId empty") << "Btn_DrugList" << "drugAmntId" << "" << false << 0;
        QTest::newRow("drugInstId letters") << "Btn_DrugList" << "drugInstId" << "x" << false << 0;
        QTest::newRow("isDentalService too large") << "Btn_DentistService" << "isDentalService" << "2147483648" << false << 0;
        QTest::newRow("isPayabl empty") << "Btn_DentistService" << "isPayabl" << "" << false << 0;
    }
    void wholeNumberFieldsThroughTheWindow() {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, sent);
        QFETCH(int, value);
        for (const char* f : {"prescTypeId=1", "srvType=01", "srvCode=10101", "drugAmntId=1", "drugInstId=1"})
            Edit(QString(f).section('=', 0, 0))->setText(QString(f).section('=', 1));
        // Comes after the valid values above, so that the row's text replaces one of them and is
        // the one thing that can be wrong.
        Edit(field)->setText(text);
        QTest::mouseClick(Button(button), Qt::LeftButton);
        QVERIFY(!F_PW->isVisible());
        const auto bodies = SentBodies();
        if (!sent) {
            // The error quotes the text as it was in the box, spaces included: "5 " is shown with
            // its trailing space.
            QCOMPARE(PaneLines(), QStringList{"error:the field " + field + " holds no whole number (\"" + text + "\")"});
            QVERIFY(bodies.empty());
            QVERIFY(!logs_->Exists("PostInput.txt"));
            return;
        }
        // Four lines and no check of the code, because a rejection has four lines too. What
        // matters here is that the number was sent as read.
        QCOMPARE(PaneLines().size(), 4);
        QCOMPARE(bodies.size(), 1u);
        rapidjson::Document document;
        document.Parse(bodies[0].c_str());
        QCOMPARE(IntAt(document, {"prescType", "prescTypeId"}), value);
    }

    // Closing the wait window by hand gives the console back at once; the report still
    // arrives when the exchange ends, and replaces whatever the operator typed meanwhile.
    void closingTheWaitByHandGivesTheConsoleBack() {
        TlsTestServer silent(Reply::Stalled(HttpAnswer(200, "{}"), 0));
        const ScopedEnv service("VEMIRA_SERVICE_URL", silent.BaseAddress());
        Edit("prescTypeId")->setText("3");
        // Must be set up before the click, which does not return while the wait window is open.
        CloseWaitWindowWhenShown();
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);  // returns at the close by hand

        // The window is closed but the worker still counts: closing the wait does not cancel the
        // submission.
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 1, kEventuallyMs);
        // The request must have arrived before the server is stopped, so that the error comes from
        // an exchange cut short and not from a connection that was never made.
        QTRY_COMPARE_WITH_TIMEOUT(silent.Requests().size(), 1u, kEventuallyMs);
        Pane()->setFocus();
        QTest::keyClicks(Pane(), "typed while waiting");
        QCOMPARE(Pane()->toPlainText(), "typed while waiting");

        silent.Stop();  // the exchange ends, cut short
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 0, kEventuallyMs);
        const QStringList lines = PaneLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("error:"), qPrintable(lines[0]));
        QVERIFY(!F_PW->isVisible());
    }

    // Two submissions at once: the second one's wait is ended by whichever ends first, and
    // the pane shows only the report that came last.
    void overlappingSubmissionsEachReportOnceAndTheLastOneStays() {
        TlsTestServer silent(Reply::Stalled(HttpAnswer(200, "{}"), 0));
        // Optional, so that the address can be given back in the middle of the test while the
        // first submission is still waiting.
        std::optional<ScopedEnv> service;
        service.emplace("VEMIRA_SERVICE_URL", silent.BaseAddress());
        Edit("prescTypeId")->setText("3");
        CloseWaitWindowWhenShown();
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);
        // Makes sure that the first submission has reached the silent server before the address
        // changes for the second.
        QTRY_COMPARE_WITH_TIMEOUT(silent.Requests().size(), 1u, kEventuallyMs);

        service.reset();  // the second goes to the sandbox and answers at once
        QTest::mouseClick(Button("Btn_Service"), Qt::LeftButton);  // ends with its own report
        QVERIFY(!F_PW->isVisible());
        QCOMPARE(PaneLines().size(), 4);
        // The second worker has ended; the one left is the first submission, still waiting on the
        // silent server.
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 1, kEventuallyMs);

        silent.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 0, kEventuallyMs);
        const QStringList lines = PaneLines();
        // The late error has replaced the second submission's four lines, although that one was
        // started later.
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith("error:"));
        QVERIFY(!F_PW->isVisible());
    }

    // After the wait was closed by hand, the next submission shows the same wait window
    // again, and the first operation to end closes it although the other still runs.
    void theFirstToEndClosesTheSharedWait() {
        TlsTestServer first(Reply::Stalled(HttpAnswer(200, "{}"), 0));
        TlsTestServer second(Reply::Stalled(HttpAnswer(200, "{}"), 0));
        std::optional<ScopedEnv> service;
        service.emplace("VEMIRA_SERVICE_URL", first.BaseAddress());
        Edit("prescTypeId")->setText("3");
        CloseWaitWindowWhenShown();
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(first.Requests().size(), 1u, kEventuallyMs);

        service.reset();
        service.emplace("VEMIRA_SERVICE_URL", second.BaseAddress());
        // Set up before the click that blocks. It stops the first server only when the second
        // request has arrived and the wait is showing again, so it is the first submission's end
        // that closes the second one's wait.
        WhenReady([&] { return F_PW->isVisible() && second.Requests().size() == 1; }, [&first] { first.Stop(); });
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);  // returns when the first ends
        QVERIFY(!F_PW->isVisible());
        // The second submission is still running although its wait window is gone.
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 1, kEventuallyMs);
        QCOMPARE(PaneLines().size(), 1);

        second.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 0, kEventuallyMs);
        QVERIFY(!F_PW->isVisible());
        QCOMPARE(PaneLines().size(), 1);
    }
};

// This class is defined in a .cpp file, so its moc output has to be included after it; without
// that the Q_OBJECT class does not link.
VEMIRA_WINDOW_TEST_MAIN(ConsoleSubmitTest)
#include "console_submit_test.moc"
