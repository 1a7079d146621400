// One visit submission through PrescriptionAsVisit, with the exchange log off and on,
// against a bare libcurl POST of the same bytes to the same in-process sandbox.
// Target: our exchange at most 1.15 times the bare one (per-exchange median).
//
// The three variants run interleaved, one exchange each per round in a rotating order,
// so that load from other programs on the machine falls on all of them alike.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "sandbox/sandbox_server.h"
#include "service/client/Vemira_Test.h"
#include "in_process_sandbox.h"

namespace {

constexpr int kRounds = 200;
constexpr int kWarmUpRounds = 10;
constexpr double kTargetRatio = 1.15;

const std::string kCaFile = std::string(VEMIRA_CERT_DIR) + "/ca.pem";

vemira::TPrescriptionAsVisitIN VisitRequest() {
    vemira::TPrescriptionAsVisitIN request;
    request.patient = "0079977009";
    request.mobile = "09129999999";
    request.prescType.prescTypeId = 3;
    request.prescDate = "14000401";
    request.expireDate = "14000430";
    request.docId = "1111111111";
    request.docMobileNo = "09121111111";
    request.docNationalCode = "1111111111";
    request.comments = "testComment";
    request.creatorType = "4";
    return request;
}

// Our client's whole submission: document, exchange, reading of the verdict.
bool SubmitOurs(bool saveLog, std::string& error) {
    error.clear();
    const vemira::TOutPutWebServie verdict = vemira::PrescriptionAsVisit(error, VisitRequest(), saveLog);
    if (error.empty() && verdict.head_EPRSC_ID.empty())
        error = "the sandbox refused the visit: " + verdict.error_Code + " " + verdict.error_Msg;
    return error.empty();
}

size_t CollectBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Where the bare exchange's time went: TLS ready, and the first answer byte (ms from start).
std::vector<double> bareTlsReadyMs, bareFirstByteMs;

// The least a libcurl program does for the same exchange: the same essential options, the
// body collected into a string, and one handle kept for every POST, so that its connection
// is kept alive as our exchanges keep theirs.
bool PostBare(const std::string& url, const std::string& body, std::string& error) {
    static CURL* const handle = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: */*");
    headers = curl_slist_append(headers, "Expect:");
    std::string answer;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle, CURLOPT_CAINFO, kCaFile.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t tlsReady = 0, firstByte = 0;
    curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &tlsReady);
    curl_easy_getinfo(handle, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
    bareTlsReadyMs.push_back(static_cast<double>(tlsReady) / 1000.0);
    bareFirstByteMs.push_back(static_cast<double>(firstByte) / 1000.0);
    curl_slist_free_all(headers);
    if (code != CURLE_OK || status != 200 || answer.empty()) {
        error = std::string("bare POST failed: ") + curl_easy_strerror(code) + ", status " +
                std::to_string(status);
        return false;
    }
    return true;
}

struct Variant {
    const char* name;
    std::function<bool(std::string&)> run;
    std::vector<double> ms;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace

// Arguments (run.sh passes Google Benchmark's flags to every bench) are ignored.
int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);

    vemira::sandbox::SandboxServer server(vemira::bench::BenchSandboxOptions());
    if (!vemira::bench::ServeAndPointAt(server)) return 1;
    const std::string base = "https://localhost:" + std::to_string(server.Port());
    std::string error;

    // The exact bytes our client sends, as the sandbox received them.
    if (!SubmitOurs(false, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::vector<vemira::sandbox::RecordedRequest> recorded = server.Requests();
    const std::string body = recorded.back().body;
    const std::string url = base + "/api/SendEpresc";

    std::vector<Variant> variants = {
        {"PrescriptionAsVisit, saveLog false", [](std::string& e) { return SubmitOurs(false, e); }, {}},
        {"PrescriptionAsVisit, saveLog true", [](std::string& e) { return SubmitOurs(true, e); }, {}},
        {"bare libcurl POST", [&](std::string& e) { return PostBare(url, body, e); }, {}},
    };
    for (int round = 0; round < kWarmUpRounds + kRounds; ++round) {
        for (size_t k = 0; k < variants.size(); ++k) {
            Variant& variant = variants[(static_cast<size_t>(round) + k) % variants.size()];
            const auto start = std::chrono::steady_clock::now();
            const bool ok = variant.run(error);
            const auto stop = std::chrono::steady_clock::now();
            if (!ok) {
                std::fprintf(stderr, "%s: %s\n", variant.name, error.c_str());
                return 1;
            }
            if (round >= kWarmUpRounds)
                variant.ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        }
        // The sandbox records every request; keep its list from growing over the run.
        server.ClearRequests();
        if (round + 1 == kWarmUpRounds) {
            bareTlsReadyMs.clear();
            bareFirstByteMs.clear();
        }
    }
    server.Stop();

    std::printf("visit submission, %d exchanges per variant, interleaved; request body %zu bytes\n",
                kRounds, body.size());
    std::printf("  %-36s %10s %10s\n", "variant", "mean ms", "median ms");
    for (const Variant& variant : variants)
        std::printf("  %-36s %10.3f %10.3f\n", variant.name, Mean(variant.ms), Median(variant.ms));
    const double bareMedian = Median(variants[2].ms);
    const double bareMean = Mean(variants[2].ms);
    bool allPass = true;
    // A wait between the request and the first answer byte is the server's; it is the
    // same in every variant and shrinks each ratio toward 1.
    std::printf("  bare exchange, medians: TLS ready at %.3f ms, first answer byte at %.3f ms\n",
                Median(bareTlsReadyMs), Median(bareFirstByteMs));
    for (size_t k = 0; k < 2; ++k) {
        const double ratio = Median(variants[k].ms) / bareMedian;
        std::printf("  ours - bare (%s): median %+.3f ms per exchange\n", variants[k].name,
                    Median(variants[k].ms) - bareMedian);
        const bool pass = ratio <= kTargetRatio;
        allPass = allPass && pass;
        std::printf("  ours/bare (%s): median %.3f, mean %.3f (target <= %.2f) %s\n", variants[k].name,
                    ratio, Mean(variants[k].ms) / bareMean, kTargetRatio, pass ? "PASS" : "MISS");
    }
    std::printf("submit overhead: %s\n", allPass ? "PASS" : "MISS");
    curl_global_cleanup();
    return 0;
}
