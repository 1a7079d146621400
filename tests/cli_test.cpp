// The command line `vemira` against the sandbox service: what it prints, what it sends
// and what it leaves beside itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/client/console_form.h"
#include "service/client/Vemira_Test.h"

#include "support/log_folder.h"
#include "support/run_program.h"
#include "support/sandbox_fixture.h"
#include "support/tls_test_server.h"

namespace vemira {
namespace {

using test::ProgramResult;

// Runs the program to its end in the sandbox's environment, with input as its standard input. The
// third parameter lets a test run a copy lying in another folder. Tests that need a different
// service address or environment call RunProgram themselves.
ProgramResult Vemira(const std::vector<std::string>& args, const std::string& input = {},
                     const std::string& program = VEMIRA_CLI_PATH) {
    return test::RunProgram(program, args, test::SandboxEnvironment(), input);
}

// Splits as std::getline does: a last line without a line break still counts, and a final line
// break adds no empty line, so "a\nb\n" gives two lines and empty output gives none. A '\r' before
// the break stays in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives one cell more than there are tabs and keeps empty ones: "7\t\tx" becomes "7", "" and "x".
// An empty line is therefore one empty cell, not none.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    size_t start = 0;
    // Each round stores the text before the next tab and moves start just past it. What follows
    // the last tab has no tab to end it, so it is added after the loop.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        cells.push_back(line.substr(start, tab - start));
    cells.push_back(line.substr(start));
    return cells;
}

// The sandbox service and its record of requests are shared by the tests, so the record is emptied
// before each one. A test that counts requests case by case has to empty it again inside its loop.
class VemiraCommandLine : public ::testing::Test {
protected:
    void SetUp() override { test::RunningSandbox().ClearRequests(); }
    // Hands out the record as it stands at the moment of the call, so call it after the run whose
    // requests are wanted.
    std::vector<sandbox::RecordedRequest> Sent() const { return test::RunningSandbox().Requests(); }
};

// Gives only prescTypeId, the one field without a usable default for a visit; every other value in
// the expected body comes from the program itself.
TEST_F(VemiraCommandLine, SubmitVisitPrintsTheFourLinesAndSendsTheConsoleDefaults) {
    const ProgramResult run = Vemira({"submit", "visit", "--prescTypeId=3"});
    // ASSERT rather than EXPECT, because the lines are indexed further down. The program's output
    // goes into the failure message, as the status alone would not say what went wrong.
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same idiom serves for prefixes throughout these tests.
    EXPECT_EQ(lines[0].rfind("error_Msg:", 0), 0u);
    EXPECT_EQ(lines[1], "error_Code:0");
    EXPECT_EQ(lines[2].rfind("complemantary_Msg:", 0), 0u);
    // The identifier itself is not fixed here, so the test asks only that something follows the
    // label.
    EXPECT_GT(lines[3].size(), std::string("head_EPRSC_ID:").size());

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/api/SendEpresc");
    // Compared as a whole, so the order of the members and the lack of blanks count too.
    // prescTypeId goes out as a number, creatorType as a string, and a visit has an empty list of
    // details.
    EXPECT_EQ(sent[0].body,
              R"({"patient":"0079977009","mobile":"09129999999","prescType":{"prescTypeId":3},)"
              R"("prescDate":"14000401","expireDate":"14000430","docId":"1111111111",)"
              R"("docMobileNo":"09121111111","docNationalCode":"1111111111","comments":"testComment",)"
              R"("creatorType":"4","noteDetailEprscs":[]})");
}

TEST_F(VemiraCommandLine, EachKindIsAcceptedWithItsDetailLine) {
    // fields are the options added after the kind; lineSent is the exact JSON of the single detail
    // entry they must produce.
    struct Case {
        const char* kind;
        std::vector<std::string> fields;
        const char* lineSent;
    };
    // Four of the five cases leave out srvQty and still expect 1, and the dentist case expects
    // isDentalService 1 without giving it, so those defaults are checked as well. Quantities and
    // the drug identifiers are sent as numbers, codes and repeat as strings.
    const Case cases[] = {
        {"drug-list", {"--prescTypeId=1", "--srvType=01", "--srvCode=10101", "--srvQty=2", "--drugAmntId=1",
                       "--drugInstId=1", "--repeat=1"},
         R"({"srvId":{"srvType":{"srvType":"01"},"srvCode":"10101"},"srvQty":2,"timesAday":{"drugAmntId":1},)"
         R"("repeat":"1","drugInstruction":{"drugInstId":1}})"},
        {"paraclinic", {"--prescTypeId=2", "--srvType=02", "--srvCode=801005", "--parGrpCode=21"},
         R"({"srvId":{"srvType":{"srvType":"02"},"srvCode":"801005","parTarefGrp":{"parGrpCode":"21"}},"srvQty":1})"},
        {"service", {"--prescTypeId=4", "--srvType=02", "--srvCode=801005"},
         R"({"srvId":{"srvType":{"srvType":"02"},"srvCode":"801005"},"srvQty":1})"},
        {"visit-and-service", {"--prescTypeId=6", "--srvType=02", "--srvCode=801005"},
         R"({"srvId":{"srvType":{"srvType":"02"},"srvCode":"801005"},"srvQty":1})"},
        {"dentist-service", {"--prescTypeId=5", "--srvType=13", "--srvCode=20101", "--isPayabl=0"},
         R"({"srvId":{"srvType":{"srvType":"13"},"srvCode":"20101"},"srvQty":1,"isDentalService":1,"isPayabl":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // SetUp empties the record once for the whole test. Without this call the second case
        // would find two requests where one is expected.
        test::RunningSandbox().ClearRequests();
        std::vector<std::string> args = {"submit", c.kind};
        args.insert(args.end(), c.fields.begin(), c.fields.end());
        const ProgramResult run = Vemira(args);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        const auto lines = Lines(run.out);
        // A failed ASSERT leaves the test function, so the cases after it are not run; the trace
        // above tells which kind it was.
        ASSERT_EQ(lines.size(), 4u) << run.out;
        EXPECT_EQ(lines[1], "error_Code:0") << run.out;
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        // creatorType belongs to the body of a plain visit, as the test above shows; these kinds
        // must leave it out.
        EXPECT_EQ(sent[0].body.find("creatorType"), std::string::npos);
        // The brackets are part of the text looked for: the array must hold this entry and no
        // other, and must be the last member of its object.
        EXPECT_NE(sent[0].body.find(std::string("\"noteDetailEprscs\":[") + c.lineSent + "]}"), std::string::npos)
            << sent[0].body;
    }
}

// The exit status tells whether the exchange worked, not what the service decided. A refusal still
// gives exit 0 and all four lines; a script has to read error_Code, or notice that nothing follows
// the identifier's label.
TEST_F(VemiraCommandLine, ServiceRejectionIsAnOrdinaryAnswer) {
    const ProgramResult run = Vemira({"submit", "visit", "--prescTypeId=999"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_NE(lines[1], "error_Code:0");
    EXPECT_EQ(lines[3], "head_EPRSC_ID:");
}

TEST_F(VemiraCommandLine, FieldWithoutWholeNumberStopsBeforeSending) {
    struct Case {
        std::vector<std::string> args;
        const char* field;
    };
    // A missing value, a fraction and an overflow are all refused. The two drug-list cases fix the
    // order of the checks: drugAmntId is reported first, and drugInstId only once drugAmntId is
    // there. "1.0" is not taken as 1, and 2147483648 is one more than a signed 32-bit integer
    // holds.
    const Case cases[] = {
        {{"submit", "visit"}, "prescTypeId"},
        {{"submit", "drug-list", "--prescTypeId=1"}, "drugAmntId"},
        {{"submit", "drug-list", "--prescTypeId=1", "--drugAmntId=1"}, "drugInstId"},
        {{"submit", "service", "--prescTypeId=4", "--srvQty=1.0"}, "srvQty"},
        {{"submit", "dentist-service", "--prescTypeId=5", "--isDentalService=2147483648"}, "isDentalService"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        test::RunningSandbox().ClearRequests();
        const ProgramResult run = Vemira(c.args);
        EXPECT_EQ(run.exitStatus, 1);
        // submit reports this failure on standard output, in place of the four result lines;
        // format, tested further down, uses standard error.
        const auto lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines[0].rfind("error:", 0), 0u);
        // The message has to name the field at fault, not merely say that some number is wrong.
        EXPECT_NE(lines[0].find(c.field), std::string::npos) << lines[0];
        EXPECT_TRUE(Sent().empty());
    }
}

TEST_F(VemiraCommandLine, ListPrintsThePickerColumnsAndOneLinePerEntry) {
    const ProgramResult types = Vemira({"list", "prescription-type"});
    ASSERT_EQ(types.exitStatus, 0) << types.err;
    const auto typeLines = Lines(types.out);
    // The header and at least five entries; a sandbox with more types still passes.
    ASSERT_GE(typeLines.size(), 6u);
    EXPECT_EQ(typeLines[0], "prescTypeId\tprescTypeCode\tprescTypeDesc");
    EXPECT_EQ(Cells(typeLines[1]).at(0), "1");

    const ProgramResult groups = Vemira({"list", "par-taref"});
    ASSERT_EQ(groups.exitStatus, 0) << groups.err;
    EXPECT_EQ(Lines(groups.out).at(0), "parGrpCode\tparGrpDesc\tparGrpRem\tstatus\tstatusStDate");

    // services is the list that takes a filter, and its entries are the widest, with nested
    // objects flattened into columns such as srvType_srvType.
    const ProgramResult services = Vemira({"list", "services", "--service-type=02"});
    ASSERT_EQ(services.exitStatus, 0) << services.err;
    const auto lines = Lines(services.out);
    ASSERT_GE(lines.size(), 31u);
    const auto header = Cells(lines[0]);
    // Guards the indexing below, where 23 is the last column. Checking names near the start, in
    // the middle and at the end shows a column that was dropped or moved.
    ASSERT_EQ(header.size(), 24u);
    EXPECT_EQ(header[1], "srvType_srvType");
    EXPECT_EQ(header[5], "srvType_custType");
    EXPECT_EQ(header[23], "srvCodeComplete");
    // Starts at 1 to pass over the header. A stray tab in a value would change the count of cells,
    // and a "02" in each second cell shows that the filter took effect.
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto cells = Cells(lines[i]);
        ASSERT_EQ(cells.size(), 24u) << lines[i];
        EXPECT_EQ(cells[1], "02");
    }
    const auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    // Two other lists were fetched before, so only the last request is the one for services; the
    // option must arrive as the serviceType query parameter.
    EXPECT_EQ(sent.back().target, "/api/ws-services/?serviceType=02");
}

// A tab or line break inside a value shows as a blank, so that every line keeps its
// cells; the tabs between cells stay.
TEST_F(VemiraCommandLine, ListBlanksTabsAndLineBreaksInsideValues) {
    // In desc, "\\t" is a backslash and a t, which become a tab only when the program decodes the
    // JSON. Each such character gives one blank and neighbours are not merged: "\\r\\nvisit\\n"
    // prints as two blanks, "visit" and one blank.
    const struct {
        const char* name;
        std::string desc;  // as the answer's JSON has it
        std::string printed;
    } cases[] = {
        {"plain", "visit", "visit"},
        {"a tab", "vi\\tsit", "vi sit"},
        {"line breaks", "\\r\\nvisit\\n", "  visit "},
        {"a long value, a tab at its end", std::string(40, 'x') + "\\t", std::string(40, 'x') + " "},
        {"a long value, a line feed after eight bytes", "12345678\\n" + std::string(20, 'y'),
         "12345678 " + std::string(20, 'y')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // prescTypeCode carries a tab in every case, so a second column is checked along with the
        // description and must print as "a b".
        const std::string answer = R"({"data":{"list":[{"prescTypeId":7,"prescTypeCode":"a\tb","prescTypeDesc":")" +
                                   c.desc + R"("}]}})";
        // A server of its own for each case, because the sandbox cannot be made to give these
        // answers. Its address is known only once it exists, so the environment is built after it.
        test::TlsTestServer server(test::Reply::Raw(test::HttpAnswer(200, answer)));
        const ProgramResult run =
            test::RunProgram(VEMIRA_CLI_PATH, {"list", "prescription-type"},
                             {{"VEMIRA_SERVICE_URL", server.BaseAddress()},
                              {"VEMIRA_CA_FILE", std::string(VEMIRA_CERT_DIR) + "/ca.pem"}});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const auto lines = Lines(run.out);
        // The header and one entry. A line feed printed as it came would make this three lines or
        // more.
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_EQ(Cells(lines[1]), (std::vector<std::string>{"7", "a b", c.printed}));
    }
}

