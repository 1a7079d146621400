// Giving the memory of a long text back to the system while it is still being read: the
// raw answer while it is laid out, the answer text while it is read into records. Each
// step then holds little more than what it makes, not what it makes and what it reads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace vemira::memory_pages {

// Asks for large pages (2 MB) under a large buffer before it is first touched: filling tens
// of megabytes on 4 KB pages spends much of its time in page faults. The small pages before
// the first large page boundary are made at once. A hint only: the buffer's contents do not
// change, and nothing changes where the system does not take it.
void PreferLarge(void* data, std::size_t size);

// Gives the whole pages inside [begin, end) back to the system. They stay mapped and read
// as zeros afterwards, so the buffer they belong to is good only for freeing. Nothing
// happens where the system has no such call.
void GiveBack(const char* begin, const char* end);

// A second reader's count of bytes passed, with this bit set once it reads no further
// (whether it reached the end or not).
inline constexpr std::size_t kReaderEnded = std::size_t{1} << 63;

// Gives a buffer back in steps from its start as a reading moves on: Passed(at) says that
// nothing before `at` is read again.
//
// With `alsoReading`, the count of bytes from the start that a second reader on another
// thread has passed (published with a notify at each step, kReaderEnded set at its end):
// nothing ahead of it goes back either, and this reader waits in Passed() while it is more
// than kMostAhead ahead of a second reader still reading, so that what both hold stays short.
class GivenBackBehind {
public:
    explicit GivenBackBehind(const char* begin, const std::atomic<std::size_t>* alsoReading = nullptr)
        : begin_(begin), done_(begin), next_(begin + kStep), alsoReading_(alsoReading) {}
    void Passed(const char* at) {
        if (at < next_) return;
        if (alsoReading_) at = std::min(at, begin_ + SecondReaderAt(at));
        if (at > done_) GiveBack(done_, at);
        done_ = std::max(done_, at);
        next_ = at + kStep;
    }

    static constexpr std::size_t kMostAhead = std::size_t{16} << 20;

private:
    // Where the second reader stands, after waiting for it while it is too far behind `at`.
    std::size_t SecondReaderAt(const char* at) const {
        for (;;) {
            const std::size_t passed = alsoReading_->load(std::memory_order_acquire);
            const std::size_t count = passed & ~kReaderEnded;
            if ((passed & kReaderEnded) || begin_ + count + kMostAhead >= at) return count;
            alsoReading_->wait(passed, std::memory_order_acquire);
        }
    }

    // A few large pages at a time: a call per step, not per value.
    static constexpr std::size_t kStep = std::size_t{8} << 20;
    const char* const begin_;
    const char* done_;
    const char* next_;
    const std::atomic<std::size_t>* const alsoReading_;
};

}  // namespace vemira::memory_pages
