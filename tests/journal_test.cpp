// The exchange journal against the sandbox and scripted services: what lands in it, what
// it does when it cannot be written, several programs at once, programs killed midway,
// search and masking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "service/client/console_form.h"
#include "service/client/journal_tools.h"
#include "service/client/reference_lists.h"
#include "service/client/Vemira_Test.h"
#include "service/journal/journal.h"
#include "service/journal/journal_spool.h"
#include "service/journal/journal_store.h"
#include "service/journal/sqlite_db.h"
#include "service/journal/zstd_codec.h"
#include "sandbox/catalog.h"

#include "support/answering_service.h"
#include "support/log_folder.h"
#include "support/run_program.h"
#include "support/sandbox_fixture.h"
#include "support/tls_test_server.h"

extern char** environ;

namespace vemira {
namespace {

namespace fs = std::filesystem;
using console_form::Kind;

// A fresh folder with VEMIRA_JOURNAL pointing at "journal/journal.sqlite" in it.
class JournalTest : public ::testing::Test {
protected:
    JournalTest() : journal_("VEMIRA_JOURNAL", folder_.Path("journal/journal.sqlite")) {}
    void SetUp() override {
        test::RunningSandbox().ClearRequests();
        journal::Finish();
    }
    void TearDown() override { journal::Finish(); }

    std::string JournalPath() const { return folder_.Path("journal/journal.sqlite"); }

    // Every entry, oldest first, with its bodies.
    std::vector<journal::Entry> Entries() {
        EXPECT_TRUE(journal::Flush(std::chrono::seconds(30)));
        journal::Store store;
        std::string notice, error;
        EXPECT_TRUE(store.Open(JournalPath(), false, notice, error)) << error;
        std::vector<std::int64_t> ids;
        EXPECT_TRUE(store.List({}, [&](const journal::Entry& e) { return ids.push_back(e.id), true; }, error)) << error;
        std::vector<journal::Entry> entries;
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
            journal::Entry e;
            EXPECT_TRUE(store.Get(*it, e, error)) << error;
            entries.push_back(e);
        }
        return entries;
    }

