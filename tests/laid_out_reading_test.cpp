// The list fetchers read the transport's laid-out answer with a scanner of our own instead
// of RapidJSON. Whatever text it is given, it must hand on the same values in the same
// order and refuse the same texts with the same error: these tests read each text both
// ways and compare the two records of what was read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service/client/Vemira_Test.h"
#include "service/json/json_reading.h"

namespace vemira {
namespace {

using json_reading::Events;

// Every event as one line of text; a scalar with its kind and its bytes.
class EventLog final : public Events {
public:
    void Scalar(rapidjson::Type kind, std::string_view text) override {
        log_ += "scalar " + std::to_string(kind) + " [" + std::string(text) + "]\n";
    }
    void StartObject() override { log_ += "{\n"; }
    void Key(std::string_view name) override { log_ += "key [" + std::string(name) + "]\n"; }
    void EndObject() override { log_ += "}\n"; }
    void StartArray() override { log_ += "[\n"; }
    void EndArray() override { log_ += "]\n"; }
    const std::string& Text() const { return log_; }

private:
    std::string log_;
};

struct Reading {
    bool ok = false;
    std::string events;
    std::string error;
};

Reading ReadWithRapidJson(const std::string& text) {
    EventLog log;
    Reading reading;
    reading.ok = json_reading::ReadEvents(text, log, reading.error);
    reading.events = log.Text();
    return reading;
}

Reading ReadLaidOut(std::string text) {  // a copy: the reading gives its pages back
    EventLog log;
    Reading reading;
    reading.ok = json_reading::ReadLaidOutGivingBack(text, log, reading.error);
    reading.events = log.Text();
    return reading;
}

void ExpectSameReading(const std::string& text) {
    const Reading expected = ReadWithRapidJson(text);
    const Reading read = ReadLaidOut(text);
    EXPECT_EQ(read.ok, expected.ok);
    EXPECT_EQ(read.error, expected.error);
    EXPECT_EQ(read.events, expected.events);
}

std::string LaidOut(const std::string& json) {
    Text formatted, error;
    return FormatPayload(json, formatted, error) ? formatted : std::string();
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::filesystem::path> SuiteFiles() {
    const auto folder = std::filesystem::path(VEMIRA_TEST_DATA_DIR) / "jsontestsuite" / "test_parsing";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The texts the fetchers meet: every suite file that the layout accepts, laid out.
TEST(LaidOutReading, ReadsEveryLaidOutSuiteFileAsRapidJsonDoes) {
    int laidOut = 0;
    for (const auto& file : SuiteFiles()) {
        const std::string text = LaidOut(ReadFile(file));
        if (text.empty()) continue;
        SCOPED_TRACE(file.filename().string());
        ++laidOut;
        ExpectSameReading(text);
    }
    EXPECT_GT(laidOut, 0);
}

// Values whose reading is easy to get wrong, laid out first as the transport does. A lone
// high surrogate survives the layout as its escape and is refused by both readers.
TEST(LaidOutReading, ValuesAndEscapesReadAsRapidJsonReadsThem) {
    const char* const cases[] = {
        R"({"n":[0,-0,1.0,25E-1,1e2,-9223372036854775808,-9223372036854775809,18446744073709551615,18446744073709551616,1.5,0.1e1,1E400]})",
        R"({"s":["","a\"b\\c\/d\b\f\n\r\t","\u0041\u00e9\u0628\u0000x","\ud83d\ude00","\udc00 lone low"]})",
        R"({"w":[true,false,null,{},[],{"":""}]})",
        R"({"list":[{"srvName":"خدمات آزمایشگاهی ۱۲۳","srvPrice":100500}]})",
        R"(["a long string without escapes, longer than sixteen bytes, to cross blocks"])",
        R"(["\ud800"])",
        R"(["x\ud800\u0041"])",
        R"(["\udbff\udbff"])",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        const std::string text = LaidOut(json);
        ASSERT_FALSE(text.empty());
        ExpectSameReading(text);
    }
}

// Text that did not come from the layout (raw suite files, cut and broken texts) is never
// read differently either: accepted alike with the same values, or refused with the same
// error.
TEST(LaidOutReading, RefusesWhatRapidJsonRefusesWithItsError) {
    std::vector<std::string> texts = {
        "", "   ", "{", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{1:2}", "[tru]", "[nul", "[-]",
        "[01]", "[1.]", "[1e]", "[\"a", "[\"a\\x\"]", "[\"a\\u12\"]", "[\"tab\there\"]", "[1]x",
        "[1] ", std::string("[1]\0[2]", 7), std::string("[\"a\0b\"]", 7),
    };
    for (const auto& file : SuiteFiles()) texts.push_back(ReadFile(file));
    // Runs of white space of every length up to forty around tokens (passed sixteen bytes at
    // a time), and a byte that is not JSON's white space (a form feed) at each place of a run.
    const std::string spaces = " \t\r\n";
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string run;
        for (std::size_t i = 0; i < length; ++i) run += spaces[i % spaces.size()];
        texts.push_back(run + "[1," + run + "2" + run + "]" + run);
    }
    for (std::size_t at = 0; at < 34; ++at) {
        std::string run(34, ' ');
        run[at] = '\f';
        texts.push_back("[1," + run + "2]");
    }
    // Every cut of an answer, compact and laid out: a text that ends inside each token.
    const std::string answer =
        R"({"data":{"list":[{"srvId":5000001,"srvName":"آزمایش \"۱\" \u00e9","srvPrice":-1.5e3,"ok":true,"none":null}]}})";
    for (const std::string& whole : {answer, LaidOut(answer)})
        for (std::size_t length = 0; length < whole.size(); ++length) texts.push_back(whole.substr(0, length));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        ExpectSameReading(text);
    }
}

}  // namespace
}  // namespace vemira
