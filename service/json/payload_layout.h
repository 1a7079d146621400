// The exchange log's layout, written token by token as the scanner of format_payload.cpp
// meets them. The layout is defined on the compact text: brackets and commas outside
// strings break lines and indent, every other character is copied. The scanner only ever
// reports brackets and commas that lie outside strings, so the writer needs no string state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "service/base/memory_pages.h"
#include "service/json/growing_layout.h"

namespace vemira::detail {

class LayoutWriter {
public:
    // Writes into `buffer`, given `room` bytes once (reserved, and lengthened in steps as
    // the layout grows, so that only what is written is ever touched). A layout that does
    // not fit is not written past that point, only counted on: Size() then tells the room
    // it needs.
    //
    // With a `roomCap` above `room`, a layout that outgrows its room is moved into a larger
    // buffer instead (up to `roomCap`), for a text that cannot be read twice.
    //
    // With `growing`, the layout is read by another thread as it is written: the room given
    // must then be all there is (`roomCap` no larger), and what is written is published to
    // the reader a step at a time, at the end of a token.
    LayoutWriter(std::string& buffer, std::size_t room, std::size_t roomCap = 0, GrowingLayout* growing = nullptr)
        : buffer_(buffer), room_(room), roomCap_(std::max(room, roomCap)), growing_(growing) {
        buffer_.clear();
        buffer_.reserve(room + kSlack);
        memory_pages::PreferLarge(buffer_.data(), room);
        out_ = end_ = buffer_.data();
        Grow(0);
        if (growing_) growing_->Begin(buffer_.data());
    }

    void Open(char bracket) {
        const std::size_t breakBefore = lineStart_ ? 0 : 2;
        if (Reserve(breakBefore + 2 * indent_ + 5)) {
            if (breakBefore) PutLineBreak();
            PutIndent(indent_);
            *out_++ = bracket;
            PutLineBreak();
            PutIndent(indent_ + 2);
        }
        indent_ += 2;
        lineStart_ = true;
    }

    void Close(char bracket) {
        indent_ = indent_ >= 2 ? indent_ - 2 : 0;
        const std::size_t breakBefore = lineStart_ ? 0 : 2;
        if (Reserve(breakBefore + indent_ + 3)) {
            if (breakBefore) PutLineBreak();
            PutIndent(indent_);
            *out_++ = bracket;
            PutLineBreak();
        }
        lineStart_ = true;
        PublishStep();
    }

    void Comma() {
        if (Reserve(indent_ + 3)) {
            *out_++ = ',';
            PutLineBreak();
            PutIndent(indent_);
        }
        lineStart_ = false;
        PublishStep();
    }

    // Any other compact text: strings or pieces of them, numbers, words, the colon.
    void Append(const char* text, std::size_t length) {
        if (Reserve(length)) {
            std::memcpy(out_, text, length);
            out_ += length;
        }
        lineStart_ = false;
    }
    void Append(char c) { Append(&c, 1); }

    // Append for a piece of the input text, of which `readable` bytes (at least `length`)
    // may be read: a short piece then goes as one fixed-size copy, no call.
    void AppendPiece(const char* text, std::size_t length, std::size_t readable) {
        if (Reserve(length)) {
            if (length <= kShortPiece && readable >= kShortPiece)
                std::memcpy(out_, text, kShortPiece);
            else
                std::memcpy(out_, text, length);
            out_ += length;
        }
        lineStart_ = false;
    }

    // True when the layout did not fit into the room given.
    bool Overflowed() const { return overflowed_; }

    // The size of the whole layout so far, written or only counted.
    std::size_t Size() const { return Written() + unwritten_; }

    // Cuts the buffer to the layout written (of an overflowed writer: the part that fit).
    void Finish() { buffer_.resize(Written()); }

private:
    // Room kept past the usable end so that short indentation is one fixed-size copy.
    static constexpr std::size_t kSlack = 32;
    static constexpr char kSpaces[kSlack + 1] = "                                ";
    static constexpr std::size_t kShortPiece = 16;
    static constexpr std::size_t kGrowStep = std::size_t{4} << 20;
    static_assert(kShortPiece <= kSlack);
    // Counting stops here: a size this large is refused whatever the exact figure.
    static constexpr std::size_t kCountCap = std::size_t{1} << 62;

    std::size_t Written() const { return static_cast<std::size_t>(out_ - buffer_.data()); }

    // A reader is woken a few hundred times over a layout of a hundred megabytes.
    static constexpr std::size_t kPublishStep = std::size_t{256} << 10;
    void PublishStep() {
        if (growing_ && Written() - published_ >= kPublishStep) growing_->Publish(published_ = Written());
    }

    // True when `length` more bytes fit; else they are only counted, and so is all that
    // follows (no room is left for it).
    bool Reserve(std::size_t length) {
        if (static_cast<std::size_t>(end_ - out_) >= length) return true;
        if (!overflowed_ && Grow(length)) return true;
        overflowed_ = true;
        end_ = out_;
        if (unwritten_ < kCountCap) unwritten_ += length;
        return false;
    }

    // Lengthens the buffer by a step, within the room reserved: no reallocation, no copy.
    bool Grow(std::size_t length) {
        const std::size_t written = Written();
        if (length > room_ - written) {
            if (length > roomCap_ - written) return false;
            room_ = std::min(roomCap_, std::max(written + length, 2 * room_));
            buffer_.reserve(room_ + kSlack);  // moves what is written
        }
        const std::size_t usable = written + std::min(room_ - written, std::max(length, kGrowStep));
        buffer_.resize(usable + kSlack);
        out_ = buffer_.data() + written;
        end_ = buffer_.data() + usable;
        return true;
    }

    void PutLineBreak() {
        out_[0] = '\r';
        out_[1] = '\n';
        out_ += 2;
    }

    void PutIndent(std::size_t width) {
        if (width <= kSlack)
            std::memcpy(out_, kSpaces, kSlack);
        else
            std::memset(out_, ' ', width);
        out_ += width;
    }

    std::string& buffer_;
    std::size_t room_;
    const std::size_t roomCap_;
    char* out_ = nullptr;
    char* end_ = nullptr;  // usable end; kSlack bytes of the buffer follow it
    std::size_t unwritten_ = 0;
    std::size_t indent_ = 0;
    bool lineStart_ = true;
    bool overflowed_ = false;
    GrowingLayout* const growing_;
    std::size_t published_ = 0;
};

}  // namespace vemira::detail
