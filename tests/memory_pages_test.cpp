// Giving a buffer's memory back while it is read: never ahead of a reader. Pages given
// back read as zeros, so what is still the text shows which were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <chrono>
#include <string>
#include <thread>

#include "service/base/memory_pages.h"

namespace vemira {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Only whole pages go back: the part of a page at either end of the buffer stays.
constexpr std::size_t kPageSlack = 2 * 4096;

TEST(GivenBackBehind, GoesBackInStepsBehindTheReaderAndNeverAheadOfASecondOne) {
    struct Case {
        const char* what;
        std::size_t readerAt;          // where Passed() is told the reading stands
        std::size_t secondAt;          // what a second reader has passed; npos: none
        std::size_t goneBefore;        // what may go back lies before this; 0: nothing goes
    };
    constexpr std::size_t kNone = std::string::npos;
    const Case cases[] = {
        {"less than a step read: nothing goes back", 4 * kMiB, kNone, 0},
        {"one reader past a step: what lies behind it goes", 20 * kMiB, kNone, 20 * kMiB},
        {"a second reader that stopped at the start holds everything", 30 * kMiB, memory_pages::kReaderEnded, 0},
        {"a second reader behind the first holds what it has not read", 20 * kMiB, 12 * kMiB, 12 * kMiB},
        {"a second reader that stopped far behind holds the rest", 30 * kMiB, 3 * kMiB | memory_pages::kReaderEnded,
         3 * kMiB},
        {"a second reader ahead: the first decides", 20 * kMiB, 31 * kMiB, 20 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text(32 * kMiB, 'x');
        std::atomic<std::size_t> second{c.secondAt == kNone ? 0 : c.secondAt};
        memory_pages::GivenBackBehind given(text.data(), c.secondAt == kNone ? nullptr : &second);
        given.Passed(text.data() + c.readerAt);
        const std::size_t zeros = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
        EXPECT_EQ(text.find('\0', c.goneBefore), std::string::npos) << "given back ahead of a reader";
        EXPECT_GE(zeros + kPageSlack, c.goneBefore) << "not given back behind the readers";
    }
}

// A reader far ahead of a second one still reading waits for it, then gives back behind it.
TEST(GivenBackBehind, AReaderFarAheadWaitsForTheSecondOne) {
    std::string text(48 * kMiB, 'x');
    std::atomic<std::size_t> second{0};
    std::atomic<bool> passed{false};
    std::thread first([&] {
        memory_pages::GivenBackBehind given(text.data(), &second);
        given.Passed(text.data() + 40 * kMiB);
        passed = true;
    });
    second = 10 * kMiB;  // still more than kMostAhead behind: the first waits on
    second.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(passed);
    second = 30 * kMiB;
    second.notify_all();
    first.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(text.find('\0', 30 * kMiB), std::string::npos) << "given back ahead of the second reader";
    EXPECT_GE(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0')) + kPageSlack, 30 * kMiB);
}

}  // namespace
}  // namespace vemira
