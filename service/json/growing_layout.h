// A large list answer's layout read on one thread while another writes it: the list
// fetchers read the layout as the transport writes it, so that the two steps, each about
// as long as the other, run side by side on two cores instead of one after the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "service/base/text.h"

namespace vemira::detail {

class GrowingLayout {
public:
    // About how long the whole layout will be, for a reader that sizes what it makes by it;
    // set before the writer starts.
    std::size_t expectedBytes = 0;

    // The writer's side. The room is reserved once before anything is written and never
    // moves; Publish() tells how much of it is written (always at the end of a token: after
    // a comma or a closing bracket); End() tells that the layout is whole or failed.
    void Begin(const char* text) { text_.store(text, std::memory_order_release); }
    void Publish(std::size_t written) {
        progress_.store(written, std::memory_order_release);
        progress_.notify_all();
    }
    void End(bool laidOut, std::size_t size) {
        progress_.store(size | kEnded | (laidOut ? 0 : kFailed), std::memory_order_release);
        progress_.notify_all();
    }

    // The reader's side: waits until more than `have` bytes are readable, or the layout
    // ended. A whole layout is followed by a zero byte.
    struct View {
        const char* text = nullptr;  // null until the writer began
        std::size_t readable = 0;
        bool ended = false;
        bool failed = false;  // the layout failed (the answer is no JSON): the exchange says why
    };
    View WaitBeyond(std::size_t have) const {
        for (;;) {
            const std::uint64_t progress = progress_.load(std::memory_order_acquire);
            const std::size_t readable = static_cast<std::size_t>(progress & kSizeMask);
            if (readable > have || (progress & kEnded))
                return {text_.load(std::memory_order_acquire), readable, (progress & kEnded) != 0,
                        (progress & kFailed) != 0};
            progress_.wait(progress, std::memory_order_acquire);
        }
    }

private:
    static constexpr std::uint64_t kEnded = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kFailed = std::uint64_t{1} << 62;
    static constexpr std::uint64_t kSizeMask = kFailed - 1;
    std::atomic<const char*> text_{nullptr};
    std::atomic<std::uint64_t> progress_{0};
};

// Reads a layout as it grows, on the caller's thread.
using GrowingLayoutReader = std::function<void(GrowingLayout& layout)>;

}  // namespace vemira::detail
