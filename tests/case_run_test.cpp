// `vemira run` against the sandbox: the verdicts compared, the exit status, the order of the
// lines and reports under concurrency, the JUnit and HTML files, Ctrl+C mid-run, and a
// target that refuses connections.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QXmlStreamReader>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>

#include "cases/run_reports.h"
#include "service/client/console_form.h"
#include "support/run_program.h"
#include "support/sandbox_fixture.h"
#include "support/tls_test_server.h"

namespace vemira {
namespace {

using test::ProgramResult;

// Every kind, each with an expectation that holds and (the odd rows) one that does not.
constexpr const char* kEveryKind =
    "name,kind,prescTypeId,srvType,srvCode,parGrpCode,drugAmntId,drugInstId,patient,comments,"
    "expect_error_Code,expect_error_Msg,expect_head_EPRSC_ID,expect_failure\n"
    "visit registered,visit,3,,,,,,,\"a, \"\"quoted\"\" note\",0,,*,\n"
    "visit wrong code,visit,3,,,,,,,,12,,,\n"
    "drug list,drug-list,1,01,10101,,1,1,,,0,,*,\n"
    "paraclinic,paraclinic,2,02,801005,21,,,,,0,,*,\n"
    "service bad patient,service,4,02,801005,,,,12,,101,\xDA\xA9\xD8\xAF \xD9\x85\xD9\x84\xDB\x8C,,\n"
    "service wrong message,service,4,02,801005,,,,12,,101,something else,,\n"
    "visit and service,visit-and-service,6,02,801005,,,,,,0,,*,\n"
    "dentist expects id 7,dentist-service,5,13,20101,,,,,,0,,7,\n"
    "no presc type,visit,,,,,,,,,,,,whole number\n"
    ",visit,3,,,,,,,,,,,never sent\n";
constexpr int kEveryKindRows = 10;
// Six passes and four failures, numbers the test below repeats, so a changed row changes them too.
// Index 8 passes because the failure it expects, "whole number", is the one it meets; index 9
// fails because its case is sent and answered although it expects a failure.
const bool kEveryKindPasses[kEveryKindRows] = {true, false, true, true, true, false, true, false, true, false};

// Runs the built program as a child process and judges it from outside: exit status, output,
// report files and the requests the server received. Exit status 0 stands for a run that finished
// without a failed case, 1 for one with failures or an early stop, 2 for usage or case files that
// are refused before anything is sent.
class CaseRuns : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests compare exact numbers of received requests, such as 9 or 40, so none may be left
        // from an earlier test.
        test::RunningSandbox().ClearRequests();
        folder_ = std::filesystem::temp_directory_path() / ("case_run_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }
    // Aims the child at the shared sandbox. A test with another target calls RunProgram itself
    // with TargetEnvironment, or passes --service-url as the refused-connection test does.
    static ProgramResult Vemira(const std::vector<std::string>& args) {
        return test::RunProgram(VEMIRA_CLI_PATH, args, test::SandboxEnvironment());
    }
    // The environment of a child that talks to the service at `address` (a test server's).
    static std::vector<std::pair<std::string, std::string>> TargetEnvironment(const std::string& address) {
        // The servers speak TLS, and the CA file lets the child accept their certificates. The
        // stall limit of 60000 ms is far beyond the 30 seconds the cut-off test allows, so it
        // cannot be what ends a held exchange there.
        return {{"VEMIRA_SERVICE_URL", address},
                {"VEMIRA_CA_FILE", std::string(VEMIRA_CERT_DIR) + "/ca.pem"},
                {"VEMIRA_STALL_TIMEOUT_MS", "60000"}};
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // `count` visits named "case N", each expecting a registration.
    static std::string Visits(int count) {
        std::string text = "name,kind,prescTypeId,expect_error_Code\n";
        for (int i = 1; i <= count; ++i) text += "case " + std::to_string(i) + ",visit,3,0\n";
        return text;
    }
    // The case lines of a run's output (the summary and reasons left out).
    static std::vector<std::string> CaseLines(const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("PASS  ") || line.starts_with("FAIL  ") || line.starts_with("CUT   "))
                lines.push_back(line);
        return lines;
    }
    std::filesystem::path folder_;
};

// A failure and an error element both fill `failure` and `failureMessage`, told apart by `error`;
// a skipped one fills just `failureMessage`. An empty `failure` therefore means passed only where
// `skipped` is false.
struct JUnitCase {
    std::string suite, name, failure, failureMessage, output;
    bool error = false;
    bool skipped = false;  // cut off
};
struct JUnitSuite {
    std::string name;
    int tests = 0, failures = 0, errors = 0, skipped = 0;
};

// Reads a JUnit file with a real XML parser; fails the test when it is not well formed.
void ReadJUnit(const std::string& path, std::vector<JUnitSuite>& suites, std::vector<JUnitCase>& cases) {
    // The function returns void because the fatal ASSERT macros return without a value. They end
    // this function alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE before they use the
    // lists. The cases of all suites go into one list in document order, each with its suite's
    // name.
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QXmlStreamReader xml(&file);
    ASSERT_TRUE(xml.readNextStartElement());
    ASSERT_EQ(xml.name().toString(), "testsuites");
    // readNextStartElement returns false at the end of the enclosing element, which closes each of
    // these nested loops at its own tag. It works only if every child is read to its end before
    // the next call, hence readElementText or skipCurrentElement in each branch.
    while (xml.readNextStartElement()) {
        ASSERT_EQ(xml.name().toString(), "testsuite");
        JUnitSuite suite;
        suite.name = xml.attributes().value("name").toString().toStdString();
        suite.tests = xml.attributes().value("tests").toInt();
        suite.failures = xml.attributes().value("failures").toInt();
        suite.errors = xml.attributes().value("errors").toInt();
        suite.skipped = xml.attributes().value("skipped").toInt();
        while (xml.readNextStartElement()) {
            ASSERT_EQ(xml.name().toString(), "testcase");
            JUnitCase c;
            c.suite = suite.name;
            c.name = xml.attributes().value("name").toString().toStdString();
            EXPECT_FALSE(xml.attributes().value("time").isEmpty());
            while (xml.readNextStartElement()) {
                const QString element = xml.name().toString();
                if (element == "failure" || element == "error") {
                    c.error = element == "error";
                    // The attributes belong to the start tag, so they are read before
                    // readElementText moves the reader on to the end tag.
                    c.failureMessage = xml.attributes().value("message").toString().toStdString();
                    c.failure = xml.readElementText().toStdString();
                } else if (element == "skipped") {
                    c.skipped = true;
                    c.failureMessage = xml.attributes().value("message").toString().toStdString();
                    xml.skipCurrentElement();
                } else {
                    ASSERT_EQ(element, "system-out");
                    c.output = xml.readElementText().toStdString();
                }
            }
            cases.push_back(c);
        }
        suites.push_back(suite);
    }
    // The loops also stop on malformed XML, just as at an ordinary end, so without this check a
    // truncated file could pass as a shorter one.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
}

TEST_F(CaseRuns, EveryKindIsJudgedAndReportedInJUnitAndHtml) {
    const std::string file = Write("kinds.csv", kEveryKind);
    const ProgramResult run = Vemira({"run", file, "--junit", Path("out.xml"), "--html=" + Path("out.html")});
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    const auto lines = CaseLines(run.out);
    ASSERT_EQ(lines.size(), size_t{kEveryKindRows}) << run.out;
    for (int i = 0; i < kEveryKindRows; ++i)
        EXPECT_EQ(lines[i].substr(0, 4), kEveryKindPasses[i] ? "PASS" : "FAIL") << lines[i];
    EXPECT_NE(run.out.find("kinds.csv:3: expected error_Code 12, got 0: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("kinds.csv:9: expected head_EPRSC_ID 7, got \""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("passed 6, failed 4 (transport failures 0); median "), std::string::npos) << run.out;
    EXPECT_EQ(test::RunningSandbox().Requests().size(), 9u);  // the row without a presc type is never sent

    std::vector<JUnitSuite> suites;
    std::vector<JUnitCase> cases;
    ASSERT_NO_FATAL_FAILURE(ReadJUnit(Path("out.xml"), suites, cases));
    ASSERT_EQ(suites.size(), 1u);
    EXPECT_EQ(suites[0].name, file);
    EXPECT_EQ(suites[0].tests, kEveryKindRows);
    EXPECT_EQ(suites[0].failures, 4);
    EXPECT_EQ(suites[0].errors, 0);
    ASSERT_EQ(cases.size(), size_t{kEveryKindRows});
    EXPECT_EQ(cases[0].name, "visit registered");
    EXPECT_EQ(cases[9].name, "line 11");  // a row without a name is named by its line
    for (int i = 0; i < kEveryKindRows; ++i) EXPECT_EQ(cases[i].failure.empty(), kEveryKindPasses[i]) << i;
    EXPECT_EQ(cases[1].failureMessage.rfind("expected error_Code 12, got 0: ", 0), 0u) << cases[1].failureMessage;
    // An expected error_Msg needs only to be contained in the answer's: the row before this one
    // passes with the first two words of the same message, which is quoted here in full.
    EXPECT_EQ(cases[5].failure, "expected error_Msg containing \"something else\", got \"" +
                                    std::string("\xDA\xA9\xD8\xAF \xD9\x85\xD9\x84\xDB\x8C \xD8\xA8\xDB\x8C\xD9\x85\xD8\xA7\xD8\xB1 "
                                                "\xD9\x86\xD8\xA7\xD9\x85\xD8\xB9\xD8\xAA\xD8\xA8\xD8\xB1 \xD8\xA7\xD8\xB3\xD8\xAA") +
                                    "\"");
    // Each case's request and answer, quotes and commas of the cells intact.
    EXPECT_NE(cases[0].output.find("\"comments\":\"a, \\\"quoted\\\" note\""), std::string::npos) << cases[0].output;
    EXPECT_NE(cases[0].output.find("answer:\n{"), std::string::npos) << cases[0].output;
    EXPECT_NE(cases[8].output.find("(nothing was sent)"), std::string::npos);

    const std::string html = ReadFile(Path("out.html"));
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(html.find("</html>"), std::string::npos);
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);  // nothing fetched from elsewhere
    // Each name is searched between > and < in its escaped form, so it has to appear as the text
    // of an element and not just inside an attribute.
    for (const JUnitCase& c : cases) EXPECT_NE(html.find(">" + cases::EscapeMarkup(c.name) + "<"), std::string::npos) << c.name;
    EXPECT_NE(html.find("passed 6, failed 4"), std::string::npos);
}

TEST_F(CaseRuns, AllPassingExitsZeroAndJsonLinesTellEachCase) {
    const ProgramResult run = Vemira({"run", Write("ok.csv", Visits(3)), "--json"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;  // no progress bar where standard error is no terminal
    std::istringstream in(run.out);
    std::vector<rapidjson::Document> objects;
    for (std::string line; std::getline(in, line);) {
        objects.emplace_back();
        // Parse copies the texts into the document, so the objects stay valid when `line` is
        // overwritten by the next turn.
        ASSERT_FALSE(objects.back().Parse(line.c_str()).HasParseError()) << line;
    }
    ASSERT_EQ(objects.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(objects[i]["name"].GetString()), "case " + std::to_string(i + 1));
        EXPECT_TRUE(objects[i]["passed"].GetBool());
        EXPECT_STREQ(objects[i]["error_Code"].GetString(), "0");
    }
    EXPECT_EQ(objects[3]["summary"]["passed"].GetInt(), 3);
    EXPECT_FALSE(objects[3]["summary"]["interrupted"].GetBool());
}

TEST_F(CaseRuns, EachFileIsATestSuiteOfItsOwn) {
    const std::string first = Write("first.csv", Visits(2));
    const std::string second = Write("second.jsonl", "{\"name\":\"json visit\",\"kind\":\"visit\",\"prescTypeId\":3}\n");
    const ProgramResult run = Vemira({"run", first, second, "--junit", Path("two.xml")});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    std::vector<JUnitSuite> suites;
    std::vector<JUnitCase> cases;
    ASSERT_NO_FATAL_FAILURE(ReadJUnit(Path("two.xml"), suites, cases));
    ASSERT_EQ(suites.size(), 2u);
    EXPECT_EQ(suites[0].name, first);
    EXPECT_EQ(suites[0].tests, 2);
    EXPECT_EQ(suites[1].name, second);
    EXPECT_EQ(suites[1].tests, 1);
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(cases[2].suite, second);
    EXPECT_EQ(cases[2].name, "json visit");
}

TEST_F(CaseRuns, ABadFileIsRefusedWholeBeforeAnythingIsSent) {
    // The good file comes first on the command line, so an empty request log shows that all files
    // are checked before the first case starts. Problems on two lines of the bad file are looked
    // for, which shows the check goes on after the first.
    const std::string good = Write("good.csv", Visits(2));
    const std::string bad = Write("bad.csv", "name,kind,srvQty\nx,visit,1\ny,visits,1\nz,service,one\n");
    const ProgramResult run = Vemira({"run", good, bad});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("error:" + bad + ":3:2: no kind \"visits\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("error:" + bad + ":4:3: the field srvQty holds no whole number (\"one\")"), std::string::npos)
        << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_TRUE(test::RunningSandbox().Requests().empty());
}

// A file that cannot be run is a bad case file, named as the check names it: exit 2,
// nothing sent, no report written, and what the message quotes is bounded.
TEST_F(CaseRuns, AFileThatCannotRunExitsTwoAndSendsNothing) {
    const std::string fifo = Path("cases.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 8 << 20 is 8388608 bytes, eight times the row limit, and the column name below has 500000.
    // Both have to come out as a message that stays under 2000 bytes, path included.
    const std::string hugeLine = Write("huge.csv", "kind,comments\nvisit," + std::string(8 << 20, 'x') + "\n");
    const std::string hugeName = Write("name.csv", "kind," + std::string(500000, 'N') + "\nvisit,x\n");
    const struct {
        std::string file;
        std::string error;
    } refusals[] = {
        {folder_.string(), folder_.string() + ": a directory, not a case file"},
        {fifo, fifo + ": not a regular file"},
        {hugeLine, hugeLine + ":2:2: the row is longer than 1048576 bytes"},
        {hugeName, hugeName + ":1:2: unknown column \"NNN"},
        {Write("header.csv", "name,kind,prescTypeId\n"), Path("header.csv") + ": the file holds no case"},
        {Write("drugs.csv", "name,kind,prescTypeId,srvType,srvCode,drugInstId\nd,drug-list,1,01,10101,1\n"),
         Path("drugs.csv") + ":2:2: the field drugAmntId is left out, and a drug-list case sends it as a whole number"},
        {Write("quote.csv", "kind,prescTypeId,comments\nvisit,3,say \"hi\"\n"),
         Path("quote.csv") + ":2:3: a quote inside a cell"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.file);
        const ProgramResult run = Vemira({"run", refusal.file, "--junit", Path("refused.xml")});
        EXPECT_EQ(run.exitStatus, 2) << run.out << run.err.substr(0, 500);
        EXPECT_EQ(run.err.rfind("error:" + refusal.error, 0), 0u) << run.err.substr(0, 500);
        EXPECT_NE(run.err.find("\nnothing was sent: the case files above have problems\n"), std::string::npos);
        EXPECT_LT(run.err.size(), 2000u);
        EXPECT_TRUE(run.out.empty()) << run.out;
        // All refusals share this report path, so a report written by one of them would also fail
        // those after it.
        EXPECT_FALSE(std::filesystem::exists(Path("refused.xml")));
    }
    EXPECT_TRUE(test::RunningSandbox().Requests().empty());
}

TEST_F(CaseRuns, AllowEmptyRunsAFileWithoutACaseAsNone) {
    // The file still gets a suite of its own in the report, with no tests in it, and a run of no
    // cases counts as passed.
    const ProgramResult run = Vemira({"run", Write("none.csv", "name,kind\n"), "--allow-empty", "--junit", Path("none.xml")});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("passed 0, failed 0"), std::string::npos) << run.out;
    std::vector<JUnitSuite> suites;
    std::vector<JUnitCase> cases;
    ASSERT_NO_FATAL_FAILURE(ReadJUnit(Path("none.xml"), suites, cases));
    ASSERT_EQ(suites.size(), 1u);
    EXPECT_EQ(suites[0].tests, 0);
}

// A row without expectations expects an answer without error: a rejection fails it.
TEST_F(CaseRuns, ARowWithoutExpectationsFailsOnARejection) {
    const ProgramResult run =
        Vemira({"run", Write("bare.csv", "name,kind,prescTypeId\naccepted,visit,3\nrejected,visit,99\n")});
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    const auto lines = CaseLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(lines[0].starts_with("PASS  accepted")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("FAIL  rejected")) << lines[1];
    EXPECT_NE(run.out.find("bare.csv:3: expected an answer without error (error_Code 0), got 102: "), std::string::npos)
        << run.out;
}

// A field sent empty on purpose goes out empty: the request is the one the fields make,
// byte for byte, where an empty cell would have sent the start value.
TEST_F(CaseRuns, AFieldEmptyOnPurposeIsSentEmpty) {
    // The doubled backslash is one in the file, so the comments cell holds \(empty) and is sent as
    // the text (empty). The run passes because 101, the rejection of a visit without a patient, is
    // what the row expects.
    const ProgramResult run = Vemira({"run", Write("empty.csv",
                                                   "name,kind,prescTypeId,patient,creatorType,comments,expect_error_Code\n"
                                                   "no patient,visit,3,(empty),(empty),\\(empty),101\n")});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    console_form::FieldTexts fields = console_form::StartValues();
    fields["prescTypeId"] = "3";
    fields["patient"] = "";
    fields["creatorType"] = "";
    fields["comments"] = "(empty)";
    std::string expected, error;
    ASSERT_TRUE(console_form::Document(console_form::Kind::Visit, fields, expected, error)) << error;
    const auto received = test::RunningSandbox().Requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, expected);
    // An empty field leaves no key in the document at all, so even its name must be missing.
    EXPECT_EQ(received[0].body.find("patient"), std::string::npos) << received[0].body;
    EXPECT_EQ(received[0].body.find("creatorType"), std::string::npos) << received[0].body;
}

TEST_F(CaseRuns, BadUsageExitsTwo) {
    const std::string file = Write("ok.csv", Visits(1));
    // In order: no file, zero concurrency, a negative rate, an option without its value, an
    // unknown option, again a missing value, and a value for a flag that takes none.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"run"}, {"run", file, "--concurrency", "0"}, {"run", file, "--rate=-1"}, {"run", file, "--junit"},
             {"run", file, "--colour"}, {"run", file, "--service-url"}, {"run", file, "--allow-empty=yes"}}) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(Vemira(args).exitStatus, 2);
    }
}

