// FormatPayload on the sandbox's 100,000-service answer, side by side with RapidJSON's bare
// SAX parse of the same text (the bound: FormatPayload at most 2.5 times its time).
//
// Two modes for bench/peers/format_payload_vs_jq.sh, handled before the benchmarks:
//   --write_answer=FILE   writes the answer to FILE
//   --format_file=FILE    pretty-prints FILE to standard output
#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "sandbox/catalog.h"
#include "service/Vemira_Test.h"

namespace {

constexpr int kServices = 100'000;

const std::string& Answer() {
    static const std::string answer = vemira::sandbox::MakeServicesAnswer("1", kServices);
    return answer;
}

// A fresh output text each time, as every exchange has: its page faults are part of the cost.
void BM_FormatPayload(benchmark::State& state) {
    const std::string& answer = Answer();
    for (auto _ : state) {
        std::string formatted;
        std::string error;
        if (!vemira::FormatPayload(answer, formatted, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(formatted.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(BM_FormatPayload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RapidJsonSaxParse(benchmark::State& state) {
    const std::string& answer = Answer();
    for (auto _ : state) {
        rapidjson::Reader reader;
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::StringStream stream(answer.c_str());
        if (reader.Parse(stream, handler).IsError())
            state.SkipWithError("RapidJSON refused the answer");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(BM_RapidJsonSaxParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The console report, then FormatPayload's time over the SAX parse's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = seconds_.find("BM_FormatPayload/min_time:2.000");
        const auto sax = seconds_.find("BM_RapidJsonSaxParse/min_time:2.000");
        if (ours == seconds_.end() || sax == seconds_.end() || sax->second <= 0) return;
        std::printf("FormatPayload / RapidJSON SAX parse time: %.2f (bound 2.5), answer %.1f MB\n",
                    ours->second / sax->second, static_cast<double>(Answer().size()) / 1e6);
    }

private:
    std::map<std::string, double> seconds_;
};

bool ReadFile(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool read = std::fseek(file, 0, SEEK_END) == 0;
    const long size = read ? std::ftell(file) : -1;
    read = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (read) {
        text.resize(static_cast<std::size_t>(size));
        read = std::fread(text.data(), 1, text.size(), file) == text.size();
    }
    std::fclose(file);
    return read;
}

// The two helper modes; -1 when neither was asked for.
int RunMode(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.rfind("--write_answer=", 0) == 0) {
            std::ofstream file(std::string(argument.substr(15)), std::ios::binary);
            file << Answer();
            return file.good() ? 0 : 1;
        }
        if (argument.rfind("--format_file=", 0) == 0) {
            std::string text, formatted, error;
            if (!ReadFile(std::string(argument.substr(14)), text)) return 1;
            if (!vemira::FormatPayload(text, formatted, error)) {
                std::cerr << "error: " << error << '\n';
                return 1;
            }
            std::fwrite(formatted.data(), 1, formatted.size(), stdout);
            return 0;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int result = RunMode(argc, argv); result >= 0) return result;
    bool tabular = false;  // Initialize takes the flag out of argv
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--benchmark_counters_tabular=true") tabular = true;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(tabular ? benchmark::ConsoleReporter::OO_Tabular
                                   : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
