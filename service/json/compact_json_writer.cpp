/*
 * Builds JSON text by appending to one string in the order of the calls. Members and nested
 * containers go through Key, which first lets Separate add a comma if the level already holds
 * something, then writes the name, if any. Begin and End calls push and pop one flag per level, so
 * the caller must pair them. Strings leave as ASCII, with multibyte characters decoded and written
 * as UTF-16 escapes.
 */
#include "service/json/compact_json_writer.h"

#include <cstdint>

namespace vemira {
namespace {

void AppendUnicodeEscape(std::string& out, std::uint32_t unit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                            kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(escape, 6);
}

// Decodes one UTF-8 character at `pos`; a byte that starts no valid sequence stands for
// U+FFFD so that whatever the operator typed still goes out as valid JSON.
std::uint32_t NextCodePoint(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    size_t length = 0;
    std::uint32_t point = 0, minimum = 0;
    // `minimum` is the smallest code point that needs this length; it exposes overlong forms such
    // as C0 80, which decodes to 0.
    if (lead >= 0xC0 && lead <= 0xDF) { length = 2; point = lead & 0x1F; minimum = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; point = lead & 0x0F; minimum = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; point = lead & 0x07; minimum = 0x10000; }
    if (length == 0 || pos + length > text.size()) { ++pos; return 0xFFFD; }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(pos + i);
        // Only the lead byte is skipped, so the next byte is read afresh: C3 41 gives U+FFFD and
        // then "A".
        if ((c & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
        point = (point << 6) | (c & 0x3F);
    }
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return point;
}

}  // namespace

void AppendAsciiJsonString(std::string& out, std::string_view text) {
    out += '"';
    size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            const std::uint32_t point = NextCodePoint(text, pos);
            if (point >= 0x10000) {
                const std::uint32_t v = point - 0x10000;
                AppendUnicodeEscape(out, 0xD800 + (v >> 10));
                AppendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
            } else {
                AppendUnicodeEscape(out, point);
            }
            continue;
        }
        ++pos;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) AppendUnicodeEscape(out, c);
                else out += static_cast<char>(c);
        }
    }
    out += '"';
}

void CompactJsonWriter::Separate() {
    // Outside any container there is nothing to separate.
    if (firstInLevel_.empty()) return;
    if (!firstInLevel_.back()) out_ += ',';
    firstInLevel_.back() = false;
}

void CompactJsonWriter::Key(std::string_view key) {
    Separate();
    // An empty key means an array element or the outermost value, written without a name.
    if (!key.empty()) {
        AppendAsciiJsonString(out_, key);
        out_ += ':';
    }
}

void CompactJsonWriter::BeginObject(std::string_view key) {
    Key(key);
    out_ += '{';
    firstInLevel_.push_back(true);
}

void CompactJsonWriter::EndObject() {
    out_ += '}';
    // The enclosing level's flag was already cleared by the matching Begin, so a following sibling
    // gets its comma.
    firstInLevel_.pop_back();
}

void CompactJsonWriter::BeginArray(std::string_view key) {
    Key(key);
    out_ += '[';
    firstInLevel_.push_back(true);
}

void CompactJsonWriter::EndArray() {
    out_ += ']';
    firstInLevel_.pop_back();
}

void CompactJsonWriter::TextMember(std::string_view key, std::string_view text) {
    // Returns before Key, which would otherwise leave a comma and a name without a value.
    if (text.empty()) return;
    Key(key);
    AppendAsciiJsonString(out_, text);
}

void CompactJsonWriter::IntegerMember(std::string_view key, Integer value) {
    Key(key);
    out_ += IntegerToText(value);
}

}  // namespace vemira
