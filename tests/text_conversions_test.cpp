// Whole numbers typed by the operator, and the query of a list request.
#include <gtest/gtest.h>

#include "service/client/Vemira_Test.h"

namespace vemira {
namespace {

TEST(TextToInteger, AcceptsDecimalWithSignAndLeadingBlanks) {
    const std::pair<const char*, Integer> cases[] = {
        {"0", 0}, {"-1", -1}, {"+5", 5}, {" 5", 5}, {"\t 42", 42}, {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"-0", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        Integer value = 99;
        EXPECT_TRUE(TextToInteger(text, value));
        EXPECT_EQ(value, expected);
    }
}

TEST(TextToInteger, RefusesEverythingElse) {
    const char* cases[] = {"", " ", "5 ", "1.0", "12a", "2147483648", "-2147483649", "99999999999999999999",
                           "+", "-", "0x10", "1e3", "--1", "\xd9\xa1"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Integer value = 99;
        EXPECT_FALSE(TextToInteger(text, value));
        EXPECT_EQ(value, 99);
    }
}

TEST(AddQueryParam, StartsWithSlashQuestionMarkThenJoinsWithAmpersand) {
    struct Case {
        Text query;
        Text name, value;
        const char* expected;
    };
    const Case cases[] = {
        {"", "serviceType", "13", "/?serviceType=13"},
        {"   ", "serviceType", "13", "/?serviceType=13"},
        {"\t\r\n", "a", "b", "/?a=b"},
        {"/?a=1", "b", "2", "/?a=1&b=2"},
        {"  /?a=1  ", "b", "2", "/?a=1&b=2"},
        {"", "serviceType", "a b", "/?serviceType=a%20b"},
        {"", "serviceType", "1&admin=true", "/?serviceType=1%26admin%3Dtrue"},
        {"", "serviceType", "x#frag", "/?serviceType=x%23frag"},
        {"", "serviceType", "AZaz09-._~", "/?serviceType=AZaz09-._~"},
        {"", "serviceType", "/?+%", "/?serviceType=%2F%3F%2B%25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Text query = c.query;
        AddQueryParam(query, c.name, c.value);
        EXPECT_EQ(query, c.expected);
    }
}

}  // namespace
}  // namespace vemira
