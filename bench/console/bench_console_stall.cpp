// In-process: the user-interface thread's longest stall while the console runs 50 visit
// submissions one after another against the sandbox (served in this process on loopback).
// A 1 ms timer on the user-interface thread records the largest gap between its ticks;
// the target is one frame (16 ms).
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/windows.h"
#include "sandbox/sandbox_server.h"
#include "stall_probe.h"
#include "../in_process_sandbox.h"

namespace {

constexpr int kSubmissions = 50;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    vemira::sandbox::SandboxServer sandbox(vemira::bench::BenchSandboxOptions());
    if (!vemira::bench::ServeAndPointAt(sandbox)) return 1;

    int failures = 0;
    double longestMs = 0, totalMs = 0;
    {
        QApplication app(argc, argv);
        vemira::app::CreateWindows();
        F_Test->show();
        F_Test->findChild<QLineEdit*>("E_prescTypeId")->setText("3");
        vemira::bench::StallProbe probe;
        // Once the console is shown and painted, as an operator finds it.
        QTimer::singleShot(500, [&] {
            probe.Start();
            const auto started = std::chrono::steady_clock::now();
            for (int i = 0; i < kSubmissions; ++i) {
                F_Test->findChild<QPushButton*>("Btn_Visit")->click();  // returns when the report is in and the wait closed
                if (!F_Test->findChild<QPlainTextEdit*>("Mem_Log")->toPlainText().contains("error_Code:0")) ++failures;
            }
            totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            longestMs = probe.LongestMs();
            QCoreApplication::quit();
        });
        app.exec();
        vemira::app::DestroyWindows();
    }
    sandbox.Stop();
    std::printf("console, %d visit submissions (in-process): longest user-interface stall %.1f ms "
                "(target under 16 ms); %.1f ms per submission; %d not accepted\n",
                kSubmissions, longestMs, totalMs / kSubmissions, failures);
    return failures == 0 ? 0 : 1;
}
