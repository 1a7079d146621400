// In-process figures: FormatPayload on the sandbox's 100,000-service answer, side by side
// with RapidJSON's bare SAX parse of the same text (the bound: FormatPayload at most 2.5
// times its time); and a bare read of that answer from a file, alone and followed by
// FormatPayload: the in-process reference for `vemira format FILE`, whose whole process
// bench/peers/format_payload_vs_jq.sh times against it (at most 1.3 times).
//
//   --write_answer=FILE   writes the answer to FILE and ends (for the peer script)
//   --answer_file=FILE    the file the read benchmarks read; without it, the answer is
//                         written to a temporary file for the run
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rapidjson/reader.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sandbox/catalog.h"
#include "service/client/Vemira_Test.h"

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

std::string& AnswerFile() {
    static std::string path;
    return path;
}

// A bare read of the whole file: one read(2) into a buffer sized once from fstat. The
// buffer is a mapping that asks for 2 MB pages, as `vemira format` reads: on 4 KB pages
// the faults alone take longer here than the read and FormatPayload together, and the
// reference would then be too slow to bound anything. Empty on failure.
class BareRead {
public:
    explicit BareRead(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd < 0 || fstat(fd, &status) != 0 || status.st_size <= 0) {
            if (fd >= 0) close(fd);
            return;
        }
        capacity_ = static_cast<std::size_t>(status.st_size);
        void* mapped = mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            data_ = static_cast<char*>(mapped);
            madvise(data_, capacity_, MADV_HUGEPAGE);
            const ssize_t got = read(fd, data_, capacity_);
            size_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        close(fd);
    }
    ~BareRead() {
        if (data_) munmap(data_, capacity_);
    }
    BareRead(const BareRead&) = delete;
    BareRead& operator=(const BareRead&) = delete;
    std::string_view Text() const { return {data_, size_}; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

void BM_ReadFile(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        const BareRead input(AnswerFile());
        if (input.Text().empty()) state.SkipWithError("cannot read the answer file");
        size = input.Text().size();
        benchmark::DoNotOptimize(input.Text().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReadFileAndFormatPayload(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        const BareRead input(AnswerFile());
        std::string formatted;
        std::string error;
        if (!vemira::FormatPayload(input.Text(), formatted, error)) state.SkipWithError(error.c_str());
        size = input.Text().size();
        benchmark::DoNotOptimize(formatted.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_ReadFileAndFormatPayload)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The console report, then FormatPayload's time over the SAX parse's and the reference for
// the whole process of `vemira format`.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = seconds_.find("BM_FormatPayload");
        const auto sax = seconds_.find("BM_RapidJsonSaxParse");
        if (ours != seconds_.end() && sax != seconds_.end() && sax->second > 0)
            std::printf("in-process: FormatPayload / RapidJSON SAX parse time: %.2f (bound 2.5), answer %.1f MB\n",
                        ours->second / sax->second, static_cast<double>(Answer().size()) / 1e6);
        const auto read = seconds_.find("BM_ReadFile");
        const auto both = seconds_.find("BM_ReadFileAndFormatPayload");
        if (read != seconds_.end() && both != seconds_.end())
            std::printf("in-process: bare read of the file %.1f ms, bare read + FormatPayload %.1f ms "
                        "(vemira format FILE, whole process: at most 1.3 times this)\n",
                        read->second, both->second);
    }

private:
    std::map<std::string, double> seconds_;  // milliseconds, the unit of every benchmark here
};

bool WriteAnswer(const std::string& path) {
    std::ofstream file(path, std::ios::binary);
    file << Answer();
    return file.good();
}

// A temporary copy of the answer for the read benchmarks, removed at the end of the run.
class TemporaryAnswerFile {
public:
    TemporaryAnswerFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vemira-answer-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) return;
        close(fd);
        path_ = pattern;
        if (!WriteAnswer(path_)) std::fprintf(stderr, "cannot write %s\n", path_.c_str());
    }
    ~TemporaryAnswerFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    TemporaryAnswerFile(const TemporaryAnswerFile&) = delete;
    TemporaryAnswerFile& operator=(const TemporaryAnswerFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Takes this program's own flags out of argv. Returns an exit status when the run ends
// here (--write_answer), else -1.
int TakeOwnFlags(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.rfind("--write_answer=", 0) == 0)
            return WriteAnswer(std::string(argument.substr(15))) ? 0 : 1;
        if (argument.rfind("--answer_file=", 0) == 0)
            AnswerFile() = std::string(argument.substr(14));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int result = TakeOwnFlags(argc, argv); result >= 0) return result;
    std::optional<TemporaryAnswerFile> temporary;
    if (AnswerFile().empty()) AnswerFile() = temporary.emplace().Path();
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