TEST_F(CaseRuns, ConcurrencyKeepsTheFileOrderInLinesAndReports) {
    // With six cases at once a later one can finish first, so the program has to hold its line
    // back until the ones before it are out. Forty cases give such overtaking room to happen.
    constexpr int kCases = 40;
    const ProgramResult run =
        Vemira({"run", Write("many.csv", Visits(kCases)), "--concurrency", "6", "--junit", Path("many.xml")});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto lines = CaseLines(run.out);
    ASSERT_EQ(lines.size(), size_t{kCases});
    std::vector<JUnitSuite> suites;
    std::vector<JUnitCase> cases;
    ASSERT_NO_FATAL_FAILURE(ReadJUnit(Path("many.xml"), suites, cases));
    ASSERT_EQ(cases.size(), size_t{kCases});
    for (int i = 0; i < kCases; ++i) {
        // The two blanks after the number keep "case 1" from matching "case 10".
        EXPECT_TRUE(lines[i].starts_with("PASS  case " + std::to_string(i + 1) + "  ")) << lines[i];
        EXPECT_EQ(cases[i].name, "case " + std::to_string(i + 1));
    }
    EXPECT_EQ(test::RunningSandbox().Requests().size(), size_t{kCases});
}

TEST_F(CaseRuns, RateSpacesTheStarts) {
    // 11 starts at 20 a second take at least half a second, whatever the machine's speed.
    const auto begin = std::chrono::steady_clock::now();
    // The 11 starts leave 10 gaps of 50 ms each, which is 500 ms. Four cases may run at once, so
    // the spacing has to come from the rate rather than from waiting for one answer at a time. An
    // upper bound would depend on the machine.
    const ProgramResult run = Vemira({"run", Write("rate.csv", Visits(11)), "--rate", "20", "--concurrency", "4"});
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    EXPECT_EQ(CaseLines(run.out).size(), 11u);
}

