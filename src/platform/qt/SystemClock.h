#pragma once

#include "platform/Clock.h"

namespace arvo {

// The real clock: monotonic time, a blocking sleep, and waits that sleep in the event loop
// until the next event or the deadline.
class SystemClock final : public Clock {
public:
    SystemClock();
    qint64 NowMs() const override;
    void Pause(int ms) override;
    void PumpUntil(qint64 deadlineMs, const std::function<bool()>& done) override;
    void CallLater(int ms, QObject* context, std::function<void()> fn) override;

private:
    qint64 origin_;
};

} // namespace arvo
