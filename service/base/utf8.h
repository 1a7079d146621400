// UTF-8 helpers of the transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemira::utf8 {

// Makes `bytes` valid UTF-8 in place: every maximal ill-formed subsequence becomes one
// U+FFFD, as the WHATWG and Unicode decoders do. Valid text is left untouched (no copy).
void ReplaceInvalidSequences(std::string& bytes);

// True when `bytes` are valid UTF-8 as they are.
bool IsValid(std::string_view bytes);

// Writes a code point below 0x110000 as UTF-8 into `out` (room for 4 bytes); returns the
// length. A surrogate is written as its three bytes, as RapidJSON writes a lone one.
std::size_t Encode(std::uint32_t code, char* out);

}  // namespace vemira::utf8
