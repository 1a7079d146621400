// Browsing the History window over a journal written for it: a list entry of megabytes is
// shown by its first part without holding the window, and no pane ever shows another entry
// than the chosen one; search as typed with a count; entries written meanwhile (into the
// journal or set down beside it) appear by themselves; Home and End keep the column; the date filters; long texts never widen the
// window; Compare isolates each value's direction.
#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollArea>
#include <QToolTip>

#include <time.h>

#include <functional>

#include "console/elided_label.h"
#include "console/entry_panes.h"
#include "service/journal/journal.h"
#include "service/journal/journal_spool.h"
#include "service/journal/journal_store.h"
#include "window_driving.h"
#include "window_test_main.h"

using namespace vemira;
using namespace vemira::test;

namespace {

const char* const kPersianMessage = "\u0634\u0645\u0627\u0631\u0647 \u0645\u0644\u06cc \u0646\u0627\u062f\u0631\u0633\u062a";  // national code wrong
const char* const kOtherPersianMessage = "\u062b\u0628\u062a \u0634\u062f";  // registered
const char* const kLongCaption = "\u0634\u0645\u0627\u0631\u0634 \u06a9\u0627\u0645\u0644 \u0633\u0644\u0648\u0644 "
                                 "\u0647\u0627\u06cc \u062e\u0648\u0646\u06cc (CBC)";
constexpr int kListItems = 40000;  // about 5 MB of answer, some 9 MB laid out
constexpr std::int64_t kDayUs = 86'400'000'000;
constexpr std::int64_t kStartUs = 1'796'000'000'000'000;  // 2026-11-30T00:53:20Z

QTableView* HistoryGrid() { return F_History->findChild<QTableView*>("G_History"); }
QLineEdit* SearchBox() { return F_History->findChild<QLineEdit*>("E_Search"); }
QPlainTextEdit* RequestPane() { return F_History->findChild<QPlainTextEdit*>("Mem_Request"); }
QPlainTextEdit* AnswerPane() { return F_History->findChild<QPlainTextEdit*>("Mem_Answer"); }
QString CountText() { return F_History->findChild<QLabel*>("LB_Count")->text(); }
QLabel* CutLine() { return F_History->findChild<QLabel*>("LB_AnswerCut"); }
int Rows() { return HistoryGrid()->model()->rowCount(); }

std::string ListAnswer() {
    std::string answer = "[";
    for (int i = 0; i < kListItems; ++i) {
        if (i) answer += ",";
        answer += "{\"srvId\":" + std::to_string(i) + ",\"srvName\":\"" + (i == 0 ? "marker-large" : "service") +
                  "\",\"srvType\":{\"srvTypeId\":3,\"srvTypeName\":\"list\"}}";
    }
    return answer + "]";
}

journal::Entry Exchange(std::int64_t startedUs, const char* method, const char* kind, const char* path) {
    journal::Entry e;
    e.startedUs = startedUs;
    e.method = method;
    e.kind = kind;
    e.baseAddress = "https://127.0.0.1:1";
    e.path = path;
    e.httpStatus = 200;
    return e;
}

journal::Entry Visit(const std::string& marker, std::int64_t startedUs, const std::string& message) {
    journal::Entry e = Exchange(startedUs, "POST", "visit", "/api/SendEpresc");
    e.request = "{\"comments\":\"" + marker + "\"}";
    e.answer = "{\"data\":{\"data\":{\"result\":{\"error_Code\":\"102\",\"error_Msg\":\"" + message + "\"}}}}";
    journal::SetOutcome(e);
    return e;
}

journal::Entry ServicesList(std::int64_t startedUs) {
    journal::Entry e = Exchange(startedUs, "GET", "services", "/api/GetsrvCode");
    e.query = "srvType=3";
    e.answer = ListAnswer();
    journal::SetOutcome(e);
    return e;
}

bool Write(std::vector<journal::Entry> entries) {
    journal::Store store;
    std::string notice, error;
    return store.Open(journal::ConfiguredPath(), true, notice, error) && store.Insert(entries, error);
}

// The marker of the entry that a pane shows ("" when it shows none).
QString MarkerIn(const QString& text) {
    for (const char* marker : {"marker-one", "marker-large", "marker-three", "marker-four", "marker-five"})
        if (text.contains(marker)) return marker;
    return {};
}

// Each entry's marker by id.
QString MarkerOf(std::int64_t id) {
    switch (id) {
        case 1: return "marker-one";
        case 2: return "marker-large";
        case 3: return "marker-three";
        case 4: return "marker-four";
        case 5: return "marker-five";
    }
    return {};
}

std::int64_t ChosenId() {
    const int row = HistoryGrid()->currentIndex().row();
    if (row < 0) return 0;
    // The ms column's tooltip is no id; the id is read through what the answer shows.
    return static_cast<vemira::console::HistoryModel*>(HistoryGrid()->model())->EntryAt(row)->id;
}

}  // namespace

class HistoryBrowsingTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    int wrongPaneShowings_ = 0;
    QString wrongPaneText_;

    // Every change of a pane is checked: it shows nothing, or the chosen entry.
    void WatchPanes() {
        for (QPlainTextEdit* pane : {RequestPane(), AnswerPane()})
            connect(pane, &QPlainTextEdit::textChanged, this, [this, pane] {
                const QString shown = MarkerIn(pane->toPlainText().left(4096));
                if (shown.isEmpty() || pane->toPlainText().contains("difference(s)")) return;
                if (shown != MarkerOf(ChosenId())) {
                    ++wrongPaneShowings_;
                    wrongPaneText_ = shown + " shown while entry " + QString::number(ChosenId()) + " is chosen";
                }
            });
    }

private slots:
    void initTestCase() {
        QVERIFY(folder_.isValid());
        // A local time zone other than UTC, with no rule files needed: UTC+03:30.
        qputenv("TZ", "<+0330>-03:30");
        tzset();
        qputenv("VEMIRA_JOURNAL", (folder_.path() + "/journal.sqlite").toUtf8());
        QVERIFY(Write({Visit("marker-one", kStartUs, "first"), ServicesList(kStartUs + kDayUs),
                       Visit("marker-three", kStartUs + 2 * kDayUs, kOtherPersianMessage)}));
        F_History->ShowHistory();
        QVERIFY(QTest::qWaitForWindowExposed(F_History));
        QApplication::setActiveWindow(F_History);  // for its shortcuts
        WatchPanes();
    }

    void aLargeListEntryShowsItsFirstPartAndNeverAnotherEntrysBody() {
        QCOMPARE(Rows(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(RequestPane()->toPlainText().contains("marker-three"), kEventuallyMs);
        HistoryGrid()->setFocus();
        QTest::keyClick(HistoryGrid(), Qt::Key_Down);  // the list
        // At once, before the window reads anything: the other entry's body is gone.
        QCOMPARE(MarkerIn(AnswerPane()->toPlainText()), QString());
        QCOMPARE(MarkerIn(RequestPane()->toPlainText()), QString());
        QTRY_VERIFY_WITH_TIMEOUT(AnswerPane()->toPlainText().contains("marker-large"), kEventuallyMs);
        const QString answer = AnswerPane()->toPlainText();
        QVERIFY2(answer.toUtf8().size() <= static_cast<qsizetype>(console::kShownLayoutBytes),
                 qPrintable(QString::number(answer.toUtf8().size())));
        QVERIFY2(answer.startsWith("[\n") && answer.contains("\"srvName\":\"marker-large\""), qPrintable(answer.left(80)));
        QVERIFY(answer.endsWith('\n'));  // cut at a line's end
        QVERIFY(!answer.contains(QString("\"srvId\":%1,").arg(kListItems - 1)));
        QVERIFY(CutLine()->isVisible());
        QVERIFY2(CutLine()->text().startsWith(QString("showing %1 KB of ").arg(console::kShownLayoutBytes >> 10)) && CutLine()->text().contains(" MB"),
                 qPrintable(CutLine()->text()));
        QVERIFY(F_History->findChild<QPushButton*>("Btn_SaveAnswer")->isVisible());
        QCOMPARE(RequestPane()->toPlainText(), "https://127.0.0.1:1/api/GetsrvCode?srvType=3");
        if (const QString shot = qEnvironmentVariable("VEMIRA_LIST_ENTRY_SCREENSHOT"); !shot.isEmpty())
            QVERIFY(F_History->grab().save(shot));

        // Up, Down and Up again while the list is read: the panes end on the entry chosen last,
        // and the list's late result is dropped.
        QTest::keyClick(HistoryGrid(), Qt::Key_Up);
        QTRY_VERIFY_WITH_TIMEOUT(RequestPane()->toPlainText().contains("marker-three"), kEventuallyMs);
        QTest::keyClick(HistoryGrid(), Qt::Key_Down);
        QTRY_VERIFY_WITH_TIMEOUT(AnswerPane()->placeholderText().startsWith("reading entry 2"), kEventuallyMs);
        QTest::keyClick(HistoryGrid(), Qt::Key_Down);  // the oldest, while the list is read
        QTRY_VERIFY_WITH_TIMEOUT(LoadsEnded(), kEventuallyMs);
        QTest::qWait(50);
        QTRY_VERIFY_WITH_TIMEOUT(RequestPane()->toPlainText().contains("marker-one"), kEventuallyMs);
        QVERIFY(AnswerPane()->toPlainText().contains("first"));
        QVERIFY(!CutLine()->isVisible());
        QVERIFY2(wrongPaneShowings_ == 0, qPrintable(wrongPaneText_));
    }

    void saveAnswerWritesTheWholeLayout() {
        QTest::keyClick(HistoryGrid(), Qt::Key_Up);
        QTRY_VERIFY_WITH_TIMEOUT(CutLine()->isVisible(), kEventuallyMs);
        const QString path = folder_.path() + "/services.json";
        AnswerFileDialog(path.toStdString());
        QTest::mouseClick(F_History->findChild<QPushButton*>("Btn_SaveAnswer"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(F_History->findChild<QLabel*>("LB_Status")->text().contains("saved in"), kEventuallyMs);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray whole = saved.readAll();
        std::string layout, error;
        QVERIFY(FormatPayload(ListAnswer(), layout, error));
        QCOMPARE(whole.size(), static_cast<qsizetype>(layout.size()));
        QVERIFY(whole == QByteArray::fromStdString(layout));
        QVERIFY2(wrongPaneShowings_ == 0, qPrintable(wrongPaneText_));
    }

    // Typing searches once typing pauses, without Enter; the count follows in the singular
    // or the plural.
    void searchFollowsTypingAndCounts_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("count");
        QTest::newRow("one entry") << "three" << "1 entry";
        QTest::newRow("two entries") << "marker" << "2 entries";  // a list's answer is not indexed
        QTest::newRow("none") << "nothingsuch" << "0 entries";
        QTest::newRow("every entry") << "" << "3 entries";
    }
    void searchFollowsTypingAndCounts() {
        QFETCH(QString, typed);
        QFETCH(QString, count);
        SearchBox()->setFocus();
        SearchBox()->selectAll();
        QTest::keyClick(SearchBox(), Qt::Key_Backspace);
        if (!typed.isEmpty()) QTest::keyClicks(SearchBox(), typed);
        QTRY_COMPARE_WITH_TIMEOUT(CountText(), count, kEventuallyMs);
    }

    void newEntriesAppearWithoutASearch() {
        HistoryGrid()->setFocus();
        QTest::keyClick(HistoryGrid(), Qt::Key_Down);  // the list
        QTRY_VERIFY_WITH_TIMEOUT(AnswerPane()->toPlainText().contains("marker-large"), kEventuallyMs);
        QVERIFY(Write({Visit("marker-four", kStartUs + 3 * kDayUs, kPersianMessage)}));  // as another program would
        QTRY_COMPARE_WITH_TIMEOUT(CountText(), QString("4 entries"), kEventuallyMs);
        QCOMPARE(Rows(), 4);
        // The chosen entry stays chosen, one row lower.
        QCOMPARE(HistoryGrid()->currentIndex().row(), 2);
        QCOMPARE(ChosenId(), 2);
        QVERIFY(AnswerPane()->toPlainText().contains("marker-large"));
        // A short-lived program (`vemira submit`) sets its entry down beside the journal.
        std::string error;
        QVERIFY2(journal::spool::Put(journal::ConfiguredPath(), Visit("marker-five", kStartUs + 4 * kDayUs, "fifth"), error),
                 error.c_str());
        QTRY_COMPARE_WITH_TIMEOUT(CountText(), QString("5 entries"), kEventuallyMs);
        QCOMPARE(ChosenId(), 2);
        QVERIFY2(wrongPaneShowings_ == 0, qPrintable(wrongPaneText_));
    }

    void homeAndEndStayInTheColumn_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("row");
        QTest::newRow("Ctrl+End") << int(Qt::Key_End) << int(Qt::ControlModifier) << 4;
        QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << int(Qt::ControlModifier) << 0;
        QTest::newRow("End") << int(Qt::Key_End) << int(Qt::NoModifier) << 4;
        QTest::newRow("Home") << int(Qt::Key_Home) << int(Qt::NoModifier) << 0;
    }
    void homeAndEndStayInTheColumn() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, row);
        HistoryGrid()->setFocus();
        HistoryGrid()->setCurrentIndex(HistoryGrid()->model()->index(1, 0));
        QTest::keyClick(HistoryGrid(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(HistoryGrid()->currentIndex().row(), row);
        QCOMPARE(HistoryGrid()->currentIndex().column(), 0);
    }

    // The entries start a day apart; the times typed are read on the local clock.
    void sinceAndUntilNarrowTheList_data() {
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("until");
        QTest::addColumn<QString>("count");
        const auto local = [](std::int64_t us) {
            return QDateTime::fromMSecsSinceEpoch(us / 1000).toString("yyyy-MM-dd'T'HH:mm");
        };
        QTest::newRow("since the second") << local(kStartUs + kDayUs) << "" << "4 entries";
        QTest::newRow("until the second") << "" << local(kStartUs + kDayUs) << "1 entry";
        QTest::newRow("between") << local(kStartUs + kDayUs) << local(kStartUs + 3 * kDayUs) << "2 entries";
        QTest::newRow("UTC with Z") << "2026-12-02T00:53:20Z" << "" << "3 entries";
        QTest::newRow("Unix seconds") << "" << "1796086400" << "1 entry";
        QTest::newRow("neither") << "" << "" << "5 entries";
    }
    void sinceAndUntilNarrowTheList() {
        QFETCH(QString, since);
        QFETCH(QString, until);
        QFETCH(QString, count);
        for (const auto& [name, text] : {std::pair{"E_Since", since}, std::pair{"E_Until", until}}) {
            auto* edit = F_History->findChild<QLineEdit*>(name);
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, text);
            QTest::keyClick(edit, Qt::Key_Return);
        }
        QCOMPARE(CountText(), count);
    }

    void aTimeThatIsNoneIsSaid() {
        auto* since = F_History->findChild<QLineEdit*>("E_Since");
        since->setText("yesterday");
        QTest::keyClick(since, Qt::Key_Return);
        QVERIFY(F_History->findChild<QLabel*>("LB_Status")->text().startsWith("since: not a time: yesterday"));
        since->clear();
        QTest::keyClick(since, Qt::Key_Return);
        QCOMPARE(CountText(), QString("5 entries"));
    }

    // Persian values: each isolated, so old -> new reads from the left as for Latin ones.
    void compareIsolatesEachValue() {
        QApplication::setActiveWindow(F_History);
        HistoryGrid()->setFocus();
        HistoryGrid()->setCurrentIndex(HistoryGrid()->model()->index(1, 0));  // marker-four
        HistoryGrid()->selectionModel()->select(HistoryGrid()->model()->index(2, 0),  // marker-three
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::keyClick(HistoryGrid(), Qt::Key_D, Qt::ControlModifier);
        const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
        const QString request = RequestPane()->toPlainText();
        QVERIFY2(request.contains(".comments: " + fsi + "\"marker-three\"" + pdi + " \u2192 " + fsi +
                                  "\"marker-four\"" + pdi),
                 qPrintable(request + " | " + F_History->findChild<QLabel*>("LB_Status")->text() + " | " +
                            QString::number(HistoryGrid()->selectionModel()->selectedRows().size())));
        const QString answer = AnswerPane()->toPlainText();
        // Both values Persian: without the isolates the line would read new -> old.
        QVERIFY2(answer.contains(".data.data.result.error_Msg: " + fsi + "\"" + QString::fromUtf8(kOtherPersianMessage) +
                                 "\"" + pdi + " \u2192 " + fsi + "\"" + QString::fromUtf8(kPersianMessage) + "\"" + pdi),
                 qPrintable(answer));
        if (const QString shot = qEnvironmentVariable("VEMIRA_COMPARE_SCREENSHOT"); !shot.isEmpty())
            QVERIFY(F_History->grab().save(shot));
        // An entry written meanwhile waits: the comparison stays on screen until the user moves.
        QVERIFY(Write({Visit("marker-six", kStartUs + 5 * kDayUs, "sixth")}));
        QTest::qWait(2500);  // two polls
        QVERIFY(AnswerPane()->toPlainText().contains("difference(s)"));
        QCOMPARE(CountText(), QString("5 entries"));
    }

    void timesAreLocalWithUtcInTheTooltip() {
        const QModelIndex time = HistoryGrid()->model()->index(4, 0);  // the oldest entry
        QCOMPARE(time.data(Qt::ToolTipRole).toString(), "2026-11-30T00:53:20.000Z");
        QCOMPARE(time.data().toString(),
                 QDateTime::fromMSecsSinceEpoch(kStartUs / 1000).toLocalTime().toString("yyyy-MM-dd HH:mm:ss.zzz"));
        QCOMPARE(time.data().toString(), "2026-11-30 04:23:20.000");  // +03:30, set for this test
    }

    // A long caption and a long status line are cut where they stand, their whole text in a
    // tooltip: the console's columns and the History's buttons keep their widths.
    void longTextsNeverWidenTheWindows() {
        QApplication::setActiveWindow(F_Test);
        const QSize consoleSize = F_Test->size();
        auto* caption = F_Test->findChild<QLabel*>("LB_srvCode");
        caption->setText(QString::fromUtf8(kLongCaption).repeated(3));
        auto* column = F_Test->findChild<QScrollArea*>("ScrollBox2");
        QTest::qWait(20);  // the layout's pass
        QCOMPARE(F_Test->size(), consoleSize);
        QVERIFY2(column->widget()->width() <= column->viewport()->width(),
                 qPrintable(QString("%1 > %2").arg(column->widget()->width()).arg(column->viewport()->width())));
        const QRect field = Edit("srvCode")->geometry();
        QVERIFY(field.left() >= 0 && field.right() < column->viewport()->width());
        auto* elided = qobject_cast<console::ElidedLabel*>(caption);
        QVERIFY(elided && elided->IsElided());
        QHelpEvent help(QEvent::ToolTip, caption->rect().center(), caption->mapToGlobal(caption->rect().center()));
        QApplication::sendEvent(caption, &help);
        QCOMPARE(QToolTip::text(), caption->text());
        QToolTip::hideText();
        if (const QString shot = qEnvironmentVariable("VEMIRA_CONSOLE_SCREENSHOT"); !shot.isEmpty())
            QVERIFY(F_Test->grab().save(shot));
        caption->setText("...............");
        // The service line keeps the end of the log folder in sight.
        auto* target = qobject_cast<console::ElidedLabel*>(F_Test->findChild<QLabel*>("LB_Target"));
        QVERIFY(target);
        QVERIFY2(target->ShownText().right(3) == target->text().right(3), qPrintable(target->ShownText()));

        F_Test->resize(100, 100);  // held at its least size
        QTest::qWait(20);
        QVERIFY(F_Test->width() >= 600 && F_Test->height() >= 300);
        for (QPushButton* button : F_Test->findChildren<QPushButton*>())
            if (button->isVisible())
                QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
        F_Test->resize(consoleSize);

        F_History->findChild<QLabel*>("LB_Status")->setText(QString("a very long error text ").repeated(40));
        F_History->resize(200, 200);  // held at its least size
        QTest::qWait(20);
        QVERIFY(F_History->width() < 1000);
        QVERIFY(F_History->width() >= 800 && F_History->height() >= 420);  // still usable
        QVERIFY2(F_History->layout()->minimumSize().width() <= F_History->width(),
                 qPrintable(QString::number(F_History->layout()->minimumSize().width())));
        QVERIFY(SearchBox()->width() >= 160);
        for (QPushButton* button : F_History->findChildren<QPushButton*>())
            if (button->isVisible())
                QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
        if (const QString shot = qEnvironmentVariable("VEMIRA_NARROW_HISTORY_SCREENSHOT"); !shot.isEmpty())
            QVERIFY(F_History->grab().save(shot));
        F_History->resize(1000, 640);
    }
};

VEMIRA_WINDOW_TEST_MAIN(HistoryBrowsingTest)
#include "history_browsing_test.moc"
