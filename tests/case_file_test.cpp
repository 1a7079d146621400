// Case files as CSV and JSON lines: what a row becomes, what quoting keeps, the fields sent
// empty on purpose, and the refusals, each named by file, line and cell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cases/case_file.h"

namespace vemira::cases {
namespace {

// Gives each test a folder of its own and two ways to read a file: ReadAll for one that must pass
// the check, Problems for one that must be refused. Both use expectations that do not stop the
// test, so callers assert the size before they index the result.
class CaseFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders; within one process TearDown frees the name for the next test.
        folder_ = std::filesystem::temp_directory_path() / ("case_file_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = (folder_ / name).string();
        // The temporary stream closes at the end of this statement, so the content is flushed
        // before a reader opens the path.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::vector<Case> ReadAll(const std::string& path) {
        // The check runs first and counts the rows, then the reader goes through the same file
        // again; the two passes must agree on the number of cases.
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
                                     "name,kind,prescTypeId,comments,srvQty,drugAmntId,drugInstId,expect_error_Code,"
                                     "expect_head_EPRSC_ID\n"
                                     "first,visit,3,,,,,0,*\n"
                                     ",drug-list,1,note,2,1,1,,\n"));
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_EQ(cases[0].name, "first");
    EXPECT_EQ(cases[0].line, 2);
    EXPECT_EQ(cases[0].kind, console_form::Kind::Visit);
    EXPECT_EQ(cases[0].fields.at("prescTypeId"), "3");
    EXPECT_EQ(cases[0].fields.at("comments"), "testComment");  // empty cell: the start value
    EXPECT_EQ(cases[0].fields.at("patient"), "0079977009");   // absent column: the start value
    EXPECT_EQ(cases[0].expect.errorCode, "0");
    EXPECT_EQ(cases[0].expect.eprscId, "*");
    // An absent column leaves an expectation unset, and so does the empty cell in the second row;
    // neither becomes an empty text.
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
                                     "\xEF\xBB\xBFname,kind,comments,expect_error_Msg,prescTypeId\r\n"
                                     "\"a, b\",visit,\"say \"\"hi\"\"\",,3\r\n"
                                     "two,visit,\"line one\r\nline two\",,3\r\n"
                                     "three,visit,  padded  ," +
                                         persian + ",3\r\n"
                                                   "\r\n"
                                                   "four,visit,last,\"\",3"));
    ASSERT_EQ(cases.size(), 4u);
    EXPECT_EQ(cases[0].name, "a, b");  // the byte-order mark is not part of "name"
    EXPECT_EQ(cases[0].fields.at("comments"), "say \"hi\"");
    EXPECT_EQ(cases[1].fields.at("comments"), "line one\r\nline two");
    EXPECT_EQ(cases[2].line, 5);  // the row after the two-line cell
    EXPECT_EQ(cases[2].fields.at("comments"), "  padded  ");
    EXPECT_EQ(cases[2].expect.errorMsg, persian);
    EXPECT_EQ(cases[3].line, 7);  // after a blank line, without a final line end
    EXPECT_EQ(cases[3].fields.at("comments"), "last");
    // Quotes do not turn an empty cell into a value: "" leaves the expectation unset just as a
    // bare empty cell does.
    EXPECT_FALSE(cases[3].expect.errorMsg);
}

TEST_F(CaseFiles, JsonLinesTakeTheSameKeys) {
    const auto cases = ReadAll(Write("a.jsonl",
                                     "\xEF\xBB\xBF{\"name\":\"\xD9\x86\xD8\xB3\xD8\xAE\xD9\x87\",\"kind\":\"service\","
                                     "\"prescTypeId\":4,\"srvType\":\"02\",\"expect_failure\":\"HTTP\"}\r\n"
                                     "\n"
                                     "{\"kind\":\"visit\",\"comments\":\"a\\nb\",\"prescTypeId\":\"3\"}\n"));
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_EQ(cases[0].name, "\xD9\x86\xD8\xB3\xD8\xAE\xD9\x87");
    EXPECT_EQ(cases[0].kind, console_form::Kind::Service);
    EXPECT_EQ(cases[0].fields.at("prescTypeId"), "4");
    EXPECT_EQ(cases[0].expect.failure, "HTTP");
    EXPECT_EQ(cases[1].line, 3);
    EXPECT_EQ(cases[1].fields.at("comments"), "a\nb");
}

