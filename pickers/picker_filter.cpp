/*
 * Shows the table's rows through a list of table row numbers, used only while the folded find text
 * is not empty; otherwise both sides number their rows alike. The list is rebuilt when the find
 * text changes or the table resets, inside a model reset of its own. Cells, headers and flags come
 * from the table, asked with the shown row turned into its table row.
 */
#include "pickers/picker_filter.h"

#include <algorithm>

#include "pickers/picker_rows.h"
#include "pickers/picker_table.h"

namespace vemira::pickers {

PickerFilter::PickerFilter(PickerTable* table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {
    // The reset opens before the table changes its rows and closes once the list fits the new
    // ones, so views don't pair old row numbers with new rows.
    connect(table_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(table_, &QAbstractItemModel::modelReset, this, [this] {
        // A full search: the numbers kept so far belong to the replaced rows and may lie past the
        // new end.
        Match(false);
        endResetModel();
    });
    connect(table_, &QAbstractItemModel::headerDataChanged, this, &PickerFilter::ForwardHeaderChange);
}

void PickerFilter::SetText(const QString& text) {
    if (text == text_) return;
    const std::string folded = FoldForFind(text.toStdString());
    // Text that extends the last one (in any place) can only keep fewer rows: only the
    // rows kept so far need a look.
    const bool narrowing = !folded_.empty() && folded.find(folded_) != std::string::npos;
    beginResetModel();
    text_ = text;
    folded_ = folded;
    Match(narrowing);
    endResetModel();
}

void PickerFilter::Match(bool narrowing) {
    // The lookups test the folded text too, so they agree with this on whether rows_ is read.
    if (folded_.empty()) {
        rows_.clear();
        return;
    }
    // The rows are gathered in a second buffer kept from keystroke to keystroke: fresh
    // memory for a hundred thousand rows would cost more in page faults than the search.
    const PickerRows& rows = table_->Rows();
    spare_.clear();
    if (narrowing) {
        for (const std::uint32_t row : rows_)
            if (rows.RowHolds(row, folded_)) spare_.push_back(row);
    } else {
        spare_.reserve(rows.RowCount());
        for (std::uint32_t row = 0; row < rows.RowCount(); ++row)
            if (rows.RowHolds(row, folded_)) spare_.push_back(row);
    }
    // Both loops go up through the table, so the list is ascending, as RowOfSource needs. The old
    // list becomes the next match's buffer.
    rows_.swap(spare_);
}

int PickerFilter::SourceRow(int row) const {
    if (row < 0 || row >= rowCount()) return -1;
    return folded_.empty() ? row : static_cast<int>(rows_[static_cast<std::size_t>(row)]);
}

int PickerFilter::RowOfSource(int sourceRow) const {
    if (sourceRow < 0 || sourceRow >= table_->rowCount()) return -1;
    if (folded_.empty()) return sourceRow;
    // With rows_ holding 2, 5 and 9, table row 5 is found at 1; table row 6 lands on the 9, which
    // differs, and gives -1.
    const auto found = std::lower_bound(rows_.begin(), rows_.end(), static_cast<std::uint32_t>(sourceRow));
    if (found == rows_.end() || *found != static_cast<std::uint32_t>(sourceRow)) return -1;
    return static_cast<int>(found - rows_.begin());
}

std::size_t PickerFilter::MemoryBytes() const {
    return sizeof(*this) + (rows_.capacity() + spare_.capacity()) * sizeof(std::uint32_t) + folded_.capacity() +
           static_cast<std::size_t>(text_.capacity()) * sizeof(QChar);
}

void PickerFilter::ForwardHeaderChange(Qt::Orientation orientation, int first, int last) {
    if (orientation == Qt::Horizontal) {
        emit headerDataChanged(orientation, first, last);
        return;
    }
    // Neighbouring table rows may be apart or left out here, so each is announced on its own.
    for (int tableRow = first; tableRow <= last; ++tableRow) {
        const int row = RowOfSource(tableRow);
        if (row >= 0) emit headerDataChanged(orientation, row, row);
    }
}

int PickerFilter::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return folded_.empty() ? table_->rowCount() : static_cast<int>(rows_.size());
}

int PickerFilter::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : table_->columnCount();
}

QVariant PickerFilter::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    return table_->Value(SourceRow(index.row()), index.column());
}

QVariant PickerFilter::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) return table_->headerData(section, orientation, role);
    // A section outside the shown rows maps to -1 and gets no header.
    const int tableRow = SourceRow(section);
    return tableRow < 0 ? QVariant() : table_->headerData(tableRow, orientation, role);
}

Qt::ItemFlags PickerFilter::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return table_->flags(table_->index(SourceRow(index.row()), index.column()));
}

}  // namespace vemira::pickers
