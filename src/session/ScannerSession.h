#pragma once

#include "link/LinkDriver.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/SerialControl.h"
#include "session/ChipKeeper.h"
#include "state/ProgramState.h"
#include "state/WindowControls.h"
#include "wedge/KeyboardWedge.h"

#include <QDateTime>
#include <functional>

namespace arvo::session {

// The whole conversation with one newly attached scanner: identity, read-out, a pending reset,
// the routine sector command, the chip list and log, the clearing question, and sleep or
// keyboard mode. A command without a complete reply in time ends it with the "USB Fail"
// message; a fault of the port ends it silently.
class ScannerSession {
public:
    using WallClock = std::function<QDateTime()>;

    ScannerSession(ProgramState& state, SerialControl& MSComm1, wedge::KeyboardWedge& wedge,
                   link::LinkDriver& link, WindowControls& window, Dialogs& dialogs, Clock& clock,
                   WallClock now = &QDateTime::currentDateTime);

    void RunScannerSession(int port);

    // Where every record read is kept before the clearing question; none: nowhere.
    void SetChipKeeper(ChipKeeper* keeper) { keeper_ = keeper; }

    // The serial number as users see it: one blank, then the raw number plus 60539.
    static QString DisplayedSerial(quint32 scannerSerial);
    // "Progress: Resetting Scanner 07%" for step 2 of the 31 one-second steps.
    static QString ResetProgressText(int step);

    static constexpr int kFirstUnusablePort = 255;
    static constexpr int kResetSteps = 31;
    static constexpr int kSectorPauseMs = 500;
    static constexpr int kSleepDelayMs = 2000;
    // A line is quiet once nothing has come for this long: longer than the 16 ms for which USB
    // serial adapters hold bytes back, short enough to cost a session little. A line that
    // never falls quiet is used anyway after the limit.
    static constexpr int kQuietLineMs = 30;
    static constexpr int kQuietLineLimitMs = 1000;

private:
    bool Run(int port);
    // Sends the command; on failure takes the failure path with the given name and returns
    // true.
    bool Failed(const QByteArray& command, const QString& failureName);
    void FailurePath(const QString& failureName);
    bool Identity();
    bool Reset();
    void ListChips();
    void KeepChips();
    void TellKeeperCleared();
    bool CloseOut(int port);

    ProgramState& state_;
    SerialControl& MSComm1_;
    wedge::KeyboardWedge& wedge_;
    link::LinkDriver& link_;
    WindowControls& window_;
    Dialogs& dialogs_;
    Clock& clock_;
    WallClock now_;
    ChipKeeper* keeper_ = nullptr;
    // This session's read-out is in the keeper, which has not yet heard whether the scanner's
    // memory was erased after it.
    bool keptUntold_ = false;
    bool erased_ = false;
};

} // namespace arvo::session
