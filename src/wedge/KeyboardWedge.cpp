#include "wedge/KeyboardWedge.h"

#include "platform/SerialFault.h"

namespace arvo::wedge {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr unsigned char kDefaultEndCode = 13;

} // namespace

KeyboardWedge::KeyboardWedge(ProgramState& state, std::unique_ptr<SerialControl> MSComm3,
                             WindowControls& window, KeyInjector& keys, Dialogs& dialogs)
    : state_(state), MSComm3_(std::move(MSComm3)), window_(window), keys_(keys), dialogs_(dialogs) {
    WedgeTimer.setInterval(kTickMs);
    QObject::connect(&WedgeTimer, &QTimer::timeout, &WedgeTimer, [this] { WedgeTimer_Timer(); });
}

KeyboardWedge::~KeyboardWedge() {
    Stop();
}

bool KeyboardWedge::Begin(int port) {
    // A wedge whose port was closed under it (its scanner went) is over.
    if (Running() && !MSComm3_->IsOpen())
        Stop();
    if (Running())
        return port == port_;
    MSComm3_->SetCommPort(port);
    MSComm3_->Open();
    port_ = MSComm3_->CommPort();
    WedgeTimer.start();
    if (!keys_.Available() && !toldUnavailable_) {
        toldUnavailable_ = true;
        dialogs_.MessageBox(QStringLiteral("Keyboard wedge typing is not available: ") +
                                keys_.UnavailableReason(),
                            QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
    }
    return true;
}

void KeyboardWedge::End(int port) {
    if (Running() && port == port_)
        Stop();
}

void KeyboardWedge::Stop() {
    WedgeTimer.stop();
    port_ = 0;
    try {
        MSComm3_->Close();
    } catch (const std::exception&) {
        // A port that cannot even be closed is gone already.
    }
}

void KeyboardWedge::WedgeTimer_Timer() {
    if (!state_.KeyboardMode)
        return;
    // Numbers that could not be typed yet wait at the front of the buffer, up to its last CR.
    const qsizetype waiting = WedgeBuffer.lastIndexOf(kCarriageReturn) + 1;
    QByteArray read;
    try {
        if (!MSComm3_->IsOpen()) {
            // The scanner went and took its port along; nothing will arrive any more.
            Stop();
            return;
        }
        if (MSComm3_->InBufferCount() > 0)
            read = MSComm3_->Input();
        else if (waiting == 0)
            return;
    } catch (const std::exception&) {
        // Nothing could be read this time; the next tick tries again.
        return;
    }
    // What came after the waiting numbers is cleaned as if they had been typed already.
    QByteArray fresh = WedgeBuffer.mid(waiting) + read;
    if (fresh.startsWith('\0'))
        fresh.remove(0, 1);
    const qsizetype lastNul = fresh.lastIndexOf('\0');
    if (lastNul >= 0)
        fresh.truncate(lastNul);
    WedgeBuffer = WedgeBuffer.left(waiting) + fresh;
    if (!WedgeBuffer.contains(kCarriageReturn))
        return;
    TypeWaitingNumbers();
}

void KeyboardWedge::TypeWaitingNumbers() {
    // While the message below is open the ticks go on, and its own window may have the focus.
    if (tellingUnreachable_)
        return;
    if (keys_.Available() && !keys_.FocusReachable()) {
        // Keys sent now would go nowhere: the numbers wait in the buffer, and every tick tries
        // again until a window that takes them has the focus.
        window_.SetProgress(QStringLiteral("Progress: Scanned number waiting to be typed"));
        if (!toldUnreachable_) {
            toldUnreachable_ = true;
            tellingUnreachable_ = true;
            dialogs_.MessageBox(QStringLiteral("A scanned number was not typed; it waits and "
                                               "nothing is lost. ") +
                                    keys_.FocusUnreachableReason(),
                                QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Information);
            tellingUnreachable_ = false;
        }
        return;
    }
    // Everything up to the last CR, which gives way to the end character, a key rather than a
    // character. A number still arriving after it stays for its own CR: typed now, it would
    // lose its last digit to the end character. All keys go out in this one call, so no other
    // tick's keys come between them.
    const qsizetype complete = WedgeBuffer.lastIndexOf(kCarriageReturn) + 1;
    for (qsizetype i = 0; i + 1 < complete; ++i)
        TypeCharacter(static_cast<unsigned char>(WedgeBuffer[i]));
    const int end = state_.WedgeEndCode;
    keys_.PressKey(end >= 1 && end <= 255 ? static_cast<unsigned char>(end) : kDefaultEndCode);
    window_.SetProgress(QString::fromLatin1(WedgeBuffer.left(complete)));
    WedgeBuffer.remove(0, complete);
}

void KeyboardWedge::TypeCharacter(unsigned char code) {
    keys_.TypeCharacter(code);
}

} // namespace arvo::wedge
