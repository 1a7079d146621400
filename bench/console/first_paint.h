// Ends a start-up benchmark program once the window named `windowName` has been painted
// for the first time (an application-wide filter, so it can be set before the window exists):
// prints the resident memory after a short idle time when asked ("--rss"), then quits.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

namespace vemira::bench {

inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class QuitAfterFirstPaint : public QObject {
public:
    QuitAfterFirstPaint(QString windowName, bool reportRss)
        : QObject(QCoreApplication::instance()), windowName_(std::move(windowName)), reportRss_(reportRss) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_ && watched->objectName() == windowName_) {
            painted_ = true;
            // After the paint event has been handled and flushed.
            QTimer::singleShot(reportRss_ ? 500 : 0, [this] {
                if (reportRss_) std::printf("rss_kib %ld\n", ResidentKiB());
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    QString windowName_;
    bool reportRss_;
    bool painted_ = false;
};

inline bool WantsRss(int argc, char** argv) { return argc > 1 && std::strcmp(argv[1], "--rss") == 0; }

}  // namespace vemira::bench
