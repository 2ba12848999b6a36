#pragma once

#include "emulator/EmulatorScript.h"
#include "emulator/PtyDevice.h"
#include "emulator/ScannerModel.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace arvo::emu {

// A scanner on a pseudo-terminal: the scanner model behind a pty device. The host opens the
// pty's slave end through the link in the device folder with its ordinary serial code, as it
// would open real hardware. It runs on the event loop of the thread that owns it, so a test can
// drive it in-process next to the code under test, and every delay it makes goes through the
// clock, so that long waits pass in virtual time.
class ScannerEmulator : public QObject {
    Q_OBJECT
public:
    static inline const QString kDefaultLinkName = arvo::emu::kDefaultLinkName;

    ScannerEmulator(arvo::Clock& clock, EmulatorScript script, QString deviceFolder,
                    QString linkName = kDefaultLinkName, QObject* parent = nullptr);
    ~ScannerEmulator() override;

    // Opens a fresh pty and puts the link in the device folder (created if missing). Plugging
    // in again after an unplug gives a new pty, like a real device that comes back; memory and
    // received frames survive, keyboard mode does not. True if already plugged.
    bool Plug(QString* error = nullptr);
    // Removes the link and closes both ends that the emulator holds, as when a scanner is
    // pulled: a host that still has the slave open sees a hang-up (poll reports POLLHUP, read
    // gives end of file, write fails with EIO; QSerialPort reports an error) and the /dev/pts
    // node disappears. Replies still waiting to be sent are dropped.
    void Unplug();
    bool IsPlugged() const { return pty_.IsOpen(); }

    QString LinkPath() const { return pty_.LinkPath(); }
    QString SlavePath() const { return pty_.SlavePath(); }

    // Every frame received since the start, byte for byte with its CR.
    QList<QByteArray> ReceivedFrames() const { return model_.ReceivedFrames(); }

    // After "RO" with the byte 1, until "RO" with another byte or an unplug.
    bool InKeyboardMode() const { return model_.InKeyboardMode(); }
    // Sends a chip number and a CR, as a scanner in keyboard mode does when it reads a chip.
    // False, and nothing is sent, outside keyboard mode or when unplugged.
    bool SendChip(const QByteArray& chipNumber);
    // Sends bytes as they are, in any mode, at once: for hosts that must cope with odd input
    // (a NUL, a chip number in two pieces, a byte between commands). False when unplugged.
    bool SendRaw(const QByteArray& bytes);

    // The records in memory, in address order.
    QList<RecordBytes> StoredRecords() const { return model_.StoredRecords(); }

    // Receives one line per event, stamped "[<ms> ms]" with the clock's milliseconds since the
    // emulator was made: frames received (in hex), replies sent, faults applied, plug and
    // unplug. Without a logger the lines go to stderr; an empty function silences them.
    void SetLogger(std::function<void(const QString& line)> logger);

signals:
    void frameReceived(QByteArray frame);
    void plugged();
    void unplugged();

private:
    void Close(bool announce);
    void OnUnplugDue();
    void Log(const QString& line) const;

    arvo::Clock& clock_;
    const qint64 originMs_;
    const int replugAfterMs_;
    std::function<void(const QString&)> logger_;
    ScannerModel model_;
    PtyDevice pty_;
};

} // namespace arvo::emu
