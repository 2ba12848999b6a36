#pragma once

#include "platform/Clock.h"
#include "platform/SerialControl.h"
#include "state/ProgramState.h"

#include <QObject>
#include <functional>

namespace arvo::link {

// The host side of the command protocol on the session port: writes one command, collects its
// reply from the receive event, and tells whether the reply was complete within the command's
// limit. One command at a time; the link state lives in ProgramState.
class LinkDriver : public QObject {
    Q_OBJECT
public:
    LinkDriver(ProgramState& state, SerialControl& MSComm1, Clock& clock,
               QObject* parent = nullptr);

    // Returns true when the command failed: no complete reply within its limit ("DL" and "EF"
    // never fail). A SerialFault from the port (closed, vanished) passes to the caller.
    bool SendCommand(const QByteArray& command);

    // Waits, reading and dropping what arrives, until the line has been quiet for quietMs or
    // limitMs have passed: the tail of an answer to an earlier question must not be read as
    // the reply to the next command.
    void AwaitQuietLine(int quietMs, int limitMs);

    // While a scanner goes into keyboard mode, everything it sends besides the acknowledgement
    // 'Z' of a command is chip numbers read meanwhile: such bytes go to stream instead of into
    // a reply or nowhere, and a command's own unread input is handed over rather than
    // discarded. An empty function ends this.
    using KeyboardStream = std::function<void(const QByteArray& bytes)>;
    void SetKeyboardStream(KeyboardStream stream);
    // Hands what waits unread on the session port to the keyboard stream, if one is set.
    void HandOverInput();

    // The receive event of the session port.
    void MSComm1_OnComm(int commEvent);
    // One chunk as the receive event reads it: appended to the reply of the outstanding
    // command (dropped when there is none) and the command's rule evaluated again.
    void ReceiveChunk(const QByteArray& chunk);

private:
    void Evaluate(int chunkStart, int chunkLength);

    ProgramState& state_;
    SerialControl& MSComm1_;
    Clock& clock_;
    quint64 droppedBytes_ = 0; // bytes that came while no command waited
    KeyboardStream stream_;
};

} // namespace arvo::link