// Every problem is named FILE:LINE:CELL (the line where the row starts, the cell's number)
// or FILE: for the whole file.
TEST_F(CaseFiles, ProblemsAreNamedByFileLineAndCell) {
    const std::string longName(200000, 'N');
    // The row limit is 1048576 bytes. This text is twice that, 2097152, so one cell breaks it;
    // halfText fits alone, but two of them in one quoted cell make 1400001 with the line break
    // between them.
    const std::string longText(2 << 20, 'x');
    const std::string halfText(700000, 'y');
    std::string manyBadRows = "kind,prescTypeId\n";
    for (int i = 0; i < 150; ++i) manyBadRows += "visits,3\n";
    std::vector<std::string> hundredProblems;
    for (int i = 0; i < 100; ++i) hundredProblems.push_back(":" + std::to_string(i + 2) + ":1: no kind \"visits\"");
    hundredProblems.push_back(": more than 100 problems: the rest is not read");
    struct Refusal {
        const char* file;
        std::string content;
        std::vector<std::string> problems;  // each the start of one problem, after the path
    };
    const Refusal refusals[] = {
        {"unknown.csv", "name,kind,colour,prescTypeId\nx,visit,red,3\n", {":1:3: unknown column \"colour\""}},
        {"twice.csv", "kind,name,kind,prescTypeId\nvisit,x,visit,3\n", {":1:3: the column \"kind\" is given twice"}},
        {"nokind.csv", "name,comments\nx,y\n", {":1:1: the header has no column \"kind\""}},
        {"badkind.csv", "name,kind,prescTypeId\nx,visit,3\ny,Visit,3\nz,,3\n",
         {":3:2: no kind \"Visit\"", ":4:2: no kind \"\""}},
        {"whole.csv", "kind,srvQty,prescTypeId\nvisit,1,3\nservice,two,3\nvisit,1,\xDB\xB3\n",
         {":3:2: the field srvQty holds no whole number (\"two\")",
          ":4:3: the field prescTypeId holds no whole number (\"\xDB\xB3\")"}},
        {"wide.csv", "kind,name,prescTypeId\nvisit,x,3,extra\n", {":2:4: a cell beyond the header's 3 columns"}},
        {"quote.csv", "kind,name\nvisit,a\"b\"\n", {":2:2: a quote inside a cell"}},
        {"open.csv", "kind,name\nvisit,\"never closed\n\n", {":2:2: a quoted cell is not closed"}},
        {"open4.csv", "kind,name,prescTypeId,comments\nvisit,a,3,b\nvisit,a,3,b\nvisit,a,3,b\nvisit,a,3,\"open\nmore\n",
         {":5:4: a quoted cell is not closed"}},
        {"stray2lines.csv", "kind,comments,name,prescTypeId\nvisit,\"two\nlines\",a\"b,3\n",
         {":2:3: a quote inside a cell"}},
        {"firstcell.csv", "comments,kind,prescTypeId\n\"a\nb\",visit,3\n\nx,visits,3\n", {":5:2: no kind \"visits\""}},
        {"longname.csv", "kind,prescTypeId," + longName + "\nvisit,3,\n",
         {":1:3: unknown column \"" + longName.substr(0, 100) + "...\" (200000 bytes)"}},
        {"longrow.csv", "kind,comments\nvisit," + longText + "\nvisit,x\n",
         {":2:2: the row is longer than 1048576 bytes"}},
        {"longcell.csv", "kind,prescTypeId,comments\nvisit,3,\"" + halfText + "\n" + halfText + "\"\n",
         {":2:3: the row is longer than 1048576 bytes"}},
        {"long.jsonl", "{\"kind\":\"visit\",\"comments\":\"" + longText + "\"}\n",
         {":1:1: the row is longer than 1048576 bytes"}},
        {"leftout.csv", "kind,prescTypeId\ndrug-list,1\n",
         {":2:1: the field drugAmntId is left out, and a drug-list case sends it as a whole number",
          ":2:1: the field drugInstId is left out"}},
        {"emptywhole.csv",
         "kind,prescTypeId,drugAmntId,drugInstId,expect_failure\n"
         "drug-list,1,,2,\nvisit,(empty),,,\ndrug-list,1,,2,whole number\n",
         {":2:3: the field drugAmntId is empty", ":3:2: the field prescTypeId is empty"}},
        {"header.csv", "name,kind,prescTypeId\n", {": the file holds no case"}},
        {"blank.jsonl", "\n\n", {": the file holds no case"}},
        {"many.csv", manyBadRows, hundredProblems},
        {"unknown.jsonl", "{\"kind\":\"visit\",\"prescTypeId\":3}\n{\"kind\":\"visit\",\"colour\":\"red\"}\n",
         {":2:2: unknown column \"colour\""}},
        {"nested.jsonl", "{\"kind\":\"visit\",\"srvQty\":[1]}\n", {":1:2: a value here must be a text or a number"}},
        {"broken.jsonl", "{\"kind\":\"visit\",}\n", {":1:2: not a JSON object: ", }},
        {"kind.jsonl", "{\"name\":\"x\"}\n{\"prescTypeId\":3,\"kind\":\"dentist\"}\n",
         {":1:1: the row has no kind", ":2:2: no kind \"dentist\""}},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.file);
        const std::string path = Write(refusal.file, refusal.content);
        const auto problems = Problems(path);
        ASSERT_EQ(problems.size(), refusal.problems.size()) << (problems.empty() ? "" : problems.back().substr(0, 300));
        for (size_t i = 0; i < problems.size(); ++i) {
            // rfind with position 0 tests for a prefix. The rest of a problem is left open, such
            // as the parser's own words after "not a JSON object: ".
            EXPECT_EQ(problems[i].rfind(path + refusal.problems[i], 0), 0u) << problems[i].substr(0, 300);
            EXPECT_LT(problems[i].size(), path.size() + 400);  // what a problem quotes is bounded
        }
    }
}