    test::LogFolder folder_;
    test::ScopedEnv journal_;
};

console_form::FieldTexts FieldsOf(std::initializer_list<std::pair<const char*, const char*>> values) {
    console_form::FieldTexts fields = console_form::StartValues();
    for (const auto& [name, value] : values) fields[name] = value;
    return fields;
}

// Three visits that the sandbox accepts, each reported as usual: whatever the journal does,
// the work goes on.
void SubmitThreeAcceptedVisits() {
    for (int i = 0; i < 3; ++i) {
        const console_form::Outcome outcome =
            console_form::Submit(Kind::Visit, FieldsOf({{"prescTypeId", "3"}}), false);
        EXPECT_TRUE(outcome.error.empty()) << outcome.error;
        EXPECT_EQ(outcome.verdict.error_Code, "0");
        EXPECT_FALSE(outcome.verdict.head_EPRSC_ID.empty());
    }
}

// The log file as it holds `json`: laid out (CR LF line ends), a line end after the last.
std::string AsLogged(const std::string& json) {
    std::string formatted, error;
    EXPECT_TRUE(FormatPayload(json, formatted, error)) << error;
    const bool ended = formatted.size() >= 2 && formatted.compare(formatted.size() - 2, 2, "\r\n") == 0;
    return ended ? formatted : formatted + "\r\n";
}

TEST_F(JournalTest, EachKindAndEachListLandsWithWhatWentAndCame) {
    struct Case {
        Kind kind;
        const char* name;
        console_form::FieldTexts fields;
    };
    const Case cases[] = {
        {Kind::Visit, "visit", FieldsOf({{"prescTypeId", "3"}})},
        {Kind::DrugList, "drug-list",
         FieldsOf({{"prescTypeId", "1"}, {"srvType", "01"}, {"srvCode", "10101"}, {"srvQty", "2"},
                   {"drugAmntId", "1"}, {"drugInstId", "1"}, {"repeat", "1"}})},
        {Kind::Paraclinic, "paraclinic",
         FieldsOf({{"prescTypeId", "2"}, {"srvType", "02"}, {"srvCode", "801005"}, {"parGrpCode", "21"}})},
        {Kind::Service, "service", FieldsOf({{"prescTypeId", "4"}, {"srvType", "02"}, {"srvCode", "801005"}})},
        {Kind::VisitAndService, "visit-and-service",
         FieldsOf({{"prescTypeId", "6"}, {"srvType", "02"}, {"srvCode", "801005"}})},
        {Kind::DentistService, "dentist-service",
         FieldsOf({{"prescTypeId", "5"}, {"srvType", "13"}, {"srvCode", "20101"}, {"isPayabl", "0"}})},
        {Kind::Visit, "visit", FieldsOf({{"prescTypeId", "99"}})},  // rejected by the service
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RunningSandbox().ClearRequests();
        const auto outcome = console_form::Submit(c.kind, c.fields, true);
        ASSERT_TRUE(outcome.verdictRead) << outcome.error;
        const auto entries = Entries();
        ASSERT_FALSE(entries.empty());
        const journal::Entry& e = entries.back();
        const auto sent = test::RunningSandbox().Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(e.request, sent[0].body);
        EXPECT_EQ(AsLogged(e.answer), folder_.Read("PostOutput.txt"));
        EXPECT_EQ(e.kind, c.name);
        EXPECT_EQ(e.method, "POST");
        EXPECT_EQ(e.path, "/api/SendEpresc");
        EXPECT_EQ(e.baseAddress, ServiceBaseAddress());
        EXPECT_EQ(e.httpStatus, 200);
        EXPECT_EQ(e.errorText, "");
        ASSERT_TRUE(e.verdict.has_value());
        EXPECT_EQ(e.verdict->error_Code, outcome.verdict.error_Code);
        EXPECT_EQ(e.verdict->head_EPRSC_ID, outcome.verdict.head_EPRSC_ID);
        EXPECT_EQ(e.outcome, outcome.verdict.error_Code == "0" ? journal::kAccepted : journal::kRejected);
        // An exchange on a kept-alive connection has no connect or TLS phase (-1 both).
        if (e.timing.connectUs >= 0) EXPECT_GT(e.timing.tlsUs, e.timing.connectUs);
        else EXPECT_EQ(e.timing.tlsUs, -1);
        EXPECT_GT(e.timing.firstByteUs, 0);
        EXPECT_GE(e.timing.firstByteUs, e.timing.tlsUs);
        EXPECT_GE(e.timing.totalUs, e.timing.firstByteUs);
        EXPECT_GE(e.durationUs, e.timing.totalUs);
        EXPECT_EQ(e.requestBytes, static_cast<std::int64_t>(e.request.size()));
    }
    EXPECT_EQ(Entries().size(), std::size(cases));

    for (const ReferenceListSpec& list : ReferenceLists()) {
        SCOPED_TRACE(list.commandName);
        test::RunningSandbox().ClearRequests();
        std::string error;
        ASSERT_TRUE(list.fetchRows(error, list.serviceTypeField ? "02" : "", true, [](auto) {})) << error;
        const journal::Entry e = Entries().back();
        const auto sent = test::RunningSandbox().Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(e.kind, list.commandName);
        EXPECT_EQ(e.method, "GET");
        EXPECT_EQ(e.path + (e.query.empty() ? "" : "?" + e.query), sent[0].target);
        EXPECT_EQ(e.request, "");
        EXPECT_EQ(AsLogged(e.answer), folder_.Read("GetOutput.txt"));
        EXPECT_EQ(e.outcome, journal::kAccepted);
        EXPECT_FALSE(e.verdict.has_value());
    }
}

TEST_F(JournalTest, TheAnswerIsKeptByteForByteWhateverItsStatus) {
    struct Case {
        int status;
        std::string body;
        const char* outcome;
    };
    const Case cases[] = {
        // Blanks, an escape and a byte that is not UTF-8: kept as they came.
        {200, "{ \"data\" :{\"data\":{\"result\":{\"error_Code\":\"0\",\"head_EPRSC_ID\":\"7\\u0031\"}}},\"x\":\"\xff\"}\n",
         journal::kAccepted},
        // The service's own error page, which the exchange itself never reads.
        {503, "<html><body>Service Unavailable \xd8\xb3</body></html>", journal::kRejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        test::TlsTestServer server(test::Reply::Raw(test::HttpAnswer(c.status, c.body)));
        test::ScopedEnv url("VEMIRA_SERVICE_URL", server.BaseAddress());
        Text answer, error;
        const bool ok = PostToService(answer, error, "{\"a\":1}", false);
        EXPECT_EQ(ok, c.status == 200) << error;
        if (c.status != 200) {
            EXPECT_EQ(error, "the service answered with HTTP status 503 and no usable answer (an answer outside "
                             "2xx is not read)");
        } else {  // the report reads the mended text; the journal keeps the byte
            EXPECT_NE(answer.find("\"x\":\"\xEF\xBF\xBD\""), std::string::npos) << answer;
        }
        const journal::Entry e = Entries().back();
        EXPECT_EQ(e.answer, c.body);
        EXPECT_EQ(e.request, "{\"a\":1}");
        EXPECT_EQ(e.httpStatus, c.status);
        EXPECT_EQ(e.errorText, error);
        EXPECT_EQ(e.outcome, c.outcome);
    }
}

// A list answer over 1 MiB is compressed for the journal while it is laid out, its memory
// given back behind both: the journal still keeps it byte for byte, and the list reads whole.
// Its bytes end with a line break and hold an escape, so a layout or a copy would show.
TEST_F(JournalTest, ALargeListIsKeptByteForByteWhileItIsReadAndGivenBack) {
    constexpr int kCount = 20000;  // past the 8 MB steps in which memory goes back
    const std::string body = sandbox::MakeServicesAnswer("77", kCount) + "\n";
    ASSERT_GT(body.size(), std::size_t{9} << 20);
    test::TlsTestServer server(test::Reply::Raw(test::HttpAnswer(200, body)));
    test::ScopedEnv url("VEMIRA_SERVICE_URL", server.BaseAddress());
    Text error;
    const TGetsrvCodeOut services = GetsrvCode(error, "77", false);
    ASSERT_EQ(error, "");
    ASSERT_EQ(services.list.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(services.list.back().srvCode, sandbox::LargeServiceCode("77", kCount));
    const journal::Entry e = Entries().back();
    EXPECT_EQ(e.method, "GET");
    EXPECT_EQ(e.request, "");
    EXPECT_EQ(e.answerBytes, static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(e.answer == body) << "the journal's answer differs from what was sent";
    EXPECT_EQ(e.outcome, journal::kAccepted);
}

TEST_F(JournalTest, AFailedExchangeLandsWithItsErrorText) {
    const int port = test::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    test::ScopedEnv url("VEMIRA_SERVICE_URL", "https://127.0.0.1:" + std::to_string(port));
    const auto outcome = console_form::Submit(Kind::Visit, FieldsOf({{"prescTypeId", "3"}}), false);
    ASSERT_FALSE(outcome.error.empty());
    const journal::Entry e = Entries().back();
    EXPECT_EQ(e.errorText, outcome.error);
    EXPECT_EQ(e.httpStatus, 0);
    EXPECT_EQ(e.outcome, journal::kFailed);
    EXPECT_EQ(e.kind, "visit");
    EXPECT_FALSE(e.verdict.has_value());
    EXPECT_FALSE(e.request.empty());
    EXPECT_EQ(e.timing.tlsUs, -1);
}

TEST_F(JournalTest, OffRecordsNothingAndTheDefaultPlaceIsOwnerOnly) {
    {
        test::ScopedEnv off("VEMIRA_JOURNAL", "off");
        test::ScopedEnv data("XDG_DATA_HOME", folder_.Path("data"));
        ASSERT_TRUE(console_form::Submit(Kind::Visit, FieldsOf({{"prescTypeId", "3"}}), false).error.empty());
        EXPECT_TRUE(journal::Flush(std::chrono::seconds(10)));
        EXPECT_FALSE(fs::exists(JournalPath()));
        EXPECT_FALSE(fs::exists(folder_.Path("data")));
    }
    test::ScopedEnv unset("VEMIRA_JOURNAL", std::nullopt);
    test::ScopedEnv data("XDG_DATA_HOME", folder_.Path("data"));
    EXPECT_EQ(journal::ConfiguredPath(), folder_.Path("data/vemira/journal.sqlite"));
    ASSERT_TRUE(console_form::Submit(Kind::Visit, FieldsOf({{"prescTypeId", "3"}}), false).error.empty());
    EXPECT_TRUE(journal::Flush(std::chrono::seconds(10)));
    struct stat file{}, folder{};
    ASSERT_EQ(stat(folder_.Path("data/vemira/journal.sqlite").c_str(), &file), 0);
    ASSERT_EQ(stat(folder_.Path("data/vemira").c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    for (const char* suffix : {"-wal", "-shm"}) {
        struct stat side{};
        if (stat((folder_.Path("data/vemira/journal.sqlite") + suffix).c_str(), &side) == 0) {
            EXPECT_EQ(side.st_mode & 0077, 0u) << suffix;
        }
    }
}

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A journal that cannot be written: the submission reports as always, one warning tells
// why, and no file is deleted (a damaged one is moved aside, a new one started).
TEST_F(JournalTest, AJournalThatCannotBeWrittenGivesOneWarningAndTheWorkGoesOn) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> spoil;  // makes the journal's place bad
        const char* warning;  // what the warning holds
        bool movedAside;
    };
    const Case cases[] = {
        {"not a database",
         [](const std::string& path) {
             fs::create_directories(fs::path(path).parent_path());
             std::ofstream(path) << "these are a tester's notes, not a database\n";
         },
         "file is not a database", true},
        {"damaged",
         [](const std::string& path) {
             {
                 journal::Store store;
                 std::string notice, error;
                 ASSERT_TRUE(store.Open(path, true, notice, error)) << error;
                 // Everything into the database file, so that the damage below reaches it.
                 ASSERT_TRUE(store.Database().Execute("PRAGMA wal_checkpoint(TRUNCATE)", error)) << error;
             }
             // The database's pages after the header, written over.
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(100);
             const std::string junk(8000, '\x5a');
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         "damaged", true},
        {"folder is a file",
         [](const std::string& path) {
             fs::create_directories(fs::path(path).parent_path().parent_path());
             std::ofstream(fs::path(path).parent_path()) << "a file where the folder should be\n";
         },
         "cannot be written", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.Path("journal"));
        c.spoil(JournalPath());
        const std::string before = fs::is_regular_file(JournalPath()) ? FileText(JournalPath()) : "";
        SubmitThreeAcceptedVisits();
        const auto warnings = journal::Finish();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(JournalPath()), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        if (c.movedAside) {
            std::string aside;
            for (const auto& item : fs::directory_iterator(folder_.Path("journal")))
                if (const std::string name = item.path().filename().string();
                    name.rfind("journal.sqlite.damaged-", 0) == 0 && !name.ends_with("-wal") && !name.ends_with("-shm"))
                    aside = item.path().string();
            ASSERT_FALSE(aside.empty());
            EXPECT_NE(warnings[0].find(aside), std::string::npos) << warnings[0];
            EXPECT_EQ(FileText(aside).substr(0, 100), before.substr(0, 100));
            EXPECT_EQ(FileText(aside).size(), before.size());
            EXPECT_EQ(Entries().size(), 3u);  // the new journal holds them
        }
    }
}

// A small filesystem of its own, unmounted when done; mounting needs the right to, and a
// test that has none skips.
class SmallFilesystem {
public:
    SmallFilesystem(const std::string& folder, const char* size) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size + ",mode=0700").c_str()) == 0;
    }
    ~SmallFilesystem() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// A journal on a filesystem that fills up: the submissions still succeed and report as
// usual, one warning says why they were not recorded, and what the journal held is kept.
TEST_F(JournalTest, AFullDiskGivesOneWarningAndKeepsWhatTheJournalHeld) {
    const SmallFilesystem small(folder_.Path("small"), "512k");
    if (!small.Mounted()) GTEST_SKIP() << "no right to mount a small filesystem here: " << std::strerror(errno);
    const std::string path = folder_.Path("small/journal.sqlite");
    const test::ScopedEnv journal("VEMIRA_JOURNAL", path);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(console_form::Submit(Kind::Visit, FieldsOf({{"prescTypeId", "3"}}), false).verdict.error_Code, "0");
    ASSERT_TRUE(journal::Finish().empty());
    {
        // Everything else the filesystem holds goes to one file.
        std::ofstream filler(folder_.Path("small/filler"), std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    SubmitThreeAcceptedVisits();
    const auto warnings = journal::Finish();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(path), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("full"), std::string::npos) << warnings[0];
    // Nothing moved aside or lost: the journal still opens and holds its first entries.
    for (const auto& item : fs::directory_iterator(folder_.Path("small")))
        EXPECT_EQ(item.path().filename().string().find("damaged"), std::string::npos) << item.path();
    fs::remove(folder_.Path("small/filler"));
    journal::Store store;
    std::string notice, error;
    ASSERT_TRUE(store.Open(path, false, notice, error)) << error;
    std::int64_t count = 0;
    ASSERT_TRUE(store.Count({}, count, error)) << error;
    EXPECT_GE(count, 2);
    for (std::int64_t id = 1; id <= 2; ++id) {
        journal::Entry e;
        ASSERT_TRUE(store.Get(id, e, error)) << error;
        EXPECT_EQ(e.verdict->error_Code, "0");
    }
}

// Spawns journal_writer; its standard output is read from `out`.
pid_t SpawnWriter(int count, const std::string& marker, int& out, bool shortLived = false) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<std::string> args = {VEMIRA_JOURNAL_WRITER_PATH, std::to_string(count), marker};
    if (shortLived) args.emplace_back("short-lived");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, VEMIRA_JOURNAL_WRITER_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out = pipeFds[0];
    return pid;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// The comment a journal_writer request carries: "MARKER-i".
std::string CommentOf(const std::string& request) {
    const std::string key = "\"comments\":\"";
    const size_t at = request.find(key);
    if (at == std::string::npos) return {};
    return request.substr(at + key.size(), request.find('"', at + key.size()) - at - key.size());
}

// The journal at `path` passes SQLite's integrity check.
void ExpectSoundJournal(const std::string& path) {
    journal::Store store;
    std::string notice, error;
    ASSERT_TRUE(store.Open(path, false, notice, error)) << error;
    sqlite::Statement check;
    ASSERT_TRUE(check.Prepare(store.Database(), "PRAGMA integrity_check", error)) << error;
    bool row = false;
    ASSERT_TRUE(check.Step(row, error)) << error;
    EXPECT_EQ(check.Text(0), "ok");
}

// Starts journal_writer `rounds` times, each killed (SIGKILL) 100 ms plus up to `mostMoreMs`
// after its start; the comments of the entries the writers reported recorded.
std::set<std::string> KillWritersMidway(int rounds, unsigned mostMoreMs, bool shortLived) {
    std::mt19937 random(static_cast<unsigned>(rounds));
    std::set<std::string> reported;
    for (int round = 0; round < rounds; ++round) {
        int out = -1;
        const pid_t pid = SpawnWriter(100000, "k" + std::to_string(round), out, shortLived);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % mostMoreMs));
        kill(pid, SIGKILL);
        std::istringstream lines(ReadAll(out));
        waitpid(pid, nullptr, 0);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("recorded ", 0) == 0) reported.insert(line.substr(9));
    }
    return reported;
}

TEST_F(JournalTest, ThreeProgramsRecordingAtOnceLoseNothingAndMixNothing) {
    constexpr int kEach = 1000;
    std::vector<pid_t> pids;
    std::vector<int> outs(3);
    for (int p = 0; p < 3; ++p) pids.push_back(SpawnWriter(kEach, "p" + std::to_string(p), outs[p]));
    for (int p = 0; p < 3; ++p) {
        ReadAll(outs[p]);
        int status = 0;
        waitpid(pids[p], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p;
    }
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 3u * kEach);
    std::set<std::string> comments;
    for (const journal::Entry& e : entries) {
        comments.insert(CommentOf(e.request));
        // The answer is the one that came for this request: its identifier is the verdict's.
        ASSERT_TRUE(e.verdict.has_value());
        EXPECT_NE(e.answer.find("\"head_EPRSC_ID\":\"" + e.verdict->head_EPRSC_ID + "\""), std::string::npos);
    }
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(comments.count("p" + std::to_string(p) + "-" + std::to_string(i))) << p << "-" << i;
}

TEST_F(JournalTest, AProgramKilledWhileRecordingLeavesASoundJournalWithEveryReportedEntry) {
    const std::set<std::string> reported = KillWritersMidway(25, 400, false);
    ASSERT_FALSE(reported.empty());
    ExpectSoundJournal(JournalPath());
    journal::Store store;
    std::string notice, error;
    ASSERT_TRUE(store.Open(JournalPath(), false, notice, error)) << error;
    ASSERT_TRUE(store.Database().Execute(
        "INSERT INTO exchange_words(exchange_words, rank) VALUES('integrity-check', 0)", error)) << error;
    std::set<std::string> kept;
    for (const journal::Entry& e : Entries()) kept.insert(CommentOf(e.request));
    for (const std::string& comment : reported) EXPECT_TRUE(kept.count(comment)) << comment;
}

// Entries set down beside the journal by short-lived programs join it when it is next
// opened, each field as it was, each entry once; what is not an entry is kept aside.
TEST_F(JournalTest, EntriesSetDownBesideTheJournalAreTakenInWholeAndOnce) {
    {
        journal::Store store;
        std::string notice, error;
        ASSERT_TRUE(store.Open(JournalPath(), true, notice, error)) << error;
    }
    std::int64_t started = 1'797'000'000'000'000;  // the order they are taken in
    auto entry = [&started](const char* kind, int status, std::string request, std::string answer) {
        journal::Entry e;
        e.startedUs = ++started;
        e.durationUs = 2345;
        e.timing = {11, 22, 33, 44};
        e.baseAddress = "https://localhost:8443";
        e.method = request.empty() ? "GET" : "POST";
        e.path = "/api/SendEpresc";
        e.kind = kind;
        e.httpStatus = status;
        e.request = std::move(request);
        e.answer = std::move(answer);
        journal::SetOutcome(e);
        return e;
    };
    std::vector<journal::Entry> cases;
    cases.push_back(entry("visit", 200, R"({"comments":"یادداشت"})", R"({"error_Code":"0"})"));
    cases.back().verdict = TOutPutWebServie{"نسخه ثبت شد", "0", "", "EP-1"};
    cases.push_back(entry("services", 0, "", ""));
    cases.back().timing = {-1, -1, -1, -1};
    cases.back().errorText = "Couldn't connect to server";
    cases.back().query = "serviceType=3&x=%20";
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    cases.push_back(entry("drug", 500, everyByte, everyByte + everyByte));
    // A large list arrives already packed, its sizes set.
    const std::string listAnswer = R"({"data":{"list":[)" + std::string(5000, ' ') + "]}}";
    cases.push_back(entry("services", 201, "", ""));
    cases.back().packedBody = zstd_codec::Compress("", listAnswer);
    cases.back().answerBytes = static_cast<std::int64_t>(listAnswer.size());
    std::string error;
    for (const journal::Entry& e : cases) ASSERT_TRUE(journal::spool::Put(JournalPath(), e, error)) << error;

    const std::string folder = journal::spool::FolderOf(JournalPath());
    std::ofstream(folder + "/9999-junk.entry") << "not an entry";
    std::ofstream(folder + "/.0000-1-1") << "half an entry of a program still writing it";
    ASSERT_EQ(journal::spool::Waiting(folder).size(), cases.size() + 1);

    const std::vector<journal::Entry> kept = Entries();
    ASSERT_EQ(kept.size(), cases.size());
    cases.back().answer = listAnswer;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const journal::Entry& want = cases[i];
        const journal::Entry& got = kept[i];
        EXPECT_EQ(got.startedUs, want.startedUs);
        EXPECT_EQ(got.durationUs, want.durationUs);
        EXPECT_EQ(std::tie(got.timing.connectUs, got.timing.tlsUs, got.timing.firstByteUs, got.timing.totalUs),
                  std::tie(want.timing.connectUs, want.timing.tlsUs, want.timing.firstByteUs, want.timing.totalUs));
        EXPECT_EQ(std::tie(got.baseAddress, got.method, got.path, got.query, got.kind, got.errorText, got.outcome),
                  std::tie(want.baseAddress, want.method, want.path, want.query, want.kind, want.errorText,
                           want.outcome));
        EXPECT_EQ(got.httpStatus, want.httpStatus);
        EXPECT_EQ(got.request, want.request);
        EXPECT_EQ(got.answer, want.answer);
        ASSERT_EQ(got.verdict.has_value(), want.verdict.has_value());
        if (want.verdict) {
            EXPECT_EQ(std::tie(got.verdict->error_Msg, got.verdict->error_Code, got.verdict->complemantary_Msg,
                               got.verdict->head_EPRSC_ID),
                      std::tie(want.verdict->error_Msg, want.verdict->error_Code, want.verdict->complemantary_Msg,
                               want.verdict->head_EPRSC_ID));
        }
    }
    // Taken in once: opened again, the journal holds the same entries; the file that was no
    // entry is kept aside, and the one still being written is left alone.
    EXPECT_EQ(Entries().size(), cases.size());
    EXPECT_TRUE(journal::spool::Waiting(folder).empty());
    EXPECT_TRUE(fs::exists(folder + "/9999-junk.entry.unreadable"));
    EXPECT_TRUE(fs::exists(folder + "/.0000-1-1"));

