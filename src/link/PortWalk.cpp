#include "link/PortWalk.h"

#include "link/Protocol.h"
#include "platform/PortDirectory.h"
#include "platform/SerialFault.h"
#include "platform/Settings.h"
#include "state/LeadingNumber.h"

#include <QLoggingCategory>
#include <cmath>

namespace arvo::link {

namespace {

Q_LOGGING_CATEGORY(lcWalk, "arvo.walk")

constexpr int kFirstWalkedPort = 3;
constexpr int kLastPort = 255;
const QString kUsbDeviceName = QStringLiteral("USB Serial Port");

} // namespace

PortWalk::PortWalk(ProgramState& state, SerialControl& MSComm2, wedge::KeyboardWedge& wedge,
                   WindowControls& window, Clock& clock, SessionRunner runSession)
    : state_(state), MSComm2_(MSComm2), wedge_(wedge), window_(window), clock_(clock),
      runSession_(std::move(runSession)) {}

std::pair<int, int> PortWalk::PortRange(const QString& commSetting) {
    // Below 1 is judged on the value as written, so 0.6 walks the usual range rather than
    // port 1. A value the port table cannot hold is treated like no value, so a scanner is
    // still found rather than never looked for.
    const double written = LeadingNumber(commSetting);
    if (written < 1)
        return {kFirstWalkedPort, kLastPort};
    const double value = std::nearbyint(written);
    if (value <= kLastPort)
        return {static_cast<int>(value), static_cast<int>(value)};
    return {kFirstWalkedPort, kLastPort};
}

void PortWalk::ScanPorts() {
    if (state_.WalkRunning)
        return;
    state_.WalkRunning = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{state_.WalkRunning};

    const auto [first, last] = PortRange(GetSetting(QStringLiteral("comm")));

    for (int port = first; port <= last; ++port) {
        int status = PortDirectory::Absent;
        try {
            status = MSComm2_.PortStatus(port);
        } catch (const std::exception& fault) {
            qCWarning(lcWalk) << "port" << port << "status unknown:" << fault.what();
            continue;
        }
        qint16& entry = state_.PortState[static_cast<size_t>(port)];
        if (status == PortDirectory::Held) {
            entry = PortNotCandidate;
            if (!refusalTold_[size_t(port)]) {
                std::optional<PortDirectory::Refusal> refusal;
                try {
                    refusal = MSComm2_.WhyRefused(port);
                } catch (const std::exception& fault) {
                    qCDebug(lcWalk) << "port" << port << "refusal unknown:" << fault.what();
                }
                if (refusal)
                    TellRefusal(port, *refusal);
            }
        } else if (status == PortDirectory::Absent) {
            refusalTold_[size_t(port)] = false;
            if (entry == PortNotCandidate || entry == PortScannerAttached)
                HandleRemoval(port);
        } else if (status == PortDirectory::Free) {
            if (entry == PortNotExamined)
                Examine(port);
        }
    }

    bool sessionRan = false;
    for (int port = first; port <= last; ++port) {
        if (state_.PortState[static_cast<size_t>(port)] != PortSessionPending)
            continue;
        sessionRan = true;
        try {
            runSession_(port);
        } catch (const std::exception& fault) {
            // A session that faulted has ended; the scanner still counts as attached.
            qCWarning(lcWalk) << "session on port" << port << "ended by a fault:" << fault.what();
        } catch (...) {
            qCWarning(lcWalk) << "session on port" << port << "ended by an unknown fault";
        }
        state_.PortState[static_cast<size_t>(port)] = PortScannerAttached;
    }

    bool noScanner = true;
    for (qint16 entry : state_.PortState)
        noScanner = noScanner && entry != PortScannerAttached;
    if (wedge_.Running()) {
        window_.SetProgress(wedge_.StatusText());
        wedgeTextShown_ = true;
    } else if (noScanner) {
        window_.SetProgress(QStringLiteral("Progress: No scanner attached"));
        wedgeTextShown_ = false;
        Clock::PumpOnce();
    } else if (wedgeTextShown_) {
        // The wedge has ended, but another scanner stays attached: the line must not go on
        // saying that numbers are typed. A session that ran in this walk has said its own.
        if (!sessionRan)
            window_.SetProgress(QStringLiteral("Progress: Scanner connected"));
        wedgeTextShown_ = false;
    }
}

QByteArray PortWalk::Probe() {
    QByteArray text;
    for (int attempt = 0; attempt < 2; ++attempt) {
        MSComm2_.Output(Frame(kProbeCommand));
        clock_.PumpUntil(clock_.NowMs() + kProbeLimitMs, [this] {
            return MSComm2_.InBufferCount() >= kProbeMinBytes || !MSComm2_.IsOpen();
        });
        text = MSComm2_.Input();
        if (text != "?")
            break;
    }
    return text;
}

void PortWalk::Examine(int port) {
    qint16& entry = state_.PortState[static_cast<size_t>(port)];
    QString name;
    QByteArray answer;
    try {
        MSComm2_.SetCommPort(port);
        name = MSComm2_.DeviceName();
    } catch (const SerialFault& fault) {
        qCDebug(lcWalk) << "port" << port << "has no name:" << fault.what();
    }
    if (!name.contains(kUsbDeviceName)) {
        entry = PortNotCandidate;
        return;
    }
    try {
        MSComm2_.Open();
        answer = Probe();
    } catch (const SerialRefused& refused) {
        // Asked again on the next walk, in case the other program lets go.
        qCDebug(lcWalk) << "probe on port" << port << "refused:" << refused.what();
        TellRefusal(port, refused.Refusal());
    } catch (const SerialFault& fault) {
        // Not answering is not an error: the port is asked again on the next walk.
        qCDebug(lcWalk) << "probe on port" << port << "refused:" << fault.what();
    }
    MSComm2_.Close();
    if (!answer.contains(kProbeSignature))
        return;

    window_.SetProgress(QStringLiteral("Progress: Scanner connected"));
    Clock::PumpOnce();
    entry = PortSessionPending;
    state_.TrayIcon.Connected = true;
    state_.TrayIcon.Tip = TrayIconRecord::FieldFor(QStringLiteral("Arvo Scanner connected"));
    window_.SetScannerIcon(state_.TrayIcon);
    window_.ShowWindow();
}

QString PortWalk::RefusalText(const PortDirectory::Refusal& refusal) {
    // The name of the entry in the device folder says which adapter it is.
    QString device = refusal.path;
    static const QString usbPrefix = kUsbDeviceName + QStringLiteral(" (");
    if (refusal.deviceName.startsWith(usbPrefix) && refusal.deviceName.endsWith(u')'))
        device += QStringLiteral(" (%1)").arg(refusal.deviceName.mid(usbPrefix.size()).chopped(1));
    if (refusal.reason == PortDirectory::Refusal::Reason::Permission) {
        return QStringLiteral(
                   "The USB serial device %1 cannot be opened: your user is not allowed to use "
                   "it, so the program cannot tell whether it is a scanner.\n\n"
                   "Serial devices belong to the group \"dialout\". To join it, run this "
                   "command in a terminal:\n\n"
                   "    sudo usermod -aG dialout $USER\n\n"
                   "then log out and log in again (or restart the computer) and plug the "
                   "scanner in again.")
            .arg(device);
    }
    const QString who = refusal.holder.isEmpty()
                            ? QStringLiteral("another program")
                            : QStringLiteral("another program: %1").arg(refusal.holder);
    return QStringLiteral("The USB serial device %1 cannot be opened: it is in use by %2.\n\n"
                          "Close that program, then unplug the scanner and plug it in again.")
        .arg(device, who);
}

void PortWalk::TellRefusal(int port, const PortDirectory::Refusal& refusal) {
    bool& told = refusalTold_[size_t(port)];
    if (told || !refusal.deviceName.contains(kUsbDeviceName))
        return;
    told = true;
    const QString text = RefusalText(refusal);
    // Also for the system's log, where whoever helps the user may look.
    qCInfo(lcWalk).noquote() << text.section(u'\n', 0, 0);
    window_.ShowPortRefusal(refusal.path, text);
}

void PortWalk::HandleRemoval(int port) {
    state_.PortState[static_cast<size_t>(port)] = PortNotExamined;
    state_.TrayIcon.Connected = false;
    state_.TrayIcon.Tip = TrayIconRecord::FieldFor(QStringLiteral("Arvo Scanner"));
    window_.SetScannerIcon(state_.TrayIcon);
    // Typing ends only when the scanner that types goes away, whichever scanner's session
    // came last; another device coming and going must not silence it.
    wedge_.End(port);
}

} // namespace arvo::link
