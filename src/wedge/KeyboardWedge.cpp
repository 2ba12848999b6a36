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
    QByteArray read;
    try {
        if (!MSComm3_->IsOpen()) {
            // The scanner went and took its port along; nothing will arrive any more.
            Stop();
            return;
        }
        if (MSComm3_->InBufferCount() == 0)
            return;
        read = MSComm3_->Input();
    } catch (const std::exception&) {
        // Nothing could be read this time; the next tick tries again.
        return;
    }
    WedgeBuffer += read;
    if (WedgeBuffer.startsWith('\0'))
        WedgeBuffer.remove(0, 1);
    const qsizetype lastNul = WedgeBuffer.lastIndexOf('\0');
    if (lastNul >= 0)
        WedgeBuffer.truncate(lastNul);
    if (!WedgeBuffer.contains(kCarriageReturn))
        return;

    // The buffer's last character gives way to the end character. All keys of a number go
    // out in this one tick, so no other tick's keys come between them.
    for (qsizetype i = 0; i + 1 < WedgeBuffer.size(); ++i)
        TypeCharacter(static_cast<unsigned char>(WedgeBuffer[i]));
    const int end = state_.WedgeEndCode;
    TypeCharacter(end >= 1 && end <= 255 ? static_cast<unsigned char>(end) : kDefaultEndCode);
    window_.SetProgress(QString::fromLatin1(WedgeBuffer));
    WedgeBuffer.clear();
}

void KeyboardWedge::TypeCharacter(unsigned char code) {
    keys_.Type(code);
}

} // namespace arvo::wedge
