// The user-interface thread's longest stall: a 1 ms timer on that thread records the
// largest gap between its ticks (the target of the benchmarks is one frame, 16 ms).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace vemira::bench {

class StallProbe : public QObject {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longestNs_ = std::max(longestNs_, now - lastNs_);
            lastNs_ = now;
        });
    }
    void Start() {
        clock_.start();
        lastNs_ = 0;
        timer_.start(1);
    }
    void Stop() { timer_.stop(); }
    double LongestMs() const { return longestNs_ / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
};

}  // namespace vemira::bench