// The list is asked of a closed port, so the failure comes from the connection and not from an
// answer. Like submit, list puts its error line on standard output.
TEST_F(VemiraCommandLine, ListFailureIsOneErrorLine) {
    const int port = test::ClosedPort();
    const ProgramResult run = test::RunProgram(
        VEMIRA_CLI_PATH, {"list", "drug-amount"},
        {{"VEMIRA_SERVICE_URL", "https://localhost:" + std::to_string(port)},
         {"VEMIRA_CA_FILE", std::string(VEMIRA_CERT_DIR) + "/ca.pem"}});
    EXPECT_EQ(run.exitStatus, 1);
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0].rfind("error:", 0), 0u);
    // "error:" is six characters long, so this asks for a reason after it without fixing the
    // wording.
    EXPECT_GT(lines[0].size(), 6u);
}

// Exit 2 is kept for a command line that makes no sense, while 1 means that a sensible command
// failed. The message and the usage go to standard error, so a script reading standard output gets
// nothing.
TEST_F(VemiraCommandLine, BadUsageExitsTwo) {
    // Besides unknown words, these cover a field without its dashes, services without the type it
    // requires, a type given to a list that takes none, and a second input for format.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"submit"},
        {"submit", "house-call"},
        {"submit", "visit", "--noSuchField=1"},
        {"submit", "visit", "prescTypeId=1"},
        {"list"},
        {"list", "services"},
        {"list", "drug-amount", "--service-type=01"},
        {"list", "nothing"},
        {"format", "a", "b"},
        {"format", "--pretty"},
        {"help", "frobnicate"},
    };
    for (const auto& args : cases) {
        const ProgramResult run = Vemira(args);
        EXPECT_EQ(run.exitStatus, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(run.err.rfind("vemira: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("usage: vemira"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // The list's name is checked first: a wrong name is said to be one.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "foo"},
                                                 {"list", "foo", "--service-type=01"}})
        EXPECT_EQ(Vemira(args).err.rfind("vemira: unknown list \"foo\"\n", 0), 0u);
    // One check covers every run above, since the record was emptied only before the test began.
    EXPECT_TRUE(Sent().empty());
}

// Help is output: on standard output, exit 0, nothing sent. Each command's help names what
// can be given to it: kinds and fields, lists, and the environment an exchange reads.
TEST_F(VemiraCommandLine, HelpAndVersion) {
    const std::vector<std::string> environment = {"VEMIRA_SERVICE_URL", "VEMIRA_CA_FILE", "VEMIRA_CONNECT_TIMEOUT_MS",
                                                  "VEMIRA_STALL_TIMEOUT_MS", "VEMIRA_MAX_ANSWER_BYTES"};
    // The names come from the console form's own tables, so a field or kind added there makes this
    // test fail until the help mentions it.
    std::vector<std::string> submitWords = environment;
    for (const auto& field : console_form::Fields()) submitWords.push_back(std::string("--") + field.name + "=");
    for (const auto& kind : console_form::Kinds()) submitWords.push_back(kind.commandName);
    // The names of the lists are spelled out here, unlike the fields and kinds, so a new list has
    // to be added by hand.
    std::vector<std::string> listWords = environment;
    listWords.insert(listWords.end(), {"prescription-type", "service-type", "services", "par-taref", "drug-amount",
                                       "drug-instruction", "--service-type=", "--save-log"});
    // The output must begin with start and contain each of words anywhere; with no words only the
    // beginning is checked.
    struct Case {
        std::vector<std::string> args;
        std::string start;
        std::vector<std::string> words;
    };
    // Asking for help wins over a command that is otherwise complete: "submit visit
    // --prescTypeId=3 -h" prints the help and sends nothing, which the check after the loop
    // confirms.
    const Case cases[] = {
        {{"help"}, "usage: vemira COMMAND", environment},
        {{"--help"}, "usage: vemira COMMAND", {"format", "submit", "list", "--version"}},
        {{"submit", "--help"}, "usage: vemira submit", submitWords},
        {{"submit", "visit", "--prescTypeId=3", "-h"}, "usage: vemira submit", {}},
        {{"help", "submit"}, "usage: vemira submit", {}},
        {{"list", "--help"}, "usage: vemira list", listWords},
        {{"list", "services", "--help"}, "usage: vemira list", {}},
        {{"format", "--help"}, "usage: vemira format", {"standard input"}},
        {{"help", "format"}, "usage: vemira format", {}},
        {{"run", "--help"}, "usage: vemira run", {"--allow-empty", "(empty)", "FILE:LINE:CELL", "1 MiB", "error_Code 0"}},
        {{"--version"}, std::string("vemira ") + VEMIRA_VERSION + "\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProgramResult run = Vemira(c.args);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << run.out;
        for (const std::string& word : c.words) EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
    EXPECT_TRUE(Sent().empty());
}

// Fixes the layout to the byte: CR LF line ends, a nested brace on a line of its own below its
// key, the comma after a nested object on its own line, and an empty array still spread over two
// lines.
TEST_F(VemiraCommandLine, FormatPrettyPrintsOrSaysWhy) {
    const ProgramResult good = Vemira({"format"}, R"({"prescType":{"prescTypeId":1},"noteDetailEprscs":[]})");
    EXPECT_EQ(good.exitStatus, 0);
    EXPECT_EQ(good.out,
              "{\r\n  \"prescType\":\r\n  {\r\n    \"prescTypeId\":1\r\n  }\r\n,\r\n  \"noteDetailEprscs\":\r\n"
              "  [\r\n      ]\r\n}\r\n");

    // Bad JSON leaves standard output empty, so no half-formatted text can be taken for a result.
    const ProgramResult bad = Vemira({"format"}, "{\"a\":}");
    EXPECT_EQ(bad.exitStatus, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("error:", 0), 0u) << bad.err;

    const ProgramResult missing = Vemira({"format", "/nonexistent/answer.json"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.err.rfind("error:", 0), 0u);
}

// A JSON text of `count` entries, some 90 bytes each.
std::string ManyEntries(int count) {
    std::string text = "{\"data\":{\"list\":[";
    for (int i = 0; i < count; ++i) {
        // A comma goes before each entry but the first, so a count of 0 or 1 gives valid JSON too.
        if (i) text += ',';
        // The raw string literals keep their backslashes, so the text holds real JSON escapes for
        // the formatter to deal with, next to a number with an exponent, true and null.
        text += "{\"srvId\":" + std::to_string(i) + R"(,"srvName":"\u062e\u062f\u0645\u062a )" +
                std::to_string(i) + R"(","srvPrice":1.50e3,"tags":["a\/b",true,null]})";
    }
    return text + "]}}";
}

// Larger than the first buffer for an input of unknown size (16 MB) and than a pipe, so
// standard input is read in many reads into a buffer that has to grow.
TEST_F(VemiraCommandLine, FormatReadsAFileAndStandardInputAlike) {
    const std::string text = ManyEntries(200000);
    // Keeps the premise of the test true: if the entries ever became shorter, the text might fit
    // into 16777216 bytes and the buffer would no longer have to grow.
    ASSERT_GT(text.size(), 16u << 20);
    Text expected, error;
    // The expected text comes from calling FormatPayload in this process, so the test is about how
    // the command reads and writes, not about the layout itself.
    ASSERT_TRUE(FormatPayload(text, expected, error)) << error;
    test::LogFolder folder;
    folder.Write("answer.json", text);

    const ProgramResult fromFile = Vemira({"format", folder.Path("answer.json")});
    EXPECT_EQ(fromFile.exitStatus, 0) << fromFile.err;
    EXPECT_EQ(fromFile.err, "");
    // EXPECT_EQ would print both texts on a mismatch, many megabytes each; comparing inside
    // EXPECT_TRUE keeps the report short.
    EXPECT_TRUE(fromFile.out == expected) << "the file's layout differs from FormatPayload's";
    // "-" must mean standard input, just as giving no name does.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"format"}, {"format", "-"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramResult fromInput = Vemira(args, text);
        EXPECT_EQ(fromInput.exitStatus, 0) << fromInput.err;
        EXPECT_TRUE(fromInput.out == expected) << "standard input's layout differs from FormatPayload's";
    }
}

