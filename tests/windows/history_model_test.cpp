// The History window's table over a journal of 1,000 entries, read page by page in the
// orders a person reaches them: scrolling down from the top, jumping to the end and
// scrolling up, jumping into the middle; with and without a filter, and with an entry
// missing from the middle. Every row must hold the entry that its place in the
// newest-first list names, whichever way it was reached.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include "console/history_model.h"
#include "service/journal/journal_store.h"

using vemira::console::HistoryModel;
namespace journal = vemira::journal;

namespace {

constexpr int kEntries = 1000;
constexpr std::int64_t kMissing = 500;  // gone from the journal with a gap

// Every third entry is a drug prescription, the rest visits; ids run from 1 to kEntries.
std::string KindOf(std::int64_t id) { return id % 3 == 0 ? "drug" : "visit"; }

// Rows visited in the order given; the id each row must show.
struct Walk {
    const char* name;
    std::vector<int> rows;
};

std::vector<int> Range(int from, int to) {  // from..to inclusive, in either direction
    std::vector<int> rows;
    for (int r = from; from <= to ? r <= to : r >= to; from <= to ? ++r : --r) rows.push_back(r);
    return rows;
}

}  // namespace

class HistoryModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;

    std::string JournalOf(const std::string& name) const {
        return (folder_.path() + "/").toStdString() + name + ".sqlite";
    }

private slots:
    void initTestCase() {
        QVERIFY(folder_.isValid());
        for (const char* name : {"whole", "gap"}) {
            journal::Store store;
            std::string notice, error;
            QVERIFY2(store.Open(JournalOf(name), true, notice, error), error.c_str());
            std::vector<journal::Entry> entries;
            for (std::int64_t id = 1; id <= kEntries; ++id) {
                journal::Entry e;
                e.method = "POST";
                e.kind = KindOf(id);
                e.startedUs = id;
                journal::SetOutcome(e);
                entries.push_back(e);
            }
            QVERIFY2(store.Insert(entries, error), error.c_str());
        }
        journal::Store store;
        std::string notice, error;
        QVERIFY2(store.Open(JournalOf("gap"), false, notice, error), error.c_str());
        QVERIFY2(store.Database().Execute(("DELETE FROM exchange_row WHERE id = " + std::to_string(kMissing)).c_str(), error), error.c_str());
    }

    void everyRowHoldsItsEntryHoweverItWasReached_data() {
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("kind");
        QTest::newRow("the whole journal") << "whole" << QString();
        QTest::newRow("drug only") << "whole" << QString("drug");
        QTest::newRow("an entry missing") << "gap" << QString();
        QTest::newRow("an entry missing, drug only") << "gap" << QString("drug");
    }

    void everyRowHoldsItsEntryHoweverItWasReached() {
        QFETCH(QString, journal);
        QFETCH(QString, kind);
        qputenv("VEMIRA_JOURNAL", QByteArray::fromStdString(JournalOf(journal.toStdString())));
        std::vector<std::int64_t> expected;  // newest first
        for (std::int64_t id = kEntries; id >= 1; --id)
            if ((kind.isEmpty() || KindOf(id) == kind.toStdString()) && !(journal == "gap" && id == kMissing))
                expected.push_back(id);
        const int last = static_cast<int>(expected.size()) - 1;
        const std::vector<Walk> walks = {
            {"down from the top", Range(0, last)},
            {"the end first, then up", Range(last, 0)},
            {"the middle first, then down and up", [&] {
                 std::vector<int> rows = Range(last / 2, last);
                 for (int r : Range(last / 2, 0)) rows.push_back(r);
                 return rows;
             }()},
            {"jumps back and forth", {last, 0, last - 300, 300, last / 2, last - 1, 1, 257, 255, 256}},
        };
        for (const Walk& walk : walks) {
            HistoryModel model;
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            journal::Filter filter;
            filter.kind = kind.toStdString();
            std::string error;
            QVERIFY2(model.Refresh(filter, error), error.c_str());
            QCOMPARE(model.rowCount(), static_cast<int>(expected.size()));
            for (int row : walk.rows) {
                const journal::Entry* entry = model.EntryAt(row);
                QVERIFY2(entry, walk.name);
                if (entry->id != expected[static_cast<std::size_t>(row)])
                    QFAIL(qPrintable(QString("%1: row %2 shows entry %3, not %4")
                                         .arg(walk.name)
                                         .arg(row)
                                         .arg(entry->id)
                                         .arg(expected[static_cast<std::size_t>(row)])));
            }
        }
    }

    // Masked, the path and message columns show no national code or mobile number, in
    // the service's message or in the transport's error; unmasked, they show them as kept.
    void maskedRowsShowNoNumberInTheirPathOrMessage() {
        {
            journal::Store store;
            std::string notice, error;
            QVERIFY2(store.Open(JournalOf("masked"), true, notice, error), error.c_str());
            std::vector<journal::Entry> entries(2);
            entries[0].method = "GET";
            entries[0].path = "/api/list";
            entries[0].query = "mobile=09121234567";
            entries[0].errorText = "refused for ۰۰۱۲۳۴۵۶۷۸";
            entries[1].method = "POST";
            entries[1].path = "/api/SendEpresc";
            entries[1].verdict = vemira::TOutPutWebServie{"کد ملی 0012345678 نامعتبر است", "101", "", ""};
            for (journal::Entry& e : entries) journal::SetOutcome(e);
            QVERIFY2(store.Insert(entries, error), error.c_str());
        }
        qputenv("VEMIRA_JOURNAL", QByteArray::fromStdString(JournalOf("masked")));
        HistoryModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        std::string error;
        QVERIFY2(model.Refresh({}, error), error.c_str());
        const auto cell = [&](int row, int column) { return model.index(row, column).data().toString(); };
        QCOMPARE(cell(0, 5), "کد ملی 0012345678 نامعتبر است");
        QCOMPARE(cell(1, 2), "/api/list?mobile=09121234567");
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.SetMasked(true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(cell(0, 5), "کد ملی ********78 نامعتبر است");
        QCOMPARE(cell(1, 5), "refused for ********۷۸");
        QCOMPARE(cell(1, 2), "/api/list?mobile=*********67");
        QCOMPARE(cell(0, 4), "101");
    }
};

QTEST_GUILESS_MAIN(HistoryModelTest)
#include "history_model_test.moc"
