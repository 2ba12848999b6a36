#pragma once

#include <QByteArray>

namespace arvo::link {

constexpr char kCarriageReturn = 0x0D;
constexpr char kAcknowledgement = 'Z';
constexpr unsigned char kDumpEndByte = 0xFF;
constexpr int kDumpEndLength = 6;

constexpr int kDefaultLimitMs = 2000;
constexpr int kChipEraseLimitMs = 10000;

// The probe: the text a scanner's answer holds, how many bytes are worth waiting for, how long.
constexpr char kProbeCommand[] = "PA";
constexpr char kProbeSignature[] = "Arvo";
constexpr int kProbeMinBytes = 5;
constexpr int kProbeLimitMs = 1000;

// How a command's reply is known to be complete; the scanner sends no length and no end byte.
enum class ReplyRule {
    ExactCount,      // complete at exactly `count` bytes, and no longer once it grows past
    Acknowledgement, // the first byte is 'Z'
    EndOfDump,       // ends in six 0xFF bytes
    AnyData,         // complete at the first byte
    Never,           // unknown command: runs into its limit
};

struct ReplyExpectation {
    ReplyRule rule = ReplyRule::Never;
    int count = 0;
};

// The rule belongs to the command code: commands with argument bytes are matched on their two
// letters, the bare reads "SN", "VR", "SC" and "EF" on their whole text.
ReplyExpectation ExpectationFor(const QByteArray& command);

// 10 s for the chip erase "CE", 2 s for everything else.
int LimitMsFor(const QByteArray& command);

// "DL" and "EF" are sent to scanners that may not answer them; silence is not a failure.
bool MissingReplyFails(const QByteArray& command);

// The command followed by its carriage return.
QByteArray Frame(const QByteArray& command);

// A 24-bit memory address as three bytes, most significant first.
QByteArray AddressBytes(quint32 address);

// "SE" with the address of the sector to erase.
QByteArray SectorEraseCommand(quint32 address);

} // namespace arvo::link
