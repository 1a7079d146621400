// The six pickers end to end, over real HTTPS: against the sandbox for the lists it serves,
// against a scripted test server for failures and for values the sandbox never sends.
// What the operator does inside a modal picker runs on a timer (window_driving.h).
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QCheckBox>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "window_driving.h"
#include "sandbox/query.h"
#include "sandbox/sandbox_server.h"
#include "support/log_folder.h"
#include "support/tls_test_server.h"
#include "window_test_main.h"

using vemira::test::Cell;
using vemira::test::kEventuallyMs;
using vemira::test::CaptionText;
using vemira::test::FieldText;
using vemira::test::PaneText;
using vemira::test::PickAfterLoad;
using vemira::test::ScopedEnv;
using vemira::test::SetCaption;
using vemira::test::SetField;
using vemira::test::TlsTestServer;
using vemira::test::FindBar;
using vemira::test::FindCount;
using vemira::test::FindEdit;
using vemira::test::Button;
using vemira::test::Grid;
using vemira::test::Pane;
using vemira::test::PaneLines;
using vemira::test::PickerWindow;
using vemira::test::SaveLogBox;

namespace {

// Finds a picker by its object name among everything below F_Test, so the `instance` strings in
// the data rows must match those names exactly. The tests use the result without a null check.
PickerWindow* PickerNamed(const QString& instance) { return F_Test->findChild<PickerWindow*>(instance); }

// Points the client at a test server for the life of the object.
class PointedAt {
public:
    // The address and the certificate authority are set together, because the client speaks HTTPS
    // and has to accept the certificates of the test servers. In the tests this object is declared
    // after its server, so it is destroyed first and the client stops pointing at the server
    // before the server goes away.
    explicit PointedAt(const std::string& baseAddress)
        : url_("VEMIRA_SERVICE_URL", baseAddress),
          authorities_("VEMIRA_CA_FILE", std::string(VEMIRA_CERT_DIR) + "/ca.pem") {}

private:
    ScopedEnv url_;
    ScopedEnv authorities_;
};

// `entries` is spliced in as raw JSON, so several entries need commas between them. An empty
// string gives {"data":{"list":[]}}, a well-formed answer with no rows, which is a success and not
// a failure.
std::string ListAnswer(const std::string& entries) { return R"({"data":{"list":[)" + entries + "]}}"; }

// The id goes in without quotes and so arrives as a JSON number: "-7" becomes "prescTypeId":-7.
// The description is not escaped, so it must hold no quote, backslash or control character.
std::string PrescriptionTypeEntry(const std::string& id, const QString& description) {
    return R"({"prescTypeId":)" + id + R"(,"prescTypeCode":"01","prescTypeDesc":")" + description.toStdString() + "\"}";
}

// Status and date occur twice in a service, once inside the nested srvType object and once on the
// service itself. Passing different values for the two makes a mix-up between the srvType_ columns
// and the plain ones visible. The price is spliced in without quotes, as a JSON number.
std::string ServiceEntry(const std::string& price, const char* typeStatus, const char* typeDate, const char* status,
                         const char* date) {
    return std::string(R"({"srvId":-7,"srvType":{"srvType":"01","srvTypeDes":"دارو","status":")") + typeStatus +
           R"(","statusstDate":")" + typeDate +
           R"(","custType":"1"},"srvCode":"S1","srvName":"NAME ONE","srvBimSw":"1","srvSex":"0","srvPrice":)" +
           price + R"(,"srvPriceDate":"14020101","doseCode":"","parTarefGrp":"","status":")" + status +
           R"(","statusstDate":")" + date +
           R"(","bGType":"1","gSrvCode":"G","agreementFlag":"0","isDeleted":"0","visible":"1",)"
           R"("dentalServiceType":"","wsSrvCode":"W","srvCodeComplete":"C"})";
}

// The order matters: a filled table makes its last row current, so T3 is the value to expect after
// a load.
const std::string kThreeServiceTypes = ListAnswer(
    R"({"srvType":"T1","srvTypeDes":"one","status":"1","statusstDate":"1","custType":"1"},)"
    R"({"srvType":"T2","srvTypeDes":"two","status":"1","statusstDate":"1","custType":"1"},)"
    R"({"srvType":"T3","srvTypeDes":"three","status":"1","statusstDate":"1","custType":"1"})");

// Keeps a test server busy with a connection of its own that never says a word, so that
// the next client waits to be served until Release (the server serves one at a time).
class ServerKeptBusy {
public:
    // The connection count is read before connecting, so the loop below can tell when the server
    // has taken this connection. Returning earlier would let a client's connection get in first
    // and be answered at once. The loop keeps the event loop turning and gives up after ten
    // seconds.
    explicit ServerKeptBusy(const TlsTestServer& server) {
        const int before = server.Connections();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            qFatal("cannot connect to the test server");
        QElapsedTimer clock;
        clock.start();
        while (server.Connections() == before && clock.elapsed() < 10000) QTest::qWait(1);
    }
    ~ServerKeptBusy() { Release(); }
    // May be called more than once. Setting the descriptor to -1 keeps the destructor from closing
    // the same number again after the system has given it to another socket or file.
    void Release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Four values, one of them empty. The submission's report shows one line for each, so a pane of
// exactly four lines ending in head_EPRSC_ID:77 proves that the whole report came and nothing else
// is left in the pane.
constexpr const char* kVisitAnswer =
    R"({"data":{"data":{"result":{"error_Msg":"ok","error_Code":"0","complemantary_Msg":"","head_EPRSC_ID":"77"}}}})";

// Types `text` as key presses carrying it, one character at a time: the first into the
// grid (which opens find), the rest into find.
void TypeIntoGrid(PickerWindow* picker, const QString& text) {
    // The loop goes by UTF-16 units, which suits the Latin, Persian and digit texts used here; a
    // character made of two units would be sent in halves. With Qt::Key_unknown the text is all
    // the event carries, so Persian letters need no key code and no keyboard layout.
    for (int i = 0; i < text.size(); ++i) {
        QWidget* target = i == 0 ? static_cast<QWidget*>(Grid(picker)) : FindEdit(picker);
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(text[i]), Qt::NoModifier);
    }
}

// Reads through the filter, so it returns the rows the operator sees, in the order seen. The
// column index comes from the unfiltered table and is used on the filter as it is, which holds
// because find hides rows and leaves the columns alone.
QStringList ShownColumn(PickerWindow* picker, const char* column) {
    QStringList values;
    const int index = picker->Table().ColumnIndex(column);
    for (int row = 0; row < picker->Filter().rowCount(); ++row)
        values << picker->Filter().data(picker->Filter().index(row, index)).toString();
    return values;
}

