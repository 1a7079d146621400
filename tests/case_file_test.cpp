// Case files as CSV and JSON lines: what a row becomes, what quoting keeps, and the
// refusals, each named by file, line and column.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cases/case_file.h"

namespace vemira::cases {
namespace {

class CaseFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("case_file_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::vector<Case> ReadAll(const std::string& path) {
        size_t rows = 0;
        std::vector<std::string> problems;
        EXPECT_TRUE(CheckCaseFile(path, rows, problems)) << (problems.empty() ? "" : problems.front());
        CaseFileReader reader;
        std::string error;
        EXPECT_TRUE(reader.Open(path, error)) << error;
        std::vector<Case> cases;
        for (Case next; reader.Next(next);) cases.push_back(next);
        EXPECT_EQ(cases.size(), rows);
        return cases;
    }
    std::vector<std::string> Problems(const std::string& path) {
        size_t rows = 0;
        std::vector<std::string> problems;
        EXPECT_FALSE(CheckCaseFile(path, rows, problems));
        return problems;
    }
    std::filesystem::path folder_;
};

TEST_F(CaseFiles, CsvRowTakesItsCellsOverTheStartValues) {
    const auto cases = ReadAll(Write("a.csv",
                                     "name,kind,prescTypeId,comments,srvQty,expect_error_Code,expect_head_EPRSC_ID\n"
                                     "first,visit,3,,,0,*\n"
                                     ",drug-list,1,note,2,,\n"));
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_EQ(cases[0].name, "first");
    EXPECT_EQ(cases[0].line, 2);
    EXPECT_EQ(cases[0].kind, console_form::Kind::Visit);
    EXPECT_EQ(cases[0].fields.at("prescTypeId"), "3");
    EXPECT_EQ(cases[0].fields.at("comments"), "testComment");  // empty cell: the start value
    EXPECT_EQ(cases[0].fields.at("patient"), "0079977009");   // absent column: the start value
    EXPECT_EQ(cases[0].expect.errorCode, "0");
    EXPECT_EQ(cases[0].expect.eprscId, "*");
    EXPECT_FALSE(cases[0].expect.errorMsg);
    EXPECT_EQ(cases[1].name, "line 3");
    EXPECT_EQ(cases[1].kind, console_form::Kind::DrugList);
    EXPECT_EQ(cases[1].fields.at("comments"), "note");
    EXPECT_EQ(cases[1].fields.at("srvQty"), "2");
    EXPECT_FALSE(cases[1].expect.errorCode);
}

TEST_F(CaseFiles, CsvQuotingKeepsCommasQuotesLineBreaksAndBlanks) {
    const std::string persian = "\xD8\xAA\xD8\xB3\xD8\xAA \xDB\x8C\xDA\xA9";  // "تست یک"
    const auto cases = ReadAll(Write("q.csv",
                                     "\xEF\xBB\xBFname,kind,comments,expect_error_Msg\r\n"
                                     "\"a, b\",visit,\"say \"\"hi\"\"\",\r\n"
                                     "two,visit,\"line one\r\nline two\",\r\n"
                                     "three,visit,  padded  ," +
                                         persian + "\r\n"
                                                   "\r\n"
                                                   "four,visit,last,\"\""));
    ASSERT_EQ(cases.size(), 4u);
    EXPECT_EQ(cases[0].name, "a, b");  // the byte-order mark is not part of "name"
    EXPECT_EQ(cases[0].fields.at("comments"), "say \"hi\"");
    EXPECT_EQ(cases[1].fields.at("comments"), "line one\r\nline two");
    EXPECT_EQ(cases[2].line, 5);  // the row after the two-line cell
    EXPECT_EQ(cases[2].fields.at("comments"), "  padded  ");
    EXPECT_EQ(cases[2].expect.errorMsg, persian);
    EXPECT_EQ(cases[3].line, 7);  // after a blank line, without a final line end
    EXPECT_EQ(cases[3].fields.at("comments"), "last");
    EXPECT_FALSE(cases[3].expect.errorMsg);
}

TEST_F(CaseFiles, JsonLinesTakeTheSameKeys) {
    const auto cases = ReadAll(Write("a.jsonl",
                                     "\xEF\xBB\xBF{\"name\":\"\xD9\x86\xD8\xB3\xD8\xAE\xD9\x87\",\"kind\":\"service\","
                                     "\"prescTypeId\":4,\"srvType\":\"02\",\"expect_failure\":\"HTTP\"}\r\n"
                                     "\n"
                                     "{\"kind\":\"visit\",\"comments\":\"a\\nb\"}\n"));
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_EQ(cases[0].name, "\xD9\x86\xD8\xB3\xD8\xAE\xD9\x87");
    EXPECT_EQ(cases[0].kind, console_form::Kind::Service);
    EXPECT_EQ(cases[0].fields.at("prescTypeId"), "4");
    EXPECT_EQ(cases[0].expect.failure, "HTTP");
    EXPECT_EQ(cases[1].line, 3);
    EXPECT_EQ(cases[1].fields.at("comments"), "a\nb");
}

TEST_F(CaseFiles, ProblemsAreNamedByFileLineAndColumn) {
    struct Refusal {
        const char* file;
        const char* content;
        std::vector<std::string> problems;  // each the start of one problem, after the path
    };
    const Refusal refusals[] = {
        {"unknown.csv", "name,kind,colour\nx,visit,red\n", {":1:3: unknown column \"colour\""}},
        {"twice.csv", "kind,name,kind\nvisit,x,visit\n", {":1:3: the column \"kind\" is given twice"}},
        {"nokind.csv", "name,comments\nx,y\n", {":1:1: the header has no column \"kind\""}},
        {"badkind.csv", "name,kind\nx,visit\ny,Visit\nz,\n",
         {":3:2: no kind \"Visit\"", ":4:2: no kind \"\""}},
        {"whole.csv", "kind,srvQty,prescTypeId\nvisit,1,3\nservice,two,3\nvisit,1,\xDB\xB3\n",
         {":3:2: the field srvQty holds no whole number (\"two\")",
          ":4:3: the field prescTypeId holds no whole number (\"\xDB\xB3\")"}},
        {"wide.csv", "kind,name\nvisit,x,extra\n", {":2:3: a cell beyond the header's 2 columns"}},
        {"quote.csv", "kind,name\nvisit,a\"b\"\n", {":2:8: a quote inside a cell"}},
        {"open.csv", "kind,name\nvisit,\"never closed\n\n", {":2:1: a quoted cell is not closed"}},
        {"unknown.jsonl", "{\"kind\":\"visit\"}\n{\"kind\":\"visit\",\"colour\":\"red\"}\n",
         {":2:17: unknown column \"colour\""}},
        {"nested.jsonl", "{\"kind\":\"visit\",\"srvQty\":[1]}\n", {":1:26: a value here must be a text or a number"}},
        {"broken.jsonl", "{\"kind\":\"visit\",}\n", {":1:17: not a JSON object"}},
        {"kind.jsonl", "{\"name\":\"x\"}\n{\"kind\":\"dentist\"}\n",
         {":1:1: the row has no kind", ":2:2: no kind \"dentist\""}},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.file);
        const std::string path = Write(refusal.file, refusal.content);
        const auto problems = Problems(path);
        ASSERT_EQ(problems.size(), refusal.problems.size()) << (problems.empty() ? "" : problems.front());
        for (size_t i = 0; i < problems.size(); ++i)
            EXPECT_EQ(problems[i].rfind(path + refusal.problems[i], 0), 0u) << problems[i];
    }
}

