// The picker's in-memory table (the window's CDS): named text columns, rows in the order
// they were appended, and one current row, which the console reads when the picker closes.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <string>
#include <vector>

#include "pickers/picker_rows.h"

namespace vemira::pickers {

class PickerTable : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit PickerTable(QObject* parent = nullptr);

    // Defines the columns in order, replacing any earlier definition; the table is then
    // open and empty.
    void DefineColumns(const std::vector<std::string>& names);
    bool HasColumns() const { return !columns_.isEmpty(); }
    // The column of that name, found without regard to case; -1 when there is none.
    int ColumnIndex(const QString& name) const;

    void EmptyRows();
    // Takes `rows` in place of the table's rows in one reset, so a view redraws once
    // however many there are; the last row becomes current.
    void Fill(PickerRows rows);
    const PickerRows& Rows() const { return rows_; }

    // -1 when the table has no rows.
    int CurrentRow() const { return current_; }
    // Ignored for a row the table doesn't have.
    void SetCurrentRow(int row);
    // The current row's text in `column` (found without regard to case); empty text when
    // the table has no rows or no such column.
    QString CurrentValue(const QString& column) const;
    QString Value(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void CurrentRowChanged(int previous, int current);

private:
    QStringList columns_;
    PickerRows rows_;
    int current_ = -1;
};

// What the grid's narrow first column shows for the current row.
QString CurrentRowMarker();

}  // namespace vemira::pickers