TEST_F(CaseRuns, ATargetThatRefusesConnectionsMakesEachCaseATransportFailure) {
    const int port = test::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    // Three cases stay below the 20 transport failures in a row that stop a run by default, so
    // each one is tried and reported. The option takes the place of the sandbox's address from the
    // environment.
    const ProgramResult run = Vemira({"run", Write("refused.csv", Visits(3)), "--service-url",
                                      "https://127.0.0.1:" + std::to_string(port), "--junit", Path("refused.xml")});
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_EQ(CaseLines(run.out).size(), 3u) << run.out;
    EXPECT_NE(run.out.find("passed 0, failed 3 (transport failures 3)"), std::string::npos) << run.out;
    std::vector<JUnitSuite> suites;
    std::vector<JUnitCase> cases;
    ASSERT_NO_FATAL_FAILURE(ReadJUnit(Path("refused.xml"), suites, cases));
    ASSERT_EQ(cases.size(), 3u);
    // A failed exchange is an error in JUnit, a wrong verdict a failure; the kinds test above has
    // it the other way round, with 4 failures and no errors.
    EXPECT_EQ(suites[0].errors, 3);
    for (const JUnitCase& c : cases) {
        EXPECT_TRUE(c.error);
        EXPECT_EQ(c.failure.rfind("the exchange failed: ", 0), 0u) << c.failure;
    }
}

