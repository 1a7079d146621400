// FormatPayload: one pass over the text that checks strict JSON (RFC 8259, UTF-8) and
// writes the exchange log's layout as it goes. Our own scanner rather than a library's:
// numbers must pass through exactly as written however large (1e400, 400 digits), and
// nesting is kept on an explicit stack so that no depth can exhaust the call stack.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/base/memory_pages.h"
#include "service/base/utf8.h"
#include "service/json/format_payload.h"
#include "service/json/payload_layout.h"

namespace vemira {
namespace detail {
namespace {

using Byte = unsigned char;

// Bytes a string holds as they are: no quotation mark, reverse solidus, control character
// or part of a multibyte character.
constexpr bool IsPlainStringByte(unsigned c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

constexpr std::array<std::int8_t, 256> MakeHexValues() {
    std::array<std::int8_t, 256> values{};
    for (auto& value : values) value = -1;
    for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::int8_t>(c - 'A' + 10);
    return values;
}
constexpr std::array<std::int8_t, 256> kHexValues = MakeHexValues();

constexpr char kUpperHex[] = "0123456789ABCDEF";

// First byte at or after `p` that is no plain string byte, or `end`. Eight bytes at a
// time: the top bit of a byte is marked when it is below 0x20, a quotation mark, a reverse
// solidus, or 0x80 and above. A borrow can mark a byte falsely only above a true mark, so
// the lowest mark is exact.
const Byte* SkipPlainStringBytes(const Byte* p, const Byte* end) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const std::uint64_t quote = word ^ (kOnes * '"');
            const std::uint64_t backslash = word ^ (kOnes * '\\');
            const std::uint64_t marks = (((word - kOnes * 0x20) & ~word) |
                                         ((quote - kOnes) & ~quote) |
                                         ((backslash - kOnes) & ~backslash) | word) &
                                        kHighs;
            if (marks != 0) return p + std::countr_zero(marks) / 8;
            p += 8;
        }
    }
    while (p != end && IsPlainStringByte(*p)) ++p;
    return p;
}

bool IsWhitespace(Byte c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }
bool InRange(Byte c, Byte low, Byte high) { return c >= low && c <= high; }

// Length of the well-formed UTF-8 sequence at `p` (its first byte is 0x80 or above), or 0
// when it is not one: RFC 3629 excludes overlong forms, surrogates and code points above
// U+10FFFF.
std::size_t Utf8SequenceLength(const Byte* p, const Byte* end) {
    const Byte lead = p[0];
    const std::ptrdiff_t available = end - p;
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return available >= 2 && InRange(p[1], 0x80, 0xBF) ? 2 : 0;
    if (lead < 0xF0) {
        if (available < 3) return 0;
        const Byte low = lead == 0xE0 ? 0xA0 : 0x80;
        const Byte high = lead == 0xED ? 0x9F : 0xBF;
        return InRange(p[1], low, high) && InRange(p[2], 0x80, 0xBF) ? 3 : 0;
    }
    if (lead < 0xF5) {
        if (available < 4) return 0;
        const Byte low = lead == 0xF0 ? 0x90 : 0x80;
        const Byte high = lead == 0xF4 ? 0x8F : 0xBF;
        return InRange(p[1], low, high) && InRange(p[2], 0x80, 0xBF) &&
                       InRange(p[3], 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

// The compact form of one UTF-16 code unit given by a \u escape, surrogates excepted
// when they pair: the short escapes, \u00XX for other control characters, the unit
// itself as \uXXXX when it is a lone surrogate (it has no UTF-8 form), else UTF-8.
std::size_t CompactCodeUnit(std::uint32_t unit, char* out) {
    const char* shortEscape = nullptr;
    switch (unit) {
        case '"': shortEscape = "\\\""; break;
        case '\\': shortEscape = "\\\\"; break;
        case '\b': shortEscape = "\\b"; break;
        case '\f': shortEscape = "\\f"; break;
        case '\n': shortEscape = "\\n"; break;
        case '\r': shortEscape = "\\r"; break;
        case '\t': shortEscape = "\\t"; break;
        default: break;
    }
    if (shortEscape) {
        out[0] = shortEscape[0];
        out[1] = shortEscape[1];
        return 2;
    }
    if (unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF)) {
        out[0] = '\\';
        out[1] = 'u';
        for (int i = 0; i < 4; ++i) out[2 + i] = kUpperHex[(unit >> (12 - 4 * i)) & 0xF];
        return 6;
    }
    return utf8::Encode(unit, out);
}

class PayloadScanner {
public:
    PayloadScanner(std::string_view text, std::size_t start, LayoutWriter& out,
                   memory_pages::GivenBackBehind* given, std::size_t maxDepth)
        : begin_(reinterpret_cast<const Byte*>(text.data())),
          p_(begin_ + start),
          end_(begin_ + text.size()),
          out_(out),
          given_(given),
          maxDepth_(maxDepth) {}

    // Scans the whole text, writing its layout. False on the first fault.
    bool Run() {
        SkipWhitespace();
        if (p_ == end_) return Fail("the text holds no value, only white space", p_);
        for (;;) {
            // A value begins here.
            SkipWhitespace();
            if (p_ == end_) return Fail("expected a value", p_);
            const Byte c = *p_;
            if (c == '{' || c == '[') {
                if (open_.size() == maxDepth_) return FailTooDeep();
                const char close = c == '{' ? '}' : ']';
                ++p_;
                out_.Open(static_cast<char>(c));
                open_.push_back(close);
                SkipWhitespace();
                if (p_ == end_ || *p_ != close) {
                    if (close == '}' && !MemberName()) return false;
                    continue;
                }
                ++p_;
                open_.pop_back();
                out_.Close(close);
            } else if (!Scalar()) {
                return false;
            }
            // A value ended: close containers until one goes on with a comma.
            for (;;) {
                SkipWhitespace();
                if (open_.empty()) {
                    if (p_ != end_) return Fail("unexpected text after the value", p_);
                    return true;
                }
                const char close = open_.back();
                if (p_ != end_ && *p_ == ',') {
                    ++p_;
                    out_.Comma();
                    if (given_) given_->Passed(reinterpret_cast<const char*>(p_));
                    if (close == '}' && !MemberName()) return false;
                    break;
                }
                if (p_ != end_ && *p_ == close) {
                    ++p_;
                    open_.pop_back();
                    out_.Close(close);
                    continue;
                }
                return Fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'", p_);
            }
        }
    }

    std::string ErrorText() const {
        if (tooDeep_)
            return "refused: arrays and objects nest deeper than " + std::to_string(maxDepth_) +
                   " levels at offset " + std::to_string(offset_);
        std::string text = "not JSON: " + what_ + " at offset " + std::to_string(offset_);
        if (offset_ == static_cast<std::size_t>(end_ - begin_)) text += " (the end of the text)";
        return text;
    }

private:
    bool Fail(std::string what, const Byte* at) {
        what_ = std::move(what);
        offset_ = static_cast<std::size_t>(at - begin_);
        return false;
    }

    // Valid JSON all the same, but its layout would grow with the square of the depth.
    bool FailTooDeep() {
        tooDeep_ = true;
        return Fail("", p_);
    }

    void SkipWhitespace() {
        while (p_ != end_ && IsWhitespace(*p_)) ++p_;
    }

    bool Scalar() {
        switch (*p_) {
            case '"': return String();
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': return Number();
            case 't': return Word("true", 4);
            case 'f': return Word("false", 5);
            case 'n': return Word("null", 4);
            default: return Fail("expected a value", p_);
        }
    }

    // A member's name and its colon, after "{" or a comma of an object.
    bool MemberName() {
        SkipWhitespace();
        if (p_ == end_ || *p_ != '"') return Fail("expected a member name in quotation marks", p_);
        if (!String()) return false;
        SkipWhitespace();
        if (p_ == end_ || *p_ != ':') return Fail("expected ':'", p_);
        ++p_;
        out_.Append(':');
        return true;
    }

    bool Word(const char* word, std::size_t length) {
        if (static_cast<std::size_t>(end_ - p_) < length ||
            std::string_view(reinterpret_cast<const char*>(p_), length) != word)
            return Fail("expected a value (a word other than true, false or null)", p_);
        out_.Append(word, length);
        p_ += length;
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, copied as written.
    bool Number() {
        const Byte* start = p_;
        if (*p_ == '-') ++p_;
        if (p_ == end_ || !IsDigit(*p_)) return Fail("invalid number: expected a digit", p_);
        if (*p_ == '0') {
            ++p_;
            if (p_ != end_ && IsDigit(*p_))
                return Fail("invalid number: a leading zero is followed by digits", start);
        } else {
            SkipDigits();
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !IsDigit(*p_))
                return Fail("invalid number: expected a digit after '.'", p_);
            SkipDigits();
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !IsDigit(*p_))
                return Fail("invalid number: expected a digit in the exponent", p_);
            SkipDigits();
        }
        Append(start, p_);
        return true;
    }

    void SkipDigits() {
        while (p_ != end_ && IsDigit(*p_)) ++p_;
    }

    // A string, quotation marks included. Its bytes are copied in runs: only \/ and \u
    // escapes read differently in the compact form, the other escapes stay as written.
    // Works on a local cursor: this is the hot loop of a large answer.
    bool String() {
        const Byte* const start = p_;
        const Byte* run = p_;
        const Byte* p = p_ + 1;
        for (;;) {
            p = SkipPlainStringBytes(p, end_);
            if (p == end_) return Fail("unterminated string", start);
            const Byte c = *p;
            if (c == '"') {
                p_ = p + 1;
                Append(run, p_);
                return true;
            }
            if (c >= 0x80) {
                // Non-Latin text comes in runs of multibyte characters.
                do {
                    const std::size_t length = Utf8SequenceLength(p, end_);
                    if (length == 0) return Fail("invalid UTF-8 in a string", p);
                    p += length;
                } while (p != end_ && *p >= 0x80);
                continue;
            }
            if (c != '\\') return Fail("unescaped control character in a string", p);
            if (end_ - p < 2) return Fail("unterminated string", start);
            switch (p[1]) {
                case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
                    p += 2;
                    break;
                case '/':
                    Append(run, p);
                    out_.Append('/');
                    p += 2;
                    run = p;
                    break;
                case 'u':
                    Append(run, p);
                    p_ = p;
                    if (!UnicodeEscape()) return false;
                    p = run = p_;
                    break;
                default:
                    return Fail("invalid escape in a string", p);
            }
        }
    }

    // The four hexadecimal digits of a \u escape at `p`, or -1.
    long HexUnit(const Byte* p) const {
        if (end_ - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
        long unit = 0;
        for (int i = 2; i < 6; ++i) {
            const int digit = kHexValues[p[i]];
            if (digit < 0) return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    }

    // \uXXXX, or a surrogate pair of two such escapes.
    bool UnicodeEscape() {
        const long unit = HexUnit(p_);
        if (unit < 0) return Fail("invalid \\u escape: expected four hexadecimal digits", p_);
        p_ += 6;
        char compact[6];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = HexUnit(p_);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                p_ += 6;
                const std::uint32_t high = static_cast<std::uint32_t>(unit) - 0xD800;
                const std::uint32_t code =
                    0x10000 + (high << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                out_.Append(compact, utf8::Encode(code, compact));
                return true;
            }
        }
        out_.Append(compact, CompactCodeUnit(static_cast<std::uint32_t>(unit), compact));
        return true;
    }

    void Append(const Byte* from, const Byte* to) {
        out_.AppendPiece(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from),
                         static_cast<std::size_t>(end_ - from));
    }

    const Byte* const begin_;
    const Byte* p_;
    const Byte* const end_;
    LayoutWriter& out_;
    memory_pages::GivenBackBehind* given_ = nullptr;  // gives back what lies behind a comma
    const std::size_t maxDepth_;
    std::vector<char> open_;  // the closing bracket each open container waits for
    bool tooDeep_ = false;
    std::string what_;
    std::size_t offset_ = 0;
};

// A first guess at the layout's size, enough for answers as the service sends them: their
// compact text plus a line break and indentation at each bracket and comma. The buffer is
// sized once; growing a fresh buffer of tens of megabytes would pay its page faults again
// at each step. A layout that does not fit is counted exactly and written in a second pass.
std::size_t ExpectedLayoutSize(std::size_t textSize) { return 2 * textSize + 64; }

// Where the JSON text starts (past a byte order mark); false with `error` when it is empty.
bool TextStart(std::string_view json, std::size_t& start, Text& error) {
    start = json.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    if (json.size() > start) return true;
    error = "not JSON: the text is empty";
    return false;
}

// The layout of `json`. Given `given`, the text's pages are given back behind the scanner,
// so a layout that outgrows its room is moved into a larger buffer rather than written
// again in a second pass. Given `growing`, another thread reads the layout as it is
// written: the room is then all the bound allows, reserved once, never moved.
bool Format(std::string_view json, Text& formatted, Text& error, std::size_t maxFormattedBytes,
            std::size_t maxDepth, memory_pages::GivenBackBehind* given, GrowingLayout* growing = nullptr) {
    try {
        std::size_t start = 0;
        if (!TextStart(json, start, error)) return false;
        std::size_t room =
            growing ? maxFormattedBytes : std::min(ExpectedLayoutSize(json.size() - start), maxFormattedBytes);
        for (int pass = 0; pass < 2; ++pass) {
            LayoutWriter writer(formatted, room, given ? maxFormattedBytes : room, growing);
            PayloadScanner scanner(json, start, writer, given, maxDepth);
            if (!scanner.Run()) {
                error = scanner.ErrorText();
                return false;
            }
            if (!writer.Overflowed()) {
                writer.Finish();
                return true;
            }
            if (writer.Size() > maxFormattedBytes) {
                error = "cannot lay out the JSON text: its layout would exceed " +
                        std::to_string(maxFormattedBytes) + " bytes (nesting too deep?)";
                return false;
            }
            room = writer.Size();
        }
        error = "cannot lay out the JSON text: its size changed between two passes";
        return false;
    } catch (const std::bad_alloc&) {
        error = "cannot lay out the JSON text: out of memory";
        return false;
    }
}

}  // namespace

bool FormatPayloadWithin(std::string_view json, Text& formatted, Text& error,
                         std::size_t maxFormattedBytes, std::size_t maxDepth) {
    return Format(json, formatted, error, maxFormattedBytes, maxDepth, nullptr);
}

bool FormatPayloadGivingBack(std::string& json, Text& formatted, Text& error,
                             const std::atomic<std::size_t>* alsoReading, GrowingLayout* growing) {
    memory_pages::GivenBackBehind given(json.data(), alsoReading);
    return Format(json, formatted, error, kMaxFormattedBytes, kMaxAnswerDepth, &given, growing);
}

bool FormatPayloadGrowing(std::string_view json, Text& formatted, Text& error, GrowingLayout* growing) {
    return Format(json, formatted, error, kMaxFormattedBytes, kMaxAnswerDepth, nullptr, growing);
}

bool FormatPayloadHead(std::string_view json, std::size_t headBytes, Text& head, std::size_t& wholeBytes,
                       Text& error) {
    try {
        std::size_t start = 0;
        if (!TextStart(json, start, error)) return false;
        // One pass: what fits into the head is written, the rest only counted.
        LayoutWriter writer(head, headBytes);
        PayloadScanner scanner(json, start, writer, nullptr, kMaxAnswerDepth);
        if (!scanner.Run()) {
            error = scanner.ErrorText();
            return false;
        }
        wholeBytes = writer.Size();
        writer.Finish();
        return true;
    } catch (const std::bad_alloc&) {
        error = "cannot lay out the JSON text: out of memory";
        return false;
    }
}

}  // namespace detail

bool FormatPayload(std::string_view json, Text& formatted, Text& error) {
    return detail::FormatPayloadWithin(json, formatted, error, detail::kMaxFormattedBytes, detail::kNoDepthBound);
}

bool FormatExchangedPayload(std::string_view json, Text& formatted, Text& error) {
    return detail::FormatPayloadWithin(json, formatted, error, detail::kMaxFormattedBytes, detail::kMaxAnswerDepth);
}

}  // namespace vemira
