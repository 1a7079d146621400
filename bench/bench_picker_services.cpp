// The service-code picker on the sandbox's 100,000-service list (24 columns), in-process,
// on the offscreen platform, with the peers Qt offers measured on the same rows in the
// same run:
// - the load: the fill step on the user-interface thread (target under 150 ms, and at
//   least 10 times faster than a QStandardItemModel fill of the same rows) and the
//   longest stall of the user-interface thread during the whole load (under 150 ms with
//   the fill, under 50 ms outside it), seen by a 1 ms timer;
// - find: each keystroke typed into find until its result is painted, against
//   QSortFilterProxyModel (fixed string, any column, case-insensitive) over the
//   QStandardItemModel in a grid of the same size (at least 10 times faster, and no
//   keystroke over 50 ms). A keystroke that empties find is shown apart: for an empty
//   string the proxy filters nothing, and both sides then take about the time it takes to
//   paint a grid of Persian text;
// - memory: the filled table with find's state, against the UTF-8 size of its text (at
//   most 2 times).
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/windows.h"
#include "pickers/picker_filter.h"
#include "pickers/picker_table.h"
#include "sandbox/sandbox_server.h"
#include "ui/worker_thread.h"
#include "in_process_sandbox.h"

using vemira::pickers::PickerTable;
using vemira::pickers::PickerWindow;

namespace {

QTableView* Grid(PickerWindow* picker) { return picker->findChild<QTableView*>("DBGrid1"); }
QLineEdit* FindEdit(PickerWindow* picker) { return picker->findChild<QLineEdit*>("FindEdit"); }
QCheckBox* SaveLogBox() { return F_Test->findChild<QCheckBox*>("CHB_SaveLog"); }

constexpr const char* kServiceType = "77";
constexpr int kServices = 100'000;
constexpr int kShowings = 3, kTypingRuns = 3;
constexpr double kFillTargetMs = 150, kStallWithFillTargetMs = 150, kStallTargetMs = 50;
constexpr double kKeystrokeTargetMs = 50, kTargetSpeedUp = 10, kMemoryTargetRatio = 2;
// Typed into find one key at a time; "\b" is a backspace.
const QStringList kTypings = {QString::fromUtf8("شماره 4321\b\b\b"), "ZQ\b\bcap"};

double Ms(qint64 nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const char* Verdict(bool met) { return met ? "PASS" : "MISS"; }

// A 1 ms timer on the user-interface thread: every gap between two of its ticks is time
// the thread spent on something else.
class StallProbe {
public:
    explicit StallProbe(const QElapsedTimer& clock) : clock_(clock) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            gaps_.push_back({last_, now});
            last_ = now;
        });
    }
    void Start() {
        gaps_.clear();
        last_ = clock_.nsecsElapsed();
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    // The longest gap that overlaps [from, to), and the longest that doesn't.
    std::pair<double, double> Longest(qint64 from, qint64 to) const {
        double overlapping = 0, outside = 0;
        for (const auto& [begin, end] : gaps_) {
            const double gap = Ms(end - begin);
            if (begin < to && end > from)
                overlapping = std::max(overlapping, gap);
            else
                outside = std::max(outside, gap);
        }
        return {overlapping, outside};
    }

private:
    const QElapsedTimer& clock_;
    QTimer timer_;
    qint64 last_ = 0;
    std::vector<std::pair<qint64, qint64>> gaps_;
};

struct LoadFigures {
    double fillMs = 0, stallWithFillMs = 0, stallOutsideMs = 0, loadMs = 0;
};

// One showing of F_srvCode: clicked open, closed 300 ms after its load ended.
LoadFigures ShowOnce(const QElapsedTimer& clock, StallProbe& probe) {
    qint64 fillStart = 0, fillEnd = 0;
    const auto started = QObject::connect(&F_srvCode->Table(), &QAbstractItemModel::modelAboutToBeReset,
                                          [&] { fillStart = clock.nsecsElapsed(); });
    const auto filled = QObject::connect(F_srvCode, &PickerWindow::Filled, [&] { fillEnd = clock.nsecsElapsed(); });
    qint64 loadEnd = 0;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!F_srvCode->isVisible()) return;
        if (loadEnd == 0 && vemira::ui::RunningWorkers() == 0) loadEnd = clock.nsecsElapsed();
        if (loadEnd != 0 && clock.nsecsElapsed() - loadEnd > 300'000'000) F_srvCode->close();
    });
    closer.start();
    probe.Start();
    const qint64 clicked = clock.nsecsElapsed();
    QTest::mouseClick(F_Test->findChild<QAbstractButton*>("SpeedButton3"), Qt::LeftButton);
    probe.Stop();
    closer.stop();
    QObject::disconnect(started);
    QObject::disconnect(filled);
    LoadFigures figures;
    figures.fillMs = Ms(fillEnd - fillStart);
    figures.loadMs = Ms(fillEnd - clicked);
    std::tie(figures.stallWithFillMs, figures.stallOutsideMs) = probe.Longest(fillStart, fillEnd);
    return figures;
}

