// A program's end with its journal writer held up: the writer waits on another program's
// lock for up to ten seconds, but the program keeps the bound it promises for writing what
// ended (Finish's limit) and gives up the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "service/journal/journal.h"
#include "service/journal/journal_store.h"
#include "service/journal/sqlite_db.h"

#include "support/log_folder.h"

namespace vemira {
namespace {

journal::Entry Visit(const std::string& comment) {
    journal::Entry e;
    e.method = "POST";
    e.kind = "visit";
    e.path = "/api/SendEpresc";
    e.httpStatus = 200;
    e.request = "{\"comments\":\"" + comment + "\"}";
    journal::SetOutcome(e);
    return e;
}

std::int64_t CountEntries(const std::string& path) {
    journal::Store store;
    std::string notice, error;
    std::int64_t count = -1;
    if (!store.Open(path, false, notice, error) || !store.Count({}, count, error)) ADD_FAILURE() << error;
    return count;
}

TEST(JournalEnd, AnEndingProgramGivesUpAWriteThatWaitsOnAnotherProgramsLock) {
    const test::LogFolder folder;
    const std::string path = folder.Path("journal.sqlite");
    const test::ScopedEnv journalPath("VEMIRA_JOURNAL", path);
    journal::Record(Visit("written"));
    ASSERT_TRUE(journal::Flush(std::chrono::seconds(30)));

    // Another program holds the journal's write lock for longer than the writer waits.
    journal::Store other;
    std::string notice, error;
    ASSERT_TRUE(other.Open(path, false, notice, error)) << error;
    ASSERT_TRUE(other.Database().Execute("BEGIN IMMEDIATE", error)) << error;
    journal::Record(Visit("waiting"));
    const auto begin = std::chrono::steady_clock::now();
    journal::Finish(std::chrono::milliseconds(200));
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(other.Database().Execute("ROLLBACK", error)) << error;

    // Without giving up, the end waits out the writer's ten seconds on the lock.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(CountEntries(path), 1);  // the entry that waited was given up

    // A program that records again writes again: the waits are not given up any more.
    journal::Record(Visit("after"));
    EXPECT_TRUE(journal::Flush(std::chrono::seconds(30)));
    const std::vector<std::string> warnings = journal::Finish();
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(CountEntries(path), 2);
}

}  // namespace
}  // namespace vemira
