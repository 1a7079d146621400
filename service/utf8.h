// UTF-8 helpers of the transport.
#pragma once

#include <string>
#include <string_view>

namespace vemira::utf8 {

// Makes `bytes` valid UTF-8 in place: every maximal ill-formed subsequence becomes one
// U+FFFD, as the WHATWG and Unicode decoders do. Valid text is left untouched (no copy).
void ReplaceInvalidSequences(std::string& bytes);

// True when `bytes` are valid UTF-8 as they are.
bool IsValid(std::string_view bytes);

}  // namespace vemira::utf8