// A path that is no regular file is refused before any of it is read: a directory, a FIFO
// nobody writes to (no wait for a writer), an endless device.
TEST_F(CaseFiles, APathThatIsNoRegularFileIsRefusedUnread) {
    const std::string fifo = (folder_ / "cases.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string problem;
    } refusals[] = {
        {folder_.string(), ": a directory, not a case file"},
        {fifo, ": not a regular file"},
        {"/dev/zero", ": not a regular file"},
        {(folder_ / "none.csv").string(), ": cannot read: No such file or directory"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.path);
        const auto problems = Problems(refusal.path);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].rfind(refusal.path + refusal.problem, 0), 0u) << problems[0];
    }
}

TEST_F(CaseFiles, AFileWithoutACasePassesWhenAllowed) {
    // Starting at 1 makes the 0 below prove that the check sets the count.
    size_t rows = 1;
    std::vector<std::string> problems;
    EXPECT_TRUE(CheckCaseFile(Write("none.csv", "name,kind\n"), rows, problems, {.allowEmpty = true}));
    EXPECT_EQ(rows, 0u);
    EXPECT_TRUE(problems.empty());
}

// Blank lines between rows are no part of a row: many of them do not make one too long.
TEST_F(CaseFiles, BlankLinesDoNotCountTowardsARowsLength) {
    const auto cases = ReadAll(Write("blanks.csv", "kind,prescTypeId\n" + std::string(3 << 20, '\n') + "visit,3\n"));
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0].line, 2 + (3 << 20));
}

TEST_F(CaseFiles, EmptyOnPurposeSendsTheFieldEmpty) {
    // Each backslash is doubled for C++, so the cells are (empty), \(empty) and \\(empty). The
    // bare mark gives an empty text; otherwise one leading backslash is dropped and the rest kept,
    // which leaves (empty) and \(empty).
    const auto cases = ReadAll(Write("empty.csv",
                                     "kind,prescTypeId,patient,comments,docId,mobile\n"
                                     "visit,3,(empty),\\(empty),\\\\(empty),\n"));
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0].fields.at("patient"), "");
    EXPECT_EQ(cases[0].fields.at("comments"), "(empty)");
    EXPECT_EQ(cases[0].fields.at("docId"), "\\(empty)");
    EXPECT_EQ(cases[0].fields.at("mobile"), "09129999999");  // an empty cell: the start value
    const auto json = ReadAll(Write("empty.jsonl", "{\"kind\":\"visit\",\"prescTypeId\":3,\"patient\":\"(empty)\"}\n"));
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0].fields.at("patient"), "");
}

TEST_F(CaseFiles, ASavedRowReadsBackAsTheSameCase) {
    // Beginning with the start values lets the comparison below cover the whole set of fields, not
    // just the ones changed here.
    console_form::FieldTexts fields = console_form::StartValues();
    fields["comments"] = "a, \"quoted\"\nsecond line";
    fields["prescTypeId"] = "3";
    fields["patient"] = "";            // empty, its start value not: sent empty all the same
    fields["creatorType"] = "";
    fields["docId"] = "(empty)";       // texts that look like the mark stay texts
    // The text is \(empty), which has to be written with one more backslash to come back whole,
    // since reading drops one.
    fields["docMobileNo"] = "\\(empty)";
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
    // The saved row keeps the verdict's code and message but not its identifier: 12345 becomes *.
    EXPECT_EQ(cases[0].expect.eprscId, "*");
}

}  // namespace
}  // namespace vemira::cases
