#pragma once

#include "platform/Dialogs.h"
#include "platform/KeyInjector.h"
#include "platform/SerialControl.h"
#include "session/ChipKeeper.h"
#include "state/ProgramState.h"
#include "state/WindowControls.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace arvo::wedge {

// Keyboard-wedge mode: a scanner left in keyboard mode sends each chip number it reads, and
// the number is typed into whatever application has the keyboard focus, followed by the end
// character WedgeEndCode. This object is the mode's one owner: the wedge port MSComm3, the
// 500 ms WedgeTimer that polls it, and WedgeBuffer, which holds what arrived and is not typed
// yet. The session's close-out begins the mode on its scanner's port; the port walk ends it
// when that port goes.
//
// A number is typed the moment its carriage return arrives (MSComm3's receive event), and the
// tick runs the same steps as a safety net. Keys never go to this program's own windows: while
// one of them has the focus (a question about another scanner, say, whose default answer Enter
// would choose), complete numbers wait in WedgeBuffer and are typed once the focus is
// elsewhere.
class KeyboardWedge {
public:
    static constexpr int kTickMs = 500;
    // How long numbers wait after the focus left this program's windows with nowhere to go
    // yet: when one of its questions closes, the focus is in transit until the window manager
    // hands it back, and keys sent meanwhile go to whatever lies under the pointer.
    static constexpr int kFocusSettleMs = 500;

    // The scanner that types, as its session found it.
    struct Scanner {
        QString serial; // as shown to the user, without the leading blank
        QString version;
    };

    KeyboardWedge(ProgramState& state, std::unique_ptr<SerialControl> MSComm3,
                  WindowControls& window, KeyInjector& keys, Dialogs& dialogs);
    ~KeyboardWedge();
    KeyboardWedge(const KeyboardWedge&) = delete;
    KeyboardWedge& operator=(const KeyboardWedge&) = delete;

    // Where every number typed is kept, with the time it was typed; none: nowhere.
    void SetChipKeeper(session::ChipKeeper* keeper,
                       std::function<QDateTime()> now = &QDateTime::currentDateTime);

    // Opens MSComm3 on the port and starts WedgeTimer: from now on the scanner on that port
    // types, and whatever it sent before (Collect) is typed as soon as the event loop runs.
    // Throws SerialFault when the port does not open, and nothing changes. The first time
    // typing is not possible on this desktop, the user is told why (once per run). Returns
    // false, and changes nothing, while a wedge already runs on another port.
    bool Begin(int port, Scanner scanner = {});
    // A port went away. Only the wedge's own port ends wedge mode: MSComm3 closes and
    // WedgeTimer stops. A partial number stays in WedgeBuffer for the next wedge mode.
    void End(int port);
    // Ends wedge mode whatever its port, as when the program closes.
    void Stop();
    bool Running() const { return port_ != 0; }
    // The port MSComm3 opened, while wedge mode runs; 0 otherwise.
    int Port() const { return port_; }

    // The WedgeTimer tick, also run by MSComm3's receive event.
    void WedgeTimer_Timer();
    // Bytes the scanner sent in keyboard mode before MSComm3 took over its port: into
    // WedgeBuffer as if MSComm3 had read them, to be typed once the wedge runs.
    void Collect(const QByteArray& bytes);
    // The keyboard focus moved: numbers that waited for it to leave this program's windows
    // are typed now if it has.
    void FocusChanged();

    // Complete numbers in WedgeBuffer that wait for the focus to leave this program.
    int NumbersWaiting() const;
    // What the status line says while wedge mode runs: "Progress: Keyboard Wedge Mode", or
    // how many numbers wait for the focus.
    QString StatusText() const;

    // Types one character of a chip number as that character.
    void TypeCharacter(unsigned char code);

    SerialControl& MSComm3() { return *MSComm3_; }
    QTimer WedgeTimer;
    QByteArray WedgeBuffer;

private:
    // Types WedgeBuffer when it holds a whole number and the focus allows.
    void TypeBuffer();
    // Whether numbers wait for the focus: while this program's windows have it, and for
    // kFocusSettleMs after they lost it.
    bool HoldForFocus();
    // Every character of text but its last, then the end character.
    bool TypeNumber(const QByteArray& text);
    void Keep(const QByteArray& typed);
    // Says so from the event loop: typing goes on while the user reads it, and the box, as it
    // has the focus, holds back the numbers that come meanwhile.
    void Tell(const QString& message, Dialogs::Icon icon);

    ProgramState& state_;
    std::unique_ptr<SerialControl> MSComm3_;
    WindowControls& window_;
    KeyInjector& keys_;
    Dialogs& dialogs_;
    session::ChipKeeper* keeper_ = nullptr;
    std::function<QDateTime()> now_ = &QDateTime::currentDateTime;
    int port_ = 0;
    Scanner scanner_;
    bool toldUnavailable_ = false;
    bool toldUnreachable_ = false;
    bool tellingUnreachable_ = false;
    bool lateAcknowledgement_ = false; // until the first read after Begin
    bool focusWasOurs_ = false;
    QTimer focusSettle_;
    // Numbers typed that the history could not take yet; they go with the next keep.
    std::vector<session::ChipKeeper::Records> unkept_;
    bool toldUnkept_ = false;
};

} // namespace arvo::wedge