// Every failure of format, whatever its cause, is one "error:" line naming the input and
// the reason, nothing on standard output, and exit 1.
TEST_F(VemiraCommandLine, FormatFailureIsOneErrorLine) {
    test::LogFolder folder;
    folder.Write("unfinished.json", R"({"a":"unfinished)");
    // The content is valid JSON, so when this file is refused only its permissions can be the
    // cause.
    folder.Write("locked.json", "{}");
    std::filesystem::permissions(folder.Path("locked.json"), std::filesystem::perms::none);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;  // standard input
        std::string line;   // standard error, less its line break
    };
    // Offsets count from 0. {"a":[1,2 has nine characters, so offset 9 is the end of the text; in
    // the unfinished file the error points at offset 5, the quote that opens the string, not at
    // the place where the text stops.
    std::vector<Case> cases = {
        {"a file that does not exist", {"format", folder.Path("absent.json")}, "",
         "error:cannot read " + folder.Path("absent.json") + ": No such file or directory"},
        {"a directory", {"format", folder.Folder()}, "",
         "error:cannot read " + folder.Folder() + ": Is a directory"},
        // Opens, but its first read fails: the process's memory at address 0 is never mapped.
        {"a file whose read fails", {"format", "/proc/self/mem"}, "",
         "error:cannot read /proc/self/mem: Input/output error"},
        {"standard input that ends inside a value", {"format"}, R"({"a":[1,2)",
         "error:not JSON: expected ',' or ']' at offset 9 (the end of the text)"},
        {"a file that ends inside a value", {"format", folder.Path("unfinished.json")}, "",
         "error:not JSON: unterminated string at offset 5"},
        {"empty standard input", {"format"}, "", "error:not JSON: the text is empty"},
    };
    if (geteuid() != 0)  // permissions do not bind the superuser
        cases.push_back({"a file without read permission", {"format", folder.Path("locked.json")}, "",
                         "error:cannot read " + folder.Path("locked.json") + ": Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramResult run = Vemira(c.args, c.input);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        // Compared whole, so a second line or a changed system message fails the test as well.
        EXPECT_EQ(run.err, c.line + "\n");
    }
}

