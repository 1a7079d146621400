// HttpAnswerReader on answer heads whose Content-Length headers agree, disagree or are not
// numbers: the lean load transport's reading of the service's answers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "service/load/http_answer_reader.h"

namespace vemira {
namespace {

// Each row is one complete answer given to a fresh reader in a single Take call, so a row's result
// depends on its own headers alone.
TEST(HttpAnswerReaderTest, ContentLengthHeadersMustBeOneNumber) {
    struct Case {
        const char* name;
        std::string answer;
        HttpAnswerReader::Outcome outcome;
        std::string_view faultPart;  // empty: no fault
    };
    // In the "two different" row, 9 bytes follow the head: {} is 2 and {"a":1} is 7. Either header
    // would therefore fit the bytes present, and only their disagreement makes the answer
    // malformed.
    const Case cases[] = {
        {"one", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", HttpAnswerReader::Outcome::Done, ""},
        {"the same twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
         HttpAnswerReader::Outcome::Done, ""},
        {"two different", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\n{}{\"a\":1}",
         HttpAnswerReader::Outcome::Malformed, "two different Content-Length headers: its length is ambiguous"},
        {"not a number", "HTTP/1.1 200 OK\r\nContent-Length: two\r\n\r\n{}", HttpAnswerReader::Outcome::Malformed,
         "not one whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpAnswerReader reader;
        std::string body;
        reader.Begin(&body, 1000);
        EXPECT_EQ(reader.Take(c.answer.data(), c.answer.size()), c.outcome);
        // An empty faultPart is found at position 0, so the Done rows rest on the outcome above
        // and the body below.
        EXPECT_NE(std::string_view(reader.Fault()).find(c.faultPart), std::string_view::npos) << reader.Fault();
        // After a malformed answer, what body holds is left unchecked.
        if (c.faultPart.empty()) {
            EXPECT_EQ(body, "{}");
        }
    }
}

}  // namespace
}  // namespace vemira
