// One load of the 100,000-service list broken into its steps, each timed in process:
//   fetch           the HTTPS exchange, raw answer bytes into memory
//   decode+layout   UTF-8 decoding and the pretty-printing the transport hands over
//   read record     the answer text read into TGetsrvCodeOut, as the fetcher reads it
//   pack rows       the picker's packed rows made from the record (the loader's RowsOf)
//   free record     the record released, as the loader does once its rows are shown
//   fill            the rows into the picker's table under a grid, on this (the UI) thread
// and, as a whole, what the picker's loader runs on a thread of its own (a new one for each
// load, as the picker's is) before its rows are shown: GetsrvCode then RowsOf.
//
// Against the address in VEMIRA_SERVICE_URL with the service type in
// VEMIRA_BENCH_SERVICE_TYPE when both are set (bench/peers/list_steps_vs_curl.sh runs it
// so, beside curl and `vemira list services` on the same address); else against an
// in-process sandbox. Medians of five loads.
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pickers/picker_loader.h"
#include "pickers/picker_table.h"
#include "sandbox/sandbox_server.h"
#include "service/base/utf8.h"
#include "service/client/reference_lists.h"
#include "service/json/format_payload.h"
#include "service/net/curl_exchange.h"
#include "in_process_sandbox.h"

namespace {

constexpr int kServices = 100'000;
constexpr int kLoads = 5;
constexpr double kLoadTargetMs = 400;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Steps {
    std::vector<double> fetch, layout, read, pack, free, fill, load, loadCpu;
};

// The CPU time of all of this process's threads so far, in ms.
double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::unique_ptr<vemira::sandbox::SandboxServer> sandbox;
    std::string serviceType = qEnvironmentVariable("VEMIRA_BENCH_SERVICE_TYPE").toStdString();
    if (serviceType.empty() || qEnvironmentVariableIsEmpty("VEMIRA_SERVICE_URL")) {
        serviceType = "99";
        sandbox = std::make_unique<vemira::sandbox::SandboxServer>(
            vemira::bench::BenchSandboxOptions(serviceType, kServices));
        if (!vemira::bench::ServeAndPointAt(*sandbox)) return 1;
    }
    vemira::Text query;
    vemira::AddQueryParam(query, "serviceType", serviceType);
    const std::string address = vemira::ServiceBaseAddress() + "/api/ws-services" + query;

    vemira::pickers::PickerTable table;
    table.DefineColumns(vemira::ReferenceColumns<vemira::TGetsrvCodeOut>());
    QTableView grid;
    grid.setModel(&table);
    grid.resize(900, 500);
    grid.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    auto since = [&clock](qint64 start) { return static_cast<double>(clock.nsecsElapsed() - start) / 1e6; };
    clock.start();
    Steps steps;
    size_t answerBytes = 0, textBytes = 0;
    for (int load = 0; load < kLoads; ++load) {
        std::string bytes, error;
        qint64 start = clock.nsecsElapsed();
        {
            vemira::CurlExchange exchange;
            if (!exchange.Get(address, bytes, error)) {
                std::fprintf(stderr, "fetch: %s\n", error.c_str());
                return 1;
            }
        }
        steps.fetch.push_back(since(start));
        answerBytes = bytes.size();

        start = clock.nsecsElapsed();
        vemira::Text text;
        vemira::utf8::ReplaceInvalidSequences(bytes);
        if (!vemira::detail::FormatPayloadGivingBack(bytes, text, error)) {
            std::fprintf(stderr, "layout: %s\n", error.c_str());
            return 1;
        }
        std::string().swap(bytes);
        steps.layout.push_back(since(start));
        textBytes = text.size();

        start = clock.nsecsElapsed();
        vemira::TGetsrvCodeOut record;
        if (!vemira::ReadLaidOutReferenceList(text, record, error) || record.list.size() != kServices) {
            std::fprintf(stderr, "read: %s (%zu entries)\n", error.c_str(), record.list.size());
            return 1;
        }
        steps.read.push_back(since(start));

        start = clock.nsecsElapsed();
        vemira::pickers::PickerRows rows = vemira::pickers::RowsOf(record);
        steps.pack.push_back(since(start));

        start = clock.nsecsElapsed();
        record = vemira::TGetsrvCodeOut();
        steps.free.push_back(since(start));

        start = clock.nsecsElapsed();
        table.Fill(std::move(rows));
        grid.viewport()->repaint();
        steps.fill.push_back(since(start));
        table.EmptyRows();
        QApplication::processEvents();

        // The loader's own path, on a new thread as the picker's loader runs it: the
        // fetcher, then the rows. The loader frees the record only once the rows are shown.
        const double cpuStart = ProcessCpuMs();
        start = clock.nsecsElapsed();
        vemira::Text fetchError;
        vemira::TGetsrvCodeOut fetched;
        vemira::pickers::PickerRows loaded;
        std::thread loader([&] {
            fetched = vemira::GetsrvCode(fetchError, serviceType, false);
            if (fetchError.empty()) loaded = vemira::pickers::RowsOf(fetched);
        });
        loader.join();
        steps.load.push_back(since(start));
        steps.loadCpu.push_back(ProcessCpuMs() - cpuStart);
        if (!fetchError.empty() || loaded.RowCount() != kServices) {
            std::fprintf(stderr, "GetsrvCode: %s (%zu rows)\n", fetchError.c_str(), loaded.RowCount());
            return 1;
        }
    }

    const double fill = Median(steps.fill);
    const double load = Median(steps.load);
    std::printf("one load of %d services (answer %.1f MB, text %.1f MB), in-process, medians of %d (ms):\n", kServices,
                static_cast<double>(answerBytes) / 1e6, static_cast<double>(textBytes) / 1e6, kLoads);
    std::printf("  fetch %.0f, decode+layout %.0f, read record %.0f, pack rows %.0f, free record %.0f, fill %.1f\n",
                Median(steps.fetch), Median(steps.layout), Median(steps.read), Median(steps.pack), Median(steps.free),
                fill);
    std::printf("  the loader's thread until its rows are made (GetsrvCode, RowsOf) %.0f, with the fill %.0f  [%s: <= %.0f ms]\n",
                load, load + fill, load + fill <= kLoadTargetMs ? "PASS" : "MISS", kLoadTargetMs);
    std::printf("  CPU time of this process's threads over the loader's path: %.0f ms\n", Median(steps.loadCpu));
    return 0;
}