TEST_F(VemiraCommandLine, FormatSaysWhenItsOutputCannotBeWritten) {
    test::LogFolder folder;
    folder.Write("answer.json", ManyEntries(10));
    // $0 and $1 of the inner shell: the program and the file.
    const ProgramResult run = test::RunProgram(
        "/bin/sh", {"-c", R"("$0" format "$1" >/dev/full)", VEMIRA_CLI_PATH, folder.Path("answer.json")});
    // The shell ends with the status of its last command, so this is the program's own exit
    // status.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "error:cannot write standard output: No space left on device\n");
}

// Input is read up to a stated limit only: endless input is refused once the limit is
// passed, and a file larger than the limit before anything is read.
TEST_F(VemiraCommandLine, FormatRefusesInputBeyondItsLimit) {
    test::LogFolder folder;
    const std::string large = folder.Path("large.json");
    // The temporary stream is closed at the end of this statement, so its two bytes are in the
    // file before the size is changed.
    std::ofstream(large) << "[]";
    // 2^30 is 1073741824, the limit in the message below, so the file is exactly one byte too
    // long.
    std::filesystem::resize_file(large, (std::uintmax_t{1} << 30) + 1);  // sparse: takes no disk
    // The two inputs reach the refusal by different ways: the file's size can be seen in advance,
    // while /dev/zero never ends and tells no length, so the limit has to be noticed while
    // reading.
    for (const std::string& input : {large, std::string("/dev/zero")}) {
        SCOPED_TRACE(input);
        const ProgramResult run = Vemira({"format", input});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "error:cannot read " + input + ": more than 1073741824 bytes (the input limit)\n");
    }
}

