#include "VirtualClock.h"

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
    QElapsedTimer real;
    real.start();
    QTimer wake;
    wake.setSingleShot(true);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done())
            return true;
        const qint64 left = settleMs_ - real.elapsed();
        if (left <= 0)
            return false;
        wake.start(static_cast<int>(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (done())
            return true;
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