TEST_F(CaseFiles, AMissingFileIsAProblem) {
    const auto problems = Problems((folder_ / "none.csv").string());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("none.csv"), std::string::npos);
}

TEST_F(CaseFiles, ASavedRowReadsBackAsTheSameCase) {
    console_form::FieldTexts fields = console_form::StartValues();
    fields["comments"] = "a, \"quoted\"\nsecond line";
    fields["prescTypeId"] = "3";
    TOutPutWebServie verdict;
    verdict.error_Code = "0";
    verdict.error_Msg = "\xD8\xAB\xD8\xA8\xD8\xAA \xD8\xB4\xD8\xAF";
    verdict.head_EPRSC_ID = "12345";
    const auto cases = ReadAll(Write("saved.csv", CsvHeader() + CsvRow("saved", console_form::Kind::Paraclinic, fields, verdict)));
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0].name, "saved");
    EXPECT_EQ(cases[0].kind, console_form::Kind::Paraclinic);
    EXPECT_EQ(cases[0].fields, fields);
    EXPECT_EQ(cases[0].expect.errorCode, "0");
    EXPECT_EQ(cases[0].expect.errorMsg, verdict.error_Msg);
    EXPECT_EQ(cases[0].expect.eprscId, "*");
}

}  // namespace
}  // namespace vemira::cases
