#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace arvo::emu {

// The name of the emulator's link in the device folder, as udev would name a USB adapter there.
inline const QString kDefaultLinkName = QStringLiteral("usb-Emulated_Scanner_00001-if00-port0");
// The emulator program's device folder: the one this variable names (the program reads it
// too), else the fallback.
inline const QString kDeviceFolderVariable = QStringLiteral("ARVO_SERIAL_BY_ID");
inline const QString kFallbackDeviceFolder = QStringLiteral("/tmp/arvo-serial-by-id");

// One stored record exactly as the scanner sends it: b0 first, b5 (the kind byte) last.
using RecordBytes = std::array<quint8, 6>;

// Turns a record text into the six bytes a scanner stores for it:
//   15 decimal digits  chip number: country = first 3 digits, national = last 12
//   10 hex digits      hexadecimal code, sixth byte 0xFF
//   A*B*C              three-group code (A up to 255, B and C up to 65535), sixth byte 0
//   raw:HHHHHHHHHHHH   any six bytes, in the order they go on the wire
// Texts that would come back as another kind (a country below 004 has a sixth byte of 0) or
// that do not fit the bytes are refused, with the reason in *error.
std::optional<RecordBytes> EncodeRecord(const QString& text, QString* error = nullptr);

// Distinct chip numbers 900000000000001, 900000000000002, ... for bulk memory and dumps.
RecordBytes GeneratedRecord(qint64 index);

// The commands a scanner knows, with the number of argument bytes between the code and the CR.
// Returns -1 for a code it does not know.
int ArgumentCount(const QByteArray& code);

// How the reply to one command is bent. Unset fields leave the scanner's own behaviour.
struct ReplyFault {
    static constexpr int kRest = -1; // a chunk size meaning "whatever the other sizes leave"

    bool silent = false;              // no reply at all
    std::optional<int> delayMs;       // before the first byte
    std::optional<QByteArray> reply;  // replaces the scanner's answer
    std::optional<QByteArray> append; // sent after the answer
    QList<int> chunkSizes;            // empty: the reply goes out in one write
    int chunkPauseMs = 0;             // between chunks

    // Fields set in later override those set here.
    void MergeFrom(const ReplyFault& later);
    bool IsDefault() const;
};

struct FaultRule {
    QByteArray code;    // two letters
    int occurrence = 0; // 1-based count of this code's frames; 0 = every one
    ReplyFault fault;
};

// What the emulated scanner holds and how it misbehaves. Built in C++, or from settings given
// as "word value" pairs: the program's command-line options without their dashes, and the lines
// of a script file.
struct EmulatorScript {
    static constexpr quint32 kMaxSerial = 0xFFFFFF;

    quint32 serial = 4660;        // 0x001234
    QByteArray version = "H1";    // a letter and a number 0..255, normalised ("H01" -> "H1")
    QList<RecordBytes> records;   // stored from the start of the scanned-chip area
    QList<FaultRule> faults;      // in the order given; later rules win
    int unplugAtFrame = 0;        // unplug on receiving this frame (1-based); 0 = never
    int replugAfterMs = -1;       // after that unplug, plug again after this long; -1 = stay out
    qint64 dumpBytes = 0;         // > 0: "SC" answers with exactly this many bytes
    QList<QByteArray> wedgeChips; // typed one by one after entering keyboard mode
    int wedgeIntervalMs = 1000;   // before each of them

    // The words Set() understands: those of SettingWords() that set the scanner, in its order.
    static QStringList Words();

    // Applies one setting; repeated list words (record, fault, wedge-chips, generate-records)
    // add, the others replace. Returns false with a message naming the word and value.
    bool Set(const QString& word, const QString& value, QString* error = nullptr);

    // One setting per line: "word value". Blank lines are skipped; '#' at the start of a line or
    // after a blank starts a comment (so "fault SE#4:none" keeps its '#').
    bool ApplyText(const QString& text, QString* error = nullptr);
    bool ApplyFile(const QString& path, QString* error = nullptr);

    // Every rule for code that applies to its occurrence-th frame, merged: the general rules
    // first, then those for exactly this occurrence.
    ReplyFault FaultFor(const QByteArray& code, int occurrence) const;

    // High address byte of the scanned-chip memory: 7 on an "H1", 31 on anything else.
    quint8 ScanAreaBank() const { return version == "H1" ? 7 : 31; }
};

// One word of the emulator's settings: the program's option "--word value" and, when it sets the
// scanner (apply is given), a line "word value" of a script file and a word of Set(). This one
// list makes the command-line parser, the --help text and the script-file words.
struct SettingWord {
    QString word;
    QString valueName;
    QString help;
    // Applies the trimmed value, or says why it cannot; null for the program's own words.
    bool (*apply)(EmulatorScript& script, const QString& value, QString* why);
};
const QList<SettingWord>& SettingWords();

// Parses a fault rule "CODE[#N]:action[,action...]".
std::optional<FaultRule> ParseFaultRule(const QString& text, QString* error = nullptr);

} // namespace arvo::emu