// How many of the table's rows hold `text` in a cell, told by QString's own search.
int RowsHolding(PickerWindow* picker, const QString& text) {
    // Deliberately bypasses the filter, so that a test can compare find's result with an
    // independent count. The break counts a row once even when several of its cells hold the text.
    int count = 0;
    for (int row = 0; row < picker->Table().rowCount(); ++row)
        for (int column = 0; column < picker->Table().columnCount(); ++column)
            if (picker->Table().Value(row, column).contains(text, Qt::CaseInsensitive)) {
                ++count;
                break;
            }
    return count;
}

// A left click sent straight to `widget` with event times of the test's choosing: the
// second press of a double-click can then be told apart from a later click without
// waiting for the clock.
void ClickAt(QWidget* widget, QPoint at, quint64 timestamp) {
    // The held buttons differ between the two events: the left button is down during the press and
    // no longer down at the release. sendEvent delivers at once, so when the click opens a modal
    // picker this function returns only after that picker has closed.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        event.setTimestamp(type == QEvent::MouseButtonPress ? timestamp : timestamp + 1);
        QApplication::sendEvent(widget, &event);
    }
}

void SetPane(const QString& text) {
    Pane()->setPlainText(text);
}

}  // namespace

// Qt Test runs the slots in the order they are declared, against one set of windows that lives on
// between them. Column widths, table rows and field texts therefore carry over from test to test,
// except for what init resets. The first and last tests depend on their place, so new ones belong
// between them.
class PickersTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. The waits come first because a load left
    // over from the previous test could still write to the pane or add a request after the reset.
    // The service type is set to 01 because the service picker does not open while that field is
    // empty.
    void init() {
        QTRY_VERIFY_WITH_TIMEOUT(vemira::test::LoadsEnded(), kEventuallyMs);
        QTRY_VERIFY_WITH_TIMEOUT(!F_PW->isVisible(), kEventuallyMs);
        Pane()->clear();
        SaveLogBox()->setChecked(false);
        SetField("srvType", "01");
        vemira::test::RunningSandbox().ClearRequests();
    }

    // First in this program, so that each picker below shows for the first time here.
    void firstAndSecondShowing_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("rows");
        QTest::newRow("prescription types") << "SpeedButton1" << "F_PrescriptionType"
                                            << QStringList{"prescTypeId", "prescTypeCode", "prescTypeDesc"} << 6;
        QTest::newRow("paraclinic groups") << "SpeedButton4" << "F_parGrpCode"
                                           << QStringList{"parGrpCode", "parGrpDesc", "parGrpRem", "status", "statusStDate"}
                                           << 20;
        // The 36 rows are what the sandbox serves for service type 01, the value init puts into
        // the field. The titles starting with srvType_ come from the object nested in each
        // service, which is why status and statusstDate each appear in two columns.
        QTest::newRow("services") << "SpeedButton3" << "F_srvCode"
                                  << QStringList{"srvId", "srvType_srvType", "srvType_srvTypeDes", "srvType_status",
                                                 "srvType_statusstDate", "srvType_custType", "srvCode", "srvName",
                                                 "srvBimSw", "srvSex", "srvPrice", "srvPriceDate", "doseCode",
                                                 "parTarefGrp", "status", "statusstDate", "bGType", "gSrvCode",
                                                 "agreementFlag", "isDeleted", "visible", "dentalServiceType",
                                                 "wsSrvCode", "srvCodeComplete"}
                                  << 36;
    }
    void firstAndSecondShowing() {
        QFETCH(QString, button);
        QFETCH(QString, instance);
        QFETCH(QStringList, titles);
        QFETCH(int, rows);
        PickerWindow* picker = PickerNamed(instance);
        const auto testers = vemira::test::WatchModels(picker);
        // The grid is made at the first showing.
        auto header = [&] { return Grid(picker)->horizontalHeader(); };
        auto shownTitles = [&] {
            QStringList shown;
            for (int column = 0; column < header()->count(); ++column)
                shown << picker->Filter().headerData(column, Qt::Horizontal).toString();
            return shown;
        };
        auto widths = [&] {
            QList<int> shown;
            for (int column = 0; column < header()->count(); ++column) shown << header()->sectionSize(column);
            return shown;
        };
        // Each column starts 100 wide, whatever its title or content.
        QList<int> allAt100(titles.size(), 100);

        // The check is posted before the click, so it runs as the showing's first event,
        // before any load could fill.
        int rowsAtFirstShowing = -1;
        // The variable starts at -1 so that a check that never ran cannot pass for an empty table.
        QMetaObject::invokeMethod(picker, [&] { rowsAtFirstShowing = picker->Table().rowCount(); }, Qt::QueuedConnection);
        QVERIFY(PickAfterLoad(button.toLatin1(), picker, [&] {
            // A failing QCOMPARE inside a lambda records the failure and returns from the lambda
            // only, so the test function itself goes on after it.
            QCOMPARE(shownTitles(), titles);
            QCOMPARE(widths(), allAt100);
            QCOMPARE(picker->Table().rowCount(), rows);
            // Changes one width between the showings. The second showing must then give 160 for
            // column 1 and 100 for the others, which proves that reloading the rows does not lay
            // the grid out anew.
            header()->resizeSection(1, 160);  // as the operator drags it
            picker->close();
        }));
        QCOMPARE(rowsAtFirstShowing, 0);

        // The same check again, now with a table that still holds the first showing's rows:
        // opening must empty it before the new load can fill it.
        int rowsAtSecondShowing = -1;
        QMetaObject::invokeMethod(picker, [&] { rowsAtSecondShowing = picker->Table().rowCount(); }, Qt::QueuedConnection);
        QVERIFY(PickAfterLoad(button.toLatin1(), picker, [&] {
            QList<int> kept = allAt100;
            kept[1] = 160;
            QCOMPARE(shownTitles(), titles);
            QCOMPARE(widths(), kept);
            QCOMPARE(picker->Table().rowCount(), rows);
            picker->close();
        }));
        QCOMPARE(rowsAtSecondShowing, 0);
        // Two showings make two requests, so a list is fetched afresh each time and not kept from
        // the showing before.
        QCOMPARE(vemira::test::RunningSandbox().Requests().size(), 2u);
    }

    // The test clicks row 1, counted from zero, so key and caption are those of the second row the
    // sandbox serves. The log box is on for three pickers and off for the other three.
    void eachPickerFillsFieldAndCaptionFromTheClickedRow_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("saveLog");
        QTest::newRow("prescription type") << "SpeedButton1" << "F_PrescriptionType" << "prescTypeId" << "2"
                                           << "پاراکلینیک" << "/api/ws-prescription-type" << true;
        QTest::newRow("service type") << "SpeedButton2" << "F_srvType" << "srvType" << "02" << "آزمایشگاه"
                                      << "/api/ws-service-type" << false;
        // The path is compared exactly, so the slash at the end of the services path counts. The
        // service type sent along is not part of it; other tests read that from the request's
        // target.
        QTest::newRow("service") << "SpeedButton3" << "F_srvCode" << "srvCode" << "10108" << "AZITHROMYCIN 250MG CAP"
                                 << "/api/ws-services/" << true;
        QTest::newRow("paraclinic group") << "SpeedButton4" << "F_parGrpCode" << "parGrpCode" << "22" << "بیوشیمی"
                                          << "/api/ws-par-taref" << false;
        QTest::newRow("drug amount") << "SpeedButton5" << "F_drugAmntId" << "drugAmntId" << "2" << "روزی دو بار"
                                     << "/api/ws-drug-amount" << true;
        QTest::newRow("drug instruction") << "SpeedButton6" << "F_drugInstId" << "drugInstId" << "2" << "بعد از غذا"
                                          << "/api/ws-drug-instruction" << false;
    }
    void eachPickerFillsFieldAndCaptionFromTheClickedRow() {
        QFETCH(QString, button);
        QFETCH(QString, instance);
        QFETCH(QString, field);
        QFETCH(QString, key);
        QFETCH(QString, caption);
        QFETCH(QString, path);
        QFETCH(bool, saveLog);
        vemira::test::LogFolder logs;
        SaveLogBox()->setChecked(saveLog);
        PickerWindow* picker = PickerNamed(instance);
        const auto testers = vemira::test::WatchModels(picker);
        QVERIFY(PickAfterLoad(button.toLatin1(), picker, [&] { vemira::test::ClickRow(picker, 1); }));
        QVERIFY(!picker->isVisible());
        QCOMPARE(FieldText(field.toLatin1()), key);
        QCOMPARE(CaptionText(field.toLatin1()), caption);
        const auto requests = vemira::test::RunningSandbox().Requests();
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(QString::fromStdString(requests[0].path), path);
        // The expected value is the flag itself, so the test works both ways: with the box checked
        // the file must exist, and with it unchecked the file must be absent.
        QCOMPARE(logs.Exists("GetInput.txt"), saveLog);
        // init emptied the pane, so this shows that a load that succeeds writes nothing there.
        QCOMPARE(PaneText(), QString());
    }

    void valuesAsShownAndReadBack_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<QString>("captionText");
        // One character that takes two QString units, a surrogate pair. It lets the rows below put
        // the 100-unit limit in the middle of a character.
        const QString grinning = QString::fromUtf8("\xF0\x9F\x98\x80");
        auto types = [](const std::string& id, const QString& description) {
            return QByteArray::fromStdString(ListAnswer(PrescriptionTypeEntry(id, description)));
        };
        QTest::newRow("zero") << "SpeedButton1" << "F_PrescriptionType" << types("0", "a") << "prescTypeId" << "0"
                              << "prescTypeId" << "0" << "a";
        QTest::newRow("minus seven") << "SpeedButton1" << "F_PrescriptionType" << types("-7", "a") << "prescTypeId"
                                     << "-7" << "prescTypeId" << "-7" << "a";
        // Texts are cut to 100 units, and the caption gets the cut text as well, not the full one
        // from the answer.
        QTest::newRow("150 characters") << "SpeedButton1" << "F_PrescriptionType" << types("1", QString(150, QChar(0x0628)))
                                        << "prescTypeDesc" << QString(100, QChar(0x0628)) << "prescTypeId" << "1"
                                        << QString(100, QChar(0x0628));
        // The 99 letters fill units 1 to 99 and the pair takes units 100 and 101. Cutting at 100
        // would leave half a character, so the whole pair is dropped and 99 units remain.
        QTest::newRow("a pair starting at the 100th unit")
            << "SpeedButton1" << "F_PrescriptionType" << types("1", QString(99, 'a') + grinning + "zz")
            << "prescTypeDesc" << QString(99, 'a') << "prescTypeId" << "1" << QString(99, 'a');
        // With 98 letters the pair takes units 99 and 100. It just fits, so it stays and the text
        // is exactly 100 units long; only the "zz" is lost.
        QTest::newRow("a pair ending at the 100th unit")
            << "SpeedButton1" << "F_PrescriptionType" << types("1", QString(98, 'a') + grinning + "zz")
            << "prescTypeDesc" << QString(98, 'a') + grinning << "prescTypeId" << "1" << QString(98, 'a') + grinning;
        QTest::newRow("drug instruction minus seven")
            << "SpeedButton6" << "F_drugInstId"
            << QByteArray(R"({"data":{"list":[{"drugInstId":-7,"drugInstCode":"1","drugInstSumry":"S",)"
                          R"("drugInstLatin":"L","drugInstConcept":"C","visibled":"1"}]}})")
            << "drugInstId" << "-7" << "drugInstId" << "-7" << "C";
        QTest::newRow("paraclinic date with a capital S")
            << "SpeedButton4" << "F_parGrpCode"
            << QByteArray(R"({"data":{"list":[{"parGrpCode":"21","parGrpDesc":"D","parGrpRem":"",)"
                          R"("status":"1","statusStDate":"14010101"}]}})")
            << "statusStDate" << "14010101" << "parGrpCode" << "21" << "D";
        // The two statuses are 0 and 1 and the two dates 13990101 and 14020101, so each of the
        // four columns has a value that its namesake would get wrong. The seven-digit price would
        // show any grouping of thousands.
        const QByteArray service =
            QByteArray::fromStdString(ListAnswer(ServiceEntry("1234567", "0", "13990101", "1", "14020101")));
        QTest::newRow("price without separators") << "SpeedButton3" << "F_srvCode" << service << "srvPrice" << "1234567"
                                                  << "srvCode" << "S1" << "NAME ONE";
        QTest::newRow("service id minus seven") << "SpeedButton3" << "F_srvCode" << service << "srvId" << "-7"
                                                << "srvCode" << "S1" << "NAME ONE";
        QTest::newRow("the service type's status") << "SpeedButton3" << "F_srvCode" << service << "srvType_status"
                                                   << "0" << "srvCode" << "S1" << "NAME ONE";
        QTest::newRow("the service's own status") << "SpeedButton3" << "F_srvCode" << service << "status" << "1"
                                                  << "srvCode" << "S1" << "NAME ONE";
        QTest::newRow("the service type's date") << "SpeedButton3" << "F_srvCode" << service << "srvType_statusstDate"
                                                 << "13990101" << "srvCode" << "S1" << "NAME ONE";
        QTest::newRow("the service's own date") << "SpeedButton3" << "F_srvCode" << service << "statusstDate"
                                                << "14020101" << "srvCode" << "S1" << "NAME ONE";
    }
    // The value is read twice, from the grid's model while the picker is open and from the table
    // after it has closed, and both must agree. The single row is also the last one and therefore
    // current, so closing the picker is enough to fill the field and the caption from it.
    void valuesAsShownAndReadBack() {
        QFETCH(QString, button);
        QFETCH(QString, instance);
        QFETCH(QByteArray, answer);
        QFETCH(QString, column);
        QFETCH(QString, shown);
        QFETCH(QString, field);
        QFETCH(QString, fieldText);
        QFETCH(QString, captionText);
        TlsTestServer server(vemira::test::Reply::Answer(200, answer.toStdString()));
        PointedAt at(server.BaseAddress());
        PickerWindow* picker = PickerNamed(instance);
        QString inGrid;
        QVERIFY(PickAfterLoad(button.toLatin1(), picker, [&] {
            const int index = picker->Table().ColumnIndex(column);
            inGrid = Grid(picker)->model()->index(0, index).data().toString();
            picker->close();
        }));
        QCOMPARE(picker->Table().rowCount(), 1);
        QCOMPARE(Cell(picker, 0, column.toLatin1()), shown);
        QCOMPARE(inGrid, shown);
        QCOMPARE(FieldText(field.toLatin1()), fieldText);
        QCOMPARE(CaptionText(field.toLatin1()), captionText);
    }

    void failedFetchWritesOneErrorLine_data() {
        QTest::addColumn<QString>("paneBefore");
        QTest::addColumn<int>("failure");  // 0: HTTP 500, 1: not JSON, 2: no list, 3: nobody listens
        QTest::newRow("HTTP 500, empty pane") << "" << 0;
        QTest::newRow("not JSON, three lines in the pane") << "one\ntwo\nthree" << 1;
        QTest::newRow("no list, one line in the pane") << "error:an earlier one" << 2;
        QTest::newRow("nobody listens, a report in the pane") << "error_Msg:ok\nerror_Code:0" << 3;
    }
    // A failed load must replace whatever the pane held with a single error line, leave the picker
    // open and close the wait window. Closing the picker then empties the field and caption,
    // because the table has no row to read.
    void failedFetchWritesOneErrorLine() {
        QFETCH(QString, paneBefore);
        QFETCH(int, failure);
        // Indexed by `failure`. The last entry is never requested, since in that case the client
        // is pointed at a closed port, but the server is still built and needs a reply. Cases 1
        // and 2 arrive with status 200, so only their content makes them fail; in case 2 "list" is
        // an object where an array belongs.
        const char* answers[] = {"{}", "not json", R"({"data":{"list":{}}})", ""};
        TlsTestServer server(vemira::test::Reply::Answer(failure == 0 ? 500 : 200, answers[failure]));
        PointedAt at(failure == 3 ? "https://localhost:" + std::to_string(vemira::test::ClosedPort())
                                  : server.BaseAddress());
        SetPane(paneBefore);
        // Old values are planted so that a field emptied by the picker can be told from one that
        // was never filled.
        SetField("prescTypeId", "9");
        SetCaption("prescTypeId", "earlier caption");
        PickerWindow* picker = F_PrescriptionType;
        const auto testers = vemira::test::WatchModels(picker);
        QString paneAfterLoad;
        bool openAfterLoad = false;
        QVERIFY(PickAfterLoad("SpeedButton1", picker, [&] {
            paneAfterLoad = PaneText();
            openAfterLoad = picker->isVisible();
            QCOMPARE(picker->Table().rowCount(), 0);
            QVERIFY(!F_PW->isVisible());
            picker->close();
        }));
        // Splitting an empty text also gives one part, so this count alone would accept an empty
        // pane. The next check closes that gap: the text must start with "error:" and go on beyond
        // those six characters.
        QCOMPARE(paneAfterLoad.split('\n').size(), 1);
        QVERIFY2(paneAfterLoad.startsWith("error:") && paneAfterLoad.size() > 6, qPrintable(paneAfterLoad));
        QVERIFY(openAfterLoad);
        QCOMPARE(FieldText("prescTypeId"), QString());
        QCOMPARE(CaptionText("prescTypeId"), QString());
    }

    // An empty list is a success, so unlike a failed load it leaves both lines in the pane. The
    // field is still emptied on closing, because there is no current row to take a value from.
    void emptyListLeavesThePaneAsItWas() {
        TlsTestServer server(vemira::test::Reply::Answer(200, ListAnswer("")));
        PointedAt at(server.BaseAddress());
        SetPane("keep\nthis");
        SetField("drugAmntId", "3");
        PickerWindow* picker = F_drugAmntId;
        const auto testers = vemira::test::WatchModels(picker);
        QVERIFY(PickAfterLoad("SpeedButton5", picker, [&] {
            QCOMPARE(picker->Table().rowCount(), 0);
            QCOMPARE(picker->Filter().rowCount(), 0);
            picker->close();
        }));
        QCOMPARE(PaneText(), QString("keep\nthis"));
        QCOMPARE(FieldText("drugAmntId"), QString());
        QCOMPARE(CaptionText("drugAmntId"), QString());
        QCOMPARE(server.Requests().size(), 1u);
    }

    // The service types, in order: 01 .. 10, then 13.
    void keysMoveTheCurrentRowPickAndClose_data() {
        // After a load the last row, 13, is current, and every way of closing writes the current
        // row to the field; Escape does not cancel. Up twice goes from 13 to 10 to 09. Ctrl+Home
        // goes to 01 and Down from there to 02. Down on the last row stays on 13.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("caption");
        QTest::newRow("close box: the last row") << "close" << "13" << "داروهای گیاهی و مکمل";
        QTest::newRow("Escape: the last row") << "Escape" << "13" << "داروهای گیاهی و مکمل";
        QTest::newRow("Enter: the last row") << "Enter" << "13" << "داروهای گیاهی و مکمل";
        QTest::newRow("Up twice, Enter") << "Up Up Enter" << "09" << "ویزیت";
        QTest::newRow("Up, Escape") << "Up Escape" << "10" << "دندانپزشکی";
        QTest::newRow("Down past the end, Enter") << "Down Down Enter" << "13" << "داروهای گیاهی و مکمل";
        QTest::newRow("Ctrl+Home, Down, Enter") << "Ctrl+Home Down Enter" << "02" << "آزمایشگاه";
        QTest::newRow("a click on a title changes nothing") << "title Escape" << "13" << "داروهای گیاهی و مکمل";
    }
    void keysMoveTheCurrentRowPickAndClose() {
        QFETCH(QString, keys);
        QFETCH(QString, key);
        QFETCH(QString, caption);
        PickerWindow* picker = F_srvType;
        const auto testers = vemira::test::WatchModels(picker);
        QVERIFY(PickAfterLoad("SpeedButton2", picker, [&] {
            QTableView* grid = Grid(picker);
            // Each name matches one of the branches below and a name that matches none does
            // nothing, so a new data row must spell its keys exactly as they are compared here.
            for (const QString& name : keys.split(' ')) {
                if (name == "close") picker->close();
                if (name == "Escape") QTest::keyClick(grid, Qt::Key_Escape);
                if (name == "Enter") QTest::keyClick(grid, Qt::Key_Return);
                if (name == "Up") QTest::keyClick(grid, Qt::Key_Up);
                if (name == "Down") QTest::keyClick(grid, Qt::Key_Down);
                if (name == "Ctrl+Home") QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
                if (name == "title") {
                    QHeaderView* titles = grid->horizontalHeader();
                    // Clicks 20 pixels into the second title, away from its edge, where a press
                    // would begin a resize. The picker must stay open, and the Escape that follows
                    // must still give 13, which shows that the click neither sorted the list nor
                    // moved the current row.
                    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                                      QPoint(titles->sectionViewportPosition(1) + 20, titles->height() / 2));
                    QVERIFY(picker->isVisible());
                }
            }
        }));
        QVERIFY(!picker->isVisible());
        QCOMPARE(FieldText("srvType"), key);
        QCOMPARE(CaptionText("srvType"), caption);
    }

    // Compares pictures of the titles taken before and after a hover event. The event is sent to
    // the header directly, so the outcome depends on the point given here and not on where the
    // real pointer happens to be.
    void titleUnderThePointerIsHighlighted() {
        PickerWindow* picker = F_drugAmntId;
        QVERIFY(PickAfterLoad("SpeedButton5", picker, [&] {
            QHeaderView* titles = Grid(picker)->horizontalHeader();
            const QImage before = titles->grab().toImage();
            const QPoint pointer(titles->sectionViewportPosition(2) + 30, titles->height() / 2);
            QHoverEvent hover(QEvent::HoverMove, pointer, titles->mapToGlobal(pointer), QPointF());
            QApplication::sendEvent(titles, &hover);
            const QImage after = titles->grab().toImage();
            // The right edge is exclusive, since that pixel belongs to the next title. With three
            // columns of 100 and no scrolling, the third title covers x from 200 to 299. Some
            // pixel in that range must change and none outside it.
            const int left = titles->sectionViewportPosition(2), right = left + titles->sectionSize(2);
            bool changedInside = false, changedOutside = false;
            for (int y = 0; y < before.height(); ++y)
                for (int x = 0; x < before.width(); ++x)
                    if (before.pixel(x, y) != after.pixel(x, y)) (x >= left && x < right ? changedInside : changedOutside) = true;
            QVERIFY(changedInside);
            QVERIFY(!changedOutside);
            picker->close();
        }));
    }

    // The load's answer is held back until the picker has closed: the console reads the
    // still-empty table; the load then goes on into the hidden picker and closes the wait.
    void closingDuringTheLoad() {
        TlsTestServer server(vemira::test::Reply::Answer(200, kThreeServiceTypes));
        // Must come before the click, so that the load's connection queues behind this silent one
        // and gets no answer until Release.
        ServerKeptBusy busy(server);
        PointedAt at(server.BaseAddress());
        SetField("srvType", "old");
        SetCaption("srvType", "old caption");
        PickerWindow* picker = F_srvType;
        const auto testers = vemira::test::WatchModels(picker);
        {
            vemira::test::CloseWhenWaitShows closer(picker);
            // Returns only after the picker has closed, which the closer brings about once the
            // wait window shows. Without it the modal picker would hold the test here.
            QTest::mouseClick(F_Test->findChild<QAbstractButton*>("SpeedButton2"), Qt::LeftButton);
        }
        QVERIFY(!picker->isVisible());
        QCOMPARE(FieldText("srvType"), QString());
        QCOMPARE(CaptionText("srvType"), QString());
        // The wait window belongs to the load and not to the picker, so it stays up while the load
        // is still unanswered.
        QVERIFY(F_PW->isVisible());
        busy.Release();
        QTRY_VERIFY_WITH_TIMEOUT(vemira::test::LoadsEnded(), kEventuallyMs);
        QCOMPARE(picker->Table().rowCount(), 3);
        // The late rows go into the hidden table as usual and make the last one current. The field
        // has already been written from the empty table by then, and filling a hidden picker does
        // not open it again.
        QCOMPARE(picker->Table().CurrentValue("srvtype"), QString("T3"));
        QVERIFY(!F_PW->isVisible());
        QVERIFY(!picker->isVisible());
        QCOMPARE(PaneText(), QString());
    }

    // The first showing's load (a long list from a sandbox of its own) is still running
    // when the picker shows again for another service type: only the second one's rows
    // ever reach the table.
    void reopeningDuringALoadShowsOnlyTheLatestRows() {
        vemira::sandbox::SandboxServer large(vemira::sandbox::SandboxOptions{
            std::string(VEMIRA_CERT_DIR) + "/server.pem", std::string(VEMIRA_CERT_DIR) + "/server.key",
            VEMIRA_SANDBOX_DATA_DIR, "77", 5000, ""});
        std::string error;
        // Port 0 lets the system choose a free port, which Port() then reports for the address
        // below.
        QVERIFY2(large.Start(0, error), error.c_str());
        PointedAt at("https://localhost:" + std::to_string(large.Port()));
        PickerWindow* picker = F_srvCode;
        const auto testers = vemira::test::WatchModels(picker);
        // Watches from before the first click, so that a fill by the overtaken load would be
        // counted too. The total must be 1.
        QSignalSpy fills(picker, &PickerWindow::Filled);
        SetField("srvType", "77");
        {
            vemira::test::CloseWhenWaitShows closer(picker);
            QTest::mouseClick(F_Test->findChild<QAbstractButton*>("SpeedButton3"), Qt::LeftButton);
        }
        // Changed only after the first picker has closed: the first load has already been started
        // for 77, and the second click reads 01.
        SetField("srvType", "01");
        QVERIFY(vemira::test::WhileShown(
            picker, [] { QTest::mouseClick(F_Test->findChild<QAbstractButton*>("SpeedButton3"), Qt::LeftButton); },
            [&] {
                // Called repeatedly while the picker shows. It closes the picker only when no load
                // is running, the overtaken one included, so a late fill would have happened
                // before the checks below.
                if (vemira::test::LoadsEnded()) picker->close();
            }));
        QCOMPARE(fills.size(), 1);
        QCOMPARE(picker->Table().rowCount(), 36);
        QCOMPARE(Cell(picker, 0, "srvCode"), QString("10101"));
        QCOMPARE(FieldText("srvCode"), QString("10346"));
        QVERIFY(!F_PW->isVisible());
        QCOMPARE(PaneText(), QString());
        // The overtaken load is cancelled as the second showing starts: its request reached
        // the service before that, or never.
        const auto requests = large.Requests();
        QStringList asked;
        for (const auto& request : requests)
            asked << QString::fromStdString(vemira::sandbox::QueryValue(request.target, "serviceType").value_or(""));
        // Sorted so that the comparison does not depend on the order in which the requests were
        // recorded.
        asked.sort();
        QVERIFY2(asked == QStringList({"01"}) || asked == QStringList({"01", "77"}), qPrintable(asked.join(',')));
    }

    // Each showing asks for the service type the field holds then, spaces and all.
    void serviceTypeAsTheFieldHoldsIt() {
        // The value " 01 " must reach the service with its spaces, where it matches no service
        // type and gives no rows; trimming it would give the 36 rows of 01. A null first code
        // means that only the number of rows and their service type are checked.
        const struct {
            const char* typed;
            int rows;
            const char* firstCode;
        } showings[] = {{"01", 36, "10101"}, {"02", 37, nullptr}, {" 01 ", 0, nullptr}, {"13", 32, nullptr}};
        PickerWindow* picker = F_srvCode;
        const auto testers = vemira::test::WatchModels(picker);
        for (const auto& showing : showings) {
            vemira::test::RunningSandbox().ClearRequests();
            SetField("srvType", showing.typed);
            QVERIFY(PickAfterLoad("SpeedButton3", picker, [&] { picker->close(); }));
            const auto requests = vemira::test::RunningSandbox().Requests();
            QCOMPARE(requests.size(), 1u);
            QCOMPARE(vemira::sandbox::QueryValue(requests[0].target, "serviceType").value_or("(none)"),
                     std::string(showing.typed));
            QCOMPARE(picker->Table().rowCount(), showing.rows);
            for (int row = 0; row < showing.rows; ++row)
                QCOMPARE(Cell(picker, row, "srvType_srvType"), QString(showing.typed));
            if (showing.firstCode) QCOMPARE(Cell(picker, 0, "srvCode"), QString(showing.firstCode));
        }
    }

    // With no service type the button must leave everything alone: no picker, no worker, no
    // request. The field and caption keep their texts, whereas a picker that opens and closes on
    // an empty table would have emptied them.
    void serviceCodeButtonDoesNothingWithoutAServiceType() {
        SetField("srvType", "");
        SetField("srvCode", "kept");
        SetCaption("srvCode", "kept caption");
        SetPane("as it was");
        bool shown = false;
        vemira::test::WhileShown(
            F_srvCode, [] { QTest::mouseClick(F_Test->findChild<QAbstractButton*>("SpeedButton3"), Qt::LeftButton); },
            [&] {
                // Reached only if the picker opens after all. Closing it lets the test fail at the
                // check below and not hang in a modal window.
                shown = true;
                F_srvCode->close();
            });
        QVERIFY(!shown);
        QCOMPARE(vemira::ui::RunningWorkers(), 0);
        QVERIFY(vemira::test::RunningSandbox().Requests().empty());
        QCOMPARE(FieldText("srvCode"), QString("kept"));
        QCOMPARE(CaptionText("srvCode"), QString("kept caption"));
        QCOMPARE(PaneText(), QString("as it was"));
    }

    // The typed text is searched as a whole, in all columns and without regard to case. A space is
    // part of it and does not separate words: "ویزیت" keeps rows 3 and 6, and adding a space and
    // "و" leaves only 6.
    void findKeepsTheRowsHoldingTheTypedText_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("keyColumn");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("Latin, typed in lower case") << "SpeedButton3" << "F_srvCode" << "srvCode" << "amox"
                                                    << QStringList{"10101", "10122"};
        QTest::newRow("Latin, typed in capitals") << "SpeedButton3" << "F_srvCode" << "srvCode" << "AmOX"
                                                  << QStringList{"10101", "10122"};
        QTest::newRow("digits, in any column") << "SpeedButton3" << "F_srvCode" << "srvCode" << "1010"
                                               << QStringList{"10101", "10108"};
        QTest::newRow("Persian") << "SpeedButton1" << "F_PrescriptionType" << "prescTypeId" << "ویزیت"
                                 << QStringList{"3", "6"};
        QTest::newRow("Persian with a space") << "SpeedButton1" << "F_PrescriptionType" << "prescTypeId"
                                              << "ویزیت و" << QStringList{"6"};
        QTest::newRow("no match") << "SpeedButton3" << "F_srvCode" << "srvCode" << "qqq" << QStringList{};
    }
    void findKeepsTheRowsHoldingTheTypedText() {
        QFETCH(QString, button);
        QFETCH(QString, instance);
        QFETCH(QString, keyColumn);
        QFETCH(QString, typed);
        QFETCH(QStringList, keys);
        PickerWindow* picker = PickerNamed(instance);
        const auto testers = vemira::test::WatchModels(picker);
        QString lastKey;
        QVERIFY(PickAfterLoad(button.toLatin1(), picker, [&] {
            const int all = picker->Table().rowCount();
            // Taken before anything is typed. Find hides rows without moving the table's current
            // row, so closing at the end must still give this key, even after "qqq" has hidden
            // every row.
            lastKey = Cell(picker, all - 1, keyColumn.toLatin1());
            QVERIFY(FindBar(picker)->isHidden());
            TypeIntoGrid(picker, typed);
            QVERIFY(!FindBar(picker)->isHidden());
            QCOMPARE(FindEdit(picker)->text(), typed);
            QCOMPARE(ShownColumn(picker, keyColumn.toLatin1()), keys);
            // Counts the matches in the full table without the filter, so a matching row missing
            // from both the filter and the expected keys would still be noticed.
            QCOMPARE(RowsHolding(picker, typed), keys.size());
            // For "amox" among the 36 services the count reads "2 of 36".
            QCOMPARE(FindCount(picker)->text(), QString("%1 of %2").arg(keys.size()).arg(all));
            // Escape in find clears and hides it; a second one closes the picker.
            QTest::keyClick(FindEdit(picker), Qt::Key_Escape);
            QVERIFY(picker->isVisible());
            QVERIFY(FindBar(picker)->isHidden());
            QCOMPARE(FindEdit(picker)->text(), QString());
            QCOMPARE(picker->Filter().rowCount(), all);
            QTest::keyClick(Grid(picker), Qt::Key_Escape);
        }));
        QCOMPARE(FieldText(keyColumn.toLatin1()), lastKey);
    }

    // Typed "amox": 10101 AMOXICILLIN 500MG CAP, 10122 CO-AMOXICLAV 625MG TAB.
    void pickFromAFilteredList_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("click on the second match") << "click" << "10122" << "CO-AMOXICLAV 625MG TAB";
        QTest::newRow("Enter in find: the first match") << "Enter" << "10101" << "AMOXICILLIN 500MG CAP";
        QTest::newRow("Down twice from find, Enter") << "Down Down Enter" << "10122" << "CO-AMOXICLAV 625MG TAB";
        QTest::newRow("close box: the table's current row") << "close" << "10346" << "DEXAMETHASONE 8MG/2ML INJ";
    }
    // Picking must follow the rows as shown: row 1 of the filtered list is 10122, not the second
    // row of the table. The close box goes by the table's current row instead, which is still the
    // last one, 10346, although the filter hides it.
    void pickFromAFilteredList() {
        QFETCH(QString, how);
        QFETCH(QString, code);
        QFETCH(QString, name);
        PickerWindow* picker = F_srvCode;
        const auto testers = vemira::test::WatchModels(picker);
        QVERIFY(PickAfterLoad("SpeedButton3", picker, [&] {
            // Ctrl+F opens find without typing anything, the other way in besides typing a
            // character into the grid.
            QTest::keyClick(Grid(picker), Qt::Key_F, Qt::ControlModifier);
            QVERIFY(!FindBar(picker)->isHidden());
            QTest::keyClicks(FindEdit(picker), "amox");
            QCOMPARE(picker->Filter().rowCount(), 2);
            if (how == "click") vemira::test::ClickRow(picker, 1);
            if (how == "close") picker->close();
            if (how == "Enter") QTest::keyClick(FindEdit(picker), Qt::Key_Return);
            if (how == "Down Down Enter") {
                // The first Down goes to find, which hands over to the list, and the second goes
                // to the grid. Together they end on the second match, which Enter then picks.
                QTest::keyClick(FindEdit(picker), Qt::Key_Down);
                QTest::keyClick(Grid(picker), Qt::Key_Down);
                QTest::keyClick(Grid(picker), Qt::Key_Return);
            }
        }));
        QVERIFY(!picker->isVisible());
        QCOMPARE(FieldText("srvCode"), code);
        QCOMPARE(CaptionText("srvCode"), name);
    }

    // The first showing is closed with a filter still on. At the second, find must already be
    // hidden and empty when the picker appears, before the load fills it, and afterwards all 40
    // rows must show.
    void findIsEmptiedAtEveryShowing() {
        PickerWindow* picker = F_drugInstId;
        QVERIFY(PickAfterLoad("SpeedButton6", picker, [&] {
            TypeIntoGrid(picker, "meals");
            QVERIFY(picker->Filter().rowCount() < picker->Table().rowCount());
            picker->close();
        }));
        bool hiddenAtShowing = false;
        QMetaObject::invokeMethod(
            picker, [&] { hiddenAtShowing = FindBar(picker)->isHidden() && FindEdit(picker)->text().isEmpty(); },
            Qt::QueuedConnection);
        QVERIFY(PickAfterLoad("SpeedButton6", picker, [&] {
            QVERIFY(FindBar(picker)->isHidden());
            QCOMPARE(picker->Filter().rowCount(), 40);
            picker->close();
        }));
        QVERIFY(hiddenAtShowing);
    }

    // The operator closes a picker while its load waits on the service and presses a
    // submit button: the wait window is shown again modally. One wait window serves
    // everybody: the load, whose service stops answering, ends first and closes it, which
    // gives the console back; the submission's report still arrives after it.
    void submitPressedWhileALoadShowsTheWait() {
        // Makes the load give up after a second without an answer, so that it ends by itself
        // during the submission.
        ScopedEnv stallLimit("VEMIRA_STALL_TIMEOUT_MS", "1000");
        TlsTestServer server(std::vector<vemira::test::Reply>{
            vemira::test::Reply::Stalled(vemira::test::HttpAnswer(200, ListAnswer("")), 0),
            vemira::test::Reply::Answer(200, kVisitAnswer)});
        PointedAt at(server.BaseAddress());
        SetField("prescTypeId", "1");
        {
            vemira::test::CloseWhenWaitShows closer(F_srvType);
            QTest::mouseClick(F_Test->findChild<QAbstractButton*>("SpeedButton2"), Qt::LeftButton);
        }
        QVERIFY(F_PW->isVisible());
        // Once the picker has closed, the wait window stays visible but does not block the
        // console, which is what allows the submit button to be pressed at all.
        QVERIFY(!F_PW->isModal());
        // The replies are handed out in order. Waiting for the load's request here makes sure that
        // it takes the stalled reply and that the submission gets the visit answer.
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 1u, kEventuallyMs);

        bool modalAtPress = false;
        // Posted before the press, so it runs inside the modal wait that the press starts.
        // Checking after mouseClick would be too late, as the window is closed by then.
        QMetaObject::invokeMethod(F_PW, [&] { modalAtPress = F_PW->isVisible() && F_PW->isModal(); }, Qt::QueuedConnection);
        QTest::mouseClick(Button("Btn_Visit"), Qt::LeftButton);  // returns when the load ends
        QVERIFY(modalAtPress);
        QVERIFY(!F_PW->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(vemira::test::LoadsEnded(), kEventuallyMs);
        const QStringList report = PaneText().split('\n');
        // Four lines mean that the report has replaced the error line of the failed load, not been
        // added to it.
        QCOMPARE(report.size(), 4);
        QCOMPARE(report[3], QString("head_EPRSC_ID:77"));
        QCOMPARE(server.Requests().size(), 2u);
        QVERIFY(!F_PW->isVisible());
    }

    // A double-click on "..." whose second click lands on a row of a list already loaded
    // picks nothing; a click after a double-click's time picks as ever.
    void theSecondHalfOfADoubleClickOnTheButtonPicksNothing() {
        PickerWindow* picker = F_PrescriptionType;
        auto* button = F_Test->findChild<QAbstractButton*>("SpeedButton1");
        const auto interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        const quint64 opened = 5'000'000;
        bool clicked = false;
        bool shownAfterSecondHalf = false;
        // Neither a row nor the -1 of a table without a current row, so a step that never ran
        // cannot look like a result.
        int currentAfterSecondHalf = -2;
        QVERIFY(vemira::test::WhileShown(
            picker, [&] { ClickAt(button, button->rect().center(), opened); },
            [&] {
                // This step runs again and again while the picker shows. The clicks must be sent
                // once, and only after the list has loaded, since before that there is no row to
                // hit.
                if (clicked || !vemira::test::LoadsEnded()) return;
                clicked = true;
                QTableView* grid = Grid(picker);
                const QPoint firstRow = grid->visualRect(grid->model()->index(0, 0)).center();
                // Within the double-click time of the press that opened the picker, so it must be
                // ignored. With an interval of 400 ms this click comes 200 ms after the opening
                // press, and the one below comes 410 ms after it and picks the row.
                ClickAt(grid->viewport(), firstRow, opened + interval / 2);
                shownAfterSecondHalf = picker->isVisible();
                currentAfterSecondHalf = picker->Table().CurrentRow();
                ClickAt(grid->viewport(), firstRow, opened + interval + 10);
            }));
        QVERIFY(shownAfterSecondHalf);
        // The ignored click must not move the current row either; otherwise closing the picker
        // afterwards would write the wrong value.
        QCOMPARE(currentAfterSecondHalf, picker->Table().rowCount() - 1);  // the last row, as filled
        QVERIFY(!picker->isVisible());
        QCOMPARE(FieldText("prescTypeId"), Cell(picker, 0, "prescTypeId"));
    }

    // A showing overtaken by the next one stops its load: its exchange is cancelled at once
    // (the test server, which serves one connection at a time and answers none, serves the
    // second load only once the first has let go), and it writes nothing to the pane.
    void anOvertakenLoadStops() {
        // The single reply serves every request, so the first and the second load both stall.
        TlsTestServer server(vemira::test::Reply::Stalled(vemira::test::HttpAnswer(200, ListAnswer("")), 0));
        PointedAt at(server.BaseAddress());
        PickerWindow* picker = F_drugAmntId;
        {
            vemira::test::CloseWhenWaitShows closer(picker);
            QTest::mouseClick(F_Test->findChild<QAbstractButton*>("SpeedButton5"), Qt::LeftButton);
        }
        // The first load has to be at the server before the next showing starts; otherwise it
        // could be cancelled before sending anything and the count of two requests would never be
        // reached.
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 1u, kEventuallyMs);
        QVERIFY(vemira::test::WhileShown(
            picker, [] { QTest::mouseClick(F_Test->findChild<QAbstractButton*>("SpeedButton5"), Qt::LeftButton); },
            [&] {
                if (server.Requests().size() == 2u) picker->close();
            }));
        QCOMPARE(server.Requests().size(), 2u);
        // One worker left means that the overtaken load's worker has ended, not merely been
        // ignored.
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 1, kEventuallyMs);  // the second load, still waiting
        QCOMPARE(PaneText(), QString());
        server.Stop();  // the second load fails, and says so
        QTRY_VERIFY_WITH_TIMEOUT(vemira::test::LoadsEnded(), kEventuallyMs);
        // One error line for two loads: the one that was overtaken stayed silent, and the one cut
        // off by the server reports a real failure. The last check makes sure that this line is
        // not a late message from the cancelled load.
        QCOMPARE(PaneLines().size(), 1);
        QVERIFY(PaneText().startsWith("error:"));
        QVERIFY(!PaneText().contains("cancelled"));
    }

    // Last: the windows are destroyed as the program's end destroys them, then made anew.
    void endingTheProgramDuringALoad() {
        // Declared outside the block so that the server outlives the load and the windows. The
        // load can then end only through DestroyWindows, not because its server went away.
        TlsTestServer server(vemira::test::Reply::Stalled(vemira::test::HttpAnswer(200, ListAnswer("")), 0));
        {
            PointedAt at(server.BaseAddress());
            vemira::test::CloseWhenWaitShows closer(F_drugAmntId);
            QTest::mouseClick(F_Test->findChild<QAbstractButton*>("SpeedButton5"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 1u, kEventuallyMs);
            // Proves that a load really is running when the windows go, without which the check
            // for 0 afterwards would mean nothing.
            QCOMPARE(vemira::ui::RunningWorkers(), 1);
            vemira::app::DestroyWindows();  // releases the load, then deletes the windows
            // Checked at once, without waiting: DestroyWindows must not return while a worker
            // could still reach a deleted window.
            QCOMPARE(vemira::ui::RunningWorkers(), 0);
        }
        // Comes before the windows are made, so that the load below can run in them. The block
        // above has ended by now, so the client no longer points at the stalled server.
        vemira::app::ResumeWork();
        vemira::app::CreateWindows();
        F_Test->show();
        // A load in the new windows shows and closes its wait as ever.
        QVERIFY(PickAfterLoad("SpeedButton5", F_drugAmntId, [] { F_drugAmntId->close(); }));
        // The F_ names now stand for the new windows, so pointers taken before DestroyWindows must
        // not be used here. The 30 rows show that a full load works again after the restart.
        QCOMPARE(F_drugAmntId->Table().rowCount(), 30);
        QVERIFY(!F_PW->isVisible());
    }
};

VEMIRA_WINDOW_TEST_MAIN(PickersTest)
#include "pickers_test.moc"
