/*
 * Reads JSON text either into a document or as a stream of events, and turns held values back into
 * text. Both routes run the same RapidJSON reader with the same flags and pass numbers through one
 * wrapper, so a number comes out alike on either: a whole number that fits 64 bits becomes an
 * integer, and one that does not, or has a fraction, stays as its written text. The document route
 * builds its tree inside Populate, while the event route forwards each callback to the caller's
 * Events as the reader reaches it. The lookup and text helpers at the end work on the finished
 * values, where a parsed fraction is a string.
 */
#include "service/json/json_reading.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>


namespace vemira::json_reading {

namespace {

// The magnitude of a number written in any JSON form ("1.0", "25E-1", "-0") when it is a
// whole number that fits 64 bits; nothing otherwise.
std::optional<std::uint64_t> WholeMagnitude(std::string_view raw) {
    // The sign is only skipped here, so callers must apply it. The text must already be a
    // well-formed JSON number: nothing below checks it, and text without digits would give 0.
    size_t pos = raw.starts_with('-') ? 1 : 0;
    std::string digits;  // integer and fraction digits, the decimal point dropped
    long point = 0;      // where the point stands in `digits`
    while (pos < raw.size() && raw[pos] >= '0' && raw[pos] <= '9') digits += raw[pos++];
    // From here the exponent only moves the point over the collected digits. "25E-1" becomes "25"
    // with the point at 1; "2e3" becomes "2" with the point at 4, past the end, which stands for
    // three more zeros.
    point = static_cast<long>(digits.size());
    if (pos < raw.size() && raw[pos] == '.')
        for (++pos; pos < raw.size() && raw[pos] >= '0' && raw[pos] <= '9';) digits += raw[pos++];
    if (pos < raw.size() && (raw[pos] == 'e' || raw[pos] == 'E')) {
        ++pos;
        const bool negativeExponent = pos < raw.size() && raw[pos] == '-';
        if (pos < raw.size() && (raw[pos] == '-' || raw[pos] == '+')) ++pos;
        long exponent = 0;
        // The cap keeps the sum from overflowing however many exponent digits are written.
        for (; pos < raw.size(); ++pos) exponent = std::min(exponent * 10 + (raw[pos] - '0'), 100000L);
        point += negativeExponent ? -exponent : exponent;
    }
    // Zero in any form ("0.00", "-0", "0e9") ends here, because the steps below need the position
    // of a nonzero digit.
    const auto firstNonZero = digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) return 0;
    // A nonzero digit at or after the point means a fraction: "25E-1" leaves the 5 behind it,
    // while "1.50e1" leaves only a 0 and goes on as 15. For "1e-5" the point is -4, so the search
    // starts at 0 instead.
    if (digits.find_first_not_of('0', static_cast<size_t>(std::max(point, 0L))) != std::string::npos &&
        point < static_cast<long>(digits.size()))
        return std::nullopt;  // a fraction that is not zero
    // The largest 64-bit value has 20 digits, so more than that cannot fit. This also bounds the
    // loop below, which would otherwise run once for each zero of a huge exponent.
    if (point - static_cast<long>(firstNonZero) > 20) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (long i = static_cast<long>(firstNonZero); i < point; ++i) {
        const unsigned digit = i < static_cast<long>(digits.size()) ? digits[static_cast<size_t>(i)] - '0' : 0;
        // Tested before multiplying, since unsigned overflow would wrap silently. After
        // 1844674407370955161 a final 5 still passes and gives the maximum; a final 6 is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return magnitude;
}

// Hands the parse events on to the document, numbers turned into values that keep what
// their text means: a whole number as an integer (its plain digits whatever its form), any
// other number as its text as written, since a double would lose digits.
template <class Handler>
struct NumberKeepingHandler {
    Handler& to;
    bool Null() { return to.Null(); }
    bool Bool(bool b) { return to.Bool(b); }
    bool Int(int i) { return to.Int(i); }
    bool Uint(unsigned i) { return to.Uint(i); }
    bool Int64(std::int64_t i) { return to.Int64(i); }
    bool Uint64(std::uint64_t i) { return to.Uint64(i); }
    bool Double(double d) { return to.Double(d); }
    // The reader delivers numbers here as text because of the flag in kFlags. "1.0" goes on as the
    // integer 1, "-0" as 0, and "2.5" as the string "2.5", which the receiver cannot tell from a
    // quoted "2.5".
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
        const std::string_view raw(text, length);
        if (const auto magnitude = WholeMagnitude(raw)) {
            if (!raw.starts_with('-')) return to.Uint64(*magnitude);
            // A negative may reach 2^63, one more than a positive Int64. Subtracting from 0 while
            // still unsigned avoids negating a signed value that has no positive counterpart;
            // anything lower falls through and is kept as text.
            if (*magnitude <= std::uint64_t{1} << 63) return to.Int64(static_cast<std::int64_t>(0 - *magnitude));
        }
        return to.String(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) { return to.String(text, length, copy); }
    bool StartObject() { return to.StartObject(); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return to.Key(text, length, copy); }
    bool EndObject(rapidjson::SizeType count) { return to.EndObject(count); }
    bool StartArray() { return to.StartArray(); }
    bool EndArray(rapidjson::SizeType count) { return to.EndArray(count); }
};

// The iterative parser keeps its nesting on its own stack rather than recursing, so deeply nested
// text does not use up the thread's call stack.
constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

template <class Stream>
rapidjson::ParseResult ParseInto(Document& document, Stream& stream) {
    // Kept outside the generator because Populate returns the document, not the parse result.
    rapidjson::ParseResult result;
    auto generator = [&](auto& handler) {
        NumberKeepingHandler<std::remove_reference_t<decltype(handler)>> keeping{handler};
        rapidjson::Reader reader;
        result = reader.Parse<kFlags>(stream, keeping);
        return !result.IsError();
    };
    // Populate takes over the new tree only when the generator returns true, so after a syntax
    // error the document still holds its earlier value.
    document.Populate(generator);
    return result;
}

// Hands the values on to Events, as a Document would hold them.
class EventsHandler {
public:
    // The Events object is only referenced and must outlive the handler. Text is passed as views
    // into the reader's buffer or a local array, valid only during the call, so a receiver must
    // copy what it keeps. Every callback returns true, so a receiver cannot stop the parse this
    // way.
    explicit EventsHandler(Events& to) : to_(to) {}

