// Reading the 100,000-service answer into TGetsrvCodeOut with ReadReferenceList, side by
// side with RapidJSON's DOM parse of the same text alone. The text is the pretty-printed
// one the transport hands over. Target: ours at most 2 times the DOM parse with default
// flags, judged against the text given with its length (as our reader gives it) and the
// zero-terminated text; the parse with our reader's flags is shown beside them.
//
// Repetitions run in random interleaved order, so that load from other programs falls on
// all of them alike; the ratios is taken between medians.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/catalog.h"
#include "service/client/reference_lists.h"
#include "service/client/Vemira_Test.h"

namespace {

constexpr int kServices = 100'000;
constexpr int kRepetitions = 15;
constexpr double kTargetRatio = 2.0;

const std::string& AnswerText() {
    static const std::string text = [] {
        std::string formatted, error;
        if (!vemira::FormatPayload(vemira::sandbox::MakeServicesAnswer("1", kServices), formatted, error))
            std::fprintf(stderr, "cannot lay out the answer: %s\n", error.c_str());
        return formatted;
    }();
    return text;
}

// A fresh record each time, released inside the loop as a caller's would be.
void BM_ReadReferenceList(benchmark::State& state) {
    const std::string& text = AnswerText();
    for (auto _ : state) {
        vemira::TGetsrvCodeOut out;
        std::string error;
        if (!vemira::ReadReferenceList(text, out, error) || out.list.size() != kServices)
            state.SkipWithError(error.empty() ? "wrong entry count" : error.c_str());
        benchmark::DoNotOptimize(out.list.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The text given with its length, as our reader gives it; or by its terminating zero, which
// lets RapidJSON read without a bound check per character.
template <unsigned kFlags, bool kZeroTerminated = false>
void BM_RapidJsonDom(benchmark::State& state) {
    const std::string& text = AnswerText();
    for (auto _ : state) {
        rapidjson::Document document;
        if (kZeroTerminated)
            document.Parse<kFlags>(text.c_str());
        else
            document.Parse<kFlags>(text.data(), text.size());
        if (document.HasParseError()) state.SkipWithError("RapidJSON refused the answer");
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

constexpr const char* kOurs = "ReadReferenceList";
constexpr const char* kDomDefault = "RapidJsonDom/default";
constexpr const char* kDomOurFlags = "RapidJsonDom/NumbersAsStrings|Iterative";
constexpr const char* kDomZeroTerminated = "RapidJsonDom/default/zero-terminated";

// The console report, then the medians' ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuMedians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const double ours = Median(kOurs), dom = Median(kDomDefault), domOurFlags = Median(kDomOurFlags);
        const double domZeroTerminated = Median(kDomZeroTerminated);
        if (ours <= 0 || dom <= 0 || domOurFlags <= 0 || domZeroTerminated <= 0) {
            std::printf("read services: a median is missing; no ratio\n");
            return;
        }
        std::printf("answer text %.1f MB, %d services; medians of %d repetitions (ms):\n",
                    static_cast<double>(AnswerText().size()) / 1e6, kServices, kRepetitions);
        std::printf("  ReadReferenceList %.1f, DOM default flags %.1f, DOM NumbersAsStrings|Iterative %.1f,\n"
                    "  DOM default flags on the zero-terminated text %.1f\n",
                    ours, dom, domOurFlags, domZeroTerminated);
        const double ratio = ours / dom;
        std::printf("  ReadReferenceList / DOM parse (default flags): %.2f (target <= %.1f) %s\n", ratio,
                    kTargetRatio, ratio <= kTargetRatio ? "PASS" : "MISS");
        if (Median(kDomDefault, true) > 0)
            std::printf("  the same on CPU time: %.2f\n", Median(kOurs, true) / Median(kDomDefault, true));
        std::printf("  ReadReferenceList / DOM parse (NumbersAsStrings|Iterative): %.2f\n", ours / domOurFlags);
        const double zeroRatio = ours / domZeroTerminated;
        std::printf("  ReadReferenceList / DOM parse (default flags, zero-terminated): %.2f (target <= %.1f) %s\n",
                    zeroRatio, kTargetRatio, zeroRatio <= kTargetRatio ? "PASS" : "MISS");
    }

private:
    double Median(const char* name, bool cpu = false) const {
        const auto& medians = cpu ? cpuMedians_ : medians_;
        const auto found = medians.find(name);
        return found == medians.end() ? 0 : found->second;
    }
    std::map<std::string, double> medians_, cpuMedians_;
};

void Register() {
    const auto setUp = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
    };
    setUp(benchmark::RegisterBenchmark(kOurs, BM_ReadReferenceList));
    setUp(benchmark::RegisterBenchmark(kDomDefault, BM_RapidJsonDom<rapidjson::kParseDefaultFlags>));
    setUp(benchmark::RegisterBenchmark(
        kDomOurFlags, BM_RapidJsonDom<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>));
    setUp(benchmark::RegisterBenchmark(kDomZeroTerminated, BM_RapidJsonDom<rapidjson::kParseDefaultFlags, true>));
}

}  // namespace

int main(int argc, char** argv) {
    bool tabular = false;  // Initialize takes the flag out of argv
    std::vector<char*> args(argv, argv + argc);
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--benchmark_counters_tabular=true") tabular = true;
    // Interleaving is the default here; a later flag on the command line still wins.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    AnswerText();  // made before any timing
    Register();
    RatioReporter reporter(tabular ? benchmark::ConsoleReporter::OO_Tabular
                                   : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
