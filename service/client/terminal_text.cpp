#include "service/client/terminal_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "service/base/utf8.h"

namespace vemira {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kTops = 0x8080808080808080u;

// The top bit of each byte of `word` equal to `c`, and no other bit.
std::uint64_t Equal(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return ~(((x & kLows) + kLows) | x | kLows);
}
// The top bit of each byte of `word` below `n` (n at most 0x80), and no other bit: no carry
// crosses a byte, since the low seven bits plus 0x80 - n stay below 0x100.
std::uint64_t Below(std::uint64_t word, unsigned char n) {
    return ~(((word & kLows) + kOnes * static_cast<unsigned char>(0x80 - n)) | word) & kTops;
}
// The top bit of each byte of `word` at or above `n` (n at least 0x80), and no other bit.
std::uint64_t AtLeast(std::uint64_t word, unsigned char n) {
    return ((word & kLows) + kOnes * static_cast<unsigned char>(0x80 - (n - 0x80))) & word & kTops;
}

bool Suspect(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == 0xC0 || c == 0xC1 || c == 0xC2 || c == 0xED || c >= 0xF5;
}

void AppendHex(std::string& out, const char* prefix, unsigned value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

}  // namespace

std::size_t TerminalSuspectBytes(std::string_view text) {
    std::size_t count = 0, i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        const std::uint64_t marks = Below(word, 0x20) | Equal(word, 0x7F) | Equal(word, 0xC0) | Equal(word, 0xC1) |
                                    Equal(word, 0xC2) | Equal(word, 0xED) | AtLeast(word, 0xF5);
        count += static_cast<std::size_t>(std::popcount(marks));
    }
    for (; i < text.size(); ++i) count += Suspect(static_cast<unsigned char>(text[i]));
    return count;
}

std::string ForTerminal(std::string_view text, bool keepLineBreaks) {
    std::string valid(text);
    utf8::ReplaceInvalidSequences(valid);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        const bool lineBreak = c == '\t' || c == '\n' || (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n');
        if (keepLineBreaks && lineBreak) {
            out += static_cast<char>(c);
        } else if (!keepLineBreaks && (c == '\t' || c == '\n' || c == '\r')) {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            AppendHex(out, "\\x", c);
        } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            AppendHex(out, "\\u00", static_cast<unsigned char>(valid[++i]));  // the code point is the second byte
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace vemira
