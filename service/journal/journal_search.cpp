// Search text typed by a user becomes an FTS5 query of quoted words: never SQL (it is a
// bound value) and never FTS syntax (every character is inside a quoted string). The index
// keeps no word positions, so each typed word is cut where the index's tokenizer cuts it,
// and its pieces are searched for together in the same entry. What the index holds is
// read the way a person reads it (SearchTextOf), and so is what is typed.
#include <string>
#include <vector>

#include "service/base/text_folding.h"
#include "service/base/utf8.h"
#include "service/journal/journal_store.h"

namespace vemira::journal {
namespace {

// Reads one UTF-8 character at `at`, moving past it; a byte that starts none counts alone.
char32_t NextCharacter(const std::string& text, size_t& at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : lead >> 3 == 0x1E ? 4 : 1;
    if (length == 1 || at + length > text.size()) return text[at++] & 0xFF;
    char32_t c = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    return c;
}

// Where the index's tokenizer splits words: spaces, punctuation, symbols and combining
// marks (the Persian short vowels among them), the zero-width joiners, and every ASCII
// character that is no letter or digit.
bool IsSeparator(char32_t c) {
    if (c < 0x80) return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    if (c <= 0xBF) return c != 0xAA && c != 0xB2 && c != 0xB3 && c != 0xB5 && c != 0xB9 && c != 0xBA && c < 0xBC;
    return c == 0xD7 || c == 0xF7 || (c >= 0x300 && c <= 0x36F) || c == 0x60C || c == 0x61B || c == 0x61F ||
           (c >= 0x610 && c <= 0x61A) || (c >= 0x64B && c <= 0x65F) || c == 0x670 || (c >= 0x66A && c <= 0x66D) ||
           c == 0x6D4 || (c >= 0x6D6 && c <= 0x6ED) || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

// The pieces of one typed word, as the tokenizer would cut it.
std::vector<std::string> PiecesOf(const std::string& word) {
    std::vector<std::string> pieces(1);
    for (size_t at = 0; at < word.size();) {
        const size_t start = at;
        if (IsSeparator(NextCharacter(word, at))) {
            if (!pieces.back().empty()) pieces.emplace_back();
        } else {
            pieces.back() += word.substr(start, at - start);
        }
    }
    if (pieces.back().empty()) pieces.pop_back();
    return pieces;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits after "\u" at `at`; -1 when they are not four hex digits.
long HexUnit(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return -1;
    long unit = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Decodes the escape at `at` (its backslash) into `out`; returns where the text goes on.
// Control characters, line breaks among them, become spaces: they part words. What is no
// escape is kept as it stands.
size_t AppendUnescaped(std::string_view text, size_t at, std::string& out) {
    const char kind = at + 1 < text.size() ? text[at + 1] : '\\';
    if (kind != 'u') {
        const bool parts = kind == 'n' || kind == 'r' || kind == 't' || kind == 'b' || kind == 'f';
        out += parts ? ' ' : kind;
        return at + 2;
    }
    long unit = HexUnit(text, at + 2);
    if (unit < 0) {
        out += text.substr(at, 2);
        return at + 2;
    }
    size_t next = at + 6;
    if (unit >= 0xD800 && unit <= 0xDBFF && text.substr(next, 2) == "\\u") {
        const long low = HexUnit(text, next + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            next += 6;
        }
    }
    const bool unpaired = unit >= 0xD800 && unit <= 0xDFFF;
    char bytes[4];
    out.append(bytes, utf8::Encode(unit < 0x20 || unpaired ? ' ' : static_cast<std::uint32_t>(unit), bytes));
    return next;
}

// Whether `body` is JSON (it starts with "{" or "[") with an escape to decode; any other
// body (an error page) is read as it is.
bool HasJsonEscapes(std::string_view body) {
    const size_t first = body.find_first_not_of(" \t\r\n");
    const bool json = first != std::string_view::npos && (body[first] == '{' || body[first] == '[');
    return json && body.find('\\') != std::string_view::npos;
}

// A JSON body with the escapes in its strings decoded.
std::string DecodedBody(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    bool inString = false;
    for (size_t at = 0; at < body.size();) {
        const char c = body[at];
        if (inString && c == '\\') {
            at = AppendUnescaped(body, at, out);
            continue;
        }
        if (c == '"') inString = !inString;
        out += c;
        ++at;
    }
    return out;
}

}  // namespace

std::string SearchTextOf(std::string_view text) {
    if (!HasJsonEscapes(text)) return text_folding::PersianFolded(text);
    return text_folding::PersianFolded(DecodedBody(text));
}

bool SearchQuery(const std::string& typed, std::string& query, std::string& error) {
    query.clear();
    // Folded as the index's texts are (SearchTextOf).
    const std::string words = text_folding::PersianFolded(typed);
    size_t start = 0;
    while (start < words.size()) {
        const size_t end = words.find_first_of(" \t\r\n", start);
        const std::string word = words.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? words.size() : end + 1;
        const std::vector<std::string> pieces = PiecesOf(word);
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (!query.empty()) query += ' ';
            // A piece holds no quote (a separator): quoting it is enough. The word's last
            // piece may be the start of a longer one; the pieces before it are whole.
            query += '"' + pieces[i] + (i + 1 == pieces.size() ? "\"*" : "\"");
        }
    }
    if (query.empty()) {
        error = "the search text \"" + typed + "\" holds no letter or digit to search for";
        return false;
    }
    return true;
}

}  // namespace vemira::journal