TEST_F(CaseRuns, CtrlCStopsStartingCasesAndStillWritesTheSummaryAndReports) {
    constexpr int kCases = 1000;  // at 10 a second: a hundred seconds if it were not stopped
    const auto begin = std::chrono::steady_clock::now();
    // After 1500 ms at 10 a second about 15 cases have started. The checks below ask only for more
    // than none and fewer than all, since the exact number depends on the machine.
    const int status = test::RunAndInterrupt(VEMIRA_CLI_PATH,
                                             {"run", Write("long.csv", Visits(kCases)), "--rate", "10", "--junit",
                                              Path("long.xml"), "--html", Path("long.html")},
                                             test::SandboxEnvironment(), Path("out.txt"), Path("err.txt"),
                                             std::chrono::milliseconds(1500));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));  // far from 100 s
    // An interrupted run exits with 1 even if every case that ran has passed.
    EXPECT_EQ(status, 1) << ReadFile(Path("err.txt"));
    const std::string out = ReadFile(Path("out.txt"));
    const size_t ran = CaseLines(out).size();
    EXPECT_GT(ran, 0u) << out;
    EXPECT_LT(ran, size_t{kCases}) << out;
    // Run and not run have to add up to 1000: with 15 lines printed the summary must say 985.
    EXPECT_NE(out.find("; interrupted: " + std::to_string(kCases - ran) + " cases not run"), std::string::npos) << out;
    std::vector<JUnitSuite> suites;
    std::vector<JUnitCase> cases;
    ASSERT_NO_FATAL_FAILURE(ReadJUnit(Path("long.xml"), suites, cases));
    EXPECT_EQ(cases.size(), ran);
    EXPECT_NE(ReadFile(Path("long.html")).find("interrupted"), std::string::npos);
}

