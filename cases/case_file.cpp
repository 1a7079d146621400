#include "cases/case_file.h"

#include <csv.h>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string_view>

namespace vemira::cases {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr const char* kExpectErrorCode = "expect_error_Code";
constexpr const char* kExpectErrorMsg = "expect_error_Msg";
constexpr const char* kExpectEprscId = "expect_head_EPRSC_ID";
constexpr const char* kExpectFailure = "expect_failure";

const console_form::FieldSpec* FindField(std::string_view name) {
    for (const auto& field : console_form::Fields())
        if (name == field.name) return &field;
    return nullptr;
}

bool IsColumnName(std::string_view name) {
    const auto names = ColumnNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string KindNames() {
    std::string names;
    for (const auto& kind : console_form::Kinds()) names += std::string(names.empty() ? "" : ", ") + kind.commandName;
    return names;
}

// A text a problem names, in quotes: at most kMaxQuotedBytes of it, cut between characters,
// with its length when it was cut.
std::string Quoted(std::string_view text) {
    if (text.size() <= kMaxQuotedBytes) return "\"" + std::string(text) + "\"";
    size_t cut = kMaxQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return "\"" + std::string(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) + " bytes)";
}

// Backslashes, then kEmptyOnPurpose: the marker itself, or a text that only looks like it.
bool LooksLikeEmptyOnPurpose(std::string_view text) {
    return text.ends_with(kEmptyOnPurpose) &&
           text.find_first_not_of('\\') == text.size() - kEmptyOnPurpose.size();
}

// The text a field's cell sends.
std::string FieldText(std::string&& cell) {
    if (cell == kEmptyOnPurpose) return {};
    if (LooksLikeEmptyOnPurpose(cell)) cell.erase(0, 1);
    return std::move(cell);
}

struct Cell {
    std::string key;
    std::string value;
    long number;  // in the row, from 1
};

}  // namespace

std::vector<std::string> ColumnNames() {
    std::vector<std::string> names = {"name", "kind"};
    for (const auto& field : console_form::Fields()) names.push_back(field.name);
    for (const char* expectation : {kExpectErrorCode, kExpectErrorMsg, kExpectEprscId, kExpectFailure})
        names.push_back(expectation);
    return names;
}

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
    bool Build(long line, std::vector<Cell>& cells, Case& built);

    std::string file_;
    long lineNumber_ = 0;
    bool ended_ = false;

private:
    void CheckWholeNumbersSent(const Case& built, long kindCell, const std::vector<Cell>& cells);
    std::FILE* in_ = nullptr;
};

