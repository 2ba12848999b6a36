#pragma once

#include "platform/Dialogs.h"
#include "platform/KeyInjector.h"
#include "platform/SerialControl.h"
#include "state/ProgramState.h"
#include "state/WindowControls.h"

#include <QByteArray>
#include <QTimer>
#include <memory>

namespace arvo::wedge {

// Keyboard-wedge mode: a scanner left in keyboard mode sends each chip number it reads, and
// the number is typed into whatever application has the keyboard focus, followed by the end
// character WedgeEndCode. This object is the mode's one owner: the wedge port MSComm3, the
// 500 ms WedgeTimer that polls it, and WedgeBuffer, which holds what arrived and is not typed
// yet. The session's close-out begins the mode on its scanner's port; the port walk ends it
// when that port goes.
class KeyboardWedge {
public:
    static constexpr int kTickMs = 500;

    KeyboardWedge(ProgramState& state, std::unique_ptr<SerialControl> MSComm3,
                  WindowControls& window, KeyInjector& keys, Dialogs& dialogs);
    ~KeyboardWedge();
    KeyboardWedge(const KeyboardWedge&) = delete;
    KeyboardWedge& operator=(const KeyboardWedge&) = delete;

    // Opens MSComm3 on the port and starts WedgeTimer: from now on the scanner on that port
    // types. Throws SerialFault when the port does not open, and nothing changes. The first
    // time typing is not possible on this desktop, the user is told why (once per run).
    // Returns false, and changes nothing, while a wedge already runs on another port.
    bool Begin(int port);
    // A port went away. Only the wedge's own port ends wedge mode: MSComm3 closes and
    // WedgeTimer stops. A partial number stays in WedgeBuffer for the next wedge mode.
    void End(int port);
    // Ends wedge mode whatever its port, as when the program closes.
    void Stop();
    bool Running() const { return port_ != 0; }
    // The port MSComm3 opened, while wedge mode runs; 0 otherwise.
    int Port() const { return port_; }

    // The WedgeTimer tick.
    void WedgeTimer_Timer();
    // Types one character of a chip number as that character.
    void TypeCharacter(unsigned char code);

    SerialControl& MSComm3() { return *MSComm3_; }
    QTimer WedgeTimer;
    QByteArray WedgeBuffer;

private:
    // Types every complete number in WedgeBuffer and empties it, or, while keys would go
    // nowhere, leaves it as it is and tells the user (once per run).
    void TypeWaitingNumbers();

    ProgramState& state_;
    std::unique_ptr<SerialControl> MSComm3_;
    WindowControls& window_;
    KeyInjector& keys_;
    Dialogs& dialogs_;
    int port_ = 0;
    bool toldUnavailable_ = false;
    bool toldUnreachable_ = false;
    bool tellingUnreachable_ = false;
};

} // namespace arvo::wedge
