// In-process: one visit submission through PrescriptionAsVisit with the journal on and off,
// alternated one by one against the in-process sandbox: the time the console's user waits
// for each report. Recording happens on the journal's own thread; its wait for the records
// is timed apart, once the submissions of that side are done, as a program that ends pays
// it. Target: on at most 1.05 times off (per-submission median).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sandbox/sandbox_server.h"
#include "service/client/Vemira_Test.h"
#include "service/journal/journal.h"
#include "in_process_sandbox.h"

namespace {

constexpr int kRounds = 200;
constexpr int kWarmUpRounds = 10;
constexpr double kTargetRatio = 1.05;

vemira::TPrescriptionAsVisitIN VisitRequest(int round) {
    vemira::TPrescriptionAsVisitIN request;
    request.patient = "0079977009";
    request.mobile = "09129999999";
    request.prescType.prescTypeId = 3;
    request.prescDate = "14000401";
    request.expireDate = "14000430";
    request.docId = "1111111111";
    request.docMobileNo = "09121111111";
    request.docNationalCode = "1111111111";
    request.comments = "bench" + std::to_string(round);
    request.creatorType = "4";
    return request;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

// Arguments (run.sh passes Google Benchmark's flags to every bench) are ignored.
int main() {
    char folder[] = "/tmp/vemira-bench-journal-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string journalPath = std::string(folder) + "/journal.sqlite";

    vemira::sandbox::SandboxServer server(vemira::bench::BenchSandboxOptions());
    if (!vemira::bench::ServeAndPointAt(server)) return 1;
    std::string error;

    std::vector<double> on, off;
    double flushMs = 0;
    for (int round = 0; round < kWarmUpRounds + kRounds; ++round) {
        for (const bool journalOn : {round % 2 == 0, round % 2 != 0}) {
            // The setting changes only while the journal's thread is idle.
            setenv("VEMIRA_JOURNAL", journalOn ? journalPath.c_str() : "off", 1);
            const auto start = std::chrono::steady_clock::now();
            const vemira::TOutPutWebServie verdict = vemira::PrescriptionAsVisit(error, VisitRequest(round), false);
            const auto stop = std::chrono::steady_clock::now();
            if (!error.empty() || verdict.head_EPRSC_ID.empty()) {
                std::fprintf(stderr, "the visit failed: %s %s\n", error.c_str(), verdict.error_Msg.c_str());
                return 1;
            }
            const auto flushStart = std::chrono::steady_clock::now();
            vemira::journal::Flush(std::chrono::seconds(10));
            if (round >= kWarmUpRounds) {
                (journalOn ? on : off).push_back(Ms(stop - start));
                if (journalOn) flushMs += Ms(std::chrono::steady_clock::now() - flushStart);
            }
        }
        server.ClearRequests();
    }
    for (const std::string& warning : vemira::journal::Finish()) std::fprintf(stderr, "%s\n", warning.c_str());
    server.Stop();
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((journalPath + suffix).c_str());
    rmdir(folder);

    const double ratio = Median(on) / Median(off);
    std::printf("in-process: %d visit submissions each side, journal on vs off alternated\n", kRounds);
    std::printf("  median per submission: on %.3f ms, off %.3f ms: %.3fx (target <= %.2fx) %s\n", Median(on),
                Median(off), ratio, kTargetRatio, ratio <= kTargetRatio ? "PASS" : "MISS");
    std::printf("  the journal's thread writing each entry after its report: %.3f ms on average\n",
                flushMs / kRounds);
    return 0;
}
