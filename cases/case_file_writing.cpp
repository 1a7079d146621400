// Writing cases: a row for the console's "add to a case file".
#include <algorithm>
#include <fstream>
#include <iterator>

#include "cases/case_file.h"
#include "cases/case_file_format.h"

namespace vemira::cases {
namespace {

using case_format::kByteOrderMark;
using case_format::kExpectFailure;
using case_format::LooksLikeEmptyOnPurpose;

std::string CsvCell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

std::string CsvHeader() {
    std::string header;
    for (const std::string& name : ColumnNames())
        if (name != kExpectFailure) header += (header.empty() ? "" : ",") + name;
    return header + "\r\n";
}

std::string CsvRow(const std::string& name, console_form::Kind kind, const console_form::FieldTexts& fields,
                   const TOutPutWebServie& verdict) {
    std::string row = CsvCell(name) + "," + console_form::CommandName(kind);
    for (const auto& field : console_form::Fields()) {
        const auto it = fields.find(field.name);
        const std::string text = it == fields.end() ? std::string() : it->second;
        // An empty cell would take the start value.
        if (text.empty() && *field.startValue) row += "," + std::string(kEmptyOnPurpose);
        else row += "," + CsvCell(LooksLikeEmptyOnPurpose(text) ? "\\" + text : text);
    }
    // A registered prescription gets a new identifier each time: any one is expected.
    row += "," + CsvCell(verdict.error_Code) + "," + CsvCell(verdict.error_Msg) + "," +
           (verdict.head_EPRSC_ID.empty() ? "" : "*");
    return row + "\r\n";
}

bool AppendCsvRow(const std::string& path, const std::string& row, long& line, std::string& error) {
    std::string existing;
    {
        std::ifstream in(path, std::ios::binary);
        existing.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string header = CsvHeader();
    std::string text = row;
    if (existing.empty()) {
        text = header + row;
    } else if (!existing.starts_with(header) &&
               !existing.starts_with(std::string(kByteOrderMark) + header)) {
        error = "cannot add the case to " + path + ": its header is not the one this console writes (" +
                header.substr(0, header.size() - 2) + ")";
        return false;
    } else if (existing.back() != '\n') {
        text = "\r\n" + row;
    }
    // The new row's line: one after the lines there are (a cell may hold line breaks, so
    // they are counted rather than the rows).
    line = 1 + static_cast<long>(std::count(existing.begin(), existing.end(), '\n')) +
           (existing.empty() ? 1 : 0) + (!existing.empty() && existing.back() != '\n' ? 1 : 0);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace vemira::cases
