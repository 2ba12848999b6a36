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

namespace arvo::emu {

// What a scanner does with the bytes it is sent, apart from any line: it cuts them into frames,
// carries out each command on its memory and answers, bent by the script's fault rules. Its
// replies and the chips it types in keyboard mode leave through bytesSent, in order. Every delay
// goes through the clock, so that long waits pass in virtual time in tests.
//
// Memory: records are stored six bytes each from B * 65536 + 0xA000 on (B = ScanAreaBank()),
// over the four 4096-byte sectors at + 0xA000, 0xB000, 0xC000 and 0xD000. Records past the
// fourth sector's end (from the 2731st on) are kept anyway and count as part of that sector, so
// that a test can ask for any size of dump; erasing the 0xD000 sector drops them too. A raw
// dump (EmulatorScript::dumpBytes) is not divided into sectors: erasing any of the four
// sectors drops it, and "SC" answers from the records again.
class ScannerModel : public QObject {
    Q_OBJECT
public:
    ScannerModel(arvo::Clock& clock, EmulatorScript script, QObject* parent = nullptr);

    // Bytes from the host, in whatever pieces they come.
    void Receive(const QByteArray& bytes);
    // The line went away: a frame half received, replies not yet sent and keyboard mode are
    // forgotten. Memory, received frames and the count of each command stay.
    void LineLost();

    // Every frame received since the start, byte for byte with its CR.
    QList<QByteArray> ReceivedFrames() const { return frames_; }

    // After "RO" with the byte 1, until "RO" with another byte or the line is lost.
    bool InKeyboardMode() const { return keyboardMode_; }
    // Sends a chip number and a CR, as a scanner in keyboard mode does when it reads a chip.
    // False, and nothing is sent, outside keyboard mode.
    bool SendChip(const QByteArray& chipNumber);
    // Sends bytes as they are, in any mode and at once, ahead of reply pieces still waiting for
    // their time: stray bytes that a host must cope with (a NUL, a chip number in two pieces).
    void SendRaw(const QByteArray& bytes);

    // The records in memory, in address order.
    QList<RecordBytes> StoredRecords() const;

    // Receives one line per event: frames received (in hex), replies sent, faults applied.
    void SetLogger(std::function<void(const QString& line)> logger) { logger_ = std::move(logger); }

signals:
    void frameReceived(QByteArray frame);
    // Bytes for the host, to go out in this order.
    void bytesSent(QByteArray bytes);
    // The script pulls the scanner out on the frame just received, which stays unanswered.
    void unplugDue();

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

    void ParseFrames();
    void HandleFrame(const QByteArray& frame, bool known);
    QByteArray Execute(const QByteArray& code, const QByteArray& arguments);
    void QueueReply(const QByteArray& code, int occurrence, QByteArray reply);
    void RunSteps();
    void StoreRecord(const RecordBytes& record);
    void EraseSector(quint32 address);
    int SectorOf(quint32 address) const;
    quint32 ScanArea() const;
    QByteArray ScanDump() const;
    void EnterKeyboardMode();
    void Log(const QString& line) const;

    arvo::Clock& clock_;
    EmulatorScript script_;
    std::function<void(const QString&)> logger_;
    quint64 generation_ = 0; // bumped when the line is lost: callbacks from before do nothing

    QByteArray input_;
    QList<QByteArray> frames_;
    QHash<QByteArray, int> occurrences_;

    std::deque<Step> steps_;
    bool stepWaiting_ = false;

    QList<Stored> memory_;
    bool rawDumpErased_ = false;
    bool keyboardMode_ = false;
};

} // namespace arvo::emu