    // Every cut of an entry's bytes is refused, not read as a shorter entry.
    const std::string bytes = journal::spool::Encode(cases[0]);
    journal::Entry back;
    ASSERT_TRUE(journal::spool::Decode(bytes, back));
    for (size_t cut = 0; cut < bytes.size(); ++cut) ASSERT_FALSE(journal::spool::Decode(bytes.substr(0, cut), back)) << cut;
    ASSERT_FALSE(journal::spool::Decode(bytes + "x", back));
}

// Nothing is set down where the journal must be made, mended or told of first, nor an
// entry too large to copy again: the caller writes to the journal itself.
TEST_F(JournalTest, NothingIsSetDownWhereTheJournalItselfMustAnswer) {
    journal::Entry e;
    e.method = "POST";
    std::string error;
    fs::create_directories(folder_.Path("journal"));
    EXPECT_FALSE(journal::spool::Put(JournalPath(), e, error)) << "no journal yet";
    std::ofstream(JournalPath()) << "these are a tester's notes, not a database\n";
    EXPECT_FALSE(journal::spool::Put(JournalPath(), e, error)) << "not a database";
    fs::remove(JournalPath());
    {
        journal::Store store;
        std::string notice;
        ASSERT_TRUE(store.Open(JournalPath(), true, notice, error)) << error;
    }
    e.answer.assign(journal::spool::kMostBytes + 1, 'x');
    EXPECT_FALSE(journal::spool::Put(JournalPath(), e, error)) << "too large";
    EXPECT_TRUE(journal::spool::Waiting(journal::spool::FolderOf(JournalPath())).empty());
}

