// Reading a list answer's text as the transport hands it over: text that FormatPayload has
// already checked and laid out. RapidJSON would check it all again, and copies each string
// before handing it on; this scanner only tells the tokens apart, hands strings without
// escapes on as they stand in the text, and skips the layout's line breaks and indentation
// sixteen bytes at a time. It still refuses what RapidJSON refuses, with RapidJSON's error
// texts and offsets, so a text that did not come from the layout is never misread. As in
// RapidJSON's reading of a zero-terminated text, a zero byte ends the text.
#include <rapidjson/error/en.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "service/base/memory_pages.h"
#include "service/base/utf8.h"
#include "service/json/growing_layout.h"
#include "service/json/json_reading.h"

namespace vemira::json_reading {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A byte that a string holds as it is: no quotation mark, reverse solidus or control byte.
bool IsPlain(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RapidJSON reads the number's value even when it hands on only its text, and refuses
// one whose value is beyond a double's range. Its arithmetic, step by step, says when: an
// integer part past 2^64 that grows beyond DBL_MAX / 10 before its last digit, or a
// positive exponent above 308 less the fraction digits that it counted. `raw` is a
// well-formed number.
bool RapidJsonFindsTooBig(std::string_view raw) {
    const bool hasExponent = raw.find_first_of("eE") != std::string_view::npos;
    if (!hasExponent && raw.size() <= 20) return false;  // fits 64 bits, or a short fraction
    const char* p = raw.data();
    const char* const end = p + raw.size();
    const auto digit = [&] { return p != end && IsDigit(*p); };
    const bool minus = *p == '-';
    if (minus) ++p;
    unsigned i = 0;
    std::uint64_t i64 = 0;
    bool use64bit = false;
    int significandDigit = 0;
    if (*p == '0') {
        ++p;
    } else {
        i = static_cast<unsigned>(*p++ - '0');
        const unsigned limit = minus ? 214748364u : 429496729u;
        const char lastDigit = minus ? '8' : '5';
        while (digit()) {
            if (i >= limit && (i != limit || *p > lastDigit)) {
                i64 = i;
                use64bit = true;
                break;
            }
            i = i * 10 + static_cast<unsigned>(*p++ - '0');
            significandDigit++;
        }
    }
    bool useDouble = false;
    double d = 0.0;
    if (use64bit) {
        const std::uint64_t limit = minus ? 0x0CCCCCCCCCCCCCCCu : 0x1999999999999999u;
        const char lastDigit = minus ? '8' : '5';
        while (digit()) {
            if (i64 >= limit && (i64 != limit || *p > lastDigit)) {
                d = static_cast<double>(i64);
                useDouble = true;
                break;
            }
            i64 = i64 * 10 + static_cast<unsigned>(*p++ - '0');
            significandDigit++;
        }
    }
    if (useDouble) {
        while (digit()) {
            if (d >= 1.7976931348623157e307) return true;
            d = d * 10 + (*p++ - '0');
        }
    }
    int expFrac = 0;
    if (p != end && *p == '.') {
        ++p;
        if (!useDouble) {
            if (!use64bit) i64 = i;
            while (digit() && i64 <= 0x1FFFFFFFFFFFFFu) {
                i64 = i64 * 10 + static_cast<unsigned>(*p++ - '0');
                --expFrac;
                if (i64 != 0) significandDigit++;
            }
            d = static_cast<double>(i64);
            useDouble = true;
        }
        for (; digit(); ++p) {
            if (significandDigit < 17) {
                d = d * 10.0 + (*p - '0');
                --expFrac;
                if (d > 0.0) significandDigit++;
            }
        }
    }
    if (p == end || (*p != 'e' && *p != 'E')) return false;
    ++p;
    if (*p == '-') return false;  // a negative exponent is never too big
    if (*p == '+') ++p;
    const int maxExp = 308 - expFrac;
    int exp = 0;
    for (; digit(); ++p) {
        exp = exp * 10 + (*p - '0');
        if (exp > maxExp) return true;
    }
    return false;
}

// Thrown where the reading waited for more of a layout that failed: the reading stops there.
struct LayoutFailed {};

class LaidOutReader {
public:
    // A whole text.
    LaidOutReader(std::string& text, Events& events)
        : begin_(text.c_str()), p_(begin_), limit_(begin_ + text.size()), ended_(true), events_(events) {
        given_.emplace(text.data());
    }
    // A layout as it is written: the text is readable up to limit_, which the writer moves on.
    LaidOutReader(const detail::GrowingLayout& growing, Events& events) : growing_(&growing), events_(events) {}

    // False with `error` for a text it refuses; false with no error when the layout it was
    // reading failed.
    bool Run(Text& error) {
        try {
            return Read(error);
        } catch (const LayoutFailed&) {
            error.clear();
            return false;
        }
    }

private:
    bool Read(Text& error) {
        if (!ended_) MoreText();
        SkipSpace();
        // RapidJSON's iterative reading calls a text that starts with no value "empty".
        if (*p_ == '\0' || std::strchr("]},:", *p_)) return Fail(rapidjson::kParseErrorDocumentEmpty, p_, error);
        enum class Next { Value, AfterValue, Key } next = Next::Value;
        for (;;) {
            switch (next) {
                case Next::Value:
                    if (!Value(next, error)) return false;
                    break;
                case Next::AfterValue:
                    SkipSpace();
                    if (open_.empty()) {
                        if (*p_ == '\0') return true;
                        return Fail(rapidjson::kParseErrorDocumentRootNotSingular, p_, error);
                    }
                    if (*p_ == ',') {
                        ++p_;
                        SkipSpace();
                        next = open_.back() == '}' ? Next::Key : Next::Value;
                    } else if (*p_ == open_.back()) {
                        ++p_;
                        Close();
                    } else {
                        return Fail(open_.back() == '}' ? rapidjson::kParseErrorObjectMissCommaOrCurlyBracket
                                                        : rapidjson::kParseErrorArrayMissCommaOrSquareBracket,
                                    p_, error);
                    }
                    break;
                case Next::Key: {
                    if (*p_ != '"') return Fail(rapidjson::kParseErrorObjectMissName, p_, error);
                    std::string_view name;
                    if (!String(name, error)) return false;
                    events_.Key(name);
                    SkipSpace();
                    if (*p_ != ':') return Fail(rapidjson::kParseErrorObjectMissColon, p_, error);
                    ++p_;
                    SkipSpace();
                    next = Next::Value;
                    break;
                }
            }
        }
    }

    // Waits for more of a growing layout: true when there is more past limit_. At the end
    // of the layout (or of a whole text) false, with the text's terminating zero at limit_.
    bool MoreText() {
        if (ended_) return false;
        const detail::GrowingLayout::View view =
            growing_->WaitBeyond(begin_ ? static_cast<std::size_t>(limit_ - begin_) : 0);
        if (view.failed || !view.text) throw LayoutFailed{};
        if (!begin_) {
            begin_ = p_ = view.text;
            given_.emplace(view.text);
        }
        const char* const old = limit_;
        limit_ = begin_ + view.readable;
        ended_ = view.ended;
        return limit_ > old;
    }

    template <class Next>
    bool Value(Next& next, Text& error) {
        switch (*p_) {
            case '{':
                ++p_;
                events_.StartObject();
                SkipSpace();
                if (*p_ == '}') {
                    ++p_;
                    EndObject();
                    next = Next::AfterValue;
                } else {
                    open_.push_back('}');
                    next = Next::Key;
                }
                return true;
            case '[':
                ++p_;
                events_.StartArray();
                SkipSpace();
                if (*p_ == ']') {
                    ++p_;
                    events_.EndArray();
                    next = Next::AfterValue;
                } else {
                    open_.push_back(']');
                }
                return true;
            case '"': {
                std::string_view text;
                if (!String(text, error)) return false;
                events_.Scalar(rapidjson::kStringType, text);
                next = Next::AfterValue;
                return true;
            }
            case 't': return Word("true", rapidjson::kTrueType, next, error);
            case 'f': return Word("false", rapidjson::kFalseType, next, error);
            case 'n': return Word("null", rapidjson::kNullType, next, error);
            default:
                if (!Number(error)) return false;
                next = Next::AfterValue;
                return true;
        }
    }

    void Close() {
        const char closing = open_.back();
        open_.pop_back();
        if (closing == '}')
            EndObject();
        else
            events_.EndArray();
    }

    // Nothing behind an object's end is read again: its pages go back on the way.
    void EndObject() {
        events_.EndObject();
        given_->Passed(p_);
    }

    template <class Next>
    bool Word(std::string_view word, rapidjson::Type kind, Next& next, Text& error) {
        std::size_t matched = 1;  // the first letter chose the word
        while (matched < word.size() && p_[matched] == word[matched]) ++matched;
        if (matched < word.size()) return Fail(rapidjson::kParseErrorValueInvalid, p_ + matched, error);
        p_ += word.size();
        events_.Scalar(kind, word);
        next = Next::AfterValue;
        return true;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, handed on as ReadEvents does.
    bool Number(Text& error) {
        const char* const start = p_;
        const char* p = p_;
        if (*p == '-') ++p;
        if (*p == '0') {
            ++p;
        } else if (IsDigit(*p)) {
            while (IsDigit(*p)) ++p;
        } else {
            return Fail(rapidjson::kParseErrorValueInvalid, p, error);
        }
        if (*p == '.') {
            ++p;
            if (!IsDigit(*p)) return Fail(rapidjson::kParseErrorNumberMissFraction, p, error);
            while (IsDigit(*p)) ++p;
        }
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (*p == '+' || *p == '-') ++p;
            if (!IsDigit(*p)) return Fail(rapidjson::kParseErrorNumberMissExponent, p, error);
            while (IsDigit(*p)) ++p;
        }
        const std::string_view raw(start, static_cast<std::size_t>(p - start));
        if (RapidJsonFindsTooBig(raw)) return Fail(rapidjson::kParseErrorNumberTooBig, start, error);
        p_ = p;
        NumberScalar(raw, events_);
        return true;
    }

    // The string at p_ (its opening quotation mark): a view into the text when it has no
    // escape, else its characters decoded into a buffer of the reader's.
    bool String(std::string_view& text, Text& error) {
        const char* const start = ++p_;
        const char* p = SkipPlainOnward(start);
        if (*p == '"') {
            text = std::string_view(start, static_cast<std::size_t>(p - start));
            p_ = p + 1;
            return true;
        }
        decoded_.assign(start, p);
        for (;;) {
            if (*p == '\0') return Fail(rapidjson::kParseErrorStringMissQuotationMark, p, error);
            if (*p == '"') break;
            if (*p != '\\') return Fail(rapidjson::kParseErrorStringEscapeInvalid, p, error);
            if (!Escape(p, error)) return false;
            const char* const run = p;
            p = SkipPlainOnward(p);
            decoded_.append(run, p);
        }
        text = decoded_;
        p_ = p + 1;
        return true;
    }

    // The escape at `p` (its reverse solidus) onto decoded_; `p` moves past it.
    bool Escape(const char*& p, Text& error) {
        const char* const escape = p;
        switch (p[1]) {
            case '"': decoded_ += '"'; break;
            case '\\': decoded_ += '\\'; break;
            case '/': decoded_ += '/'; break;
            case 'b': decoded_ += '\b'; break;
            case 'f': decoded_ += '\f'; break;
            case 'n': decoded_ += '\n'; break;
            case 'r': decoded_ += '\r'; break;
            case 't': decoded_ += '\t'; break;
            case 'u': {
                p += 2;
                unsigned code = 0;
                if (!Hex4(p, code)) return Fail(rapidjson::kParseErrorStringUnicodeEscapeInvalidHex, escape, error);
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low = 0;
                    if (p[0] != '\\' || p[1] != 'u')
                        return Fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, escape, error);
                    p += 2;
                    if (!Hex4(p, low))
                        return Fail(rapidjson::kParseErrorStringUnicodeEscapeInvalidHex, escape, error);
                    if (low < 0xDC00 || low > 0xDFFF)
                        return Fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, escape, error);
                    code = (((code - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
                }
                char bytes[4];
                decoded_.append(bytes, utf8::Encode(code, bytes));  // a lone low surrogate too
                return true;
            }
            default: return Fail(rapidjson::kParseErrorStringEscapeInvalid, escape, error);
        }
        p += 2;
        return true;
    }

    // Four hexadecimal digits at `p`; `p` moves past them.
    bool Hex4(const char*& p, unsigned& code) const {
        for (int i = 0; i < 4; ++i, ++p) {
            const int digit = HexValue(*p);  // the terminating zero is no digit
            if (digit < 0) return false;
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    // The first byte at or after `p` that a string does not hold as it is, waiting for more
    // of a growing layout at limit_ (a string's end is always written before it is read).
    const char* SkipPlainOnward(const char* p) {
        p = SkipPlain(p);
        while (p == limit_ && MoreText()) p = SkipPlain(p);
        return p;
    }

    // The first byte at or after `p` that a string does not hold as it is, or limit_.
    const char* SkipPlain(const char* p) const {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        while (limit_ - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i stops = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));  // at most 0x1F
            if (const int mask = _mm_movemask_epi8(stops)) return p + __builtin_ctz(static_cast<unsigned>(mask));
            p += 16;
        }
#endif
        while (p != limit_ && IsPlain(*p)) ++p;
        return p;
    }

    // Past white space; then either before a byte that is readable, or at the end of the
    // text (its terminating zero).
    void SkipSpace() {
        for (;;) {
            if (p_ != limit_ && !IsSpace(*p_)) return;
            p_ = PastSpace(p_, limit_);
            if (p_ != limit_ || !MoreText()) return;
        }
    }

    // Where the white space that starts at `p` ends, `end` at most. A layout puts a line
    // break and an indentation before most tokens, a dozen bytes or more: those runs are
    // passed sixteen bytes at a time.
    static const char* PastSpace(const char* p, const char* end) {
#if defined(__SSE2__)
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i lineFeed = _mm_set1_epi8('\n');
        const __m128i carriageReturn = _mm_set1_epi8('\r');
        const __m128i tab = _mm_set1_epi8('\t');
        for (; end - p >= 16; p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i spaces = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, lineFeed)),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, carriageReturn), _mm_cmpeq_epi8(bytes, tab)));
            const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(spaces)) & 0xFFFFu;
            if (others) return p + __builtin_ctz(others);
        }
#endif
        while (p != end && IsSpace(*p)) ++p;
        return p;
    }

    bool Fail(rapidjson::ParseErrorCode code, const char* at, Text& error) const {
        error = std::string("not JSON: ") + rapidjson::GetParseError_En(code) + " at offset " +
                std::to_string(at - begin_);
        return false;
    }

    const detail::GrowingLayout* const growing_ = nullptr;
    const char* begin_ = nullptr;
    const char* p_ = nullptr;
    const char* limit_ = nullptr;  // readable up to here
    bool ended_ = false;           // limit_ is the end of the text
    Events& events_;
    std::optional<memory_pages::GivenBackBehind> given_;
    std::vector<char> open_;  // the closing bracket each open container waits for
    std::string decoded_;     // a string with escapes, decoded
};

}  // namespace

bool ReadLaidOutGivingBack(std::string& text, Events& events, Text& error) {
    LaidOutReader reader(text, events);
    return reader.Run(error);
}

bool ReadGrowingLayoutGivingBack(const detail::GrowingLayout& layout, Events& events, Text& error) {
    LaidOutReader reader(layout, events);
    return reader.Run(error);
}

}  // namespace vemira::json_reading
