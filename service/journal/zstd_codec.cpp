/*
 * Turns bodies into single zstd frames and back, either plain or with a trained dictionary. Each
 * frame made here carries its content size, which decompression reads first to size the output and
 * afterwards compares with the bytes written. Dictionary::Train only produces bytes; Load builds
 * from them the two objects that Compress and Decompress need. Compression reports failure as an
 * empty string, which no real frame is, while decompression returns false with an error text.
 */
#include "service/journal/zstd_codec.h"

#include <zdict.h>
#include <zstd.h>

namespace vemira::zstd_codec {
namespace {
constexpr int kLevel = 3;
// Large bodies (a list of a hundred thousand services) at the fastest level: their text
// repeats itself so much that it packs well all the same, in a third of the time.
constexpr std::size_t kLargeBody = std::size_t{1} << 20;
constexpr int kLargeBodyLevel = 1;
// Bodies compressed with a dictionary are small: a slower, tighter level costs little.
constexpr int kDictionaryLevel = 12;

// zstd reports both failures as values at the very top of the 64-bit range, so they must be caught
// before the size reaches a resize.
bool CheckedSize(std::string_view frame, unsigned long long& size, std::string& error) {
    size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
        error = "a body in the journal is not a zstd frame";
        return false;
    }
    return true;
}

// `written` is either a byte count or an error code, so it is tested for an error before it is
// compared. A frame that declares 100 bytes but yields 90 ends as "wrong size", and the partial
// output is cleared.
bool CheckedWritten(size_t written, unsigned long long size, std::string& bytes, std::string& error) {
    if (!ZSTD_isError(written) && written == size) return true;
    error = std::string("a body in the journal cannot be decompressed: ") +
            (ZSTD_isError(written) ? ZSTD_getErrorName(written) : "wrong size");
    bytes.clear();
    return false;
}

}  // namespace

std::string Compress(std::string_view first, std::string_view second, std::atomic<std::size_t>* secondTaken) {
    const std::size_t total = first.size() + second.size();
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!context) return {};
    // The limit itself still counts as small: 1048576 bytes use level 3, one byte more uses level
    // 1.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, total > kLargeBody ? kLargeBodyLevel : kLevel);
    // Must be set before any input goes in, and the bytes fed later must add up to exactly this
    // total, or zstd fails the frame.
    ZSTD_CCtx_setPledgedSrcSize(context.get(), total);  // the frame carries its size
    // Room for the worst case, left unfilled: zeroing tens of megabytes first would cost as
    // much as a good part of the compression.
    const std::size_t bound = ZSTD_compressBound(total);
    std::unique_ptr<char[]> room(new char[bound]);
    ZSTD_outBuffer out{room.get(), bound, 0};
    ZSTD_inBuffer in{first.data(), first.size(), 0};
    while (in.pos < in.size)
        if (ZSTD_isError(ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_continue))) return {};
    // The second body in steps, each step's bytes copied into the context's own window, so
    // that what was taken in can be told as the work goes on.
    constexpr std::size_t kStep = std::size_t{1} << 20;
    std::size_t taken = 0;
    // The last piece, of at most one step, is left for the closing call and is never published.
    // With 2.5 MiB the counter shows 1 and then 2 MiB; with exactly 2 MiB it stops at 1 MiB. The
    // caller learns of the rest by the return.
    while (secondTaken && second.size() - taken > kStep) {
        in = {second.data() + taken, kStep, 0};
        while (in.pos < in.size)
            if (ZSTD_isError(ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_continue))) return {};
        taken += kStep;
        // Release order lets a thread that loads this count with acquire know that the reads of
        // those bytes are finished.
        secondTaken->store(taken, std::memory_order_release);
        secondTaken->notify_all();
    }
    in = {second.data() + taken, second.size() - taken, 0};
    for (;;) {
        // Returns how many bytes are still to be flushed; the frame is complete only at zero.
        const std::size_t left = ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_end);
        if (ZSTD_isError(left)) return {};
        if (left == 0) break;
    }
    return std::string(room.get(), out.pos);
}

bool Decompress(std::string_view frame, std::string& bytes, std::string& error) {
    bytes.clear();
    if (frame.empty()) return true;
    unsigned long long size = 0;
    if (!CheckedSize(frame, size, error)) return false;
    bytes.resize(size);
    return CheckedWritten(ZSTD_decompress(bytes.data(), bytes.size(), frame.data(), frame.size()), size, bytes,
                          error);
}

// The deleters are defined here because the header only forward-declares the zstd types.
void Dictionary::FreeCDict::operator()(ZSTD_CDict_s* d) const { ZSTD_freeCDict(d); }
void Dictionary::FreeDDict::operator()(ZSTD_DDict_s* d) const { ZSTD_freeDDict(d); }

bool Dictionary::Train(const std::vector<std::string>& samples, std::size_t capacity, std::string& bytes,
                       std::string& error) {
    std::string joined;
    std::vector<size_t> sizes;
    // The trainer wants the samples end to end with their lengths beside them: "ab" and "cde"
    // become "abcde" with 2 and 3.
    for (const std::string& s : samples) {
        joined += s;
        sizes.push_back(s.size());
    }
    bytes.assign(capacity, '\0');
    const size_t size = ZDICT_trainFromBuffer(bytes.data(), bytes.size(), joined.data(), sizes.data(),
                                              static_cast<unsigned>(sizes.size()));
    if (ZDICT_isError(size)) {
        error = std::string("no compression dictionary could be made: ") + ZDICT_getErrorName(size);
        bytes.clear();
        return false;
    }
    // The trained dictionary may be shorter than the capacity, so the unused tail is cut off.
    bytes.resize(size);
    return true;
}

bool Dictionary::Load(std::string_view bytes, std::string& error) {
    // Both objects keep their own copy of the bytes. They are held together or not at all, since
    // IsLoaded looks only at compress_.
    compress_.reset(ZSTD_createCDict(bytes.data(), bytes.size(), kDictionaryLevel));
    decompress_.reset(ZSTD_createDDict(bytes.data(), bytes.size()));
    if (compress_ && decompress_) return true;
    compress_.reset();
    decompress_.reset();
    error = "a compression dictionary in the journal cannot be read";
    return false;
}

std::string Dictionary::Compress(std::string_view bytes) const {
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    // With no ID in the frame, the caller has to remember which dictionary belongs to it.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_dictIDFlag, 0);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 0);
    // The context only refers to the dictionary, and the compression level comes from it too.
    ZSTD_CCtx_refCDict(context.get(), compress_.get());
    const size_t size = ZSTD_compress2(context.get(), frame.data(), frame.size(), bytes.data(), bytes.size());
    if (ZSTD_isError(size)) return {};
    frame.resize(size);
    return frame;
}

bool Dictionary::Decompress(std::string_view frame, std::string& bytes, std::string& error) const {
    bytes.clear();
    if (frame.empty()) return true;
    unsigned long long size = 0;
    if (!CheckedSize(frame, size, error)) return false;
    bytes.resize(size);
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    return CheckedWritten(ZSTD_decompress_usingDDict(context.get(), bytes.data(), bytes.size(), frame.data(),
                                                     frame.size(), decompress_.get()),
                          size, bytes, error);
}

}  // namespace vemira::zstd_codec
