#pragma once

#include "platform/Clock.h"
#include "platform/DeviceWatcher.h"
#include "platform/PortDirectory.h"
#include "state/ProgramState.h"

#include <QObject>
#include <functional>

namespace arvo::link {

// Runs the port walk the moment a serial device comes or goes, besides the one-second tick of
// Timer1. Walks never overlap: a change seen while a walk, or the session it runs, is under way
// leads to one more walk right after it. A device that appeared but could not be used yet is
// looked at again every kRecheckMs until it can be, or counts as held.
class WalkTrigger : public QObject {
    Q_OBJECT
public:
    static constexpr int kRecheckMs = 100;

    // walk runs one port walk (ScanPorts).
    WalkTrigger(ProgramState& state, PortDirectory& directory, Clock& clock,
                std::function<void()> walk, QObject* parent = nullptr);

    // Walks whenever watcher tells of a change.
    void Watch(DeviceWatcher& watcher);

    // A walk as soon as the event loop gets to it, or right after the walk under way.
    void Request();
    // Called after every walk of the one-second tick: a change seen meanwhile is walked for at
    // once, and a device still settling is rechecked.
    void WalkEnded();

    // Walks this trigger ran (not those of the tick).
    int Walks() const { return walks_; }

private:
    void Schedule();
    void Run();
    void FollowUp();

    ProgramState& state_;
    PortDirectory& directory_;
    Clock& clock_;
    std::function<void()> walk_;
    bool pending_ = false;
    bool scheduled_ = false;
    bool recheckScheduled_ = false;
    int walks_ = 0;
};

} // namespace arvo::link
