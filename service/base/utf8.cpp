/*
 * Checks, repairs and writes UTF-8. One routine judges the sequence at a position; a scan built on
 * it finds the first ill-formed one, and both the check and the repair start from that scan. The
 * repair makes a copy only when the scan finds something, and goes on from there with the same
 * routine.
 */
#include "service/base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vemira::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `pos`, or 0 when the bytes there are
// ill-formed; `maximalPrefix` then tells how many bytes form the maximal ill-formed part.
size_t WellFormedLength(const unsigned char* s, size_t size, size_t pos, size_t& maximalPrefix) {
    const unsigned char lead = s[pos];
    maximalPrefix = 1;
    if (lead < 0x80) return 1;
    size_t need;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // The narrower range shuts out overlong forms: E0 80 80 would be U+0000 in three bytes.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (size_t i = 1; i <= need; ++i) {
        if (pos + i >= size) return 0;
        const unsigned char c = s[pos + i];
        const bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!ok) return 0;
        // Grows only once a byte has passed: E2 82 41 leaves 2 here, so the 41 is read again as a
        // character of its own.
        maximalPrefix = i + 1;
    }
    return need + 1;
}

size_t FirstInvalid(const unsigned char* s, size_t size) {
    size_t pos = 0;
    while (pos < size) {
        // Plain ASCII in blocks of eight.
        while (pos + 8 <= size) {
            std::uint64_t block;
            __builtin_memcpy(&block, s + pos, 8);
            // A top bit set in one of the eight bytes means non-ASCII; the mask is the same for
            // each byte, so byte order does not matter.
            if (block & 0x8080808080808080ULL) break;
            pos += 8;
        }
        if (pos >= size) break;
        size_t prefix;
        const size_t length = WellFormedLength(s, size, pos, prefix);
        if (length == 0) return pos;
        pos += length;
    }
    return size;
}

}  // namespace

bool IsValid(std::string_view bytes) {
    return FirstInvalid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == bytes.size();
}

void ReplaceInvalidSequences(std::string& bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    size_t pos = FirstInvalid(s, size);
    if (pos == size) return;

    std::string repaired;
    repaired.reserve(size + size / 8 + 3);
    repaired.append(bytes, 0, pos);
    while (pos < size) {
        size_t prefix;
        const size_t length = WellFormedLength(s, size, pos, prefix);
        if (length == 0) {
            repaired.append(kReplacement);
            // At least 1 even for a stray byte, so the loop moves on.
            pos += prefix;
        } else {
            repaired.append(bytes, pos, length);
            pos += length;
        }
    }
    // Swapped in only now, because `s` points into the old bytes throughout the loop.
    bytes.swap(repaired);
}

std::size_t Encode(std::uint32_t code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        // U+06CC, for example: 0x6CC >> 6 is 0x1B, giving DB, and the low six bits 0x0C give 8C.
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

}  // namespace vemira::utf8
