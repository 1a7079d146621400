// What the two forms of a case file share: the reading of lines and the turning of a row's
// cells into a case, with the problems found on the way. Inside cases/ only.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cases/case_file.h"

namespace vemira::cases {
namespace case_format {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

inline constexpr const char* kExpectErrorCode = "expect_error_Code";
inline constexpr const char* kExpectErrorMsg = "expect_error_Msg";
inline constexpr const char* kExpectEprscId = "expect_head_EPRSC_ID";
inline constexpr const char* kExpectFailure = "expect_failure";

bool IsColumnName(std::string_view name);

// A text a problem names, in quotes: at most kMaxQuotedBytes of it, cut between characters,
// with its length when it was cut.
std::string Quoted(std::string_view text);

// Backslashes, then kEmptyOnPurpose: the marker itself, or a text that only looks like it.
bool LooksLikeEmptyOnPurpose(std::string_view text);

struct Cell {
    std::string key;
    std::string value;
    long number;  // in the row, from 1
};

}  // namespace case_format

// A case file's rows, read one physical line at a time; the problems found so far.
class CaseFileReader::Format {
public:
    virtual ~Format() {
        if (in_) std::fclose(in_);
    }
    bool Open(const std::string& path, std::string& error);
    virtual bool Next(Case& next) = 0;
    std::vector<std::string> problems;
    bool checkWholeNumbersSent = false;

protected:
    // The next physical line with its line end, at most `most` bytes of it; false at the
    // end of the file (or when it cannot be read, which is a problem).
    bool ReadLine(std::string& line, size_t most);
    // A problem at a row's cell; after kMaxProblems the reading stops.
    void Problem(long line, long cell, const std::string& what);
    // A problem after which nothing more of the file is read.
    void Stop(long line, long cell, const std::string& what) {
        Problem(line, cell, what);
        ended_ = true;
    }
    // One row's cells turned into a case; false when a problem stops it.
    bool Build(long line, std::vector<case_format::Cell>& cells, Case& built);

    std::string file_;
    long lineNumber_ = 0;
    bool ended_ = false;

private:
    void CheckWholeNumbersSent(const Case& built, long kindCell, const std::vector<case_format::Cell>& cells);
    std::FILE* in_ = nullptr;
};

namespace case_format {

std::unique_ptr<CaseFileReader::Format> NewCsvFormat();
std::unique_ptr<CaseFileReader::Format> NewJsonLinesFormat();

}  // namespace case_format
}  // namespace vemira::cases
