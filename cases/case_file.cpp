#include "cases/case_file.h"

#include <csv.h>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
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

struct Cell {
    std::string key;
    std::string value;
    long column;
};

std::string Where(const std::string& file, long line, long column) {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
}

// One row's cells turned into a case, or the problems that stop it.
bool BuildCase(const std::string& file, long line, std::vector<Cell>& cells, Case& built,
               std::vector<std::string>& problems) {
    const size_t problemsBefore = problems.size();
    built = Case{};
    built.file = file;
    built.line = line;
    built.fields = console_form::StartValues();
    bool kindGiven = false;
    for (Cell& cell : cells) {
        const std::string where = Where(file, line, cell.column);
        if (cell.key == "name") {
            built.name = std::move(cell.value);
        } else if (cell.key == "kind") {
            kindGiven = true;
            const console_form::KindSpec* kind = console_form::FindKind(cell.value);
            if (!kind)
                problems.push_back(where + "no kind \"" + cell.value + "\" (the kinds: " + KindNames() + ")");
            else
                built.kind = kind->kind;
        } else if (const auto* field = FindField(cell.key)) {
            if (cell.value.empty()) continue;  // an empty cell keeps the start value
            Integer whole = 0;
            if (field->wholeNumber && !TextToInteger(cell.value, whole))
                problems.push_back(where + "the field " + cell.key + " holds no whole number (\"" + cell.value + "\")");
            built.fields[cell.key] = std::move(cell.value);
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
    if (!kindGiven) problems.push_back(Where(file, line, 1) + "the row has no kind");
    if (built.name.empty()) built.name = "line " + std::to_string(line);
    return problems.size() == problemsBefore;
}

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
    virtual ~Format() = default;
    bool Open(const std::string& path, std::string& error) {
        file_ = path;
        in_.open(path, std::ios::binary);
        if (!in_) {
            error = "cannot read " + path;
            return false;
        }
        return true;
    }
    virtual bool Next(Case& next) = 0;
    std::vector<std::string> problems;

protected:
    // The next physical line with its line end; false at the end of the file.
    bool ReadLine(std::string& line) {
        if (!std::getline(in_, line)) return false;
        if (!in_.eof()) line += '\n';
        if (++lineNumber_ == 1 && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
        return true;
    }
    std::string file_;
    long lineNumber_ = 0;

private:
    std::ifstream in_;
};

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
                        problems.push_back(Where(file_, row.line, static_cast<long>(i) + 1) +
                                           "a cell beyond the header's " + std::to_string(header_->size()) + " columns");
                        break;
                    }
                    cells.push_back({(*header_)[i], std::move(row.cells[i]), static_cast<long>(i) + 1});
                }
                if (BuildCase(file_, row.line, cells, next, problems)) return true;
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

    void Feed() {
        std::string line;
        if (!ReadLine(line)) {
            ended_ = true;
            if (csv_fini(&parser_, OnCell, OnRowEnd, this) != 0)
                problems.push_back(Where(file_, rowLine_, 1) + "a quoted cell is not closed");
            return;
        }
        if (!inRow_) rowLine_ = lineNumber_;
        const size_t used = csv_parse(&parser_, line.data(), line.size(), OnCell, OnRowEnd, this);
        if (used != line.size()) {
            ended_ = true;
            problems.push_back(Where(file_, lineNumber_, static_cast<long>(used) + 1) +
                               "a quote inside a cell that is not quoted as a whole (" +
                               csv_strerror(csv_error(&parser_)) + ")");
        }
    }

    void TakeHeader(const Row& row) {
        header_.emplace();
        for (size_t i = 0; i < row.cells.size(); ++i) {
            const std::string& name = row.cells[i];
            const std::string where = Where(file_, row.line, static_cast<long>(i) + 1);
            if (!IsColumnName(name))
                problems.push_back(where + "unknown column \"" + name + "\"");
            else if (std::find(header_->begin(), header_->end(), name) != header_->end())
                problems.push_back(where + "the column \"" + name + "\" is given twice");
            header_->push_back(name);
        }
        if (std::find(header_->begin(), header_->end(), "kind") == header_->end()) {
            problems.push_back(Where(file_, row.line, 1) + "the header has no column \"kind\"");
            rows_.clear();
            ended_ = true;
        }
    }

    static void OnCell(void* text, size_t size, void* self) {
        auto& reader = *static_cast<CsvFormat*>(self);
        reader.inRow_ = true;
        reader.cells_.emplace_back(static_cast<const char*>(text), size);
    }
    static void OnRowEnd(int, void* self) {
        auto& reader = *static_cast<CsvFormat*>(self);
        reader.rows_.push_back({reader.rowLine_, std::move(reader.cells_)});
        reader.cells_.clear();
        reader.inRow_ = false;
        // The row ended at this line's end: the next starts on the next line.
        reader.rowLine_ = reader.lineNumber_ + 1;
    }

    csv_parser parser_{};
    std::optional<std::vector<std::string>> header_;
    std::vector<std::string> cells_;
    std::deque<Row> rows_;
    long rowLine_ = 1;
    bool inRow_ = false;
    bool ended_ = false;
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
// as written). Blank lines are skipped.
class JsonLinesFormat : public CaseFileReader::Format {
public:
    bool Next(Case& next) override {
        std::string line;
        while (ReadLine(line)) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            std::vector<Cell> cells;
            if (!ReadObject(line, cells)) continue;
            if (BuildCase(file_, lineNumber_, cells, next, problems)) return true;
        }
        return false;
    }

