// In-process: the History window over a large journal (bench/peers/journal_search_vs_grep.sh
// makes one of a million submissions): the time from the press of "History" to its first
// paint, then the user-interface thread's longest stall while the table is scrolled to its
// end as a person drags the scroll bar (one step a frame for one second), and while Ctrl+End
// and Ctrl+Home jump between the ends; then, when the journal holds a services list, the
// stall while its newest entry is chosen and shown.
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/windows.h"
#include "console/history_window.h"
#include "stall_probe.h"

namespace {

constexpr int kDragSteps = 60;

// The time of the first paint of the window named "F_History".
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock) : clock_(clock) { qApp->installEventFilter(this); }
    qint64 Ns() const { return ns_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (ns_ < 0 && event->type() == QEvent::Paint && watched->objectName() == "F_History")
            ns_ = clock_.nsecsElapsed();
        return false;
    }

private:
    const QElapsedTimer& clock_;
    qint64 ns_ = -1;
};

// The kind filter set to the services list: its newest entry is chosen, and its answer
// (megabytes, for a list of a hundred thousand services) read and shown; the probe measures
// the window's longest stall from the choice until the answer pane is filled.
void ChooseTheNewestList(vemira::bench::StallProbe& probe, qint64& shownNs) {
    auto* kind = F_History->findChild<QComboBox*>("CB_Kind");
    auto* answer = F_History->findChild<QPlainTextEdit*>("Mem_Answer");
    const int services = kind->findData("services");
    if (services < 0) return;
    kind->setCurrentIndex(services);
    auto* grid = F_History->findChild<QTableView*>("G_History");
    if (grid->model()->rowCount() == 0) return;
    grid->selectionModel()->clearCurrentIndex();  // the panes emptied
    QTest::qWait(100);
    QElapsedTimer clock;
    probe.Start();
    clock.start();
    grid->setCurrentIndex(grid->model()->index(0, 0));
    while (answer->toPlainText().isEmpty() && clock.elapsed() < 60000) QTest::qWait(1);
    if (!answer->toPlainText().isEmpty()) shownNs = clock.nsecsElapsed();
    QTest::qWait(100);
    probe.Stop();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: history_window_stall JOURNAL\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("VEMIRA_JOURNAL", argv[1], 1);
    QApplication app(argc, argv);
    vemira::app::CreateWindows();
    F_Test->show();
    QElapsedTimer clock;
    FirstPaint firstPaint(clock);
    vemira::bench::StallProbe dragProbe, jumpProbe, listProbe;
    qint64 listShownNs = -1;
    long rows = 0;
    QTableView* grid = nullptr;
    int step = 0;
    QTimer dragTimer;
    QTimer::singleShot(500, [&] {  // once the console is shown and painted
        clock.start();
        F_Test->findChild<QPushButton*>("Btn_History")->click();
    });
    QTimer::singleShot(1500, [&] {
        grid = F_History->findChild<QTableView*>("G_History");
        rows = grid->model()->rowCount();
        dragProbe.Start();
        dragTimer.start(16);
    });
    QObject::connect(&dragTimer, &QTimer::timeout, [&] {
        QScrollBar* bar = grid->verticalScrollBar();
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * ++step / kDragSteps));
        if (step < kDragSteps) return;
        dragTimer.stop();
        dragProbe.Stop();
        QTimer::singleShot(100, [&] {
            jumpProbe.Start();
            grid->setFocus();
            for (int i = 0; i < 5; ++i) {
                for (Qt::Key key : {Qt::Key_Home, Qt::Key_End}) {
                    // As the window system hands a key over (QTest's key clicks wait on
                    // their own and would be counted as stalls).
                    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
                    QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
                    QApplication::sendEvent(grid, &press);
                    QApplication::sendEvent(grid, &release);
                    QTest::qWait(50);
                }
            }
            ChooseTheNewestList(listProbe, listShownNs);
            QCoreApplication::quit();
        });
    });
    app.exec();
    const QModelIndex last = grid->model()->index(static_cast<int>(rows) - 1, 0);
    const bool atEnd = grid->currentIndex().row() == last.row();
    vemira::app::DestroyWindows();
    std::printf("History window over %ld entries (in-process): first paint %.1f ms after the press "
                "(target under 200 ms); longest user-interface stall dragging to the end %.1f ms, "
                "jumping between the ends %.1f ms (target under 16 ms)%s\n",
                rows, firstPaint.Ns() / 1e6, dragProbe.LongestMs(), jumpProbe.LongestMs(),
                atEnd ? "" : "; the jumps did not reach the end");
    if (listShownNs >= 0)
        std::printf("choosing the newest list entry: its panes shown %.1f ms after the choice; longest "
                    "user-interface stall meanwhile %.1f ms (target under 50 ms)\n",
                    listShownNs / 1e6, listProbe.LongestMs());
    return atEnd ? 0 : 1;
}
