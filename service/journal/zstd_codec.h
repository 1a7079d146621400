// Bodies are kept compressed in the journal: zstd frames, each whole. Small bodies are
// compressed with a dictionary trained on earlier ones (a request and its answer of a few
// hundred bytes compress poorly alone: most of their bytes are names every entry repeats).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ZSTD_CDict_s;
struct ZSTD_DDict_s;

namespace vemira::zstd_codec {

// Compresses `first` and `second`, one after the other, into one frame (a fast level:
// recording runs beside the user's work). Empty when it cannot. With `secondTaken`, the
// count of bytes of `second` taken in so far is published there (with a notify) as the
// work goes on: the frame no longer needs them (another thread may then give their memory
// back).
std::string Compress(std::string_view first, std::string_view second = {},
                     std::atomic<std::size_t>* secondTaken = nullptr);

// Decompresses one frame. False with `error` set when `frame` is not one.
bool Decompress(std::string_view frame, std::string& bytes, std::string& error);

class Dictionary {
public:
    // Trains a dictionary of at most `capacity` bytes on `samples`. False with `error` when
    // the samples are too few or too alike to make one.
    static bool Train(const std::vector<std::string>& samples, std::size_t capacity, std::string& bytes,
                      std::string& error);

    // Makes the dictionary ready for use from its bytes.
    bool Load(std::string_view bytes, std::string& error);
    bool IsLoaded() const { return compress_ != nullptr; }

    // One frame that needs this dictionary to be read; it names no dictionary and carries no
    // checksum (the database keeps both jobs).
    std::string Compress(std::string_view bytes) const;
    bool Decompress(std::string_view frame, std::string& bytes, std::string& error) const;

private:
    struct FreeCDict {
        void operator()(ZSTD_CDict_s* d) const;
    };
    struct FreeDDict {
        void operator()(ZSTD_DDict_s* d) const;
    };
    std::unique_ptr<ZSTD_CDict_s, FreeCDict> compress_;
    std::unique_ptr<ZSTD_DDict_s, FreeDDict> decompress_;
};

}  // namespace vemira::zstd_codec
