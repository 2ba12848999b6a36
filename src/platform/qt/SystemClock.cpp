#include "platform/qt/SystemClock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <chrono>

namespace arvo {

void Clock::PumpOnce() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

SystemClock::SystemClock() {
    QElapsedTimer t;
    t.start();
    origin_ = t.msecsSinceReference();
}

qint64 SystemClock::NowMs() const {
    QElapsedTimer t;
    t.start();
    return t.msecsSinceReference() - origin_;
}

void SystemClock::Pause(int ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void SystemClock::PumpUntil(qint64 deadlineMs, const std::function<bool()>& done) {
    PumpOnce();
    if (done())
        return;
    // The single-shot timer wakes the sleeping event loop at the deadline; every other wake-up
    // is a real event (a received byte, a timer, user input), after which done() is asked again.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        const qint64 remaining = deadlineMs - NowMs();
        if (remaining <= 0)
            return;
        wake.start(static_cast<int>(remaining));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (done())
            return;
    }
}

void SystemClock::CallLater(int ms, QObject* context, std::function<void()> fn) {
    QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, context, std::move(fn));
}

} // namespace arvo
