// Bodies are kept compressed in the journal: zstd frames, each whole.
#pragma once

#include <string>
#include <string_view>

namespace vemira::zstd_codec {

// Compresses `bytes` into one frame (a fast level: recording runs beside the user's work).
std::string Compress(std::string_view bytes);

// Decompresses one frame. False with `error` set when `frame` is not one.
bool Decompress(std::string_view frame, std::string& bytes, std::string& error);

}  // namespace vemira::zstd_codec
