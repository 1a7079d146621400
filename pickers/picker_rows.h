// The rows of one picker table, packed: every cell's UTF-8 text in one buffer, in row
// order, cells of a row separated by a byte that UTF-8 never uses. A list of a hundred
// thousand services is then a few allocations instead of millions of strings, and the grid
// turns into QString only the cells it draws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vemira::pickers {

class PickerRows {
public:
    // Never part of valid UTF-8, so it can't occur inside a cell.
    static constexpr char kCellSeparator = '\xFF';

    std::size_t RowCount() const { return rowEnds_.size(); }
    std::size_t ColumnCount() const { return columns_; }

    std::string_view Cell(std::size_t row, std::size_t column) const;
    // The whole row, cells joined by kCellSeparator.
    std::string_view Row(std::size_t row) const;
    // Whether a cell of the row holds `foldedText` (folded with FoldForFind) once folded
    // the same way. A typed text never holds the separator, so no match spans two cells.
    bool RowHolds(std::size_t row, std::string_view foldedText) const;

    // Takes the rows of `more` (built with as many columns) after these, as one builder
    // would have made them all.
    void Append(PickerRows&& more);

    // The UTF-8 bytes of the cells' text, separators not counted.
    std::size_t TextBytes() const;
    // Every byte held, counted by capacity.
    std::size_t MemoryBytes() const;

private:
    friend class PickerRowsBuilder;

    std::size_t columns_ = 0;
    std::string text_;
    std::vector<std::size_t> rowEnds_;  // where each row ends in text_ and the next begins
    // Folded copies of only the rows that hold cased letters beyond ASCII or characters
    // that find reads as others (FoldForFind); find folds the ASCII letters of the other
    // rows as it compares. foldedEnds_[row] equal to the end of the row before means the
    // row has no copy. Both empty when no row has one.
    std::string folded_;
    std::vector<std::size_t> foldedEnds_;
};

// Builds PickerRows row by row, off the user-interface thread.
class PickerRowsBuilder {
public:
    explicit PickerRowsBuilder(std::size_t columns);

    void Reserve(std::size_t rows, std::size_t textBytes);
    // Appends one row. `cells` holds one text per column; each is cut in place to the
    // column's 100 UTF-16 units.
    void AppendCut(std::vector<std::string>& cells);
    // Folds the rows for find and hands them over; the builder is empty afterwards.
    PickerRows Finish();

private:
    PickerRows rows_;
    std::size_t expectedRows_ = 0;  // from Reserve: the text's room is sized from the first rows
};

// `text` as find compares it, in UTF-8: folded as QString::toCaseFolded folds it, then
// read by the Persian rules that the journal's search shares (service/base/text_folding.h).
std::string FoldForFind(std::string_view text);

}  // namespace vemira::pickers
