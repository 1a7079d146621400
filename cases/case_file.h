// Case files: rows of a prescription kind, field values and the verdict each row expects,
// as CSV (header row, RFC 4180 quoting, UTF-8 with or without byte-order mark) or as JSON
// lines (one object per line, the same keys). A file is checked whole before any of it
// runs; the rows are then read one at a time, so a long file is never held in memory.
// A problem is named "FILE:LINE:CELL: what" (the line where the row starts, the cell's
// number in the row counted from 1), or "FILE: what" for the file as a whole.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/client/console_form.h"

namespace vemira::cases {

// The most a row may hold, its line ends included: a longer one stops the reading.
constexpr std::size_t kMaxRowBytes = 1 << 20;
// The most of a cell or a column name that a problem quotes.
constexpr std::size_t kMaxQuotedBytes = 100;
// The problems named for one file; the reading stops at the next.
constexpr std::size_t kMaxProblems = 100;
// A field's cell holding this sends the field empty; an empty cell keeps the start value.
// A cell of backslashes and this stands for itself with one backslash fewer: "\(empty)"
// sends the text "(empty)".
constexpr std::string_view kEmptyOnPurpose = "(empty)";

// What a row expects; an expectation left empty is not checked. A row without any
// expects an answer without error (error_Code 0).
struct Expectations {
    std::optional<std::string> errorCode;  // exact
    std::optional<std::string> errorMsg;   // the answer's message contains it
    std::optional<std::string> eprscId;    // "*": any non-empty value, else exact
    std::optional<std::string> failure;    // the exchange fails, its error contains it
};

struct Case {
    std::string file;
    long line = 0;     // where the row starts
    std::string name;  // the row's name, else "line N"
    console_form::Kind kind = console_form::Kind::Visit;
    console_form::FieldTexts fields;  // start values, with the row's non-empty cells over them
    Expectations expect;
};

// The column names a case file may use, in the order `vemira run --help` lists them.
std::vector<std::string> ColumnNames();

class CaseFileReader {
public:
    CaseFileReader();
    ~CaseFileReader();
    CaseFileReader(const CaseFileReader&) = delete;
    CaseFileReader& operator=(const CaseFileReader&) = delete;

    // Opens `path`: JSON lines when it ends in ".jsonl" or ".ndjson", else CSV. With
    // `checkWholeNumbersSent`, a row whose kind sends a whole-number field left empty (its
    // cell, or its start value) is a problem unless it expects a failure.
    bool Open(const std::string& path, std::string& error, bool checkWholeNumbersSent = false);
    // The next row as a case; false at the end or on a problem (then Problems() says).
    bool Next(Case& next);
    // "FILE:LINE:CELL: what" or "FILE: what", in file order.
    const std::vector<std::string>& Problems() const;

    class Format;  // CSV or JSON lines

private:
    std::unique_ptr<Format> format_;
};

struct CheckRules {
    bool allowEmpty = false;  // a file without a case is no problem
    // Off where fields are set over the rows afterwards (a load's --field).
    bool wholeNumbersSent = true;
};

// Reads `path` whole; true with the number of rows when it holds no problem, else false
// with every problem found.
bool CheckCaseFile(const std::string& path, size_t& rows, std::vector<std::string>& problems,
                   const CheckRules& rules = {});

// The problems as `vemira run` prints them on standard error: a line "error:PROBLEM" each,
// then the line that says nothing was sent.
std::string ProblemReport(const std::vector<std::string>& problems);

// A row holding `fields` and `kind` that expects `verdict`, in CSV, for appending to a file
// that has the header `CsvHeader()`. It sends the same request as `fields`: an empty field
// whose start value is not empty is written as kEmptyOnPurpose.
std::string CsvHeader();
std::string CsvRow(const std::string& name, console_form::Kind kind, const console_form::FieldTexts& fields,
                   const TOutPutWebServie& verdict);

// Appends `row` (from CsvRow) to the CSV file at `path`, writing CsvHeader() first when
// the file is new or empty; refuses a file whose header is another. `line` is the row's.
bool AppendCsvRow(const std::string& path, const std::string& row, long& line, std::string& error);

}  // namespace vemira::cases
