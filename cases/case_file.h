// Case files: rows of a prescription kind, field values and the verdict each row expects,
// as CSV (header row, RFC 4180 quoting, UTF-8 with or without byte-order mark) or as JSON
// lines (one object per line, the same keys). A file is checked whole before any of it
// runs; the rows are then read one at a time, so a long file is never held in memory.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/console_form.h"

namespace vemira::cases {

// What a row expects; an expectation left empty is not checked.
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

    // Opens `path`: JSON lines when it ends in ".jsonl" or ".ndjson", else CSV.
    bool Open(const std::string& path, std::string& error);
    // The next row as a case; false at the end or on a problem (then Problems() says).
    bool Next(Case& next);
    // "FILE:LINE:COLUMN: what", in file order.
    const std::vector<std::string>& Problems() const;

    class Format;  // CSV or JSON lines

private:
    std::unique_ptr<Format> format_;
};

// Reads `path` whole; true with the number of rows when it holds no problem, else false
// with every problem found.
bool CheckCaseFile(const std::string& path, size_t& rows, std::vector<std::string>& problems);

// A row holding `fields` and `kind` that expects `verdict`, in CSV, for appending to a file
// that has the header `CsvHeader()`.
std::string CsvHeader();
std::string CsvRow(const std::string& name, console_form::Kind kind, const console_form::FieldTexts& fields,
                   const TOutPutWebServie& verdict);

// Appends `row` (from CsvRow) to the CSV file at `path`, writing CsvHeader() first when
// the file is new or empty; refuses a file whose header is another. `line` is the row's.
bool AppendCsvRow(const std::string& path, const std::string& row, long& line, std::string& error);

}  // namespace vemira::cases
