/*
 * Keeps the column names, the packed rows and one current row, and gives them to views as
 * read-only text. New columns or rows are set inside a model reset, which PickerFilter follows to
 * redo its search. Moving the current row resets nothing: only the vertical headers of the two
 * rows involved are announced, since the marker is drawn there.
 */
#include "pickers/picker_table.h"

#include <utility>

namespace vemira::pickers {

PickerTable::PickerTable(QObject* parent) : QAbstractTableModel(parent) {}

void PickerTable::DefineColumns(const std::vector<std::string>& names) {
    beginResetModel();
    columns_.clear();
    for (const std::string& name : names) columns_.append(QString::fromStdString(name));
    // Cells are found by column position, so rows packed for the old columns can't stay.
    rows_ = PickerRows();
    current_ = -1;
    endResetModel();
}

int PickerTable::ColumnIndex(const QString& name) const {
    for (int column = 0; column < columns_.size(); ++column)
        if (columns_[column].compare(name, Qt::CaseInsensitive) == 0) return column;
    return -1;
}

void PickerTable::EmptyRows() {
    if (rows_.RowCount() == 0) return;
    beginResetModel();
    rows_ = PickerRows();
    current_ = -1;
    endResetModel();
}

void PickerTable::Fill(PickerRows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // The last row becomes current: three rows give 2, and an empty fill gives -1, which means no
    // current row.
    current_ = static_cast<int>(rows_.RowCount()) - 1;
    endResetModel();
}

void PickerTable::SetCurrentRow(int row) {
    if (row < 0 || row >= rowCount() || row == current_) return;
    const int previous = current_;
    // Set before the signals go out, because headerData compares with current_ when a view reads
    // the headers again.
    current_ = row;
    emit headerDataChanged(Qt::Vertical, row, row);
    if (previous >= 0) emit headerDataChanged(Qt::Vertical, previous, previous);
    emit CurrentRowChanged(previous, row);
}

QString PickerTable::CurrentValue(const QString& column) const {
    // An unknown column or no current row arrives as -1, which Value answers with an empty string.
    return Value(current_, ColumnIndex(column));
}

QString PickerTable::Value(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
    const std::string_view cell = rows_.Cell(static_cast<std::size_t>(row), static_cast<std::size_t>(column));
    // Text is converted on each call, and the QString owns its copy, so it outlives a later fill.
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
}

int PickerTable::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.RowCount());
}

int PickerTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant PickerTable::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    return Value(index.row(), index.column());
}

QVariant PickerTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0) return {};
    if (orientation == Qt::Horizontal) return section < columns_.size() ? columns_[section] : QVariant();
    // Rows other than the current one get an empty text, so the marker leaves the previous row
    // once its header is read again.
    return section == current_ ? CurrentRowMarker() : QString();
}

Qt::ItemFlags PickerTable::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QString CurrentRowMarker() { return QStringLiteral("\u25B6"); }

}  // namespace vemira::pickers
