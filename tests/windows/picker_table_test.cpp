// The picker's table and find, on small hand-made rows: columns found without regard to
// case, values cut at 100 UTF-16 units, one reset per fill with the last row current, and
// find keeping exactly the rows that hold the text, in any column, without regard to case.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "pickers/picker_filter.h"
#include "pickers/picker_loader.h"
#include "pickers/picker_rows.h"
#include "pickers/picker_table.h"
#include "service/client/reference_lists.h"

using vemira::pickers::CurrentRowMarker;
using vemira::pickers::FoldForFind;
using vemira::pickers::PickerFilter;
using vemira::pickers::PickerRows;
using vemira::pickers::PickerRowsBuilder;
using vemira::pickers::PickerTable;

namespace {

// Checks the picker's table, the find filter over it and the packed rows beneath, without a window
// or the service. Cells written by hand are packed into PickerRows and handed to the table by
// Fill; the filter then shows the table's rows that hold the typed text and translates between
// shown and table row numbers. Expected results come from lists written out by hand, from
// QString's own search, or from the same rows packed another way. Each run of a test function gets
// a new table and filter, with Qt's model testers watching both.
PickerRows MakeRows(std::size_t columns, const std::vector<std::vector<std::string>>& rows) {
    PickerRowsBuilder builder(columns);
    // The loop copies each row before handing it to the builder, so the caller's constant rows
    // stay as written.
    for (std::vector<std::string> cells : rows) builder.AppendCut(cells);
    return builder.Finish();
}

// A table with three columns and rows that mix Persian, Latin of both cases and digits.
const std::vector<std::vector<std::string>>& MixedRows() {
    // The tests name these rows by position, 0 to 7, so a row added in between or moved changes
    // the expected lists. Row 5 is there for text that would match only across two cells, row 6 is
    // empty in every column, and row 7 holds a zero-width non-joiner.
    static const std::vector<std::vector<std::string>> rows = {
        {"10101", "AMOXICILLIN 500MG CAP", "CAP"},
        {"10108", "Azithromycin 250mg cap", "cap"},
        {"20", "ویزیت", "پزشک عمومی"},
        {"21", "ویزیت و خدمات", ""},
        {"30", "ÉCOLE Médicale", "Ωμέγα"},
        {"ab", "cd", "ef"},
        {"", "", ""},
        {"45", "می‌شود", "ZWNJ"},
    };
    return rows;
}

// Which rows of MixedRows hold `needle` in one of their cells, told by QString's own
// case-insensitive search: the answer find must give.
QList<int> RowsHolding(const QString& needle) {
    QList<int> rows;
    for (int row = 0; row < static_cast<int>(MixedRows().size()); ++row)
        for (const std::string& cell : MixedRows()[static_cast<std::size_t>(row)])
            if (QString::fromStdString(cell).contains(needle, Qt::CaseInsensitive)) {
                rows.append(row);
                // A row counts once however many of its cells match: "cap" is in both the name and
                // the note of row 0. An empty needle is in every cell, so it gives all the rows.
                break;
            }
    return rows;
}

// Gives the table's row number behind each shown row, in the order shown. The lists are compared
// in order, so a filter that kept the right rows but shuffled them would fail too.
QList<int> ShownRows(const PickerFilter& filter) {
    QList<int> rows;
    for (int row = 0; row < filter.rowCount(); ++row) rows.append(filter.SourceRow(row));
    return rows;
}

}  // namespace