// What else lies in the spool under an entry's name (a FIFO, a link, a folder, a sparse
// file far over an entry's size) is put aside as unreadable without being waited on,
// followed or read, and the entries beside it are taken in.
TEST_F(JournalTest, WhatIsNoEntryInTheSpoolIsPutAsideWithoutWaitingOrReading) {
    std::string notice, error;
    {
        journal::Store store;
        ASSERT_TRUE(store.Open(JournalPath(), true, notice, error)) << error;
    }
    journal::Entry e;
    e.method = "POST";
    e.kind = "visit";
    e.request = R"({"comments":"set down beside odd files"})";
    ASSERT_TRUE(journal::spool::Put(JournalPath(), e, error)) << error;
    const std::string folder = journal::spool::FolderOf(JournalPath());
    ASSERT_EQ(mkfifo((folder + "/aaa.entry").c_str(), 0600), 0) << std::strerror(errno);
    // A link to a sound entry is still no entry: what it points at is neither read nor moved.
    const std::string target = folder_.Path("elsewhere.entry");
    std::ofstream(target, std::ios::binary) << journal::spool::Encode(e);
    fs::create_symlink(target, folder + "/bbb.entry");
    const std::string sparse = folder + "/ccc.entry";
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_NE(fd, -1) << std::strerror(errno);
    const bool grown = ftruncate(fd, off_t{1} << 40) == 0 || ftruncate(fd, off_t{3} << 30) == 0;
    close(fd);
    ASSERT_TRUE(grown) << std::strerror(errno);
    fs::create_directory(folder + "/ddd.entry");
    ASSERT_EQ(journal::spool::Waiting(folder).size(), 5u);

    // Bounded far beyond what taking these in needs: a FIFO waited on would never end.
    const auto listed = test::RunProgram(VEMIRA_CLI_PATH, {"journal", "list", "--json"}, {}, {}, 60);
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1) << listed.out;
    EXPECT_TRUE(journal::spool::Waiting(folder).empty());
    for (const char* name : {"aaa.entry", "bbb.entry", "ccc.entry", "ddd.entry"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/" + name)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder + "/" + name + ".unreadable")));
    }
    EXPECT_TRUE(fs::is_fifo(folder + "/aaa.entry.unreadable"));
    EXPECT_TRUE(fs::is_symlink(folder + "/bbb.entry.unreadable"));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), journal::spool::Encode(e).size());
}

// An entry whose file would pass what taking in reads is not set down: the journal
// itself takes it.
TEST_F(JournalTest, NoEntryFileIsSetDownLargerThanTakingInReads) {
    std::string notice, error;
    {
        journal::Store store;
        ASSERT_TRUE(store.Open(JournalPath(), true, notice, error)) << error;
    }
    journal::Entry e;
    e.method = "POST";
    e.answer.assign(journal::spool::kMostBytes - 16, 'x');
    e.verdict = TOutPutWebServie{e.answer, "0", e.answer, ""};
    EXPECT_FALSE(journal::spool::Put(JournalPath(), e, error));
    e.verdict.reset();
    EXPECT_TRUE(journal::spool::Put(JournalPath(), e, error)) << error;
    EXPECT_EQ(Entries().size(), 1u);
}

// Short-lived programs at once, taking in each other's entries as the spool fills, then
// killed at any moment, again and again: every entry reported recorded is in the journal,
// none twice, and the journal is sound.
TEST_F(JournalTest, ShortLivedProgramsAtOnceAndKilledMidwayLoseNoEntryAndWriteNoneTwice) {
    constexpr int kEach = 200;
    std::vector<pid_t> pids;
    std::vector<int> outs(3);
    for (int p = 0; p < 3; ++p) pids.push_back(SpawnWriter(kEach, "s" + std::to_string(p), outs[p], true));
    for (int p = 0; p < 3; ++p) {
        ReadAll(outs[p]);
        int status = 0;
        waitpid(pids[p], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p;
    }
    std::map<std::string, int> times;
    for (const journal::Entry& e : Entries()) ++times[CommentOf(e.request)];
    EXPECT_EQ(times.size(), 3u * kEach);
    for (const auto& [comment, count] : times) EXPECT_EQ(count, 1) << comment;

    const std::set<std::string> reported = KillWritersMidway(12, 300, true);
    ASSERT_FALSE(reported.empty());
    times.clear();
    for (const journal::Entry& e : Entries()) ++times[CommentOf(e.request)];
    for (const std::string& comment : reported) EXPECT_TRUE(times.count(comment)) << comment;
    for (const auto& [comment, count] : times) EXPECT_EQ(count, 1) << comment;
    ExpectSoundJournal(JournalPath());
}

// A submission as the journal gets it, with request and answer as given; with "GET", a
// list's entry.
journal::Entry Submission(const std::string& request, const std::string& answer, const char* method = "POST") {
    journal::Entry e;
    e.method = method;
    e.kind = method == std::string("POST") ? "visit" : "services";
    e.baseAddress = "https://localhost:1";
    e.path = "/api/SendEpresc";
    e.httpStatus = 200;
    e.outcome = journal::kAccepted;
    e.request = request;
    e.answer = answer;
    return e;
}

// What a search finds: the ids, newest first.
struct SearchCase {
    std::string words;
    std::vector<std::int64_t> ids;
};

// The ids `words` finds, newest first.
std::vector<std::int64_t> Found(journal::Store& store, const std::string& words) {
    journal::Filter filter;
    filter.search = words;
    std::vector<std::int64_t> ids;
    std::string error;
    EXPECT_TRUE(store.List(filter, [&](const journal::Entry& e) { return ids.push_back(e.id), true; }, error))
        << error;
    return ids;
}

// Search over a journal written directly: Persian and ASCII words, digits, and text that
// would be FTS syntax or SQL.
TEST_F(JournalTest, SearchFindsWordsAndTreatsEverythingTypedAsText) {
    journal::Store store;
    std::string notice, error;
    ASSERT_TRUE(store.Open(JournalPath(), true, notice, error)) << error;
    std::vector<journal::Entry> entries = {
        Submission(R"({"patient":"0079977009","comments":"بیمار دیابتی"})", R"({"error_Msg":"نسخه ثبت شد"})"),
        Submission(R"({"patient":"1234567890","comments":"say \"hello\" AND goodbye"})", R"({"x":"NEAR OR NOT"})"),
        Submission(R"({"patient":"5555555555","comments":"drop"})", R"({"x":"plain"})"),
        Submission("", R"({"data":{"list":[{"srvName":"unindexedword"}]}})", "GET"),  // a list's answer
    };
    ASSERT_TRUE(store.Insert(entries, error)) << error;
    const SearchCase cases[] = {
        {"دیابتی", {1}},
        {"نسخه", {1}},
        {"0079977009", {1}},
        {"00799", {1}},  // the start of a word
        {"hello", {2}},
        {"\"hello\"", {2}},
        {"AND", {2}},
        {"NEAR OR", {2}},
        {"hello NOT", {2}},
        {"NOT plain", {}},  // both words are searched for; none holds both
        {"goodbye*", {2}},
        // No column filter (there is no such column): the words "comments" and "drop" side by side.
        {"comments:drop", {3}},
        {"drop", {3}},
        {"'; DROP TABLE exchange; --", {}},
        {"unindexedword", {}},
        {"https", {4, 3, 2, 1}},
        {"visit", {3, 2, 1}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(Found(store, c.words), c.ids);
    }
    std::int64_t count = 0;
    ASSERT_TRUE(store.Count({}, count, error)) << error;
    EXPECT_EQ(count, 4);  // the table is still there
    for (const char* nothing : {"\"", "*", "^ - ( )", "  "}) {
        journal::Filter filter;
        filter.search = nothing;
        EXPECT_FALSE(store.List(filter, [](const journal::Entry&) { return true; }, error)) << nothing;
        EXPECT_NE(error.find("holds no letter or digit"), std::string::npos) << error;
    }
}

// Bodies are packed, request and answer together, with a dictionary trained once the
// journal has grown: every body of every shape reads back byte for byte after reopening,
// whether written before the dictionary, with it, too large for it, or in the older layout
// of one frame per body.
TEST_F(JournalTest, EveryBodyReadsBackByteExactAfterReopening) {
    std::mt19937 random(12);
    auto bodyOf = [&](std::int64_t i) {
        std::string request = R"({"patient":")" + std::to_string(1'000'000'000 + random() % 900'000'000) +
                              R"(","comments":"یادداشت word)" + std::to_string(i) + "\"}";
        std::string answer = R"({"error_Msg":"نسخه ثبت شد","head_EPRSC_ID":")" + std::to_string(random()) + "\"}";
        if (i % 97 == 0) request.clear();                             // a list asks with no body
        if (i % 89 == 0) answer = std::string("\0\x01\xff\xfe", 4);  // bytes that are no text
        if (i == 1500) answer.assign(300'000, 'x');                   // too large for the dictionary
        return std::pair{request, answer};
    };
    std::vector<std::pair<std::string, std::string>> written;
    std::string notice, error;
    {
        journal::Store store;
        ASSERT_TRUE(store.Open(JournalPath(), true, notice, error)) << error;
        for (std::int64_t batch = 0; batch < 5; ++batch) {
            std::vector<journal::Entry> entries;
            for (std::int64_t i = 0; i < 500; ++i) {
                journal::Entry e;
                e.method = "POST";
                e.kind = "visit";
                std::tie(e.request, e.answer) = bodyOf(batch * 500 + i + 1);
                written.emplace_back(e.request, e.answer);
                entries.push_back(std::move(e));
            }
            ASSERT_TRUE(store.Insert(entries, error)) << error;
        }
        // One entry as journals kept it before request and answer were packed together.
        sqlite::Statement s;
        ASSERT_TRUE(s.Prepare(store.Database(), "DELETE FROM packed_body WHERE id = 7", error)) << error;
        ASSERT_TRUE(s.Run(error)) << error;
        ASSERT_TRUE(s.Prepare(store.Database(), "INSERT INTO body(id, request, answer) VALUES(7, ?, ?)", error));
        s.BindBlob(1, zstd_codec::Compress(written[6].first));
        s.BindBlob(2, zstd_codec::Compress(written[6].second));
        ASSERT_TRUE(s.Run(error)) << error;
    }
    journal::Store store;
    ASSERT_TRUE(store.Open(JournalPath(), false, notice, error)) << error;
    sqlite::Statement packed;
    ASSERT_TRUE(packed.Prepare(store.Database(),
                               "SELECT count(*) FILTER (WHERE dictionary = 0), count(*) FILTER (WHERE dictionary > 0) "
                               "FROM packed_body",
                               error));
    bool row = false;
    ASSERT_TRUE(packed.Step(row, error) && row) << error;
    EXPECT_GE(packed.Int(0), 999);   // written before there was a dictionary, and the large one
    EXPECT_GT(packed.Int(1), 1000);  // written with it
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(written.size()); ++id) {
        journal::Entry e;
        ASSERT_TRUE(store.Get(id, e, error)) << id << ": " << error;
        ASSERT_EQ(e.request, written[id - 1].first) << id;
        ASSERT_EQ(e.answer, written[id - 1].second) << id;
    }
    journal::Filter filter;
    filter.search = "word2222";
    std::vector<std::int64_t> found;
    ASSERT_TRUE(store.List(filter, [&](const journal::Entry& e) { return found.push_back(e.id), true; }, error));
    EXPECT_EQ(found, std::vector<std::int64_t>{2222});
}