// The first Ctrl+C starts no new case but lets the one in flight end: the service registered
// it, and the run shows its verdict and identifier rather than a cancelled exchange.
TEST_F(CaseRuns, CtrlCOnceLetsTheCaseInFlightEndWithItsVerdict) {
    sandbox::SandboxServer& sandbox = test::StallingSandbox();
    // SetUp clears the other sandbox, so this one has to be emptied here; the condition below
    // waits for exactly one request and would not hold with older ones counted.
    sandbox.ClearRequests();
    const std::string address = "https://localhost:" + std::to_string(sandbox.Port());
    // The interrupt is sent once the request has arrived, while its answer is still held back, so
    // it falls inside an exchange rather than at a guessed time.
    const int status = test::RunAndInterruptWhen(
        VEMIRA_CLI_PATH, {"run", Write("held.csv", Visits(5)), "--json"}, TargetEnvironment(address), Path("out.txt"),
        Path("err.txt"), [&] { return sandbox.Requests().size() == 1; });
    EXPECT_EQ(status, 1) << ReadFile(Path("err.txt"));
    EXPECT_EQ(sandbox.Requests().size(), 1u);  // no case started after Ctrl+C
    std::istringstream in(ReadFile(Path("out.txt")));
    std::vector<rapidjson::Document> objects;
    for (std::string line; std::getline(in, line);) ASSERT_FALSE(objects.emplace_back().Parse(line.c_str()).HasParseError());
    ASSERT_EQ(objects.size(), 2u) << ReadFile(Path("out.txt"));
    EXPECT_TRUE(objects[0]["passed"].GetBool()) << objects[0]["error"].GetString();
    EXPECT_FALSE(objects[0]["cut_off"].GetBool());
    EXPECT_STRNE(objects[0]["head_EPRSC_ID"].GetString(), "");
    EXPECT_TRUE(objects[1]["summary"]["interrupted"].GetBool());
    EXPECT_EQ(objects[1]["summary"]["cut_off"].GetInt(), 0);
    EXPECT_NE(ReadFile(Path("err.txt")).find("Ctrl+C again cuts them off"), std::string::npos);
}

