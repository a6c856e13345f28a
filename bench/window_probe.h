// What the window benchmarks measure from inside the window program: how long input waits
// while the window is busy, and the process's resident memory.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace kisshex::bench {

// Takes the key presses and clicks a driver sends while the window is busy, and notes how long
// each waited between being sent and being handled.
class InputProbe : public QObject {
public:
    qint64 longestWaitNs = 0;
    int handled = 0;

    void send(int n) {
        QEvent* event;
        if (n % 2 == 0)
            event = new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
        else
            event = new QMouseEvent(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1),
                                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        sent_.push_back(clock_.nsecsElapsed());
        QCoreApplication::postEvent(this, event);
    }
    void start() { clock_.start(); }

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::MouseButtonPress)
            return QObject::event(e);
        longestWaitNs = std::max(longestWaitNs, clock_.nsecsElapsed() - sent_[handled++]);
        return true;
    }

private:
    QElapsedTimer clock_;
    std::vector<qint64> sent_;
};

// The process's resident memory now, in megabytes.
inline long residentMb() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

} // namespace kisshex::bench
