#pragma once

#include "state/WindowControls.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace arvo {

// The values of PortState.
enum PortStateValue : qint16 {
    PortNotExamined = 0,     // examined when it is present and free
    PortNotCandidate = 1,    // not a scanner candidate: left alone until it disappears
    PortScannerAttached = 2, // its session has run; no other until it is unplugged
    PortSessionPending = 3,  // a scanner answered the probe in this walk
};

// The owner of the scanner, in the order the owner file stores the fields.
struct OwnerRecordData {
    QString Name;
    QString AddressLine1;
    QString Email;
    QString City;
    QString County;
    qint16 Country = 0; // a slot of CountryNames; 1 is the United Kingdom, 0 none
    QString PostCode;
    QString Phone;

    friend bool operator==(const OwnerRecordData&, const OwnerRecordData&) = default;
};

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

    // Port walk: what the walk knows of each port number.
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

    // The character typed after each chip number in keyboard-wedge mode, 1 to 255.
    qint16 WedgeEndCode = 13;

    // Country names by slot, 0 to 255, filled at start-up.
    std::array<QString, 256> CountryNames;
    OwnerRecordData OwnerRecord;

    // The web service's base address, ending in "/beta/".
    QString ServiceBaseUrl;
    // The folder that holds the program: "back.jpg" and "UserGuide.pdf" live there, and so do
    // the owner file and downloaded installers while the user may write to it.
    QString ProgramFolder;

    // Test mode: both flags are switched together.
    bool ShowExtraProgress = false;
    bool ShowSerialInCaption = false;
};

} // namespace arvo
