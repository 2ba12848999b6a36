#pragma once

#include "emulator/EmulatorScript.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>

class QSocketNotifier;

namespace arvo::emu {

// A scanner on a pseudo-terminal. The host opens the pty's slave end (found through a symlink
// in a device folder, as udev's /dev/serial/by-id offers a USB device) with its ordinary serial
// code; the emulator answers on the master end, following its script. It runs on the event loop
// of the thread that owns it, so a test can drive it in-process next to the code under test,
// and every delay it makes goes through the clock, so that long waits pass in virtual time.
//
// Memory: records are stored six bytes each from B * 65536 + 0xA000 on (B = ScanAreaBank()),
// over the four 4096-byte sectors at + 0xA000, 0xB000, 0xC000 and 0xD000. Records past the
// fourth sector's end (from the 2731st on) are kept anyway and count as part of that sector, so
// that a test can ask for any size of dump; erasing the 0xD000 sector drops them too. A raw
// dump (EmulatorScript::dumpBytes) is not divided into sectors: erasing any of the four
// sectors drops it, and "SC" answers from the records again.
class ScannerEmulator : public QObject {
    Q_OBJECT
public:
    static inline const QString kDefaultLinkName =
        QStringLiteral("usb-Emulated_Scanner_00001-if00-port0");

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
    bool IsPlugged() const { return masterFd_ >= 0; }

    QString LinkPath() const;
    QString SlavePath() const { return slavePath_; }

    // Every frame received since the start (or the last clear), byte for byte with its CR.
    QList<QByteArray> ReceivedFrames() const { return frames_; }
    void ClearReceivedFrames() { frames_.clear(); }

    // After "RO" with the byte 1, until "RO" with another byte or an unplug.
    bool InKeyboardMode() const { return keyboardMode_; }
    // Sends a chip number and a CR, as a scanner in keyboard mode does when it reads a chip.
    // False, and nothing is sent, outside keyboard mode or when unplugged.
    bool SendChip(const QByteArray& chipNumber);
    // Sends bytes as they are, in any mode: for hosts that must cope with odd input (a NUL, a
    // chip number in two pieces). False when unplugged.
    bool SendRaw(const QByteArray& bytes);

    // The records in memory, in address order, and a way to add one as if a chip was scanned.
    QList<RecordBytes> StoredRecords() const;
    void StoreRecord(const RecordBytes& record);

    const EmulatorScript& Script() const { return script_; }

    // Receives one line per event: frames received (in hex), replies sent, faults applied,
    // plug and unplug. Without a logger the lines go to stderr; an empty function silences them.
    void SetLogger(std::function<void(const QString& line)> logger);

signals:
    void frameReceived(QByteArray frame);
    void plugged();
    void unplugged();

private:
    struct Stored {
        quint32 address;
        RecordBytes bytes;
    };
    // One piece of a reply: sent after waitMs, or at once when not deferred.
    struct Step {
        bool deferred;
        int waitMs;
        QByteArray bytes;
        QString label;
    };

    void Close(bool announce);
    void OnReadable();
    void OnWritable();
    void ParseFrames();
    void HandleFrame(const QByteArray& frame, bool known);
    QByteArray Execute(const QByteArray& code, const QByteArray& arguments);
    void QueueReply(const QByteArray& code, int occurrence, QByteArray reply);
    void RunSteps();
    void Transmit(const QByteArray& bytes);
    void FlushOutput();
    void EraseSector(quint32 address);
    int SectorOf(quint32 address) const;
    QByteArray ScanDump() const;
    void EnterKeyboardMode();
    void Log(const QString& line) const;

    arvo::Clock& clock_;
    EmulatorScript script_;
    QString deviceFolder_;
    QString linkName_;
    qint64 originMs_;
    std::function<void(const QString&)> logger_;

    int masterFd_ = -1;
    int slaveFd_ = -1;
    QString slavePath_;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    quint64 generation_ = 0; // bumped by every unplug: callbacks from before it do nothing

    QByteArray input_;
    QList<QByteArray> frames_;
    int frameCount_ = 0;
    QHash<QByteArray, int> occurrences_;

    std::deque<Step> steps_;
    bool stepWaiting_ = false;
    std::deque<QByteArray> output_;
    qsizetype outputOffset_ = 0; // into output_.front()

    QList<Stored> memory_;
    bool rawDumpErased_ = false;
    bool keyboardMode_ = false;
};

} // namespace arvo::emu
