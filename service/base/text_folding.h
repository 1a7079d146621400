// The rules by which find and search read Persian text as people type it: the Arabic yeh
// and kaf as the Persian ones (the service's texts mix both), Arabic-Indic and Persian
// digits as ASCII digits, and the zero-width non-joiner left out (one typist puts it
// inside a word where another does not). The pickers' find and the journal's search both
// read text through these, so that a word found in one is found in the other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemira::text_folding {

// What the two-byte UTF-8 character `lead trail` reads as; empty when it stays as it is.
std::string_view PersianFold(unsigned char lead, unsigned char trail);

// Whether the zero-width non-joiner (U+200C) starts at `at`.
inline bool IsZeroWidthNonJoiner(std::string_view text, std::size_t at) {
    return text.substr(at, 3) == "\xE2\x80\x8C";
}

// Appends `text` (UTF-8) to `out` with the rules above applied; other bytes as they are.
void AppendPersianFolded(std::string_view text, std::string& out);

inline std::string PersianFolded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendPersianFolded(text, out);
    return out;
}

}  // namespace vemira::text_folding
