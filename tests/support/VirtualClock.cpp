#include "VirtualClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace arvo::test {

void VirtualClock::CallLater(int ms, QObject* context, std::function<void()> fn) {
    pending_.emplace(std::make_pair(now_ + qMax(0, ms), sequence_++),
                     Pending{QPointer<QObject>(context), context != nullptr, std::move(fn)});
}

void VirtualClock::RunDue() {
    while (!pending_.empty() && pending_.begin()->first.first <= now_) {
        Pending p = std::move(pending_.begin()->second);
        pending_.erase(pending_.begin());
        if (!p.hasContext || p.context)
            p.fn();
    }
}

void VirtualClock::Advance(qint64 ms) {
    const qint64 target = now_ + ms;
    while (!pending_.empty() && pending_.begin()->first.first <= target) {
        now_ = qMax(now_, pending_.begin()->first.first);
        RunDue();
    }
    now_ = target;
}

void VirtualClock::Pause(int ms) {
    pausedMs_ += ms;
    ++pauseCount_;
    Advance(ms);
}

bool VirtualClock::Settle(const std::function<bool()>& done) {
    // Bytes written to one end of a pty reach the other end through a kernel worker, so "nothing
    // to do" only counts once nothing has happened for settleMs_ of real time; a process that
    // was descheduled meanwhile first catches up on whatever became ready.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QElapsedTimer quiet;
    quiet.start();
    QTimer wake;
    wake.setSingleShot(true);
    for (;;) {
        for (int pass = 0; pass < 10000 && dispatcher->processEvents(QEventLoop::AllEvents);
             ++pass) {
            quiet.restart();
            if (done())
                return true;
        }
        if (done())
            return true;
        const qint64 left = settleMs_ - quiet.elapsed();
        if (left <= 0)
            return false;
        wake.start(static_cast<int>(left));
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        if (done())
            return true;
        if (wake.isActive()) // woken by something other than the quiet timer
            quiet.restart();
    }
}

void VirtualClock::PumpUntil(qint64 deadlineMs, const std::function<bool()>& done) {
    for (;;) {
        if (Settle(done))
            return;
        if (now_ >= deadlineMs)
            return;
        qint64 next = deadlineMs;
        if (!pending_.empty())
            next = qMin(next, pending_.begin()->first.first);
        now_ = qMax(now_, next);
        RunDue();
    }
}

} // namespace arvo::test
