#include "session/ScannerSession.h"

#include "link/Protocol.h"
#include "platform/SerialFault.h"
#include "session/Records.h"

#include <QLoggingCategory>

namespace arvo::session {

namespace {

Q_LOGGING_CATEGORY(lcSession, "arvo.session")

constexpr quint32 kSerialOffset = 60539;
constexpr int kBankH1 = 7;
constexpr int kBankOther = 31;
const QByteArray kTimeWriteCommand = QByteArray("TW\x58\xDD\x84\x31", 6);
const QByteArray kVersionReplyCommand = QByteArray("VY\x02", 3);
const QByteArray kKeyboardModeCommand = QByteArray("RO\x01", 3);
const QString kWedgeTakenText =
    QStringLiteral("Keyboard wedge mode is already running for another scanner, so this scanner "
                   "was put to sleep. To type with this scanner, unplug the other one first, "
                   "then plug this one in again.");

const QString kStillOnScannerText =
    QStringLiteral("The chips are still on the scanner: answer No when asked whether to clear "
                   "them, to keep them there.");
const QString kResetHeldText =
    QStringLiteral("The scanner reset you asked for has not been done, as it would erase these "
                   "chips before they are saved. It will be done at the next session whose "
                   "chips can be saved.");

QString Blanks(int n) {
    return QString(n, QLatin1Char(' '));
}

} // namespace

ScannerSession::ScannerSession(ProgramState& state, SerialControl& MSComm1,
                               wedge::KeyboardWedge& wedge, link::LinkDriver& link,
                               WindowControls& window, Dialogs& dialogs, Clock& clock,
                               WallClock now)
    : state_(state), MSComm1_(MSComm1), wedge_(wedge), link_(link), window_(window),
      dialogs_(dialogs), clock_(clock), now_(std::move(now)) {}

QString ScannerSession::DisplayedSerial(quint32 scannerSerial) {
    return QLatin1Char(' ') + QString::number(quint64(scannerSerial) + kSerialOffset);
}

QString ScannerSession::ResetProgressText(int step) {
    const int percent = qRound(step * 3.333);
    return QStringLiteral("Progress: Resetting Scanner %1%").arg(percent, 2, 10, QLatin1Char('0'));
}

void ScannerSession::RunScannerSession(int port) {
    try {
        Run(port);
    } catch (const SerialFault& fault) {
        // The port refused an operation (busy, or the scanner vanished): the session ends
        // without a message, as a pulled scanner is already reported by the walk.
        qCInfo(lcSession) << "session on port" << port << "ended by the port:" << fault.what();
    } catch (const std::exception& fault) {
        qCWarning(lcSession) << "session on port" << port << "ended by a fault:" << fault.what();
    }
    // However the session ended, the keeper learns whether the scanner still holds what it
    // took.
    TellKeeperCleared();
    // Whatever ended the session, the next one must find the session port closed.
    MSComm1_.Close();
}

void ScannerSession::TellKeeperCleared() {
    if (keeper_ != nullptr && keptUntold_)
        keeper_->ReadOutCleared(erased_);
    keptUntold_ = false;
}

bool ScannerSession::Failed(const QByteArray& command, const QString& failureName) {
    if (!link_.SendCommand(command))
        return false;
    FailurePath(failureName);
    return true;
}

void ScannerSession::FailurePath(const QString& failureName) {
    state_.FailedStep = failureName;
    if (MSComm1_.IsOpen())
        MSComm1_.Close();
    dialogs_.MessageBox(QStringLiteral("Device Unplugged during write: ") + state_.FailedStep,
                        QStringLiteral("USB Fail"), Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
}

bool ScannerSession::Run(int port) {
    MSComm1_.SetCommPort(port);
    state_.FailedStep.clear();
    keptUntold_ = false;
    erased_ = false;
    state_.ScanRecords.assign(ProgramState::kScanRecordSlots, QString());
    // The port table ends at 254; nothing is opened or sent beyond it.
    if (port >= kFirstUnusablePort)
        return false;
    MSComm1_.Open();
    // The probe's answer may still be trickling in on this line.
    link_.AwaitQuietLine(kQuietLineMs, kQuietLineLimitMs);

    if (!Identity())
        return false;

    if (Failed("SC", QStringLiteral("SC")))
        return false;
    const std::vector<QString> records =
        DecodeRecords(state_.ReplyBuffer.data(), state_.ReplyCount);
    if (records.size() + 1 > state_.ScanRecords.size())
        state_.ScanRecords.resize(records.size() + 1);
    std::copy(records.begin(), records.end(), state_.ScanRecords.begin() + 1);
    if (state_.ShowExtraProgress) {
        window_.SetProgress(QStringLiteral("Got scanned chips"));
        Clock::PumpOnce();
    }

    // The records go to disk before anything that could erase them on the scanner (the reset)
    // or lose them on the way (a pulled scanner, a killed program, a command without a reply).
    const bool kept = KeepChips();

    // A reset erases the scanner's memory: never with chips on it that are nowhere else. The
    // request stays for the next session whose chips can be kept.
    if (state_.ResetPending && kept && !Reset())
        return false;

    if (Failed("DL", QStringLiteral("DL")) ||
        Failed(link::SectorEraseCommand(0), QStringLiteral("SE")))
        return false;
    clock_.Pause(kSectorPauseMs);

    ListChips();
    return CloseOut(port, kept);
}

bool ScannerSession::KeepChips() {
    // Every record read, the ones the list leaves out too; if they cannot be kept, the user
    // hears so at once, while they are still on the scanner.
    if (keeper_ == nullptr)
        return true;
    ChipKeeper::Records records{
        now_(), DisplayedSerial(state_.ScannerSerial).trimmed(), state_.ScannerVersion, {}};
    for (size_t i = 1; i < state_.ScanRecords.size() && !state_.ScanRecords[i].isEmpty(); ++i)
        records.texts.push_back(state_.ScanRecords[i]);
    const ChipKeeper::Outcome outcome = keeper_->Keep(records);
    keptUntold_ = outcome.kept && !records.texts.empty();
    QString message = outcome.message;
    if (!outcome.kept) {
        // Only the session knows what becomes of the chips on the scanner; nothing below
        // erases them unless the user answers Yes.
        const QString paragraph = QStringLiteral("\n\n");
        if (state_.ResetPending)
            message += paragraph + kResetHeldText;
        message += paragraph + kStillOnScannerText;
    }
    if (!message.isEmpty())
        dialogs_.MessageBox(message, QStringLiteral("Chip History"), Dialogs::Buttons::Ok,
                            outcome.kept ? Dialogs::Icon::Information : Dialogs::Icon::Warning);
    return outcome.kept;
}

bool ScannerSession::Identity() {
    if (Failed("SN", QStringLiteral("SN")))
        return false;
    const unsigned char* b = state_.ReplyBuffer.data();
    state_.ScannerSerial = quint32(b[0]) * 65536u + quint32(b[1]) * 256u + quint32(b[2]);
    const QString shown = DisplayedSerial(state_.ScannerSerial);
    if (state_.ShowSerialInCaption) {
        window_.SetProgress(QStringLiteral("Progress: Got Serial number"));
        window_.SetCaption(QStringLiteral("Tallisk, connected to serial number") + shown);
        Clock::PumpOnce();
    }
    window_.SetProgress(QStringLiteral("Progress: Scanner connected S/N") + shown);

    if (Failed("VR", QStringLiteral("VR")))
        return false;
    state_.ScannerVersion =
        QString(QChar(char16_t(state_.ReplyBuffer[0]))) + QString::number(state_.ReplyBuffer[1]);
    if (state_.ScannerVersion == QLatin1String("H1")) {
        state_.ScanAreaBank = kBankH1;
    } else {
        state_.ScanAreaBank = kBankOther;
        if (Failed(kVersionReplyCommand, QStringLiteral("VY")))
            return false;
    }
    window_.SetWedgeMenuEnabled(state_.ScannerVersion.startsWith(QLatin1Char('W')));
    return true;
}

bool ScannerSession::Reset() {
    for (const char* command : {"DL", "WE", "CE", "CC"}) {
        if (Failed(command, QString::fromLatin1(command)))
            return false;
    }
    if (Failed(kTimeWriteCommand, QStringLiteral("TW")))
        return false;
    state_.ResetPending = false;
    erased_ = true;
    for (int step = 0; step < kResetSteps; ++step) {
        window_.SetProgress(ResetProgressText(step));
        Clock::PumpOnce();
        clock_.Pause(1000);
    }
    return true;
}

void ScannerSession::ListChips() {
    state_.SessionText.clear();
    window_.ClearChipList();
    state_.ListedChipCount = 0;
    for (size_t i = 1; i < state_.ScanRecords.size(); ++i) {
        const QString& r = state_.ScanRecords[i];
        if (r.isEmpty())
            break;
        int logGap = 0;
        int listGap = 0;
        if (r.size() == 10 || r.size() == 11) {
            logGap = 12;
            listGap = 36;
        } else if (r.size() == 15) {
            logGap = 4;
            listGap = 10;
        } else {
            continue;
        }
        const QDateTime listedAt = now_();
        state_.SessionText += r + Blanks(logGap) + listedAt.toString(QStringLiteral("dd/MM/yy")) +
                              QLatin1Char(' ') + listedAt.toString(QStringLiteral("HH:mm")) +
                              Blanks(7) + QStringLiteral("\r\n");
        // Every listed chip keeps its row, however many there are, so that copying a row
        // always gives that row's chip.
        const auto row = static_cast<size_t>(state_.ListedChipCount);
        if (row >= state_.ListedChips.size())
            state_.ListedChips.resize(row + 1);
        state_.ListedChips[row] = r;
        window_.InsertChip(state_.ListedChipCount, r + Blanks(listGap));
        ++state_.ListedChipCount;
    }
    state_.ScanLog += state_.SessionText;
}

bool ScannerSession::CloseOut(int port, bool kept) {
    // Chips that are nowhere else are not cleared by an Enter pressed twice, once for the
    // warning and once more out of habit.
    const auto answer = dialogs_.MessageBox(
        QStringLiteral("Do you want to clear the scanned chips from memory?"),
        QStringLiteral("Clearing Scanned Chips"),
        kept ? Dialogs::Buttons::YesNo : Dialogs::Buttons::YesNoDefaultNo, Dialogs::Icon::None);
    if (answer == Dialogs::Answer::Yes) {
        if (Failed("CC", QStringLiteral("CC")))
            return false;
        const quint32 bank = quint32(state_.ScanAreaBank) * 65536u;
        const quint32 sectors[] = {0xA000, 0xB000, 0xC000, 0xD000};
        for (int i = 0; i < 4; ++i) {
            if (Failed(link::SectorEraseCommand(bank + sectors[i]),
                       QStringLiteral("SE%1").arg(i + 1)))
                return false;
        }
        erased_ = true;
    }
    TellKeeperCleared();
    if (Failed("EF", QStringLiteral("EF")))
        return false;
    if (state_.ShowExtraProgress) {
        window_.SetProgress(QStringLiteral("Progress: Putting to sleep"));
        Clock::PumpOnce();
    }

    if (state_.ScannerVersion.startsWith(QLatin1Char('W'))) {
        state_.KeyboardMode = window_.WedgeMenuChecked();
    } else {
        state_.KeyboardMode = false;
        window_.SetWedgeMenuChecked(false);
    }
    // One wedge at a time, and the one that runs keeps typing for its own scanner. This
    // scanner is put to sleep instead of into keyboard mode: what it reads then stays in its
    // memory for its next session, rather than going to a port that nobody reads.
    const bool otherWedge = wedge_.Running() && wedge_.Port() != port;
    const bool wedgeTaken = state_.KeyboardMode && otherWedge;
    const bool keyboardMode = state_.KeyboardMode && !wedgeTaken;
    // That other scanner is still in keyboard mode on an open port, whatever this one is: its
    // numbers must go on being typed, or they would wait in the port until it is pulled and
    // be lost with it.
    if (otherWedge)
        state_.KeyboardMode = true;
    // From "RO" on, the scanner sends every chip it reads; until MSComm3 takes the port over,
    // those numbers arrive here, and they go to the wedge to be typed once it runs.
    struct StreamGuard {
        link::LinkDriver& link;
        ~StreamGuard() { link.SetKeyboardStream({}); }
    } streamGuard{link_};
    if (keyboardMode)
        link_.SetKeyboardStream([this](const QByteArray& bytes) { wedge_.Collect(bytes); });
    if (keyboardMode && Failed(kKeyboardModeCommand, QStringLiteral("KW")))
        return false;

    clock_.PumpUntil(clock_.NowMs() + kSleepDelayMs, [] { return false; });
    link_.SendCommand("LP");

    window_.SetProgress(keyboardMode
                            ? QStringLiteral("Progress: Scanner connected, Keyboard mode")
                            : QStringLiteral("Progress: Scanner connected, safe to remove"));
    Clock::PumpOnce();
    link_.HandOverInput();
    MSComm1_.Close();

    if (keyboardMode) {
        if (wedge_.Begin(port,
                         {DisplayedSerial(state_.ScannerSerial).trimmed(), state_.ScannerVersion}))
            window_.HideWindow();
    } else if (wedgeTaken) {
        dialogs_.MessageBox(kWedgeTakenText, QString(), Dialogs::Buttons::Ok,
                            Dialogs::Icon::Information);
    }
    return true;
}

} // namespace arvo::session
