// A CSV case file, read through libcsv.
#include <csv.h>

#include <algorithm>
#include <deque>
#include <optional>

#include "cases/case_file_format.h"

namespace vemira::cases::case_format {
namespace {

// CSV through libcsv, fed one physical line at a time so that each row knows the line it
// starts on (a quoted cell may hold line breaks).
class CsvFormat : public CaseFileReader::Format {
public:
    CsvFormat() {
        csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI);
        // Blanks around a cell are part of it (libcsv trims them by default).
        csv_set_space_func(&parser_, [](unsigned char) { return 0; });
    }
    ~CsvFormat() override { csv_free(&parser_); }

    bool Next(Case& next) override {
        while (true) {
            if (!rows_.empty()) {
                Row row = std::move(rows_.front());
                rows_.pop_front();
                if (!header_) {
                    TakeHeader(row);
                    continue;
                }
                std::vector<Cell> cells;
                for (size_t i = 0; i < row.cells.size(); ++i) {
                    if (i >= header_->size()) {
                        Problem(row.line, static_cast<long>(i) + 1,
                                "a cell beyond the header's " + std::to_string(header_->size()) + " columns");
                        break;
                    }
                    cells.push_back({(*header_)[i], std::move(row.cells[i]), static_cast<long>(i) + 1});
                }
                if (Build(row.line, cells, next)) return true;
                continue;
            }
            if (ended_) return false;
            Feed();
        }
    }

private:
    struct Row {
        long line;
        std::vector<std::string> cells;
    };

    // The cell the parser is in: the one after the row's cells read so far.
    long CellNow() const { return static_cast<long>(cells_.size()) + 1; }

    void Feed() {
        std::string line;
        if (!ReadLine(line, kMaxRowBytes + 1)) {
            if (!ended_ && csv_fini(&parser_, OnCell, OnRowEnd, this) != 0)
                Problem(rowLine_, CellNow(), "a quoted cell is not closed");
            ended_ = true;
            return;
        }
        if (!rowBegun_) {  // blank lines between rows are no part of either
            rowBytes_ = 0;
            if (line.find_first_not_of("\r\n") != std::string::npos) {
                rowBegun_ = true;
                rowLine_ = lineNumber_;
            }
        }
        // Only what fits in a row is parsed, so that the problem names the cell it reached.
        const size_t room = kMaxRowBytes - rowBytes_;
        const size_t fed = std::min(line.size(), room);
        rowBytes_ += fed;
        if (csv_parse(&parser_, line.data(), fed, OnCell, OnRowEnd, this) != fed)
            Stop(rowLine_, CellNow(),
                 std::string("a quote inside a cell that is not quoted as a whole (") +
                     csv_strerror(csv_error(&parser_)) + ")");
        else if (line.size() > room)
            Stop(rowLine_, CellNow(),
                 "the row is longer than " + std::to_string(kMaxRowBytes) + " bytes, the most a case file's row holds");
    }

    void TakeHeader(const Row& row) {
        header_.emplace();
        for (size_t i = 0; i < row.cells.size(); ++i) {
            const std::string& name = row.cells[i];
            const long cell = static_cast<long>(i) + 1;
            if (!IsColumnName(name))
                Problem(row.line, cell, "unknown column " + Quoted(name));
            else if (std::find(header_->begin(), header_->end(), name) != header_->end())
                Problem(row.line, cell, "the column " + Quoted(name) + " is given twice");
            header_->push_back(name);
        }
        if (std::find(header_->begin(), header_->end(), "kind") == header_->end()) {
            rows_.clear();
            Stop(row.line, 1, "the header has no column \"kind\"");
        }
    }

    static void OnCell(void* text, size_t size, void* self) {
        auto& reader = *static_cast<CsvFormat*>(self);
        reader.cells_.emplace_back(static_cast<const char*>(text), size);
    }
    static void OnRowEnd(int, void* self) {
        auto& reader = *static_cast<CsvFormat*>(self);
        reader.rows_.push_back({reader.rowLine_, std::move(reader.cells_)});
        reader.cells_.clear();
        reader.rowBegun_ = false;
    }

    csv_parser parser_{};
    std::optional<std::vector<std::string>> header_;
    std::vector<std::string> cells_;  // of the row being read
    std::deque<Row> rows_;
    long rowLine_ = 1;      // where the row being read starts
    bool rowBegun_ = false;
    size_t rowBytes_ = 0;   // of the row being read, so far
};

}  // namespace

std::unique_ptr<CaseFileReader::Format> NewCsvFormat() { return std::make_unique<CsvFormat>(); }

}  // namespace vemira::cases::case_format
