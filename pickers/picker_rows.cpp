#include "pickers/picker_rows.h"

#include <QString>

#include <algorithm>
#include <cstring>

#include "service/base/memory_pages.h"
#include "service/base/text_folding.h"
#include "service/client/reference_lists.h"

namespace vemira::pickers {
namespace {

using text_folding::AppendPersianFolded;
using text_folding::IsZeroWidthNonJoiner;
using text_folding::PersianFold;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What folding does to a text.
enum class Folding { None, AsciiOnly, BeyondAscii };

// Most rows need no folded copy: Arabic script (U+0600..U+06FF), the spaces, joiners and
// marks of U+2000..U+203F and ASCII other than A-Z have no case. Anything else goes
// through Qt's case folding, and so do the few characters of Arabic script that find
// reads as others.
Folding FoldingOf(std::string_view text) {
    Folding folding = Folding::None;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte >= 'A' && byte <= 'Z') folding = Folding::AsciiOnly;
            i += 1;
        } else if (byte == static_cast<unsigned char>(PickerRows::kCellSeparator)) {
            i += 1;
        } else if (byte >= 0xD8 && byte <= 0xDB && i + 1 < text.size()) {
            if (!PersianFold(byte, static_cast<unsigned char>(text[i + 1])).empty()) return Folding::BeyondAscii;
            i += 2;
        } else if (byte == 0xE2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            if (IsZeroWidthNonJoiner(text, i)) return Folding::BeyondAscii;
            i += 3;
        } else {
            return Folding::BeyondAscii;
        }
    }
    return folding;
}

void AppendFolded(std::string_view text, std::string& out) {
    switch (FoldingOf(text)) {
    case Folding::None:
        out.append(text);
        break;
    case Folding::AsciiOnly:
        for (const char c : text) out += AsciiLower(c);
        break;
    case Folding::BeyondAscii: {
        const QByteArray folded =
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toUtf8();
        AppendPersianFolded(std::string_view(folded.constData(), static_cast<std::size_t>(folded.size())), out);
        break;
    }
    }
}

// Whether `text` holds `folded` (folded for find, so its ASCII letters are lower case),
// with the ASCII letters of `text` lowered as they are compared when `lowerText` is set.
// Candidates are found with memchr on the last byte, in both cases: in Persian text that
// byte tells the letter apart, where the first is shared by a whole block of letters.
bool Holds(std::string_view text, std::string_view folded, bool lowerText) {
    const std::size_t length = folded.size();
    if (length == 0) return true;
    if (length > text.size()) return false;
    const char last = folded.back();
    const char lastUpper = lowerText && last >= 'a' && last <= 'z' ? static_cast<char>(last - 'a' + 'A') : last;
    const char* const end = text.data() + text.size();
    auto next = [end](const char* from, char byte) {
        return from >= end ? nullptr : static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(end - from)));
    };
    auto matchesBefore = [&](const char* at) {
        const char* const start = at - (length - 1);
        if (!lowerText) return std::memcmp(start, folded.data(), length - 1) == 0;
        for (std::size_t i = 0; i + 1 < length; ++i)
            if (AsciiLower(start[i]) != folded[i]) return false;
        return true;
    };
    const char* const first = text.data() + (length - 1);
    const char* nextLower = next(first, last);
    const char* nextUpper = lastUpper == last ? nullptr : next(first, lastUpper);
    while (nextLower || nextUpper) {
        const bool takeLower = nextLower && (!nextUpper || nextLower < nextUpper);
        const char* const at = takeLower ? nextLower : nextUpper;
        if (matchesBefore(at)) return true;
        if (takeLower)
            nextLower = next(at + 1, last);
        else
            nextUpper = next(at + 1, lastUpper);
    }
    return false;
}

// Room for `bytes` of text, on large pages where the system has them: the rows of a long
// list are tens of megabytes, and filling them on small pages costs a fault every 4 KB.
void ReserveText(std::string& text, std::size_t bytes) {
    if (bytes <= text.capacity()) return;
    text.reserve(bytes);
    memory_pages::PreferLarge(text.data(), text.capacity());
}

// A row is folded cell by cell, so that the separators stay as they are.
void AppendFoldedRow(std::string_view row, std::string& out) {
    while (true) {
        const std::size_t end = row.find(PickerRows::kCellSeparator);
        AppendFolded(row.substr(0, end), out);
        if (end == std::string_view::npos) return;
        out += PickerRows::kCellSeparator;
        row.remove_prefix(end + 1);
    }
}

}  // namespace

std::string_view PickerRows::Row(std::size_t row) const {
    const std::size_t begin = row == 0 ? 0 : rowEnds_[row - 1];
    return std::string_view(text_).substr(begin, rowEnds_[row] - begin);
}

std::string_view PickerRows::Cell(std::size_t row, std::size_t column) const {
    std::string_view rest = Row(row);
    for (std::size_t skipped = 0; skipped < column; ++skipped) {
        const std::size_t separator = rest.find(kCellSeparator);
        if (separator == std::string_view::npos) return {};
        rest.remove_prefix(separator + 1);
    }
    return rest.substr(0, rest.find(kCellSeparator));
}