// A function whose name ends in _data runs before its namesake and supplies the rows that QFETCH
// reads; the namesake then runs once for each of them.
class PickerTableTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again for every data row, so no text, rows
    // or current row carry over. The testers are attached before the columns are defined, so that
    // change is watched as well.
    void init() {
        table_ = std::make_unique<PickerTable>();
        filter_ = std::make_unique<PickerFilter>(table_.get());
        tableTester_ = std::make_unique<QAbstractItemModelTester>(
            table_.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        filterTester_ = std::make_unique<QAbstractItemModelTester>(
            filter_.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        table_->DefineColumns({"code", "name", "note"});
    }
    // Taken down in the reverse order of init: the testers watch the models, and the filter was
    // built on a bare pointer to the table, so the table goes last.
    void cleanup() {
        filterTester_.reset();
        tableTester_.reset();
        filter_.reset();
        table_.reset();
    }

    void columnsAreFoundWithoutRegardToCase_data() {
        QTest::addColumn<int>("list");  // 0: the service list, 1: the paraclinic groups
        QTest::addColumn<QString>("asked");
        QTest::addColumn<int>("column");
        QTest::newRow("the console's srvcode") << 0 << "srvcode" << 6;
        QTest::newRow("exact") << 0 << "srvName" << 7;
        QTest::newRow("all capitals") << 0 << "SRVTYPE_STATUS" << 3;
        // The whole name must match: this finds column 14, not column 3, whose name merely ends in
        // status.
        QTest::newRow("the service's own status") << 0 << "status" << 14;
        QTest::newRow("the service's own date") << 0 << "statusstdate" << 15;
        QTest::newRow("the service type's date") << 0 << "srvType_statusstDate" << 4;
        QTest::newRow("no such column") << 0 << "srvCodes" << -1;
        QTest::newRow("empty name") << 0 << "" << -1;
        // The two spellings differ only in the case of one letter, and both must lead to column 4.
        QTest::newRow("paraclinic date as titled") << 1 << "statusStDate" << 4;
        QTest::newRow("paraclinic date as the field") << 1 << "statusstDate" << 4;
    }
    void columnsAreFoundWithoutRegardToCase() {
        QFETCH(int, list);
        QFETCH(QString, asked);
        QFETCH(int, column);
        // Replaces the three columns from init, so the numbers are positions in the real lists,
        // counted from 0, with -1 for a name not found.
        table_->DefineColumns(list == 0 ? vemira::ReferenceColumns<vemira::TGetsrvCodeOut>()
                                        : vemira::ReferenceColumns<vemira::TGetparGrpCodeOut>());
        QCOMPARE(table_->ColumnIndex(asked), column);
    }

    void valuesAreCutAt100Units_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored");
        const QString grinning = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
        QTest::newRow("150 Latin letters") << QString(150, 'x') << QString(100, 'x');
        // This letter takes two bytes in UTF-8, so the 100 letters kept are 200 bytes: the limit
        // counts UTF-16 units, not bytes.
        QTest::newRow("150 Persian letters") << QString(150, QChar(0x0628)) << QString(100, QChar(0x0628));
        QTest::newRow("exactly 100") << QString(100, 'y') << QString(100, 'y');
        // The pair would fill units 100 and 101. Half a pair is no character, so the whole pair is
        // dropped and 99 units remain.
        QTest::newRow("a pair starting at the 100th unit") << QString(99, 'a') + grinning + "zz" << QString(99, 'a');
        // Here the pair fills units 99 and 100 and just fits, so only the zz is cut off.
        QTest::newRow("a pair ending at the 100th unit") << QString(98, 'a') + grinning + "zz"
                                                         << QString(98, 'a') + grinning;
        QTest::newRow("short") << "ab" << "ab";
        QTest::newRow("empty") << "" << "";
    }
    void valuesAreCutAt100Units() {
        QFETCH(QString, value);
        QFETCH(QString, stored);
        // The cell after the long one shows that cutting a value leaves its neighbour whole and in
        // its own column.
        table_->Fill(MakeRows(3, {{"1", value.toStdString(), "after"}}));
        QCOMPARE(table_->CurrentValue("NAME"), stored);
        QCOMPARE(table_->data(table_->index(0, 1)).toString(), stored);
        QCOMPARE(table_->CurrentValue("note"), QString("after"));
    }

    // Missing cells are empty, and a byte that UTF-8 never uses can't shift the columns.
    void rowsKeepTheirColumns() {
        // The literal is split after \xFF because b is a hex digit and would otherwise be read as
        // part of the escape. The first row gives one cell of three, and the two it lacks must
        // read as empty.
        table_->Fill(MakeRows(3, {{"only one"}, {"a\xFF" "b", "", "c"}}));
        QCOMPARE(table_->Value(0, 0), QString("only one"));
        QCOMPARE(table_->Value(0, 2), QString());
        QCOMPARE(table_->Value(1, 1), QString());
        QCOMPARE(table_->Value(1, 2), QString("c"));
    }

    void fillIsOneResetWithTheLastRowCurrent() {
        // The spies start after init, so the reset from defining the columns is not counted.
        QSignalSpy resets(table_.get(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(table_.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy gridResets(filter_.get(), &QAbstractItemModel::modelReset);
        table_->Fill(MakeRows(3, {{"1", "one", ""}, {"2", "two", ""}, {"3", "three", ""}}));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(gridResets.size(), 1);
        QCOMPARE(inserts.size(), 0);
        QCOMPARE(table_->rowCount(), 3);
        QCOMPARE(table_->Value(0, 1), QString("one"));
        QCOMPARE(table_->Value(2, 1), QString("three"));
        // Fill leaves the last row current: three rows give row 2. The row header shows the marker
        // there and stays blank elsewhere; with no find text, the filter's row numbers are the
        // table's own.
        QCOMPARE(table_->CurrentRow(), 2);
        QCOMPARE(table_->CurrentValue("Code"), QString("3"));
        QCOMPARE(filter_->headerData(2, Qt::Vertical).toString(), CurrentRowMarker());
        QCOMPARE(filter_->headerData(1, Qt::Vertical).toString(), QString());
        QCOMPARE(filter_->headerData(1, Qt::Horizontal).toString(), QString("name"));
    }

    void emptyRowsLeaveNothingToRead() {
        table_->Fill(MakeRows(3, {{"1", "one", ""}}));
        table_->EmptyRows();
        QCOMPARE(table_->rowCount(), 0);
        QCOMPARE(filter_->rowCount(), 0);
        // With no rows there is no current row, which reads as -1, and asking for its value gives
        // an empty string. The columns stay, so the table can be filled again without defining
        // them anew.
        QCOMPARE(table_->CurrentRow(), -1);
        QCOMPARE(table_->CurrentValue("code"), QString());
        QCOMPARE(table_->columnCount(), 3);
    }

    void currentRowMovesTheMarker() {
        table_->Fill(MakeRows(3, {{"1", "", ""}, {"2", "", ""}, {"3", "", ""}}));
        // Created after Fill, which made row 2 current, so it counts the signals of the move
        // alone: one for row 0 and one for row 2.
        QSignalSpy headers(filter_.get(), &QAbstractItemModel::headerDataChanged);
        table_->SetCurrentRow(0);
        QCOMPARE(table_->CurrentValue("code"), QString("1"));
        QCOMPARE(filter_->headerData(0, Qt::Vertical).toString(), CurrentRowMarker());
        QCOMPARE(filter_->headerData(2, Qt::Vertical).toString(), QString());
        QCOMPARE(headers.size(), 2);  // the new current row and the old one
        table_->SetCurrentRow(3);     // no such row: nothing changes
        table_->SetCurrentRow(-1);
        QCOMPARE(table_->CurrentRow(), 0);
    }

    void findKeepsTheRowsHoldingTheText_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("Latin, lower case typed") << "amox" << QList<int>{0};
        QTest::newRow("Latin, capitals typed") << "AZITH" << QList<int>{1};
        QTest::newRow("in any column, either case") << "cap" << QList<int>{0, 1};
        QTest::newRow("accented capitals") << "école" << QList<int>{4};
        QTest::newRow("accented, typed in capitals") << "MÉDICALE" << QList<int>{4};
        QTest::newRow("Greek capitals") << "ΩΜΈΓΑ" << QList<int>{4};
        QTest::newRow("Persian") << "ویزیت" << QList<int>{2, 3};
        QTest::newRow("Persian with a joiner") << "می‌شود" << QList<int>{7};
        QTest::newRow("digits") << "10" << QList<int>{0, 1};
        QTest::newRow("digits, then capitals") << "500mg" << QList<int>{0};
        QTest::newRow("letters of either case around a space") << "MG CaP" << QList<int>{0, 1};
        // The match starts just after one accented letter and stops just before the next, in the
        // cell that reads ÉCOLE Médicale.
        QTest::newRow("ASCII inside accented text") << "ole m" << QList<int>{4};
        QTest::newRow("an accent is not its letter") << "ecole" << QList<int>{};
        // Row 5 has ab and cd side by side; a search through the joined text of a row would find
        // bc there.
        QTest::newRow("not across two cells") << "bc" << QList<int>{};
        QTest::newRow("no match") << "qqq" << QList<int>{};
        // The joiner in row 7 is not a space, so that row is left out along with rows 5 and 6.
        QTest::newRow("a space") << " " << QList<int>{0, 1, 2, 3, 4};
    }
    void findKeepsTheRowsHoldingTheText() {
        QFETCH(QString, typed);
        QFETCH(QList<int>, rows);
        table_->Fill(MakeRows(3, MixedRows()));
        filter_->SetText(typed);
        QCOMPARE(ShownRows(*filter_), rows);
        // The list written by hand fixes the answer, and QString's search confirms it by another
        // route.
        QCOMPARE(ShownRows(*filter_), RowsHolding(typed));
        for (int row = 0; row < filter_->rowCount(); ++row) {
            // RowOfSource must undo SourceRow. Indexing rows is within bounds here because the
            // comparison above returns from the function if the lengths differ.
            QCOMPARE(filter_->RowOfSource(rows[row]), row);
            QCOMPARE(filter_->data(filter_->index(row, 1)).toString(), table_->Value(rows[row], 1));
        }
        filter_->SetText("");
        QCOMPARE(filter_->rowCount(), table_->rowCount());
    }

    // Find reads Persian as its typists mean it, in the cells and in what is typed alike:
    // the Arabic yeh and kaf as the Persian ones, Arabic-Indic and Persian digits as ASCII
    // digits, the zero-width non-joiner as nothing.
    void findReadsPersianAsItsTypistsMeanIt_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("Arabic yeh and kaf typed") << "پزشكي" << QList<int>{0, 1};
        QTest::newRow("Persian yeh and kaf typed") << "پزشکی" << QList<int>{0, 1};
        // An Arabic kaf is typed, and it must find the Persian one in rows 0 and 5 as well as its
        // own kind in row 1.
        QTest::newRow("kaf alone") << "ك" << QList<int>{0, 1, 5};
        QTest::newRow("ASCII digits typed") << "123" << QList<int>{2, 3, 4};
        QTest::newRow("Persian digits typed") << "۱۲۳" << QList<int>{2, 3, 4};
        QTest::newRow("Arabic-Indic digits typed") << "١٢" << QList<int>{2, 3, 4};
        QTest::newRow("without the joiner") << "میشود" << QList<int>{2, 3};
        QTest::newRow("with the joiner") << "می‌شود" << QList<int>{2, 3};
        QTest::newRow("Latin capitals beside an Arabic yeh") << "mixed ی" << QList<int>{4};
        // The typed digits read as 46, while row 5 holds 45: folding makes digits of different
        // scripts equal, not different digits.
        QTest::newRow("a digit is not another") << "۴۶" << QList<int>{};
    }
    void findReadsPersianAsItsTypistsMeanIt() {
        QFETCH(QString, typed);
        QFETCH(QList<int>, rows);
        table_->Fill(MakeRows(2, {{"1", "پزشکی"},
                                  {"2", "پزشكي"},
                                  {"۱۲۳", "می‌شود"},
                                  {"١٢٣", "میشود"},
                                  {"123", "MIXED ي"},
                                  {"45", "کتاب"}}));
        filter_->SetText(typed);
        // RowsHolding is no help here: QString's search ignores case but does not treat Arabic and
        // Persian letters or digits as the same.
        QCOMPARE(ShownRows(*filter_), rows);
        if (!rows.isEmpty())  // the grid shows the cells as they are, not as find reads them
            QCOMPARE(filter_->data(filter_->index(0, 1)).toString(), table_->Value(rows[0], 1));
    }

    // A long list is packed in parts joined after: the joined rows read as rows built at
    // once, cell for cell, and find keeps the same rows, whichever part holds the rows that
    // need folded copies for find.
    void rowsJoinedFromPartsReadAsRowsBuiltAtOnce() {
        std::vector<std::vector<std::string>> all = MixedRows();
        all.push_back({"46", "پزشكي", "١٢٣"});  // Arabic yeh and kaf, Arabic-Indic digits
        const PickerRows whole = MakeRows(3, all);
        const char* const typed[] = {"cap", "école", "ΩΜΈΓΑ", "ویزیت", "میشود", "پزشکی", "123", "10"};
        // Splits run from 0 to 9 for the nine rows, so the first has an empty left part and the
        // last an empty right part; joining must work for both.
        for (std::size_t split = 0; split <= all.size(); ++split) {
            PickerRows joined = MakeRows(3, {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(split)});
            joined.Append(MakeRows(3, {all.begin() + static_cast<std::ptrdiff_t>(split), all.end()}));
            QCOMPARE(joined.RowCount(), whole.RowCount());
            QCOMPARE(joined.TextBytes(), whole.TextBytes());
            for (std::size_t row = 0; row < whole.RowCount(); ++row) {
                QCOMPARE(joined.Row(row), whole.Row(row));
                for (const char* text : typed) {
                    // RowHolds is given text already folded, the same way for the joined rows and
                    // for the whole.
                    const std::string folded = FoldForFind(text);
                    QVERIFY2(joined.RowHolds(row, folded) == whole.RowHolds(row, folded),
                             qPrintable(QString("split %1, row %2, \"%3\"").arg(split).arg(row).arg(text)));
                }
            }
        }
        // The loader packs a list in two halves from a length on: the same rows either way.
        vemira::TGetsrvCodeOut record;
        // Names alternate between Latin and Persian, so both halves of the list hold some of each.
        for (int i = 0; i < 7; ++i) {
            vemira::TGetsrvCodeItem item;
            item.srvId = 100 + i;
            item.srvCode = "S" + std::to_string(i);
            item.srvName = i % 2 ? "ویزیت " + std::to_string(i) : "Visit " + std::to_string(i);
            record.list.push_back(item);
        }
        const PickerRows atOnce = vemira::pickers::RowsOf(record, 1000);
        // Seven items are fewer than 1000, so the first call packs them at once; with a limit of 2
        // the same items go through the two halves.
        const PickerRows inHalves = vemira::pickers::RowsOf(record, 2);
        QCOMPARE(inHalves.RowCount(), atOnce.RowCount());
        for (std::size_t row = 0; row < atOnce.RowCount(); ++row) QCOMPARE(inHalves.Row(row), atOnce.Row(row));
    }

    // Typing on narrows the rows kept so far; deleting or replacing text must widen again.
    void findFollowsTheTextAsItChanges() {
        table_->Fill(MakeRows(3, MixedRows()));
        // Going from "cap" back to "ca" must bring row 4 back, for the ca in Médicale. "xa"
        // matches nothing, so the "am" after it has to recover row 0 from an empty list. "m" is
        // the end of "am" rather than its start, and it widens the list to rows 0, 1 and 4.
        const QStringList steps = {"c", "ca", "cap", "ca", "c", "é", "éc", "ÉCO", "", "a", "am", "xa", "am", "m"};
        for (const QString& typed : steps) {
            filter_->SetText(typed);
            QCOMPARE(ShownRows(*filter_), RowsHolding(typed));
        }
    }

    void findKeepsItsTextForTheNextRows() {
        table_->Fill(MakeRows(3, MixedRows()));
        filter_->SetText("cap");
        // Emptying the rows leaves the find text in place, so the next Fill is narrowed at once:
        // CAPSULE and Cap match in rows 0 and 2, tablet does not.
        table_->EmptyRows();
        QCOMPARE(filter_->rowCount(), 0);
        table_->Fill(MakeRows(3, {{"1", "CAPSULE", ""}, {"2", "tablet", ""}, {"3", "", "Cap"}}));
        QCOMPARE(ShownRows(*filter_), (QList<int>{0, 2}));
        QCOMPARE(filter_->Text(), QString("cap"));
    }

    void findHidesTheCurrentRowWithoutMovingIt() {
        table_->Fill(MakeRows(3, MixedRows()));
        filter_->SetText("ویزیت");
        QCOMPARE(table_->CurrentRow(), 7);
        // Row 7 is current but hidden, and -1 says that it has no place among the shown rows.
        QCOMPARE(filter_->RowOfSource(7), -1);
        // SetCurrentRow takes the table's row number. Rows 2 and 3 are shown, so table row 3 is
        // shown row 1, and the marker appears there.
        table_->SetCurrentRow(3);
        QCOMPARE(filter_->headerData(1, Qt::Vertical).toString(), CurrentRowMarker());
        QCOMPARE(filter_->headerData(0, Qt::Vertical).toString(), QString());
    }

private:
    // Members are destroyed in the reverse of this order, testers first and table last, the same
    // order as in cleanup.
    std::unique_ptr<PickerTable> table_;
    std::unique_ptr<PickerFilter> filter_;
    std::unique_ptr<QAbstractItemModelTester> tableTester_;
    std::unique_ptr<QAbstractItemModelTester> filterTester_;
};

// Supplies main, which runs the private slots. The class with Q_OBJECT is declared in this .cpp,
// so the code moc generates for it is included below.
QTEST_MAIN(PickerTableTest)
#include "picker_table_test.moc"
