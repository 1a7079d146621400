// Find over a picker's table: what the grid shows of it. With no find text every row of
// the table; with some, only the rows that hold the text in any column, without regard to
// case. The table stays as it is (its rows, its current row); only this index changes.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace vemira::pickers {

class PickerTable;

class PickerFilter : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit PickerFilter(PickerTable* table, QObject* parent = nullptr);

    // Keeps the rows holding `text`; empty text keeps every row. The same text is kept
    // for the rows of the next fill.
    void SetText(const QString& text);
    const QString& Text() const { return text_; }

    // The table (source) row shown at `row`, and where the table's `sourceRow` is shown
    // (-1 when find leaves it out).
    int SourceRow(int row) const;
    int RowOfSource(int sourceRow) const;

    // The bytes find keeps beside the table.
    std::size_t MemoryBytes() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void Match(bool narrowing);
    void ForwardHeaderChange(Qt::Orientation orientation, int first, int last);

    PickerTable* const table_;
    QString text_;
    std::string folded_;  // text_ folded as the rows are for find
    // The table rows that hold folded_, ascending; read only when folded_ is not empty.
    std::vector<std::uint32_t> rows_;
    std::vector<std::uint32_t> spare_;  // where the next match gathers its rows
};

}  // namespace vemira::pickers
