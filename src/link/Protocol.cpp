/*
 * Maps each command to the rule that says its reply is complete, its time limit and whether
 * silence counts as failure, and builds the byte strings sent: a command plus its carriage return,
 * and sector-erase commands carrying a three-byte address.
 */
#include "link/Protocol.h"

namespace arvo::link {

ReplyExpectation ExpectationFor(const QByteArray& command) {
    if (command == "VR")
        return {ReplyRule::ExactCount, 2};
    if (command == "SN")
        return {ReplyRule::ExactCount, 3};
    if (command == "EF")
        return {ReplyRule::ExactCount, 1};
    if (command == "SC")
        return {ReplyRule::EndOfDump, 0};
    // The whole-text checks come first, so a longer command starting with "SN", "VR", "SC" or "EF"
    // matches none of them and falls through to Never.
    const QByteArray code = command.left(2);
    if (code == "RO" || code == "VY" || code == "SE" || code == "DL" || code == "TW" ||
        code == "CC" || code == "WE" || code == "CE")
        return {ReplyRule::Acknowledgement, 0};
    if (code == "LP")
        return {ReplyRule::AnyData, 0};
    return {};
}

int LimitMsFor(const QByteArray& command) {
    // Only the bare "CE" gets the long limit.
    return command == "CE" ? kChipEraseLimitMs : kDefaultLimitMs;
}

bool MissingReplyFails(const QByteArray& command) {
    return command != "EF" && command != "DL";
}

QByteArray Frame(const QByteArray& command) {
    QByteArray frame = command;
    frame.append(kCarriageReturn);
    return frame;
}

QByteArray AddressBytes(quint32 address) {
    QByteArray bytes(3, '\0');
    // Example: 0x012345 gives 0x01, 0x23, 0x45; the mask drops any bits above 24.
    bytes[0] = static_cast<char>((address / 65536) & 0xFF);
    bytes[1] = static_cast<char>((address % 65536) / 256);
    bytes[2] = static_cast<char>(address % 256);
    return bytes;
}

QByteArray SectorEraseCommand(quint32 address) {
    return QByteArray("SE") + AddressBytes(address);
}

} // namespace arvo::link