// Output that is lost (standard output closed or full) is a failure said on standard error.
// The report of a submission follows the reason there: it may name a registered prescription.
TEST_F(VemiraCommandLine, LostOutputIsAFailureSaidOnStandardError) {
    struct Case {
        std::vector<std::string> args;
        const char* redirect;
        const char* reason;
        const char* reportOnError;  // a line of the report that standard error then holds
    };
    // ">&-" starts the program with descriptor 1 closed, so a write fails with EBADF; /dev/full
    // can be opened but refuses each write with ENOSPC. Output from the service and plain help
    // text must be treated alike.
    const Case cases[] = {
        {{"submit", "visit", "--prescTypeId=3"}, ">&-", "Bad file descriptor", "error_Code:0"},
        {{"submit", "visit", "--prescTypeId=3"}, ">/dev/full", "No space left on device", "error_Code:0"},
        {{"list", "prescription-type"}, ">&-", "Bad file descriptor", nullptr},
        {{"list", "services", "--service-type=02"}, ">/dev/full", "No space left on device", nullptr},
        {{"help"}, ">/dev/full", "No space left on device", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + c.redirect);
        // $0 of the inner shell is the program, "$@" its arguments.
        std::vector<std::string> args = {"-c", std::string(R"("$0" "$@" )") + c.redirect, VEMIRA_CLI_PATH};
        // The program's arguments follow as separate words and reach it through "$@" unchanged,
        // with no quoting needed.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult run = test::RunProgram("/bin/sh", args, test::SandboxEnvironment());
        EXPECT_EQ(run.exitStatus, 1);
        // Only the beginning is compared, because for submit the report comes after this line.
        EXPECT_EQ(run.err.rfind(std::string("error:cannot write standard output: ") + c.reason + "\n", 0), 0u)
            << run.err;
        // Null for the commands that register nothing and so have no report to save.
        if (c.reportOnError) {
            EXPECT_NE(run.err.find(c.reportOnError), std::string::npos) << run.err;
        }
    }
}

