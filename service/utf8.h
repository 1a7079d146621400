// UTF-8 helpers of the transport.
#pragma once

#include <string>

namespace vemira::utf8 {

// Makes `bytes` valid UTF-8 in place: every maximal ill-formed subsequence becomes one
// U+FFFD, as the WHATWG and Unicode decoders do. Valid text is left untouched (no copy).
void ReplaceInvalidSequences(std::string& bytes);

}  // namespace vemira::utf8