bool PickerRows::RowHolds(std::size_t row, std::string_view foldedText) const {
    if (!foldedEnds_.empty()) {
        const std::size_t begin = row == 0 ? 0 : foldedEnds_[row - 1];
        if (begin != foldedEnds_[row])
            return Holds(std::string_view(folded_).substr(begin, foldedEnds_[row] - begin), foldedText, false);
    }
    return Holds(Row(row), foldedText, true);
}

void PickerRows::Append(PickerRows&& more) {
    const std::size_t rowsBefore = RowCount();
    const std::size_t textBefore = text_.size();
    ReserveText(text_, textBefore + more.text_.size());
    text_ += more.text_;
    rowEnds_.reserve(rowsBefore + more.RowCount());
    for (const std::size_t end : more.rowEnds_) rowEnds_.push_back(textBefore + end);
    // Folded copies kept on either side: every row then has its end among them, an empty
    // copy where it has none.
    if (!foldedEnds_.empty() || !more.foldedEnds_.empty()) {
        const std::size_t foldedBefore = folded_.size();
        if (foldedEnds_.empty()) foldedEnds_.assign(rowsBefore, 0);
        folded_ += more.folded_;
        if (more.foldedEnds_.empty()) foldedEnds_.insert(foldedEnds_.end(), more.RowCount(), foldedBefore);
        for (const std::size_t end : more.foldedEnds_) foldedEnds_.push_back(foldedBefore + end);
    }
    more = PickerRows();
}

std::size_t PickerRows::TextBytes() const {
    const std::size_t separators = columns_ == 0 ? 0 : RowCount() * (columns_ - 1);
    return text_.size() - separators;
}

std::size_t PickerRows::MemoryBytes() const {
    return sizeof(*this) + text_.capacity() + folded_.capacity() +
           (rowEnds_.capacity() + foldedEnds_.capacity()) * sizeof(std::size_t);
}

PickerRowsBuilder::PickerRowsBuilder(std::size_t columns) { rows_.columns_ = columns; }

void PickerRowsBuilder::Reserve(std::size_t rows, std::size_t textBytes) {
    expectedRows_ = rows;
    rows_.rowEnds_.reserve(rows);
    ReserveText(rows_.text_, textBytes);
}

void PickerRowsBuilder::AppendCut(std::vector<std::string>& cells) {
    std::string& text = rows_.text_;
    // Without a size given, the text's room is sized once from the rows so far rather than
    // doubled step by step (each step copies all of it and touches fresh pages).
    const std::size_t rowCount = rows_.rowEnds_.size();
    if (expectedRows_ > rowCount && rowCount >= 64 && text.size() + 4096 > text.capacity())
        ReserveText(text, text.size() / rowCount * expectedRows_ + text.size() / 8 + 4096);
    for (std::size_t column = 0; column < rows_.columns_; ++column) {
        if (column > 0) text += PickerRows::kCellSeparator;
        if (column >= cells.size()) continue;
        std::string& cell = cells[column];
        // The service library hands over valid UTF-8; should a stray separator byte come
        // all the same, it must not shift the row's columns.
        if (std::memchr(cell.data(), PickerRows::kCellSeparator, cell.size()))
            std::replace(cell.begin(), cell.end(), PickerRows::kCellSeparator, '?');
        CutToUtf16Units(cell, kPickerColumnUnits);
        text += cell;
    }
    rows_.rowEnds_.push_back(text.size());
}

PickerRows PickerRowsBuilder::Finish() {
    PickerRows rows = std::move(rows_);
    rows_ = PickerRows();
    rows_.columns_ = rows.columns_;

    rows.foldedEnds_.reserve(rows.RowCount());
    for (std::size_t row = 0; row < rows.RowCount(); ++row) {
        const std::string_view text = rows.Row(row);
        if (FoldingOf(text) == Folding::BeyondAscii) AppendFoldedRow(text, rows.folded_);
        rows.foldedEnds_.push_back(rows.folded_.size());
    }
    if (rows.folded_.empty()) std::vector<std::size_t>().swap(rows.foldedEnds_);
    // Capacity left over from growing would count against the table's memory for as long
    // as the picker keeps its rows. The text's room was sized from its first rows, an
    // eighth over: copying fifteen megabytes to give back two is not worth it.
    if (rows.text_.capacity() - rows.text_.size() > rows.text_.size() / 4) {
        std::string fitted;
        ReserveText(fitted, rows.text_.size());
        fitted = rows.text_;  // keeps the room reserved
        rows.text_.swap(fitted);
    }
    rows.folded_.shrink_to_fit();
    rows.rowEnds_.shrink_to_fit();
    return rows;
}

std::string FoldForFind(std::string_view text) {
    std::string folded;
    AppendFolded(text, folded);
    return folded;
}

}  // namespace vemira::pickers