TEST(JournalMasking, EachPersonalFieldShowsOnlyItsLastTwoDigits) {
    EXPECT_EQ(journal::MaskDigits("0079977009"), "********09");
    EXPECT_EQ(journal::MaskDigits("09129999999"), "*********99");
    EXPECT_EQ(journal::MaskDigits("\u06F0\u06F0\u06F7\u06F9"), "**\u06F7\u06F9");
    EXPECT_EQ(journal::MaskDigits(R"(\u06F0\u06f01\u06F9)"), R"(**1\u06F9)");
    EXPECT_EQ(journal::MaskDigits("0912 999 9999"), "**** *** **99");
    EXPECT_EQ(journal::MaskDigits("12"), "12");
    EXPECT_EQ(journal::MaskDigits(""), "");
    const std::string request =
        R"({"patient":"0079977009","mobile":"09129999999","docId":"12345",)"
        R"("docMobileNo":"09121111111","docNationalCode" : "2222222222","comments":"abc"})";
    EXPECT_EQ(journal::MaskPersonalData(request),
              R"({"patient":"********09","mobile":"*********99","docId":"12345",)"
              R"("docMobileNo":"*********11","docNationalCode" : "********22","comments":"abc"})");
}

// A national code or a mobile number is masked wherever a text holds it: a run of ten
// digits, or of eleven beginning 09, in any of the three scripts, with no digit just
// before or after it; and a personal member's value wherever the text repeats it.
TEST(JournalMasking, NumbersAreMaskedByValueInAnyTextAndAnyScript) {
    struct Case {
        const char* what;
        std::string text, masked;
    };
    const Case cases[] = {
        {"a message with both", "کد ملی 0012345678 و موبایل 09121234567", "کد ملی ********78 و موبایل *********67"},
        {"Persian digits", "کد ملی ۰۰۱۲۳۴۵۶۷۸", "کد ملی ********۷۸"},
        {"Arabic-Indic digits", "موبایل ٠٩١٢١٢٣٤٥٦٧.", "موبایل *********٦٧."},
        {"the three scripts in one run", "۰0٠12345۶7", "********۶7"},
        {"Persian digits escaped in JSON", R"({"comments":"\u06F0\u06F0\u06F1\u06F2\u06F3\u06F4\u06F5\u06F6\u06F7\u06f8"})",
         R"({"comments":"********\u06F7\u06f8"})"},
        {"glued to letters", "NC0012345678x and tel:09121234567;", "NC********78x and tel:*********67;"},
        {"twelve digits are left alone", "card 123456789012", "card 123456789012"},
        {"nine digits are left alone", "code 007997700", "code 007997700"},
        {"eleven digits not beginning 09", "08121234567 19121234567", "08121234567 19121234567"},
        {"a date, a time, an error code", "1403/09/25 12:30 error_Code 101", "1403/09/25 12:30 error_Code 101"},
        {"a run split by an escape is two runs", R"({"c":"00123\n45678 0012345678"})",
         R"({"c":"00123\n45678 ********78"})"},
        {"an escaped backslash before u and digits", R"({"c":"\\u06F0012345678"})", R"({"c":"\\u06F********78"})"},
        {"a number stays JSON", R"({"t":1765432100,"n":[-1234567890.5,42]})",
         R"({"t":"********00","n":["-********90.5",42]})"},
        {"a number member's value is masked too", R"({"patient":7997700,"x":"7997700"})",
         R"({"patient":"*****00","x":"*****00"})"},
        {"an error page", "<td>0012345678</td><td>09121234567</td>", "<td>********78</td><td>*********67</td>"},
        {"a member's short value echoed in a message",
         R"({"patient":"007997700","complemantary_Msg":"patient: \"007997700\" (۰۰۷۹۹۷۷۰۰); 10079977000"})",
         R"({"patient":"*******00","complemantary_Msg":"patient: \"*******00\" (*******۰۰); 10079977000"})"},
        {"a member's value with other characters echoed",
         R"({"mobile":"0912 999 9999","error_Msg":"mobile 0912 999 9999 unknown"})",
         R"({"mobile":"**** *** **99","error_Msg":"mobile **** *** **99 unknown"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(journal::MaskPersonalData(c.text), c.masked);
    }
}

// The service echoes the patient's code in its messages: masked, the entry shows it
// nowhere, neither in its bodies nor in the four values nor in the error text.
TEST(JournalMasking, AMaskedFieldsValueIsHiddenWhereverTheEntryRepeatsIt) {
    journal::Entry e;
    e.baseAddress = "https://localhost:8443";
    e.method = "POST";
    e.path = "/api/SendEpresc";
    e.query = "ref=0012345678";
    e.request = R"({"patient":"007997700","mobile":"09129999999","comments":"\u06F0\u06F0\u06F7\u06F9\u06F9\u06F7\u06F7\u06F0\u06F0"})";
    e.answer = R"({"data":{"result":{"error_Code":"101","complemantary_Msg":"patient: \"007997700\""}}})";
    e.verdict = TOutPutWebServie{"بیمار ۰۰۷۹۹۷۷۰۰ یافت نشد", "101", "patient: \"007997700\"", ""};
    e.errorText = "refused 007997700";
    journal::MaskEntry(e);
    EXPECT_EQ(e.request, R"({"patient":"*******00","mobile":"*********99","comments":"*******\u06F0\u06F0"})");
    EXPECT_EQ(e.answer, R"({"data":{"result":{"error_Code":"101","complemantary_Msg":"patient: \"*******00\""}}})");
    EXPECT_EQ(e.verdict->error_Msg, "بیمار *******۰۰ یافت نشد");
    EXPECT_EQ(e.verdict->complemantary_Msg, "patient: \"*******00\"");
    EXPECT_EQ(e.verdict->error_Code, "101");
    EXPECT_EQ(e.errorText, "refused *******00");
    EXPECT_EQ(e.query, "ref=********78");
    EXPECT_EQ(e.baseAddress, "https://localhost:8443");

    // Two entries compared: each one's values are hidden in the other too.
    journal::Entry older;
    older.request = R"({"patient":"1234567"})";
    journal::Entry newer;
    newer.answer = R"({"error_Msg":"1234567 was seen before"})";
    journal::PersonalDataMask mask;
    mask.Learn(older);
    mask.Learn(newer);
    mask.Apply(older);
    mask.Apply(newer);
    EXPECT_EQ(newer.answer, R"({"error_Msg":"*****67 was seen before"})");
}

// An entry of `kind` with the service's message `message` (no verdict when empty).
journal::Entry RowOf(const std::string& kind, const std::string& message) {
    journal::Entry e;
    e.baseAddress = "https://localhost:8443";
    e.method = "POST";
    e.path = "/api/SendEpresc";
    e.kind = kind;
    e.httpStatus = 200;
    e.request = R"({"comments":"note )" + message + "\"}";
    e.answer = R"({"error_Msg":")" + message + "\"}";
    if (!message.empty()) e.verdict = TOutPutWebServie{message, "102", "", ""};
    journal::SetOutcome(e);
    return e;
}

