// Reading case files: the lines and rows both forms share, and the check of a whole file.
#include "cases/case_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cases/case_file_format.h"

namespace vemira::cases {
namespace case_format {

// Accepts exactly the names ColumnNames lists, compared byte for byte, so "Kind" is not "kind".
// The list is built anew on each call.
bool IsColumnName(std::string_view name) {
    const auto names = ColumnNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Text of up to kMaxQuotedBytes bytes is quoted whole. Longer text is cut, and its full size in
// bytes follows the quotation.
std::string Quoted(std::string_view text) {
    if (text.size() <= kMaxQuotedBytes) return "\"" + std::string(text) + "\"";
    // text[cut] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx), the
    // cut lies inside a character and moves back, so a two-byte character astride the limit is
    // dropped whole.
    size_t cut = kMaxQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return "\"" + std::string(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) + " bytes)";
}

// True when nothing but backslashes stands before the closing kEmptyOnPurpose: the first byte that
// is no backslash must be where that marker starts.
bool LooksLikeEmptyOnPurpose(std::string_view text) {
    return text.ends_with(kEmptyOnPurpose) &&
           text.find_first_not_of('\\') == text.size() - kEmptyOnPurpose.size();
}

}  // namespace case_format

using case_format::Cell;
using case_format::IsColumnName;
using case_format::kByteOrderMark;
using case_format::kExpectEprscId;
using case_format::kExpectErrorCode;
using case_format::kExpectErrorMsg;
using case_format::kExpectFailure;
using case_format::LooksLikeEmptyOnPurpose;
using case_format::Quoted;

namespace {

// The pointer leads into the list Fields() returns, so that list must outlive this call. A null
// result tells Build that the cell is not a field.
const console_form::FieldSpec* FindField(std::string_view name) {
    for (const auto& field : console_form::Fields())
        if (name == field.name) return &field;
    return nullptr;
}

std::string KindNames() {
    std::string names;
    for (const auto& kind : console_form::Kinds()) names += std::string(names.empty() ? "" : ", ") + kind.commandName;
    return names;
}

// The text a field's cell sends.
std::string FieldText(std::string&& cell) {
    // The bare marker has to be handled first, as the next test can match it too and would cut off
    // its first byte. After that one backslash is removed: the marker behind one backslash sends
    // the marker itself, behind two it sends the marker behind one.
    if (cell == kEmptyOnPurpose) return {};
    if (LooksLikeEmptyOnPurpose(cell)) cell.erase(0, 1);
    return std::move(cell);
}

}  // namespace

// A name added here also needs a branch in Build, whose chain has no last else: a cell with a key
// it does not know is dropped without a problem.
std::vector<std::string> ColumnNames() {
    std::vector<std::string> names = {"name", "kind"};
    for (const auto& field : console_form::Fields()) names.push_back(field.name);
    for (const char* expectation : {kExpectErrorCode, kExpectErrorMsg, kExpectEprscId, kExpectFailure})
        names.push_back(expectation);
    return names;
}

bool CaseFileReader::Format::Open(const std::string& path, std::string& error) {
    file_ = path;
    // Without blocking: a FIFO with no writer is refused, not waited for.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    // The open descriptor is examined, not the path again, so the check holds for the very file
    // that will be read.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = path + (S_ISDIR(status.st_mode) ? ": a directory, not a case file"
                                                : ": not a regular file (a case file is read twice: checked, then run)");
        close(fd);
        return false;
    }
    // On success the stream owns the descriptor, so only the failure branch below closes it. The
    // message is composed before close, which may change errno.
    in_ = fdopen(fd, "rb");
    if (!in_) {
        error = path + ": cannot read: " + std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

// The line keeps its '\n'. One that comes back without it is either the file's last or was cut at
// `most` bytes; the remainder then comes with the next call and counts as a line of its own.
bool CaseFileReader::Format::ReadLine(std::string& line, size_t most) {
    line.clear();
    if (ended_) return false;
    int c = 0;
    while (line.size() < most && (c = getc_unlocked(in_)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    // A blank line still holds its '\n', so an empty result means the end of the file or a read
    // error, which ferror tells apart.
    if (line.empty()) {
        if (std::ferror(in_)) Stop(0, 0, std::string("cannot read: ") + std::strerror(errno));
        return false;
    }
    if (++lineNumber_ == 1 && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
    return true;
}

void CaseFileReader::Format::Problem(long line, long cell, const std::string& what) {
    if (problems.size() == kMaxProblems) {
        problems.push_back(file_ + ": more than " + std::to_string(kMaxProblems) + " problems: the rest is not read");
        ended_ = true;
        return;
    }
    if (problems.size() > kMaxProblems) return;
    problems.push_back(file_ + ":" + (line > 0 ? std::to_string(line) + ":" + std::to_string(cell) + ":" : "") +
                       " " + what);
}

// Values are moved out of `cells`; afterwards only their keys and numbers may be used. Fields
// without a cell keep their start values.
bool CaseFileReader::Format::Build(long line, std::vector<Cell>& cells, Case& built) {
    // Problems of earlier rows stay in the list, so this row is judged by growth: with 2 before
    // and 2 after, it is good.
    const size_t problemsBefore = problems.size();
    built = Case{};
    built.file = file_;
    built.line = line;
    built.fields = console_form::StartValues();
    long kindCell = 0;
    for (Cell& cell : cells) {
        if (cell.key == "name") {
            built.name = std::move(cell.value);
        } else if (cell.key == "kind") {
            // Set even when the kind is unknown, so that such a row is not also reported as having
            // none. This relies on cell numbers starting at 1.
            kindCell = cell.number;
            const console_form::KindSpec* kind = console_form::FindKind(cell.value);
            if (!kind)
                Problem(line, cell.number, "no kind " + Quoted(cell.value) + " (the kinds: " + KindNames() + ")");
            else
                built.kind = kind->kind;
        } else if (const auto* field = FindField(cell.key)) {
            if (cell.value.empty()) continue;  // an empty cell keeps the start value
            std::string text = FieldText(std::move(cell.value));
            // Only the test needs the number; the field is kept as text. Empty text passes here,
            // since whether it matters depends on the kind, which may stand in a later cell.
            Integer whole = 0;
            if (field->wholeNumber && !text.empty() && !TextToInteger(text, whole))
                Problem(line, cell.number, "the field " + cell.key + " holds no whole number (" + Quoted(text) + ")");
            built.fields[cell.key] = std::move(text);
        } else if (cell.value.empty()) {
            continue;  // an empty expectation is none
        } else if (cell.key == kExpectErrorCode) {
            built.expect.errorCode = std::move(cell.value);
        } else if (cell.key == kExpectErrorMsg) {
            built.expect.errorMsg = std::move(cell.value);
        } else if (cell.key == kExpectEprscId) {
            built.expect.eprscId = std::move(cell.value);
        } else if (cell.key == kExpectFailure) {
            built.expect.failure = std::move(cell.value);
        }
    }
    // This waits until all cells are read, because the kind's column may come last. The check of
    // sent numbers runs only on a row without problems, as it needs a valid kind.
    if (kindCell == 0) Problem(line, 1, "the row has no kind");
    else if (checkWholeNumbersSent && problems.size() == problemsBefore) CheckWholeNumbersSent(built, kindCell, cells);
    if (built.name.empty()) built.name = "line " + std::to_string(line);
    return problems.size() == problemsBefore;
}

// A whole-number field the kind sends that is empty (its cell, or its start value when the
// column is left out) would stop the case before anything is sent: a problem now, unless
// the row expects that failure.
void CaseFileReader::Format::CheckWholeNumbersSent(const Case& built, long kindCell, const std::vector<Cell>& cells) {
    if (built.expect.failure) return;
    for (const std::string& name : console_form::FieldsOf(built.kind)) {
        // Neither lookup is guarded: every name FieldsOf gives must be in Fields() and in
        // StartValues().
        if (!FindField(name)->wholeNumber || !built.fields.at(name).empty()) continue;
        const auto cell = std::find_if(cells.begin(), cells.end(), [&](const Cell& c) { return c.key == name; });
        // A column left out has no cell to point at, so the kind's cell is named instead.
        Problem(built.line, cell == cells.end() ? kindCell : cell->number,
                "the field " + name + (cell == cells.end() ? " is left out" : " is empty") + ", and a " +
                    console_form::CommandName(built.kind) +
                    " case sends it as a whole number: give it one, or expect the failure with expect_failure");
    }
}

namespace {

// The endings are case-sensitive, and any other name is read as CSV, "cases.JSONL" included.
bool IsJsonLines(const std::string& path) { return path.ends_with(".jsonl") || path.ends_with(".ndjson"); }

}  // namespace

CaseFileReader::CaseFileReader() = default;
CaseFileReader::~CaseFileReader() = default;

// Each call starts a new format with its own problem list. A failure to open is told in `error`,
// not in Problems(), and Next may be called only after a true result.
bool CaseFileReader::Open(const std::string& path, std::string& error, bool checkWholeNumbersSent) {
    if (IsJsonLines(path))
        format_ = case_format::NewJsonLinesFormat();
    else
        format_ = case_format::NewCsvFormat();
    format_->checkWholeNumbersSent = checkWholeNumbersSent;
    return format_->Open(path, error);
}

bool CaseFileReader::Next(Case& next) { return format_ && format_->Next(next); }

// The shared empty list serves a reader not yet opened. Otherwise the reference belongs to the
// current format and must not be kept across another Open.
const std::vector<std::string>& CaseFileReader::Problems() const {
    static const std::vector<std::string> none;
    return format_ ? format_->problems : none;
}

// `rows` starts again at 0, while `problems` is added to, so one list can gather several files.
bool CheckCaseFile(const std::string& path, size_t& rows, std::vector<std::string>& problems, const CheckRules& rules) {
    rows = 0;
    CaseFileReader reader;
    std::string error;
    if (!reader.Open(path, error, rules.wholeNumbersSent)) {
        problems.push_back(error);
        return false;
    }
    // Next goes on past a bad row, so that one pass names every problem.
    for (Case row; reader.Next(row);) ++rows;
    problems.insert(problems.end(), reader.Problems().begin(), reader.Problems().end());
    // The reader's own list is tested, since `problems` may already hold those of other files.
    if (!reader.Problems().empty()) return false;
    // An empty run would pass: a file that lost its rows must not read as a green run.
    if (rows == 0 && !rules.allowEmpty) {
        problems.push_back(path + ": the file holds no case (vemira run --allow-empty runs it all the same)");
        return false;
    }
    return true;
}

// The closing line is written even for an empty list, so call this only when there are problems
// and nothing has been sent.
std::string ProblemReport(const std::vector<std::string>& problems) {
    std::string report;
    for (const std::string& problem : problems) report += "error:" + problem + "\n";
    return report + "nothing was sent: the case files above have problems\n";
}

}  // namespace vemira::cases
