#pragma once

#include "state/WindowControls.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace arvo {

// Everything the program shares between its parts, under the names the code has always used.
// One instance lives for the whole run of the program and is handed by reference to the code
// that needs it; tests build their own.
struct ProgramState {
    // Link: the command awaiting its reply and the reply collected so far.
    static constexpr int kReplyBufferSize = 2'000'001;
    QByteArray CurrentCommand;
    std::vector<unsigned char> ReplyBuffer = std::vector<unsigned char>(kReplyBufferSize);
    int ReplyCount = 0;
    bool ReplyReceived = false;
    // Set when the reply outgrew ReplyBuffer: bytes were dropped, so the reply can no longer
    // be judged complete and the command runs into its limit.
    bool ReplyOverflow = false;

    // Port walk: per port number, 0 not yet examined, 1 not a candidate, 2 scanner attached,
    // 3 scanner recognised and its session pending.
    std::array<qint16, 256> PortState{};
    // A walk (and the sessions it runs) is under way; a tick that comes meanwhile does nothing.
    bool WalkRunning = false;

    // Identity and read-out of the last session.
    quint32 ScannerSerial = 0;
    QString ScannerVersion;
    int ScanAreaBank = 0;
    // Record texts from index 1; index 0 is never used. Holds at least 3101 entries and grows
    // when a scanner holds more records, so that no chip is lost.
    static constexpr int kScanRecordSlots = 3101;
    std::vector<QString> ScanRecords = std::vector<QString>(kScanRecordSlots);

    // The chip list: entry k is the record text of row k of the list.
    static constexpr int kListedChipSlots = 5001;
    std::vector<QString> ListedChips = std::vector<QString>(kListedChipSlots);
    int ListedChipCount = 0;
    QString SessionText;
    QString ScanLog;

    QString FailedStep;
    bool KeyboardMode = false;
    bool ResetPending = false;

    TrayIconRecord TrayIcon;

    // Test mode: both flags are switched together.
    bool ShowExtraProgress = false;
    bool ShowSerialInCaption = false;
};

} // namespace arvo