std::vector<std::string> KindsListed(journal::Store& store, const journal::Filter& filter) {
    std::vector<std::string> kinds;
    std::string error;
    EXPECT_TRUE(store.List(filter, [&](const journal::Entry& e) { return kinds.push_back(e.kind), true; }, error))
        << error;
    return kinds;
}

std::int64_t CountOf(journal::Store& store, const char* sql) {
    sqlite::Statement s;
    std::string error;
    bool row = false;
    EXPECT_TRUE(s.Prepare(store.Database(), sql, error) && s.Step(row, error) && row) << sql << ": " << error;
    return row ? s.Int(0) : -1;
}

// Texts that entries repeat are kept once: entries read back with them, filters on them
// work, and once an entry's texts are named by no entry left they are swept.
TEST_F(JournalTest, RepeatedTextsAreKeptOnceAndSweptWhenNoEntryNamesThem) {
    journal::Store store;
    std::string notice, error;
    ASSERT_TRUE(store.Open(JournalPath(), true, notice, error)) << error;
    std::vector<journal::Entry> entries;
    for (int i = 0; i < 5000; ++i)
        entries.push_back(RowOf(i % 2 ? "visit" : "drug", "پیام " + std::to_string(i)));  // each message its own
    entries.push_back(RowOf("service", ""));
    ASSERT_TRUE(store.Insert(entries, error)) << error;
    EXPECT_LE(CountOf(store, "SELECT count(*) FROM text WHERE value NOT LIKE 'پیام %'"), 8);

    journal::Filter visits;
    visits.kind = "visit";
    visits.limit = 3;
    EXPECT_EQ(KindsListed(store, visits), (std::vector<std::string>{"visit", "visit", "visit"}));
    std::int64_t count = 0;
    ASSERT_TRUE(store.Count(visits, count, error)) << error;
    EXPECT_EQ(count, 2500);
    journal::Entry newest;
    ASSERT_TRUE(store.Get(5001, newest, error)) << error;
    EXPECT_EQ(newest.kind, "service");
    EXPECT_FALSE(newest.verdict.has_value());
    journal::Entry withMessage;
    ASSERT_TRUE(store.Get(5000, withMessage, error)) << error;
    EXPECT_EQ(withMessage.verdict->error_Msg, "پیام 4999");
    EXPECT_EQ(withMessage.baseAddress + withMessage.path, "https://localhost:8443/api/SendEpresc");

    std::int64_t removed = 0;
    ASSERT_TRUE(store.Prune(std::nullopt, 2, removed, error)) << error;
    EXPECT_EQ(removed, 4999);
    EXPECT_EQ(CountOf(store, "SELECT count(*) FROM text WHERE value LIKE 'پیام %'"), 1);
    ASSERT_TRUE(store.Get(5000, withMessage, error)) << error;
    EXPECT_EQ(withMessage.verdict->error_Msg, "پیام 4999");
    EXPECT_EQ(KindsListed(store, {}), (std::vector<std::string>{"service", "visit"}));
}

// A journal whose rows hold their texts, as the first journals kept them (with no format
// number), keeps its rows as they are: it is read, written, filtered and pruned
// in their layout, its new bodies packed.
TEST_F(JournalTest, AJournalOfTheOlderRowLayoutIsReadAndWrittenAsItIs) {
    std::string notice, error;
    fs::create_directories(fs::path(JournalPath()).parent_path());
    {
        sqlite::Database db;
        ASSERT_TRUE(db.Open(JournalPath(), true, error)) << error;
        ASSERT_TRUE(db.Execute(R"sql(
            CREATE TABLE exchange(id INTEGER PRIMARY KEY, started_us INTEGER NOT NULL,
              duration_us INTEGER NOT NULL, connect_us INTEGER NOT NULL, tls_us INTEGER NOT NULL,
              first_byte_us INTEGER NOT NULL, total_us INTEGER NOT NULL, base_address TEXT NOT NULL,
              method TEXT NOT NULL, path TEXT NOT NULL, query TEXT NOT NULL, kind TEXT NOT NULL,
              http_status INTEGER NOT NULL, outcome TEXT NOT NULL, error_text TEXT NOT NULL, error_msg TEXT,
              error_code TEXT, complemantary_msg TEXT, head_eprsc_id TEXT, request_bytes INTEGER NOT NULL,
              answer_bytes INTEGER NOT NULL);
            CREATE TABLE body(id INTEGER PRIMARY KEY, request BLOB NOT NULL, answer BLOB NOT NULL);)sql",
                               error))
            << error;
    }
    journal::Store store;
    ASSERT_TRUE(store.Open(JournalPath(), true, notice, error)) << error;
    std::vector<journal::Entry> entries{RowOf("drug", "old message"), RowOf("visit", "new message"),
                                        RowOf("drug", "")};
    ASSERT_TRUE(store.Insert(entries, error)) << error;
    EXPECT_EQ(CountOf(store, "PRAGMA user_version"), 2);
    EXPECT_EQ(CountOf(store, "SELECT count(*) FROM sqlite_master WHERE name IN ('exchange_row', 'text')"), 0);
    journal::Filter drugs;
    drugs.kind = "drug";
    EXPECT_EQ(KindsListed(store, drugs), (std::vector<std::string>{"drug", "drug"}));
    journal::Entry old, added;
    ASSERT_TRUE(store.Get(1, old, error) && store.Get(2, added, error)) << error;
    EXPECT_EQ(old.verdict->error_Msg, "old message");
    EXPECT_EQ(added.verdict->error_Msg, "new message");
    std::int64_t removed = 0;
    ASSERT_TRUE(store.Prune(std::nullopt, 1, removed, error)) << error;
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(KindsListed(store, {}), (std::vector<std::string>{"drug"}));
}

// The full-text index passes FTS5's own check.
void ExpectSoundIndex(journal::Store& store) {
    std::string error;
    EXPECT_TRUE(store.Database().Execute(
        "INSERT INTO exchange_words(exchange_words, rank) VALUES('integrity-check', 0)", error))
        << error;
}

// Requests go with their non-ASCII letters and line breaks escaped (\u06CC, \n); answers
// come either way. Search reads the decoded strings, by the pickers' Persian rules.
const std::vector<std::pair<std::string, std::string>> kEscapedBodies = {
    // 1: "یادداشت" escaped, and a comment with a line break, in the request
    {R"({"comments":"\u06CC\u0627\u062F\u062F\u0627\u0634\u062A","note":"first\nsecond"})",
     R"({"error_Msg":"\u0646\u0633\u062E\u0647 \u062B\u0628\u062A \u0634\u062F"})"},
    // 2: Arabic yeh and kaf, Persian digits, a zero-width non-joiner, an escaped quote
    {R"({"comments":")" "عل\xD9\x8A \xD9\x83ر\xD9\x8Aم\xD9\x8A" R"(","patient":"۰۰۱۲۳۴۵۶۷۸","note":"say \"hello\"\tthere"})",
     R"({"complemantary_Msg":"می)" "\xE2\x80\x8C" R"(خواهم","x":"\ud83d\ude00 smile"})"},
    // 3: Persian yeh and kaf as they are, Arabic-Indic digits in the answer
    {R"({"comments":")" "عل\xDB\x8C \xDA\xA9ر\xDB\x8Cم\xDB\x8C" R"("})", R"({"error_Msg":"٠٠٩٩"})"},
    // 4: not JSON: an error page's backslashes stay as they are
    {R"({"comments":"plain"})", "<html>C:\\new path</html>"},
};

TEST_F(JournalTest, SearchReadsDecodedStringsByThePersianRules) {
    journal::Store store;
    std::string notice, error;
    ASSERT_TRUE(store.Open(JournalPath(), true, notice, error)) << error;
    std::vector<journal::Entry> entries;
    for (const auto& [request, answer] : kEscapedBodies) entries.push_back(Submission(request, answer));
    ASSERT_TRUE(store.Insert(entries, error)) << error;
    const SearchCase cases[] = {
        {"یادداشت", {1}},
        {"second", {1}},  // after a line break
        {"first", {1}},
        {"nsecond", {}},
        {"u06CC", {}},  // the escapes are not words
        {"u0646", {}},
        {"نسخه ثبت", {1}},  // escaped in the answer
        {"عل\xDB\x8C \xDA\xA9ر\xDB\x8Cم\xDB\x8C", {3, 2}},  // Persian yeh and kaf find the Arabic ones
        {"عل\xD9\x8A \xD9\x83ر\xD9\x8Aم\xD9\x8A", {3, 2}},  // and the other way round
        {"0012345678", {2}},  // ASCII digits find Persian ones
        {"۰۰۱۲۳", {2}},
        {"0099", {3}},  // and Arabic-Indic ones
        {"٠٠٩٩", {3}},
        {"میخواهم", {2}},  // with or without the zero-width non-joiner
        {"می\xE2\x80\x8Cخواهم", {2}},
        {"hello there", {2}},  // an escaped quote and tab
        {"smile", {2}},
        {"new path", {4}},  // the page's text, not decoded: "\n" stays
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(Found(store, c.words), c.ids);
    }
    // The texts removed are the ones written: the index stays sound.
    std::int64_t removed = 0;
    ASSERT_TRUE(store.Prune(std::nullopt, 1, removed, error)) << error;
    EXPECT_EQ(removed, 3);
    ExpectSoundIndex(store);
    EXPECT_EQ(Found(store, "plain"), (std::vector<std::int64_t>{4}));
    EXPECT_TRUE(Found(store, "یادداشت").empty());
}

