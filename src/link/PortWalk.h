#pragma once

#include "platform/Clock.h"
#include "platform/SerialControl.h"
#include "state/ProgramState.h"
#include "state/WindowControls.h"
#include "wedge/KeyboardWedge.h"

#include <array>
#include <functional>

namespace arvo::link {

// Finds newly attached scanners by polling: once a second the walk asks every port of its
// range for its status, probes new USB serial ports with "PA" and runs a session on each port
// whose answer holds "Arvo", in port order. Removals switch the icons to offline.
class PortWalk {
public:
    using SessionRunner = std::function<void(int port)>;

    PortWalk(ProgramState& state, SerialControl& MSComm2, wedge::KeyboardWedge& wedge,
             WindowControls& window, Clock& clock, SessionRunner runSession);

    // One walk. A call that comes while a walk (and the sessions it started) is still running
    // returns at once.
    void ScanPorts();

    // The first and last port of a walk, from the "comm" setting.
    static std::pair<int, int> PortRange(const QString& commSetting);

    // The probe on MSComm2, already set to the port: the text read last.
    QByteArray Probe();

    // What the user is told about a USB serial device that cannot be opened: which device,
    // why, and what to do.
    static QString RefusalText(const PortDirectory::Refusal& refusal);

private:
    // Tells the user once per device (until the port is seen absent) why it cannot be opened.
    void TellRefusal(int port, const PortDirectory::Refusal& refusal);

    void Examine(int port);
    void HandleRemoval(int port);

    ProgramState& state_;
    SerialControl& MSComm2_;
    wedge::KeyboardWedge& wedge_;
    WindowControls& window_;
    Clock& clock_;
    SessionRunner runSession_;
    std::array<bool, 256> refusalTold_{};
    // The status line shows the wedge's text, set by an earlier walk.
    bool wedgeTextShown_ = false;
};

} // namespace arvo::link
