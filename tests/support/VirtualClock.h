#pragma once

#include "platform/Clock.h"

#include <QPointer>
#include <map>

namespace arvo::test {

// A clock whose time moves only when the program waits or pauses. A wait first lets real
// events settle (bytes crossing a pty, the emulator answering), then jumps straight to the
// next thing that is due: a callback scheduled with CallLater, or the wait's deadline. So a
// 10-second limit or a 31-second reset costs milliseconds of real time.
class VirtualClock final : public Clock {
public:
    qint64 NowMs() const override { return now_; }
    void Pause(int ms) override;
    void PumpUntil(qint64 deadlineMs, const std::function<bool()>& done) override;
    void CallLater(int ms, QObject* context, std::function<void()> fn) override;

    // Moves time forward by ms, running what falls due on the way.
    void Advance(qint64 ms);
    // Real time granted to the event loop before virtual time jumps.
    void SetSettleMs(int ms) { settleMs_ = ms; }
    // Total of all blocking pauses, and how many there were.
    qint64 PausedMs() const { return pausedMs_; }
    int PauseCount() const { return pauseCount_; }

private:
    struct Pending {
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> fn;
    };
    void RunDue();
    bool Settle(const std::function<bool()>& done);

    qint64 now_ = 1'000'000; // far from 0, so nothing depends on a zero origin
    qint64 pausedMs_ = 0;
    int pauseCount_ = 0;
    int settleMs_ = 60;
    quint64 sequence_ = 0;
    std::multimap<std::pair<qint64, quint64>, Pending> pending_;
};

} // namespace arvo::test