// Times `step` (which changes the filter) until `grid` has painted its result.
double TimeKeystroke(const QElapsedTimer& clock, QTableView* grid, const std::function<void()>& step) {
    const qint64 before = clock.nsecsElapsed();
    step();
    grid->viewport()->repaint();
    return Ms(clock.nsecsElapsed() - before);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        QApplication app(argc, argv);
        vemira::sandbox::SandboxServer sandbox(vemira::bench::BenchSandboxOptions(kServiceType, kServices));
        if (!vemira::bench::ServeAndPointAt(sandbox)) return 1;
        vemira::app::CreateWindows();
        F_Test->show();
        SaveLogBox()->setChecked(false);
        F_Test->findChild<QLineEdit*>("E_srvType")->setText(kServiceType);

        QElapsedTimer clock;
        clock.start();
        StallProbe probe(clock);

        // The load, shown a few times: the first showing builds the window, later ones
        // also empty a table of 100,000 rows first.
        std::vector<double> fills, stallsWithFill, stallsOutside, loads;
        for (int showing = 0; showing < kShowings; ++showing) {
            const LoadFigures figures = ShowOnce(clock, probe);
            fills.push_back(figures.fillMs);
            stallsWithFill.push_back(figures.stallWithFillMs);
            stallsOutside.push_back(figures.stallOutsideMs);
            loads.push_back(figures.loadMs);
        }
        const PickerTable& table = F_srvCode->Table();
        if (table.rowCount() != kServices || table.columnCount() != 24) {
            std::fprintf(stderr, "the picker holds %d rows of %d columns\n", table.rowCount(), table.columnCount());
            return 1;
        }

        // The peer fill: the same rows, already cut, into a QStandardItemModel.
        QStandardItemModel standard(0, table.columnCount());
        const qint64 peerStart = clock.nsecsElapsed();
        for (int row = 0; row < table.rowCount(); ++row) {
            QList<QStandardItem*> items;
            items.reserve(table.columnCount());
            for (int column = 0; column < table.columnCount(); ++column)
                items.append(new QStandardItem(table.Value(row, column)));
            standard.appendRow(items);
        }
        const double peerFillMs = Ms(clock.nsecsElapsed() - peerStart);

        // Find, typed into the picker's find, and the same texts given to the peer.
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&standard);
        proxy.setFilterKeyColumn(-1);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        QTableView peerGrid;
        peerGrid.setModel(&proxy);
        peerGrid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        peerGrid.resize(Grid(F_srvCode)->size());
        peerGrid.show();

        // Each typing runs kTypingRuns times; a keystroke's figures are its medians.
        struct Keystroke {
            QString text;  // find's text after the key
            int rows;      // the rows it keeps
            std::vector<double> ours, peer;
        };
        std::vector<Keystroke> keystrokes;
        std::size_t findBytes = 0;
        // Our find is typed first, then the peer is given the same texts: run side by side
        // key by key, each would find the caches filled with the other's data.
        auto typeIntoFind = [&](int run) {
            QTableView* grid = Grid(F_srvCode);
            std::size_t index = 0;
            for (const QString& typing : kTypings) {
                QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
                QString text;
                for (const QChar key : typing) {
                    // A keystroke is handled at once, so its time is also the stall it causes.
                    const double ms = TimeKeystroke(clock, grid, [&] {
                        if (key == '\b')
                            QTest::keyClick(FindEdit(F_srvCode), Qt::Key_Backspace);
                        else
                            QTest::sendKeyEvent(QTest::Click, FindEdit(F_srvCode), Qt::Key_unknown, QString(key),
                                                Qt::NoModifier);
                    });
                    text = key == '\b' ? text.chopped(1) : text + key;
                    findBytes = std::max(findBytes, F_srvCode->Filter().MemoryBytes());
                    if (run == 0) keystrokes.push_back({text, F_srvCode->Filter().rowCount(), {}, {}});
                    keystrokes[index++].ours.push_back(ms);
                }
                QTest::keyClick(FindEdit(F_srvCode), Qt::Key_Escape);
            }
        };
        auto typeIntoPeer = [&] {
            for (Keystroke& keystroke : keystrokes) {
                keystroke.peer.push_back(
                    TimeKeystroke(clock, &peerGrid, [&] { proxy.setFilterFixedString(keystroke.text); }));
                if (proxy.rowCount() != keystroke.rows)
                    std::fprintf(stderr, "\"%s\": find kept %d rows, the peer %d\n", qPrintable(keystroke.text),
                                 keystroke.rows, proxy.rowCount());
            }
            proxy.setFilterFixedString(QString());
        };
        QTimer closer;
        closer.setInterval(5);
        bool typed = false;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (!F_srvCode->isVisible() || vemira::ui::RunningWorkers() != 0 || typed) return;
            typed = true;
            for (int run = 0; run < kTypingRuns; ++run) typeIntoFind(run);
            for (int run = 0; run < kTypingRuns; ++run) typeIntoPeer();
            F_srvCode->close();
        });
        closer.start();
        QTest::mouseClick(F_Test->findChild<QAbstractButton*>("SpeedButton3"), Qt::LeftButton);
        closer.stop();

        std::vector<double> ours, peers, speedUps;
        double worstKeystroke = 0;
        for (const Keystroke& keystroke : keystrokes) {
            const double ourMs = Median(keystroke.ours), peerMs = Median(keystroke.peer);
            worstKeystroke = std::max(worstKeystroke, *std::max_element(keystroke.ours.begin(), keystroke.ours.end()));
            std::printf("  find \"%s\": %d rows, ours %.1f ms, QSortFilterProxyModel %.1f ms\n",
                        qPrintable(keystroke.text), keystroke.rows, ourMs, peerMs);
            if (keystroke.text.isEmpty()) continue;
            ours.push_back(ourMs);
            peers.push_back(peerMs);
            speedUps.push_back(peerMs / ourMs);
        }

        const double fill = Median(fills), worstFill = *std::max_element(fills.begin(), fills.end());
        const double stallWithFill = *std::max_element(stallsWithFill.begin(), stallsWithFill.end());
        const double stallOutside = *std::max_element(stallsOutside.begin(), stallsOutside.end());
        const double leastSpeedUp = *std::min_element(speedUps.begin(), speedUps.end());
        const std::size_t tableBytes = table.Rows().MemoryBytes();
        const std::size_t textBytes = table.Rows().TextBytes();
        const double memoryRatio = static_cast<double>(tableBytes + findBytes) / static_cast<double>(textBytes);

        const bool fillMet = worstFill < kFillTargetMs && peerFillMs / worstFill >= kTargetSpeedUp;
        const bool stallsMet = stallWithFill < kStallWithFillTargetMs && stallOutside < kStallTargetMs;
        const bool findMet = worstKeystroke < kKeystrokeTargetMs && leastSpeedUp >= kTargetSpeedUp;
        const bool memoryMet = memoryRatio <= kMemoryTargetRatio;

        std::printf("service-code picker, %d services x 24 columns, in-process, offscreen\n", kServices);
        std::printf("load until filled (fetch, read and pack off the user-interface thread): median %.0f ms\n",
                    Median(loads));
        std::printf("fill step on the user-interface thread: median %.1f ms, worst %.1f ms of %d showings; "
                    "QStandardItemModel fill of the same rows %.0f ms: %.0fx faster  [%s: < %.0f ms, >= %.0fx]\n",
                    fill, worstFill, kShowings, peerFillMs, peerFillMs / worstFill, Verdict(fillMet), kFillTargetMs,
                    kTargetSpeedUp);
        std::printf("longest stall of the user-interface thread during a load: %.1f ms with the fill, %.1f ms "
                    "outside it  [%s: < %.0f ms, < %.0f ms]\n",
                    stallWithFill, stallOutside, Verdict(stallsMet), kStallWithFillTargetMs, kStallTargetMs);
        std::printf("find, per keystroke until painted, median of %d runs (%zu keystrokes leaving text): ours median %.1f ms; "
                    "QSortFilterProxyModel median %.0f ms; speed-up median %.0fx, least %.0fx; worst keystroke of all "
                    "%.1f ms  [%s: >= %.0fx, < %.0f ms]\n",
                    kTypingRuns, ours.size(), Median(ours), Median(peers), Median(speedUps), leastSpeedUp, worstKeystroke,
                    Verdict(findMet), kTargetSpeedUp, kKeystrokeTargetMs);
        for (const Keystroke& keystroke : keystrokes)
            if (keystroke.text.isEmpty())
                std::printf("find emptied (every row back): ours %.1f ms, QSortFilterProxyModel %.1f ms\n",
                            Median(keystroke.ours), Median(keystroke.peer));
        std::printf("memory of the filled table with find: %.1f MB + %.1f MB for %.1f MB of UTF-8 text: %.2fx  "
                    "[%s: <= %.0fx]\n",
                    static_cast<double>(tableBytes) / 1e6, static_cast<double>(findBytes) / 1e6,
                    static_cast<double>(textBytes) / 1e6, memoryRatio, Verdict(memoryMet), kMemoryTargetRatio);
        vemira::app::DestroyWindows();
    }
    return 0;
}