// A reader that goes away early is no failure: the program ends as the standard tools end
// when their reader has gone, killed by SIGPIPE, without a word.
TEST_F(VemiraCommandLine, AReaderThatGoesAwayEndsTheProgramQuietly) {
    test::LogFolder folder;
    folder.Write("answer.json", ManyEntries(20000));  // far more than a pipe holds
    // PIPESTATUS is a bash array, hence not /bin/sh; it gives the status of the first program in
    // the pipe, where the pipe's own status would be that of head. head takes one byte and leaves,
    // so later writes find no reader.
    const ProgramResult run = test::RunProgram(
        "/bin/bash", {"-c", R"("$0" format "$1" | head -c 1 >/dev/null; echo "status ${PIPESTATUS[0]}")",
                      VEMIRA_CLI_PATH, folder.Path("answer.json")});
    // A shell reports death by a signal as 128 plus its number; SIGPIPE is 13, which makes 141.
    EXPECT_EQ(run.out, "status 141\n");
    EXPECT_EQ(run.err, "");
}

// The exchange log goes beside the program: run a copy of `vemira` from a fresh folder.
TEST_F(VemiraCommandLine, SaveLogLeavesTheExchangeBesideTheProgram) {
    test::LogFolder folder;  // a fresh folder to hold the copy
    const std::string copy = folder.Path("vemira");
    std::filesystem::copy_file(VEMIRA_CLI_PATH, copy);

    // This run has to come before the logged ones: it shows that without --save-log no file
    // appears, which could not be seen once they exist.
    const ProgramResult quiet = Vemira({"submit", "visit", "--prescTypeId=3"}, {}, copy);
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_FALSE(folder.Exists("PostInput.txt"));
    EXPECT_FALSE(folder.Exists("PostOutput.txt"));

    const ProgramResult logged = Vemira({"submit", "visit", "--prescTypeId=3", "--save-log"}, {}, copy);
    EXPECT_EQ(logged.exitStatus, 0);
    const std::string input = folder.Read("PostInput.txt");
    // The log holds the body in the layout of format, with line breaks and indentation, not the
    // compact text that was sent.
    EXPECT_EQ(input.rfind("{\r\n  \"patient\":\"0079977009\",\r\n", 0), 0u) << input;
    EXPECT_NE(folder.Read("PostOutput.txt").find("\"head_EPRSC_ID\""), std::string::npos);

    const ProgramResult listed = Vemira({"list", "services", "--service-type=01", "--save-log"}, {}, copy);
    EXPECT_EQ(listed.exitStatus, 0);
    // For a list there is no body to log, so the file holds the whole address and a line break.
    // The first pair of the sandbox's environment must remain the service address for this to
    // work.
    EXPECT_EQ(folder.Read("GetInput.txt"), test::SandboxEnvironment()[0].second + "/api/ws-services/?serviceType=01\r\n");
    EXPECT_EQ(folder.Read("GetOutput.txt").rfind("{\r\n  \"data\":", 0), 0u);

    const ProgramResult help = Vemira({"--help"}, {}, copy);
    // help has to name the folder that was really used, here the one holding the copy.
    EXPECT_NE(help.out.find("log files (--save-log): " + folder.Folder() + "\n"), std::string::npos) << help.out;
}