private:
    struct Handler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
        LineStream* stream;
        std::vector<Cell>* cells;
        std::string problem;
        long problemColumn = 0;
        int depth = 0;

        long Column(size_t back) const { return static_cast<long>(stream->Tell() - back) + 1; }
        bool Refuse(const std::string& what, size_t back) {
            if (problem.empty()) {
                problem = what;
                problemColumn = Column(back);
            }
            return false;
        }
        bool Value(const char* text, size_t length, size_t back) {
            if (depth != 1 || cells->empty())
                return Refuse("a value here must be a text or a number", back);
            cells->back().value.assign(text, length);
            return true;
        }
        bool StartObject() {
            if (++depth > 1) return Refuse("a value here must be a text or a number", 1);
            return true;
        }
        bool EndObject(rapidjson::SizeType) {
            --depth;
            return true;
        }
        bool Key(const char* text, rapidjson::SizeType length, bool) {
            const std::string key(text, length);
            if (!IsColumnName(key)) return Refuse("unknown column \"" + key + "\"", length + 2);
            for (const Cell& cell : *cells)
                if (cell.key == key) return Refuse("the column \"" + key + "\" is given twice", length + 2);
            cells->push_back({key, {}, Column(length + 2)});
            return true;
        }
        bool String(const char* text, rapidjson::SizeType length, bool) { return Value(text, length, length + 2); }
        bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return Value(text, length, length); }
        bool Default() { return Refuse("a value here must be a text or a number", 1); }
    };

    bool ReadObject(const std::string& line, std::vector<Cell>& cells) {
        LineStream stream(line.c_str());
        Handler handler;
        handler.stream = &stream;
        handler.cells = &cells;
        rapidjson::Reader reader;
        constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
        const auto result = reader.Parse<kFlags>(stream, handler);
        if (!handler.problem.empty()) {
            problems.push_back(Where(file_, lineNumber_, handler.problemColumn) + handler.problem);
            return false;
        }
        if (result.IsError()) {
            problems.push_back(Where(file_, lineNumber_, static_cast<long>(result.Offset()) + 1) +
                               "not a JSON object: " + rapidjson::GetParseError_En(result.Code()));
            return false;
        }
        return true;
    }
};

bool IsJsonLines(const std::string& path) { return path.ends_with(".jsonl") || path.ends_with(".ndjson"); }

}  // namespace

CaseFileReader::CaseFileReader() = default;
CaseFileReader::~CaseFileReader() = default;

bool CaseFileReader::Open(const std::string& path, std::string& error) {
    if (IsJsonLines(path))
        format_ = std::make_unique<JsonLinesFormat>();
    else
        format_ = std::make_unique<CsvFormat>();
    return format_->Open(path, error);
}

bool CaseFileReader::Next(Case& next) { return format_ && format_->Next(next); }

const std::vector<std::string>& CaseFileReader::Problems() const {
    static const std::vector<std::string> none;
    return format_ ? format_->problems : none;
}

bool CheckCaseFile(const std::string& path, size_t& rows, std::vector<std::string>& problems) {
    rows = 0;
    CaseFileReader reader;
    std::string error;
    if (!reader.Open(path, error)) {
        problems.push_back(error);
        return false;
    }
    // Next goes on past a bad row, so that one pass names every problem.
    for (Case row; reader.Next(row);) ++rows;
    problems.insert(problems.end(), reader.Problems().begin(), reader.Problems().end());
    return reader.Problems().empty();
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
        row += "," + CsvCell(it == fields.end() ? std::string() : it->second);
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
