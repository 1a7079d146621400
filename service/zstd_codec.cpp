/*
 * Converts whole byte strings to single zstd frames and back in memory, each call on its own with
 * no shared state. Compress returns an empty string when zstd fails, while Decompress takes an
 * empty frame as an empty body.
 */
#include "service/zstd_codec.h"

#include <zstd.h>

namespace vemira::zstd_codec {
namespace {
constexpr int kLevel = 3;
}

std::string Compress(std::string_view bytes) {
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    const size_t size = ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), kLevel);
    if (ZSTD_isError(size)) return {};
    frame.resize(size);
    return frame;
}

bool Decompress(std::string_view frame, std::string& bytes, std::string& error) {
    bytes.clear();
    if (frame.empty()) return true;
    // The one-shot decompression needs its buffer sized beforehand, so a frame whose header leaves
    // out the content size is refused too.
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
        error = "a body in the journal is not a zstd frame";
        return false;
    }
    bytes.resize(size);
    const size_t written = ZSTD_decompress(bytes.data(), bytes.size(), frame.data(), frame.size());
    if (ZSTD_isError(written) || written != size) {
        error = std::string("a body in the journal cannot be decompressed: ") +
                (ZSTD_isError(written) ? ZSTD_getErrorName(written) : "wrong size");
        bytes.clear();
        return false;
    }
    return true;
}

}  // namespace vemira::zstd_codec