    bool Null() { return Word(rapidjson::kNullType, "null"); }
    bool Bool(bool b) { return b ? Word(rapidjson::kTrueType, "true") : Word(rapidjson::kFalseType, "false"); }
    bool Int(int i) { return Number(i); }
    bool Uint(unsigned i) { return Number(i); }
    bool Int64(std::int64_t i) { return Number(i); }
    bool Uint64(std::uint64_t i) { return Number(i); }
    bool Double(double d) { return Number(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        to_.Scalar(rapidjson::kStringType, std::string_view(text, length));
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        to_.Scalar(rapidjson::kStringType, std::string_view(text, length));
        return true;
    }
    bool StartObject() {
        to_.StartObject();
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        to_.Key(std::string_view(text, length));
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        to_.EndObject();
        return true;
    }
    bool StartArray() {
        to_.StartArray();
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        to_.EndArray();
        return true;
    }

private:
    bool Word(rapidjson::Type kind, std::string_view word) {
        to_.Scalar(kind, word);
        return true;
    }
    template <class Whole>
    bool Number(Whole number) {
        // Large enough for any 64-bit integer (20 characters) and for the shortest form of a
        // double (at most 24), so to_chars cannot run out of room. It writes no terminating zero,
        // hence the length taken from its end pointer.
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        to_.Scalar(rapidjson::kNumberType, std::string_view(digits, static_cast<std::size_t>(end - digits)));
        return true;
    }

    Events& to_;
};

std::string ErrorText(const rapidjson::ParseResult& result) {
    return std::string("not JSON: ") + rapidjson::GetParseError_En(result.Code()) + " at offset " +
           std::to_string(result.Offset());
}

// The events of `text`, through the same reader, flags and number handling as Parse.
bool ReadEventsOf(const std::string& text, Events& events, Text& error) {
    EventsHandler handler(events);
    NumberKeepingHandler<EventsHandler> keeping{handler};
    rapidjson::Reader reader;
    rapidjson::ParseResult result;
    if (std::memchr(text.data(), 0, text.size()) == nullptr) {
        rapidjson::StringStream stream(text.c_str());
        result = reader.Parse<kFlags>(stream, keeping);
    } else {
        rapidjson::MemoryStream stream(text.data(), text.size());
        result = reader.Parse<kFlags>(stream, keeping);
    }
    if (result.IsError()) {
        error = ErrorText(result);
        return false;
    }
    return true;
}

}  // namespace

// Events are delivered while the text is still being read, so a false return can follow events
// already handed over; the receiver's partial result is then incomplete.
bool ReadEvents(const std::string& text, Events& events, Text& error) { return ReadEventsOf(text, events, error); }

// For a caller that already holds a number's raw text, which must be well-formed as WholeMagnitude
// requires. "-12.0e1" is reported as the number -120, "2.5" as the string "2.5".
void NumberScalar(std::string_view raw, Events& events) {
    // As NumberKeepingHandler turns it and EventsHandler writes it.
    char digits[32];
    // Stays null when the number has no 64-bit integer form, which selects the string event below.
    const char* end = nullptr;
    if (const auto magnitude = WholeMagnitude(raw)) {
        if (!raw.starts_with('-'))
            end = std::to_chars(digits, digits + sizeof digits, *magnitude).ptr;
        else if (*magnitude <= std::uint64_t{1} << 63)
            end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(0 - *magnitude)).ptr;
    }
    if (end)
        events.Scalar(rapidjson::kNumberType, std::string_view(digits, static_cast<std::size_t>(end - digits)));
    else
        events.Scalar(rapidjson::kStringType, raw);
}

// On failure `error` is set and the document keeps what it held before; on success `error` is left
// untouched.
bool Parse(const std::string& text, Document& document, Text& error) {
    // RapidJSON reads a zero-terminated text a good deal faster than one given with its
    // length; it would stop at a zero byte, so that form is only for texts without one.
    rapidjson::ParseResult result;
    if (std::memchr(text.data(), 0, text.size()) == nullptr) {
        rapidjson::StringStream stream(text.c_str());
        result = ParseInto(document, stream);
    } else {
        rapidjson::MemoryStream stream(text.data(), text.size());
        result = ParseInto(document, stream);
    }
    if (result.IsError()) {
        error = ErrorText(result);
        return false;
    }
    return true;
}

// A linear scan in document order, so the first of several equal keys wins. The value must be an
// object. The pointer leads into that object and is good only while it stays unchanged; null means
// the key is absent.
const Value* Member(const Value& object, std::string_view key) {
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        const Value& name = it->name;
        if (name.GetStringLength() == key.size() &&
            std::memcmp(name.GetString(), key.data(), key.size()) == 0)
            return &it->value;
    }
    return nullptr;
}

