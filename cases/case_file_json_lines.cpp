// A case file in JSON lines, read through RapidJSON's event reader.
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "cases/case_file_format.h"

namespace vemira::cases::case_format {
namespace {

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

}  // namespace

std::unique_ptr<CaseFileReader::Format> NewJsonLinesFormat() { return std::make_unique<JsonLinesFormat>(); }

}  // namespace vemira::cases::case_format