// The second Ctrl+C cuts the case in flight off (here from a service that never answers):
// it is reported as cut off, apart from the failures, in the lines, the summary and JUnit.
TEST_F(CaseRuns, CtrlCTwiceCutsOffTheCaseInFlightAndCountsItApart) {
    test::TlsTestServer silent(test::Reply::Stalled(test::HttpAnswer(200, "{}"), 0));
    const auto begin = std::chrono::steady_clock::now();
    // The 2 at the end asks for two interrupts; they begin once the request has arrived.
    const int status = test::RunAndInterruptWhen(
        VEMIRA_CLI_PATH, {"run", Write("silent.csv", Visits(5)), "--junit", Path("silent.xml")},
        TargetEnvironment(silent.BaseAddress()), Path("out.txt"), Path("err.txt"),
        [&] { return silent.Requests().size() == 1; }, 2);
    // Cut off, not left to the stall limit of a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    EXPECT_EQ(status, 1) << ReadFile(Path("err.txt"));
    const std::string out = ReadFile(Path("out.txt"));
    const auto lines = CaseLines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_TRUE(lines[0].starts_with("CUT   case 1  ")) << lines[0];
    EXPECT_NE(out.find("silent.csv:2: cut off: the service may have registered it\n"), std::string::npos) << out;
    EXPECT_NE(out.find("passed 0, failed 0 (transport failures 0), cut off 1 (the service may have registered them)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("interrupted: 4 cases not run"), std::string::npos) << out;
    // A case that was cut off is not sent a second time, as the service may already have
    // registered it.
    EXPECT_EQ(silent.Requests().size(), 1u);
    std::vector<JUnitSuite> suites;
    std::vector<JUnitCase> cases;
    ASSERT_NO_FATAL_FAILURE(ReadJUnit(Path("silent.xml"), suites, cases));
    ASSERT_EQ(cases.size(), 1u);
    // JUnit carries it as skipped, so it counts neither as a failure nor as an error.
    EXPECT_EQ(suites[0].failures + suites[0].errors, 0);
    EXPECT_EQ(suites[0].skipped, 1);
    EXPECT_TRUE(cases[0].skipped);
    EXPECT_EQ(cases[0].failureMessage, "cut off: the service may have registered it");
}

// With cases running side by side, the second Ctrl+C cuts off every one in flight, each
// reported apart and in file order.
TEST_F(CaseRuns, CtrlCTwiceCutsOffEveryCaseInFlight) {
    sandbox::SandboxServer& sandbox = test::StallingSandbox();  // holds each answer two seconds
    sandbox.ClearRequests();
    // Waits until all three slots have a request with the server, then interrupts twice, 100 ms
    // apart. That is well within the two seconds each answer is held, so none of the three should
    // finish in between.
    const int status = test::RunAndInterruptWhen(
        VEMIRA_CLI_PATH, {"run", Write("side.csv", Visits(6)), "--concurrency", "3"},
        TargetEnvironment("https://localhost:" + std::to_string(sandbox.Port())), Path("out.txt"), Path("err.txt"),
        [&] { return sandbox.Requests().size() == 3; }, 2, std::chrono::milliseconds(100));
    EXPECT_EQ(status, 1) << ReadFile(Path("err.txt"));
    const std::string out = ReadFile(Path("out.txt"));
    const auto lines = CaseLines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(lines[i].starts_with("CUT   case " + std::to_string(i + 1) + "  ")) << lines[i];
    EXPECT_NE(out.find("passed 0, failed 0 (transport failures 0), cut off 3"), std::string::npos) << out;
    EXPECT_NE(out.find("interrupted: 3 cases not run"), std::string::npos) << out;
    EXPECT_EQ(sandbox.Requests().size(), 3u);
}

// A stretch of transport failures (the service unreachable) stops the run by itself and
// says why; the limit is set, or turned off, by --max-transport-failures.
TEST_F(CaseRuns, ARunOfTransportFailuresStopsTheRun) {
    const int port = test::ClosedPort();
    // With 30 unreachable cases the default limit stops the run after 20, the option given as 5
    // after 5, and 0 turns the limit off so that all 30 are tried.
    const struct {
        std::vector<std::string> option;
        size_t ran;
    } cases[] = {{{}, 20}, {{"--max-transport-failures", "5"}, 5}, {{"--max-transport-failures=0"}, 30}};
    const std::string file = Write("unreachable.csv", Visits(30));
    for (const auto& c : cases) {
        std::vector<std::string> args = {"run", file};
        args.insert(args.end(), c.option.begin(), c.option.end());
        SCOPED_TRACE(args.back());
        const ProgramResult run =
            test::RunProgram(VEMIRA_CLI_PATH, args, TargetEnvironment("https://127.0.0.1:" + std::to_string(port)));
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_EQ(CaseLines(run.out).size(), c.ran) << run.out;
        const std::string why = "stopped after " + std::to_string(c.ran) +
                                " transport failures in a row: the service seems unreachable: " +
                                std::to_string(30 - c.ran) + " cases not run";
        // The reason has to appear just where the run stopped early. With the limit off, `why`
        // speaks of a stop after 30 failures with 0 cases not run, and this must not be printed.
        EXPECT_EQ(run.out.find(why) != std::string::npos, c.ran < 30) << run.out;
    }
    EXPECT_EQ(Vemira({"run", file, "--max-transport-failures", "-1"}).exitStatus, 2);
}

// What the service says reaches the terminal escaped (the other commands do the same).
TEST_F(CaseRuns, TheServicesTextsArePrintedEscaped) {
    // The raw string keeps the backslashes, so the control characters travel as JSON escapes and
    // become real ones only when the answer is parsed: ESC, BEL and U+009B, the one-character form
    // of ESC [.
    const std::string answer = R"({"data":{"data":{"result":{"error_Msg":"\u001b]0;TITLE\u0007 \u001b[2J",)"
                               R"("error_Code":"0","complemantary_Msg":"\u009b31m","head_EPRSC_ID":"7"}}}})";
    test::TlsTestServer server(test::Reply::Answer(200, answer));
    const ProgramResult run = test::RunProgram(VEMIRA_CLI_PATH, {"run", Write("one.csv", Visits(1))},
                                               TargetEnvironment(server.BaseAddress()));
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"(msg="\x1b]0;TITLE\x07 \x1b[2J" comp="\u009b31m" id=7)"), std::string::npos) << run.out;
}

TEST(MarkupEscaping, EscapesMarkupAndKeepsPersian) {
    struct Case {
        std::string in, out;
    };
    // A bare CR would be turned into a line feed by an XML parser, so it is written as a
    // reference. The characters 0x01 and 0x1F are not allowed in XML 1.0 even as a reference, so
    // each becomes U+FFFD. The stray byte C3 becomes one U+FFFD and the bracket after it stays.
    const Case cases[] = {
        {"a<b>&\"c\"'d'", "a&lt;b&gt;&amp;&quot;c&quot;&#39;d&#39;"},
        {"line\r\nnext\tcell", "line&#13;\nnext\tcell"},
        {"\x01\x1f", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bad \xC3( utf-8", "bad \xEF\xBF\xBD( utf-8"},
        {"\xD9\x86\xD8\xB3\xD8\xAE\xD9\x87 & ok", "\xD9\x86\xD8\xB3\xD8\xAE\xD9\x87 &amp; ok"},
    };
    // `cases::` still means the namespace although a local array has the same name, because the
    // lookup of a name before :: passes over variables.
    for (const Case& c : cases) EXPECT_EQ(cases::EscapeMarkup(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vemira