// A journal written before search read decoded strings: its index holds the bodies as they
// were sent (made here by SQL, as that code made it). It is rebuilt at its first opening,
// told beforehand, and then searched, written and pruned as a new one.
// Writes the entries of kEscapedBodies and a list's entry, then gives the journal the
// index it had before search read decoded strings: the bodies as sent.
void MakeJournalWithIndexOfBodiesAsSent(const std::string& path) {
    std::string notice, error;
    journal::Store store;
    ASSERT_TRUE(store.Open(path, true, notice, error)) << error;
    std::vector<journal::Entry> entries;
    for (const auto& [request, answer] : kEscapedBodies) entries.push_back(Submission(request, answer));
    entries.push_back(Submission("", R"({"data":[{"srvName":"listword"}]})", "GET"));
    ASSERT_TRUE(store.Insert(entries, error)) << error;
    sqlite::Database& db = store.Database();
    ASSERT_TRUE(db.Execute(R"sql(
        DROP TABLE exchange_words;
        CREATE VIRTUAL TABLE exchange_text USING fts5(
          meta, request, answer, content='', detail=none, columnsize=0, tokenize='unicode61');)sql",
                           error))
        << error;
    sqlite::Statement old;
    ASSERT_TRUE(old.Prepare(db,
                            "INSERT INTO exchange_text(rowid, meta, request, answer) "
                            "VALUES(?, 'visit POST https://localhost:1/api/SendEpresc 200 accepted', ?, ?)",
                            error))
        << error;
    for (const journal::Entry& e : entries) {
        old.BindInt(1, e.id);
        old.BindText(2, e.method == "POST" ? e.request : "");
        old.BindText(3, e.method == "POST" ? e.answer : "");
        ASSERT_TRUE(old.Run(error)) << error;
    }
}

TEST_F(JournalTest, AnIndexOfTheBodiesAsSentIsRebuiltAtFirstOpen) {
    std::string notice, error;
    ASSERT_NO_FATAL_FAILURE(MakeJournalWithIndexOfBodiesAsSent(JournalPath()));
    std::vector<std::string> told;
    journal::Store store;
    store.SetAnnouncer([&](const std::string& text) { told.push_back(text); });
    ASSERT_TRUE(store.Open(JournalPath(), false, notice, error)) << error;
    EXPECT_EQ(told, (std::vector<std::string>{"the journal's search index is being rebuilt (5 entries)"}));
    EXPECT_EQ(CountOf(store, "SELECT count(*) FROM sqlite_master WHERE name = 'exchange_text'"), 0);
    EXPECT_EQ(Found(store, "یادداشت"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(Found(store, "second"), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(Found(store, "u06CC").empty());
    EXPECT_EQ(Found(store, "عل\xDB\x8C"), (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(Found(store, "https"), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
    EXPECT_TRUE(Found(store, "listword").empty());
    std::vector<journal::Entry> more{Submission(R"({"comments":"\u06A9\u062A\u0627\u0628"})", "{}")};
    ASSERT_TRUE(store.Insert(more, error)) << error;
    EXPECT_EQ(Found(store, "\xD9\x83تاب"), (std::vector<std::int64_t>{6}));
    std::int64_t removed = 0;
    ASSERT_TRUE(store.Prune(std::nullopt, 2, removed, error)) << error;
    EXPECT_EQ(removed, 4);
    ExpectSoundIndex(store);
    // Told once: the next opening finds the index rebuilt.
    journal::Store again;
    again.SetAnnouncer([&](const std::string& text) { told.push_back(text); });
    ASSERT_TRUE(again.Open(JournalPath(), false, notice, error)) << error;
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(Found(again, "\xD9\x83تاب"), (std::vector<std::int64_t>{6}));

    // The command line tells it on standard error, once, and finds what it should.
    const std::string other = folder_.Path("other/journal.sqlite");
    ASSERT_NO_FATAL_FAILURE(MakeJournalWithIndexOfBodiesAsSent(other));
    const std::vector<std::pair<std::string, std::string>> env = {{"VEMIRA_JOURNAL", other}};
    const auto first = test::RunProgram(VEMIRA_CLI_PATH, {"journal", "list", "--search", "یادداشت"}, env);
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_EQ(first.err, "note:the journal's search index is being rebuilt (5 entries)\n");
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 2) << first.out;  // a header and entry 1
    EXPECT_EQ(first.out.find("\n1\t"), first.out.find('\n')) << first.out;
    const auto second = test::RunProgram(VEMIRA_CLI_PATH, {"journal", "list", "--search", "second"}, env);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(std::count(second.out.begin(), second.out.end(), '\n'), 2) << second.out;
}

// Readers started while another program creates the journal (the file made, its tables
// not yet) see an empty journal or a whole one, never a failure.
TEST_F(JournalTest, ReadersWhileAnotherProgramCreatesTheJournalSeeItEmptyOrWhole) {
    auto environment = test::SandboxEnvironment();
    const std::vector<std::vector<std::string>> readers = {
        {"journal", "list"}, {"journal", "show", "1"}, {"journal", "export", "-"}, {"journal", "prune", "--keep=100"}};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string path = folder_.Path("round" + std::to_string(round) + "/journal.sqlite");
        const test::ScopedEnv journalEnv("VEMIRA_JOURNAL", path);
        auto env = environment;
        env.emplace_back("VEMIRA_JOURNAL", path);
        int out = -1;
        const pid_t writer = SpawnWriter(3, "r" + std::to_string(round), out);
        std::vector<std::thread> threads;
        std::vector<std::vector<test::ProgramResult>> results(readers.size());
        for (size_t r = 0; r < readers.size(); ++r)
            threads.emplace_back([&, r] {
                for (int i = 0; i < 8; ++i) results[r].push_back(test::RunProgram(VEMIRA_CLI_PATH, readers[r], env));
            });
        for (std::thread& t : threads) t.join();
        ReadAll(out);
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (size_t r = 0; r < readers.size(); ++r)
            for (const test::ProgramResult& result : results[r]) {
                SCOPED_TRACE(readers[r][1]);
                EXPECT_EQ(result.err.find("no such table"), std::string::npos) << result.err;
                // Only "show 1" may fail, and only for want of the entry.
                if (readers[r][1] == "show" && result.exitStatus == 1) {
                    EXPECT_NE(result.err.find("holds no entry 1"), std::string::npos) << result.err;
                } else {
                    EXPECT_EQ(result.exitStatus, 0) << result.err;
                }
            }
        ExpectSoundJournal(path);
    }
}

// What is not a journal file is refused before SQLite opens it (SQLite would make its
// write-ahead log beside it, with its permissions), and the message says what it is.
TEST_F(JournalTest, APathThatIsNoRegularFileIsRefusedAndSaysWhatItIs) {
    const std::string fifo = folder_.Path("journal/fifo.sqlite");
    fs::create_directories(folder_.Path("journal/folder.sqlite"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* expected;
    };
    const Case cases[] = {
        {"/dev/null", "is a character device"},
        {fifo, "is a FIFO"},
        {folder_.Path("journal/folder.sqlite"), "is a folder"},
    };
    for (const Case& c : cases)
        for (const bool create : {true, false}) {
            SCOPED_TRACE(c.path + (create ? " (writer)" : " (reader)"));
            journal::Store store;
            std::string notice, error;
            EXPECT_FALSE(store.Open(c.path, create, notice, error));
            EXPECT_NE(error.find(c.path), std::string::npos) << error;
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(c.path + "-wal"));
            EXPECT_FALSE(fs::exists(c.path + "-shm"));
        }
    // The command line tells it as an error of its own.
    auto env = test::SandboxEnvironment();
    env.emplace_back("VEMIRA_JOURNAL", "/dev/null");
    const auto listed = test::RunProgram(VEMIRA_CLI_PATH, {"journal", "list"}, env);
    EXPECT_EQ(listed.exitStatus, 1);
    EXPECT_NE(listed.err.find("error:the journal /dev/null is a character device"), std::string::npos) << listed.err;
}

// A journal file others may write loses that right, and so do its write-ahead log and
// shared-memory files, whatever the umask; a new one is the owner's alone.
TEST_F(JournalTest, NoJournalFileIsLeftWritableByOthers) {
    const mode_t umaskBefore = umask(0);
    struct Case {
        const char* name;
        std::optional<mode_t> before;  // the file's mode before the journal opens it; none: no file
        mode_t expected;
    };
    const Case cases[] = {
        {"new", std::nullopt, 0600},
        {"world-writable", 0666, 0664},
        {"group-writable", 0660, 0660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.Path(std::string("modes/") + c.name + ".sqlite");
        fs::create_directories(folder_.Path("modes"));
        if (c.before) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, *c.before);
            ASSERT_NE(fd, -1);
            fchmod(fd, *c.before);
            close(fd);
        }
        journal::Store store;
        std::string notice, error;
        ASSERT_TRUE(store.Open(path, true, notice, error)) << error;
        std::vector<journal::Entry> entries{Submission("{}", "{}")};
        ASSERT_TRUE(store.Insert(entries, error)) << error;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat info {};
            ASSERT_EQ(stat((path + suffix).c_str(), &info), 0) << suffix;
            EXPECT_EQ(info.st_mode & 0777, c.expected) << suffix;
        }
    }
    umask(umaskBefore);
}

// A journal file that cannot be read says so, naming the file and the reason. The
// superuser, whom permissions do not bind, reads it as "nobody".
TEST_F(JournalTest, AJournalThatCannotBeReadSaysSo) {
    constexpr uid_t kNobody = 65534;
    const bool asNobody = geteuid() == 0;
    const std::string base = folder_.Path("unreadable");
    fs::create_directories(base);
    fs::copy_file(VEMIRA_CLI_PATH, base + "/vemira");
    for (const std::string& folder : {folder_.Folder(), base})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::string path = base + "/journal.sqlite";
    {
        journal::Store store;
        std::string notice, error;
        ASSERT_TRUE(store.Open(path, true, notice, error)) << error;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (!fs::exists(path + suffix)) continue;
        if (asNobody) {
            ASSERT_EQ(::chown((path + suffix).c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(chmod((path + suffix).c_str(), 0), 0);
    }
    const std::vector<std::pair<std::string, std::string>> env = {{"VEMIRA_JOURNAL", path}, {"HOME", base}};
    for (const std::vector<std::string>& args : {std::vector<std::string>{"journal", "list"},
                                                std::vector<std::string>{"journal", "prune", "--keep=1"}}) {
        SCOPED_TRACE(args[1]);
        std::vector<std::string> command = {"--reuid=65534", "--regid=65534", "--clear-groups", base + "/vemira"};
        command.insert(command.end(), args.begin(), args.end());
        const auto result = asNobody ? test::RunProgram("/usr/bin/setpriv", command, env)
                                     : test::RunProgram(base + "/vemira", args, env);
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find("error:cannot open the journal " + path + ": Permission denied"), std::string::npos)
            << result.err;
    }
}

// The journal removed, or replaced by another file, while a program has it open: the next
// entries go to the journal now at the path (a new one where there is none), with one
// warning, rather than into the file that is gone.
TEST_F(JournalTest, AJournalRemovedOrReplacedWhileOpenIsStartedAgainWithOneWarning) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> spoil;
        std::size_t kept;  // entries in the journal at the path afterwards
    };
    const Case cases[] = {
        {"removed",
         [](const std::string& path) {
             for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
         },
         3},
        {"replaced",
         [](const std::string& path) {
             const std::string other = path + ".other";
             {
                 journal::Store store;
                 std::string notice, error;
                 ASSERT_TRUE(store.Open(other, true, notice, error)) << error;
                 std::vector<journal::Entry> entries{Submission("{}", "{}")};
                 ASSERT_TRUE(store.Insert(entries, error)) << error;
                 ASSERT_TRUE(store.Database().Execute("PRAGMA wal_checkpoint(TRUNCATE)", error)) << error;
             }
             for (const char* suffix : {"-wal", "-shm"}) fs::remove(path + suffix);
             fs::rename(other, path);
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.Path("journal"));
        ASSERT_EQ(console_form::Submit(Kind::Visit, FieldsOf({{"prescTypeId", "3"}}), false).verdict.error_Code, "0");
        ASSERT_TRUE(journal::Flush(std::chrono::seconds(30)));
        c.spoil(JournalPath());
        SubmitThreeAcceptedVisits();
        ASSERT_TRUE(journal::Flush(std::chrono::seconds(30)));
        EXPECT_EQ(Entries().size(), c.kept);
        const auto warnings = journal::Finish();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("the journal " + JournalPath() + " was removed or replaced"), std::string::npos)
            << warnings[0];
    }
}

TEST_F(JournalTest, TheCommandLineListsShowsExportsMaskedAndPrunes) {
    const auto env = test::SandboxEnvironment();
    const auto vemira = [&](std::vector<std::string> args) { return test::RunProgram(VEMIRA_CLI_PATH, args, env); };
    ASSERT_EQ(vemira({"submit", "visit", "--prescTypeId=3", "--patient=0012345678"}).exitStatus, 0);
    ASSERT_EQ(vemira({"submit", "visit", "--prescTypeId=99"}).exitStatus, 0);
    ASSERT_EQ(vemira({"list", "prescription-type"}).exitStatus, 0);

    const auto all = vemira({"journal", "list"});
    ASSERT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 4) << all.out;
    const auto found = vemira({"journal", "list", "--search", "0012345678", "--json"});
    ASSERT_EQ(found.exitStatus, 0) << found.err;
    EXPECT_EQ(found.out.rfind("{\"id\":1,", 0), 0u) << found.out;
    EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 1);
    const auto rejected = vemira({"journal", "list", "--outcome=rejected", "--json"});
    EXPECT_EQ(rejected.out.rfind("{\"id\":2,", 0), 0u) << rejected.out;

    const auto request = vemira({"journal", "show", "1", "--request"});
    ASSERT_EQ(request.exitStatus, 0);
    EXPECT_EQ(request.out, AsLogged(test::RunningSandbox().Requests().at(0).body));

    const auto exported = vemira({"journal", "export", "-", "--mask"});
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    EXPECT_EQ(exported.out.find("0012345678"), std::string::npos);
    EXPECT_NE(exported.out.find("********78"), std::string::npos);

    const auto again = vemira({"journal", "send-again", "2"});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_NE(again.out.find("error_Code:102"), std::string::npos) << again.out;

    EXPECT_EQ(vemira({"journal", "show", "99"}).exitStatus, 1);
    EXPECT_EQ(vemira({"journal", "show", "x"}).exitStatus, 2);
    EXPECT_EQ(vemira({"journal", "list", "--search", "\""}).exitStatus, 1);
    EXPECT_EQ(vemira({"journal", "prune"}).exitStatus, 2);
    const auto pruned = vemira({"journal", "prune", "--keep=1"});
    EXPECT_EQ(pruned.out, "removed 3 entries\n");  // the send-again made a fourth
    EXPECT_EQ(vemira({"journal", "path"}).out, JournalPath() + "\n");
}