// Adds to what `text` already holds. Arrays and objects add nothing, so the result alone does not
// tell them from an empty string.
void AppendValueText(const Value& value, Text& text) {
    switch (value.GetType()) {
        case rapidjson::kStringType:  // numbers arrive here too, as written
            text.append(value.GetString(), value.GetStringLength());
            break;
        case rapidjson::kTrueType: text += "true"; break;
        case rapidjson::kFalseType: text += "false"; break;
        case rapidjson::kNullType: text += "null"; break;
        case rapidjson::kNumberType: {  // whole numbers (others arrive as their text)
            // Exactly enough for the longest double; integers need at most 20. The unsigned test
            // comes first and takes every non-negative integer, leaving negatives to the signed
            // branch.
            char digits[24];
            const auto end = value.IsUint64() ? std::to_chars(digits, digits + sizeof digits, value.GetUint64()).ptr
                             : value.IsInt64() ? std::to_chars(digits, digits + sizeof digits, value.GetInt64()).ptr
                                               : std::to_chars(digits, digits + sizeof digits, value.GetDouble()).ptr;
            text.append(digits, end);
            break;
        }
        case rapidjson::kObjectType:
        case rapidjson::kArrayType: break;
    }
}

Text ValueText(const Value& value) {
    Text text;
    AppendValueText(value, text);
    return text;
}

const char* KindName(const Value& value) { return KindName(value.GetType()); }

// Names the kind as held, not as written: after Parse, 2.5 is held as text and is called "a
// string".
const char* KindName(rapidjson::Type kind) {
    switch (kind) {
        case rapidjson::kNullType: return "null";
        case rapidjson::kFalseType:
        case rapidjson::kTrueType: return "a Boolean";
        case rapidjson::kObjectType: return "an object";
        case rapidjson::kArrayType: return "an array";
        case rapidjson::kStringType: return "a string";
        case rapidjson::kNumberType: return "a number";
    }
    return "a value";
}

}  // namespace vemira::json_reading