// An installed program's folder (/usr/bin) cannot be written by its user: the log goes to
// the per-user folder instead, made readable by its owner only, and --help names it. The
// copy of vemira lies in a folder without write permission; the superuser, whom
// permissions do not bind, runs it as "nobody".
TEST_F(VemiraCommandLine, SaveLogInAProgramFolderThatCannotBeWrittenGoesToTheUserFolder) {
    namespace fs = std::filesystem;
    const bool asNobody = geteuid() == 0;
    // The same number stands as text in the setpriv options below; change both together.
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* what;
        std::string stateHome;  // XDG_STATE_HOME, relative to the case's folder when not empty
        std::string expected;   // the log folder, relative to the case's folder
    };
    // Only an absolute XDG_STATE_HOME counts. When it is empty or relative, the folder is
    // .local/state/vemira under HOME.
    const Case cases[] = {
        {"XDG_STATE_HOME set", "/state", "/state/vemira"},
        {"XDG_STATE_HOME empty", "", "/home/.local/state/vemira"},
        {"XDG_STATE_HOME relative, so ignored", "relative-state", "/home/.local/state/vemira"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogFolder folder;
        const std::string base = folder.Folder();
        fs::create_directory(base + "/bin");
        fs::create_directory(base + "/home");
        fs::create_directory(base + "/state");
        fs::copy_file(VEMIRA_CLI_PATH, base + "/bin/vemira");
        // The second pair of the sandbox's environment is the certificate file. Its copy lies
        // where the other user can read it, whatever the permissions on the way to the original.
        fs::copy_file(test::SandboxEnvironment()[1].second, base + "/ca.pem");
        // Mode 0755, so that "nobody" can pass through this folder to reach the program, its
        // certificate and its home.
        fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        // Mode 0555, without write permission even for the owner. It has to be set after the copy,
        // which needs to write here.
        fs::permissions(base + "/bin", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        if (asNobody) {
            // The program makes its log folder as "nobody", so both places where that may happen
            // must belong to that user.
            ASSERT_EQ(::chown((base + "/home").c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(::chown((base + "/state").c_str(), kNobody, kNobody), 0);
        }
        // An absolute value is moved into the case's folder: "/state" becomes base + "/state".
        // Empty and relative values are passed on as they are, and the test for empty comes first
        // so that [0] is read only when there is a character.
        const std::string stateHome = c.stateHome.empty() || c.stateHome[0] != '/' ? c.stateHome : base + c.stateHome;
        const std::vector<std::pair<std::string, std::string>> environment = {
            {"VEMIRA_SERVICE_URL", test::SandboxEnvironment()[0].second},
            {"VEMIRA_CA_FILE", base + "/ca.pem"},
            {"HOME", base + "/home"},
            {"XDG_STATE_HOME", stateHome},
        };
        // Both ways run the same copy with the same environment. setpriv also drops the
        // supplementary groups, which could otherwise still grant rights of the superuser's.
        const auto run = [&](const std::vector<std::string>& args) {
            std::vector<std::string> command = {"--reuid=65534", "--regid=65534", "--clear-groups", base + "/bin/vemira"};
            command.insert(command.end(), args.begin(), args.end());
            return asNobody ? test::RunProgram("/usr/bin/setpriv", command, environment)
                            : test::RunProgram(base + "/bin/vemira", args, environment);
        };

        const std::string logFolder = base + c.expected;
        // Runs before anything is logged, so that the check below can tell whether asking for help
        // creates the folder it names.
        const ProgramResult help = run({"--help"});
        EXPECT_EQ(help.exitStatus, 0) << help.err;
        EXPECT_NE(help.out.find("log files (--save-log): " + logFolder + "\n"), std::string::npos) << help.out;
        EXPECT_FALSE(fs::exists(logFolder)) << "--help made the folder";

        const ProgramResult submitted = run({"submit", "visit", "--prescTypeId=3", "--save-log"});
        EXPECT_EQ(submitted.exitStatus, 0) << submitted.out << submitted.err;
        // The second logged run finds the folder already there and must use it as readily as the
        // first, which had to make it.
        const ProgramResult listed = run({"list", "prescription-type", "--save-log"});
        EXPECT_EQ(listed.exitStatus, 0) << listed.out << listed.err;

        struct stat made {};
        ASSERT_EQ(::stat(logFolder.c_str(), &made), 0) << logFolder;
        // The mask removes the bits for the file type and keeps the permissions with setuid,
        // setgid and sticky, so exactly 0700 is asked for.
        EXPECT_EQ(made.st_mode & 07777, 0700u);
        if (asNobody) {
            EXPECT_EQ(made.st_uid, kNobody);
        }
        EXPECT_NE(folder.Read(c.expected + "/PostInput.txt").find("\"patient\":\"0079977009\""), std::string::npos);
        EXPECT_NE(folder.Read(c.expected + "/PostOutput.txt").find("\"head_EPRSC_ID\""), std::string::npos);
        EXPECT_NE(folder.Read(c.expected + "/GetInput.txt").find("/api/ws-prescription-type"), std::string::npos);
        EXPECT_EQ(folder.Read(c.expected + "/GetOutput.txt").rfind("{\r\n", 0), 0u);
        for (const char* name : {"PostInput.txt", "PostOutput.txt", "GetInput.txt", "GetOutput.txt"})
            EXPECT_FALSE(fs::exists(base + "/bin/" + name)) << name;
        // Deleting the program needs write permission on the folder it lies in; without this the
        // temporary folder could not be removed.
        fs::permissions(base + "/bin", fs::perms::owner_all, fs::perm_options::add);  // so the folder can go
    }
}

// A log file that cannot be written (a folder stands where it goes). Before the request is
// sent, nothing is sent; after the answer came, the prescription is registered: its four
// lines are printed before the error, and the exit status still says that something failed.
TEST_F(VemiraCommandLine, UnwritableLogFileNeverHidesARegisteredPrescription) {
    // blocked is the log file whose place is taken, sent the number of requests the service must
    // have seen, and resultLines the number of lines printed before the error.
    struct Case {
        const char* blocked;
        size_t sent;
        size_t resultLines;
    };
    for (const Case& c : {Case{"PostInput.txt", 0, 0}, Case{"PostOutput.txt", 1, 4}}) {
        SCOPED_TRACE(c.blocked);
        test::RunningSandbox().ClearRequests();
        test::LogFolder folder;
        const std::string copy = folder.Path("vemira");
        std::filesystem::copy_file(VEMIRA_CLI_PATH, copy);
        // A folder in its place stops the file from being opened for writing even by the
        // superuser, which permissions would not do.
        std::filesystem::create_directory(folder.Path(c.blocked));

        const ProgramResult run = Vemira({"submit", "visit", "--prescTypeId=3", "--save-log"}, {}, copy);
        EXPECT_EQ(run.exitStatus, 1);
        const auto lines = Lines(run.out);
        // The error line comes on top of the result: 0 + 1 lines when the request was never sent,
        // 4 + 1 when the answer could not be logged.
        ASSERT_EQ(lines.size(), c.resultLines + 1) << run.out;
        // Without result lines the output is one line long, so lines[1] and lines[3] must not be
        // touched.
        if (c.resultLines) {
            EXPECT_EQ(lines[1], "error_Code:0");
            EXPECT_GT(lines[3].size(), std::string("head_EPRSC_ID:").size()) << lines[3];
        }
        EXPECT_EQ(lines.back().rfind("error:cannot write the log file " + folder.Path(c.blocked), 0), 0u)
            << lines.back();
        EXPECT_EQ(Sent().size(), c.sent);
    }
}

// What the service writes reaches a terminal escaped, through every command that prints it
// for people: ESC, BEL and the other C0 controls and DEL as \xHH, C1 controls as \u00HH,
// text that is not UTF-8 as U+FFFD; Persian text and backslashes as they are. --json keeps
// JSON's own escapes.
TEST_F(VemiraCommandLine, TheServicesTextIsPrintedEscaped) {
    const struct {
        const char* name;
        std::string value;  // as the answer's JSON has it
        std::string printed;
    } cases[] = {
        {"window title (OSC 0, BEL)", "\\u001b]0;TITLE\\u0007", "\\x1b]0;TITLE\\x07"},
        {"clear screen (CSI)", "a\\u001b[2Jb", "a\\x1b[2Jb"},
        {"clipboard write (OSC 52)", "12345678\\u001b]52;c;aGVsbG8=\\u001b\\\\", "12345678\\x1b]52;c;aGVsbG8=\\x1b\\"},
        {"C1 controls", "x\\u0080y\\u009bz\\u0085", "x\\u0080y\\u009bz\\u0085"},
        {"DEL and NUL", "\\u007f\\u0000", "\\x7f\\x00"},
        {"invalid UTF-8", "a\xff\xfe" "b\xC3(c", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD(c"},
        {"tab and line break", "a\\tb\\r\\nc", "a b  c"},
        {"Persian, a no-break space, a backslash", "\xDA\xA9\xD8\xAF\\u00a0\\\\n", "\xDA\xA9\xD8\xAF\xC2\xA0\\n"},
    };
    // One journal serves all the cases and grows with each, so the checks below rely on --limit=1
    // giving the entry of the latest submission.
    test::LogFolder folder;
    const std::string journal = folder.Path("journal.sqlite");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string verdict = R"({"data":{"data":{"result":{"error_Msg":")" + c.value +
                                    R"(","error_Code":"12","complemantary_Msg":"","head_EPRSC_ID":""}}}})";
        const std::string list = R"({"data":{"list":[{"prescTypeId":7,"prescTypeCode":"a","prescTypeDesc":")" +
                                 c.value + R"("}]}})";
        // The replies are meant for the two exchanges below in this order, submit and then list.
        // The journal commands get none; they read what submit left in the journal file.
        test::TlsTestServer server({test::Reply::Answer(200, verdict), test::Reply::Answer(200, list)});
        const std::vector<std::pair<std::string, std::string>> environment = {
            {"VEMIRA_SERVICE_URL", server.BaseAddress()},
            {"VEMIRA_CA_FILE", std::string(VEMIRA_CERT_DIR) + "/ca.pem"},
            {"VEMIRA_JOURNAL", journal}};

        const ProgramResult submit = test::RunProgram(VEMIRA_CLI_PATH, {"submit", "visit", "--prescTypeId=3"}, environment);
        // The answer's error_Code is 12, yet this is 0, as a refusal is an ordinary answer.
        EXPECT_EQ(submit.exitStatus, 0) << submit.err;
        EXPECT_EQ(Lines(submit.out).at(0), "error_Msg:" + c.printed);
        // A line break inside the message must not add a fifth line.
        EXPECT_EQ(Lines(submit.out).size(), 4u) << submit.out;

        const ProgramResult listed = test::RunProgram(VEMIRA_CLI_PATH, {"list", "prescription-type"}, environment);
        EXPECT_EQ(listed.exitStatus, 0) << listed.err;
        ASSERT_EQ(Lines(listed.out).size(), 2u) << listed.out;
        EXPECT_EQ(Cells(Lines(listed.out)[1]), (std::vector<std::string>{"7", "a", c.printed}));

        const ProgramResult journalled =
            test::RunProgram(VEMIRA_CLI_PATH, {"journal", "list", "--kind=visit", "--limit=1"}, environment);
        EXPECT_EQ(journalled.exitStatus, 0) << journalled.err;
        ASSERT_EQ(Lines(journalled.out).size(), 2u) << journalled.out;
        // Cell 7 is the column with the service's message, and cell 0, used below, identifies the
        // entry for "journal show".
        EXPECT_EQ(Cells(Lines(journalled.out)[1]).at(7), c.printed);

        const ProgramResult shown = test::RunProgram(
            VEMIRA_CLI_PATH, {"journal", "show", Cells(Lines(journalled.out)[1]).at(0)}, environment);
        EXPECT_EQ(shown.exitStatus, 0) << shown.err;
        // The line breaks on both sides make this a whole line: the label at its start and nothing
        // after the expected text.
        EXPECT_NE(shown.out.find("\nerror_Msg:" + c.printed + "\n"), std::string::npos) << shown.out;

        // This output is not compared with printed, only searched for raw control characters in
        // the loop below. There the test c0 >= 0 passes over the bytes of Persian text, which are
        // negative where char is signed.
        const ProgramResult json =
            test::RunProgram(VEMIRA_CLI_PATH, {"journal", "list", "--kind=visit", "--limit=1", "--json"}, environment);
        EXPECT_EQ(json.exitStatus, 0) << json.err;
        // No control character but the line breaks and separating tabs (JSON leaves DEL as it is).
        for (const ProgramResult* run : {&submit, &listed, &journalled, &json, &shown})
            for (const char c0 : run->out)
                EXPECT_FALSE((c0 >= 0 && c0 < 0x20 && c0 != '\n' && c0 != '\t' && c0 != '\r') ||
                             (c0 == 0x7F && run != &json))
                    << run->out;
    }
}

}  // namespace
}  // namespace vemira
