#include "link/WalkTrigger.h"

namespace arvo::link {

WalkTrigger::WalkTrigger(ProgramState& state, PortDirectory& directory, Clock& clock,
                         std::function<void()> walk, QObject* parent)
    : QObject(parent), state_(state), directory_(directory), clock_(clock), walk_(std::move(walk)) {
}

void WalkTrigger::Watch(DeviceWatcher& watcher) {
    connect(&watcher, &DeviceWatcher::changed, this, &WalkTrigger::Request);
}

void WalkTrigger::Request() {
    pending_ = true;
    Schedule();
}

void WalkTrigger::Schedule() {
    if (scheduled_)
        return;
    scheduled_ = true;
    // From the event loop, never from inside the watcher's own handler: the walk may run a
    // whole session, waits and message boxes included.
    QMetaObject::invokeMethod(this, &WalkTrigger::Run, Qt::QueuedConnection);
}

void WalkTrigger::Run() {
    scheduled_ = false;
    // The walk under way (and its session) sees this through: it asks for one more walk when
    // it ends (WalkEnded, or the end of Run below).
    if (state_.WalkRunning || !pending_)
        return;
    pending_ = false;
    // The walk must see the device folder as it is now, not a listing from a moment ago.
    directory_.Invalidate();
    ++walks_;
    walk_();
    FollowUp();
}

void WalkTrigger::WalkEnded() {
    // A tick that came during a walk did nothing; the walk under way follows up itself.
    if (!state_.WalkRunning)
        FollowUp();
}

void WalkTrigger::FollowUp() {
    if (pending_) {
        Schedule();
        return;
    }
    if (directory_.AwaitingNewDevice() && !recheckScheduled_) {
        recheckScheduled_ = true;
        clock_.CallLater(kRecheckMs, this, [this] {
            recheckScheduled_ = false;
            Request();
        });
    }
}

} // namespace arvo::link
