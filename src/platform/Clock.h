#pragma once

#include <QObject>
#include <functional>

namespace arvo {

// Time as the program sees it. Every wait and pause goes through here so that tests can run the
// long limits (10 s, 31 s) in virtual time; the real clock is monotonic, so the time of day
// (midnight, clock changes) never disturbs a limit.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic milliseconds since an arbitrary origin.
    virtual qint64 NowMs() const = 0;

    // Blocks the thread without processing any event.
    virtual void Pause(int ms) = 0;

    // Runs the event loop until done() holds or the clock has reached deadlineMs. Sleeps
    // between events: the processor stays idle while nothing happens. done() is checked after
    // the first pass of event processing and after every later one.
    virtual void PumpUntil(qint64 deadlineMs, const std::function<bool()>& done) = 0;

    // Calls fn once, from the event loop, when the clock has advanced by ms; dropped if
    // context is destroyed first.
    virtual void CallLater(int ms, QObject* context, std::function<void()> fn) = 0;

    // Processes what is pending and returns at once.
    static void PumpOnce();
};

} // namespace arvo