bool CaseFileReader::Format::Open(const std::string& path, std::string& error) {
    file_ = path;
    // Without blocking: a FIFO with no writer is refused, not waited for.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = path + (S_ISDIR(status.st_mode) ? ": a directory, not a case file"
                                                : ": not a regular file (a case file is read twice: checked, then run)");
        close(fd);
        return false;
    }
    in_ = fdopen(fd, "rb");
    if (!in_) {
        error = path + ": cannot read: " + std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

bool CaseFileReader::Format::ReadLine(std::string& line, size_t most) {
    line.clear();
    if (ended_) return false;
    int c = 0;
    while (line.size() < most && (c = getc_unlocked(in_)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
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

bool CaseFileReader::Format::Build(long line, std::vector<Cell>& cells, Case& built) {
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
            kindCell = cell.number;
            const console_form::KindSpec* kind = console_form::FindKind(cell.value);
            if (!kind)
                Problem(line, cell.number, "no kind " + Quoted(cell.value) + " (the kinds: " + KindNames() + ")");
            else
                built.kind = kind->kind;
        } else if (const auto* field = FindField(cell.key)) {
            if (cell.value.empty()) continue;  // an empty cell keeps the start value
            std::string text = FieldText(std::move(cell.value));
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
        if (!FindField(name)->wholeNumber || !built.fields.at(name).empty()) continue;
        const auto cell = std::find_if(cells.begin(), cells.end(), [&](const Cell& c) { return c.key == name; });
        Problem(built.line, cell == cells.end() ? kindCell : cell->number,
                "the field " + name + (cell == cells.end() ? " is left out" : " is empty") + ", and a " +
                    console_form::CommandName(built.kind) +
                    " case sends it as a whole number: give it one, or expect the failure with expect_failure");
    }
}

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

// A text read by RapidJSON that tells where it is at every event (RapidJSON's own string
// stream is copied while a string is read, so its position lags behind).
struct LineStream {
    using Ch = char;
    explicit LineStream(const char* text) : head(text), at(text) {}
    Ch Peek() const { return *at; }
    Ch Take() { return *at++; }
    size_t Tell() const { return static_cast<size_t>(at - head); }
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }
    const char* head;
    const char* at;
};

// One JSON object per line; its keys are the columns, its values texts (a number is taken
// as written). Blank lines are skipped. A member's cell is its number in the object.
class JsonLinesFormat : public CaseFileReader::Format {
public:
    bool Next(Case& next) override {
        std::string line;
        while (ReadLine(line, kMaxRowBytes + 1)) {
            if (line.size() > kMaxRowBytes) {
                Stop(lineNumber_, 1,
                     "the row is longer than " + std::to_string(kMaxRowBytes) + " bytes, the most a case file's row holds");
                return false;
            }
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            std::vector<Cell> cells;
            if (!ReadObject(line, cells)) continue;
            if (Build(lineNumber_, cells, next)) return true;
        }
        return false;
    }

private:
    struct Handler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
        std::vector<Cell>* cells;
        std::string problem;
        long problemCell = 0;
        long members = 0;        // keys read so far
        bool valueRead = true;   // the last key's value has been read
        int depth = 0;

        // The member being read: the last key's while its value is, else the next one.
        long CellNow() const { return valueRead ? members + 1 : members; }
        bool Refuse(const std::string& what) {
            if (problem.empty()) {
                problem = what;
                problemCell = CellNow();
            }
            return false;
        }
        bool Value(const char* text, size_t length) {
            if (depth != 1 || cells->empty()) return Refuse("a value here must be a text or a number");
            cells->back().value.assign(text, length);
            valueRead = true;
            return true;
        }
        bool StartObject() {
            if (++depth > 1) return Refuse("a value here must be a text or a number");
            return true;
        }
        bool EndObject(rapidjson::SizeType) {
            --depth;
            return true;
        }
        bool Key(const char* text, rapidjson::SizeType length, bool) {
            ++members;
            valueRead = false;
            const std::string key(text, length);
            if (!IsColumnName(key)) return Refuse("unknown column " + Quoted(key));
            for (const Cell& cell : *cells)
                if (cell.key == key) return Refuse("the column " + Quoted(key) + " is given twice");
            cells->push_back({key, {}, members});
            return true;
        }
        bool String(const char* text, rapidjson::SizeType length, bool) { return Value(text, length); }
        bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return Value(text, length); }
        bool Default() { return Refuse("a value here must be a text or a number"); }
    };

    bool ReadObject(const std::string& line, std::vector<Cell>& cells) {
        LineStream stream(line.c_str());
        Handler handler;
        handler.cells = &cells;
        rapidjson::Reader reader;
        constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
        const auto result = reader.Parse<kFlags>(stream, handler);
        if (!handler.problem.empty()) {
            Problem(lineNumber_, handler.problemCell, handler.problem);
            return false;
        }
        if (result.IsError()) {
            Problem(lineNumber_, handler.CellNow(),
                    std::string("not a JSON object: ") + rapidjson::GetParseError_En(result.Code()) + " (character " +
                        std::to_string(result.Offset() + 1) + ")");
            return false;
        }
        return true;
    }
};

bool IsJsonLines(const std::string& path) { return path.ends_with(".jsonl") || path.ends_with(".ndjson"); }

}  // namespace

CaseFileReader::CaseFileReader() = default;
CaseFileReader::~CaseFileReader() = default;

bool CaseFileReader::Open(const std::string& path, std::string& error, bool checkWholeNumbersSent) {
    if (IsJsonLines(path))
        format_ = std::make_unique<JsonLinesFormat>();
    else
        format_ = std::make_unique<CsvFormat>();
    format_->checkWholeNumbersSent = checkWholeNumbersSent;
    return format_->Open(path, error);
}

bool CaseFileReader::Next(Case& next) { return format_ && format_->Next(next); }

const std::vector<std::string>& CaseFileReader::Problems() const {
    static const std::vector<std::string> none;
    return format_ ? format_->problems : none;
}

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
    if (!reader.Problems().empty()) return false;
    // An empty run would pass: a file that lost its rows must not read as a green run.
    if (rows == 0 && !rules.allowEmpty) {
        problems.push_back(path + ": the file holds no case (vemira run --allow-empty runs it all the same)");
        return false;
    }
    return true;
}

std::string ProblemReport(const std::vector<std::string>& problems) {
    std::string report;
    for (const std::string& problem : problems) report += "error:" + problem + "\n";
    return report + "nothing was sent: the case files above have problems\n";
}

namespace {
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