// Exported masked through the program, an entry shows no national code or mobile number:
// not in its fields, not in a comment in Persian digits, not where the service repeats
// the patient's code in its message.
TEST_F(JournalTest, AMaskedExportHidesPersonalNumbersWhereverTheEntryHoldsThem) {
    const auto env = test::SandboxEnvironment();
    const auto vemira = [&](std::vector<std::string> args) { return test::RunProgram(VEMIRA_CLI_PATH, args, env); };
    // Nine digits: the sandbox refuses the code and repeats it in complemantary_Msg.
    ASSERT_EQ(vemira({"submit", "visit", "--prescTypeId=3", "--patient=007997700",
                      "--comments=کد ملی ۰۰۱۲۳۴۵۶۷۸ و موبایل 09121234567"})
                  .exitStatus,
              0);
    // Read with its escapes and backslashes dropped: Persian digits are exported as \u06f0.
    const auto plain = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
        return text;
    };
    const std::string persianCode = "u06f0u06f0u06f1u06f2u06f3u06f4u06f5u06f6u06f7u06f8";
    const auto whole = vemira({"journal", "export", "-"});
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;
    ASSERT_NE(whole.out.find(R"(patient: \"007997700\")"), std::string::npos) << whole.out;
    ASSERT_NE(plain(whole.out).find(persianCode), std::string::npos) << whole.out;

    const auto masked = vemira({"journal", "export", "-", "--mask"});
    ASSERT_EQ(masked.exitStatus, 0) << masked.err;
    for (const std::string& shown : {std::string("007997700"), std::string("09121234567"), persianCode}) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(plain(masked.out).find(shown), std::string::npos) << masked.out;
    }
    EXPECT_NE(masked.out.find(R"(patient: \"*******00\")"), std::string::npos) << masked.out;
    EXPECT_NE(plain(masked.out).find("********u06f7u06f8"), std::string::npos) << masked.out;
    EXPECT_NE(masked.out.find("*********67"), std::string::npos) << masked.out;
}

}  // namespace
}  // namespace vemira

namespace vemira {
namespace {

TEST(JournalCompare, OneNestedValueThatDiffersIsTheOneDifference) {
    std::vector<journal::Difference> differences;
    std::string error;
    ASSERT_TRUE(journal::CompareJson(R"({"data":{"data":{"result":{"error_Code":"0","x":[1,2]}}},"t":1})",
                                     R"({"t":1,"data":{"data":{"result":{"x":[1,2],"error_Code":"102"}}}})",
                                     differences, error)) << error;
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(differences[0].path, ".data.data.result.error_Code");
    EXPECT_EQ(differences[0].left, "\"0\"");
    EXPECT_EQ(differences[0].right, "\"102\"");
    ASSERT_TRUE(journal::CompareJson("[1,{\"a\":2}]", "[1,{\"b\":2},3]", differences, error));
    ASSERT_EQ(differences.size(), 3u);
    EXPECT_EQ(differences[0].path, "[1].a");
    EXPECT_EQ(differences[0].right, "(none)");
    EXPECT_EQ(differences[1].path, "[1].b");
    EXPECT_EQ(differences[2].path, "[2]");
    EXPECT_FALSE(journal::CompareJson("{", "{}", differences, error));
}

}  // namespace
}  // namespace vemira
