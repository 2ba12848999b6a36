#include "wedge/KeyboardWedge.h"

#include "platform/SerialFault.h"

#include <QLoggingCategory>

namespace arvo::wedge {

namespace {

Q_LOGGING_CATEGORY(lcWedge, "arvo.wedge")

constexpr char kCarriageReturn = '\r';
// The scanner's acknowledgement of a command; never part of what it sends in keyboard mode.
constexpr char kAcknowledgement = 'Z';
constexpr unsigned char kDefaultEndCode = 13;

const QString kWedgeModeText = QStringLiteral("Progress: Keyboard Wedge Mode");

} // namespace

KeyboardWedge::KeyboardWedge(ProgramState& state, std::unique_ptr<SerialControl> MSComm3,
                             WindowControls& window, KeyInjector& keys, Dialogs& dialogs)
    : state_(state), MSComm3_(std::move(MSComm3)), window_(window), keys_(keys), dialogs_(dialogs) {
    WedgeTimer.setInterval(kTickMs);
    QObject::connect(&WedgeTimer, &QTimer::timeout, &WedgeTimer, [this] { WedgeTimer_Timer(); });
    // A number is typed as soon as its carriage return arrives, not at the next tick.
    QObject::connect(MSComm3_.get(), &SerialControl::OnComm, &WedgeTimer, [this](int event) {
        if (event == SerialControl::kCommEventReceive && Running())
            WedgeTimer_Timer();
    });
    focusSettle_.setSingleShot(true);
    focusSettle_.setInterval(kFocusSettleMs);
    QObject::connect(&focusSettle_, &QTimer::timeout, &WedgeTimer, [this] { FocusChanged(); });
}

KeyboardWedge::~KeyboardWedge() {
    // The keeper may be gone already; the program's own end (Stop) made the last try.
    unkept_.clear();
    Stop();
}

void KeyboardWedge::SetChipKeeper(session::ChipKeeper* keeper, std::function<QDateTime()> now) {
    keeper_ = keeper;
    now_ = std::move(now);
}

bool KeyboardWedge::Begin(int port, Scanner scanner) {
    // A wedge whose port was closed under it (its scanner went) is over.
    if (Running() && !MSComm3_->IsOpen())
        Stop();
    if (Running())
        return port == port_;
    MSComm3_->SetCommPort(port);
    MSComm3_->Open();
    port_ = MSComm3_->CommPort();
    scanner_ = std::move(scanner);
    lateAcknowledgement_ = true;
    WedgeTimer.start();
    // What came before the port was ours, and what is already waiting in it, is typed once
    // the session that began this has handed over and the window is out of the way.
    QMetaObject::invokeMethod(
        &WedgeTimer,
        [this] {
            if (Running())
                WedgeTimer_Timer();
        },
        Qt::QueuedConnection);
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
    focusSettle_.stop();
    port_ = 0;
    try {
        MSComm3_->Close();
    } catch (const std::exception&) {
        // A port that cannot even be closed is gone already.
    }
    // Numbers typed but not yet in the history get one more try before they are forgotten.
    if (!unkept_.empty())
        Keep({});
}

void KeyboardWedge::Collect(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    // Numbers that could not be typed yet wait at the front, up to the last CR. What comes
    // after them is cleaned as if they had been typed already, so that a read starting with
    // NUL cannot cut them away.
    const qsizetype waiting = WedgeBuffer.lastIndexOf(kCarriageReturn) + 1;
    QByteArray fresh = WedgeBuffer.mid(waiting) + bytes;
    if (fresh.startsWith('\0'))
        fresh.remove(0, 1);
    const qsizetype lastNul = fresh.lastIndexOf('\0');
    if (lastNul >= 0)
        fresh.truncate(lastNul);
    WedgeBuffer = WedgeBuffer.left(waiting) + fresh;
}

void KeyboardWedge::WedgeTimer_Timer() {
    if (!state_.KeyboardMode)
        return;
    // Every tick notes where the focus is, so that a number arriving long after the focus left
    // is not held back as if it had just left.
    HoldForFocus();
    QByteArray read;
    try {
        if (!MSComm3_->IsOpen()) {
            // The scanner went and took its port along; nothing will arrive any more.
            Stop();
            return;
        }
        if (MSComm3_->InBufferCount() > 0)
            read = MSComm3_->Input();
    } catch (const std::exception&) {
        // Nothing could be read this time; the next tick tries again.
        return;
    }
    // The acknowledgement of the session's last command may come after the session gave up
    // waiting for it, and then it is the first thing here: it is not a character to type.
    if (lateAcknowledgement_ && !read.isEmpty()) {
        lateAcknowledgement_ = false;
        if (read.startsWith(kAcknowledgement))
            read.remove(0, 1);
    }
    Collect(read);
    TypeBuffer();
}

void KeyboardWedge::FocusChanged() {
    HoldForFocus();
    if (Running() && state_.KeyboardMode)
        TypeBuffer();
}

bool KeyboardWedge::HoldForFocus() {
    // A closed box of this program may stay the platform's focus window, hidden, until the
    // focus arrives elsewhere; so the moment it is seen gone starts the wait, whether a focus
    // change or a tick sees it first.
    const bool ours = window_.OwnsKeyboardFocus();
    if (focusWasOurs_ && !ours)
        focusSettle_.start();
    focusWasOurs_ = ours;
    return ours || focusSettle_.isActive();
}

int KeyboardWedge::NumbersWaiting() const {
    return static_cast<int>(WedgeBuffer.count(kCarriageReturn));
}

QString KeyboardWedge::StatusText() const {
    const int waiting = NumbersWaiting();
    if (waiting == 0)
        return kWedgeModeText;
    return kWedgeModeText + (waiting == 1 ? QStringLiteral(": 1 chip number will be typed once "
                                                           "you click into another program")
                                          : QStringLiteral(": %1 chip numbers will be typed once "
                                                           "you click into another program")
                                                .arg(waiting));
}

void KeyboardWedge::TypeBuffer() {
    const qsizetype lastReturn = WedgeBuffer.lastIndexOf(kCarriageReturn);
    if (lastReturn < 0)
        return;
    // Enter here would answer this program's own question, and digits would go into its
    // fields: the numbers wait, and the user is told what they wait for.
    if (HoldForFocus()) {
        if (window_.Progress() != StatusText())
            window_.SetProgress(StatusText());
        return;
    }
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
    // Whole numbers only: the start of the next one, after the last carriage return, waits
    // for its own.
    const QByteArray text = WedgeBuffer.left(lastReturn + 1);
    if (!TypeNumber(text))
        return;
    WedgeBuffer.remove(0, text.size());
    window_.SetProgress(QString::fromLatin1(text));
    Keep(text);
}

bool KeyboardWedge::TypeNumber(const QByteArray& text) {
    // The last character, the CR, gives way to the end character, a key rather than a
    // character. All keys go out in this one call,
    // so no other number's keys come between them.
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        TypeCharacter(static_cast<unsigned char>(text[i]));
    const int end = state_.WedgeEndCode;
    keys_.PressKey(end >= 1 && end <= 255 ? static_cast<unsigned char>(end) : kDefaultEndCode);
    return true;
}

void KeyboardWedge::TypeCharacter(unsigned char code) {
    keys_.TypeCharacter(code);
}

void KeyboardWedge::Keep(const QByteArray& typed) {
    if (keeper_ == nullptr)
        return;
    session::ChipKeeper::Records records{now_(), scanner_.serial, scanner_.version, {}};
    for (const QByteArray& number : typed.split(kCarriageReturn)) {
        if (!number.isEmpty())
            records.texts.push_back(QString::fromLatin1(number));
    }
    if (!records.texts.empty())
        unkept_.push_back(std::move(records));
    // The keys went out first; a history that cannot be written now keeps the numbers here
    // and takes them with the next number that is typed.
    while (!unkept_.empty()) {
        const session::ChipKeeper::Outcome outcome = keeper_->Keep(unkept_.front());
        if (!outcome.kept) {
            qCInfo(lcWedge) << "typed numbers wait to be kept:" << unkept_.size() << "keeps";
            if (!toldUnkept_) {
                toldUnkept_ = true;
                Tell(outcome.message, Dialogs::Icon::Warning);
            }
            return;
        }
        unkept_.erase(unkept_.begin());
        if (!outcome.message.isEmpty())
            Tell(outcome.message, Dialogs::Icon::Information);
    }
    toldUnkept_ = false;
}

void KeyboardWedge::Tell(const QString& message, Dialogs::Icon icon) {
    QMetaObject::invokeMethod(
        &WedgeTimer,
        [this, message, icon] {
            dialogs_.MessageBox(message, QStringLiteral("Chip History"), Dialogs::Buttons::Ok,
                                icon);
        },
        Qt::QueuedConnection);
}

} // namespace arvo::wedge
