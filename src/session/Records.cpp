/*
 * Turns a scanner read-out into record texts: RecordsEnd finds where the 6-byte records stop, and
 * DecodeRecords passes each record before that point to RecordText.
 */
#include "session/Records.h"

#include <algorithm>

namespace arvo::session {

namespace {

// Zero-pads on the left to width; a longer value keeps all its digits.
QString Padded(quint64 value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

QString RecordText(const unsigned char* b) {
    // Bytes {1,0,2,0,7,0} give "007*002*001": b[4], then b[3..2] and b[1..0] as little-endian
    // pairs.
    if (b[5] == 0) {
        return Padded(b[4], 3) + QLatin1Char('*') + Padded(b[3] * 256u + b[2], 3) +
               QLatin1Char('*') + Padded(b[1] * 256u + b[0], 3);
    }
    if (b[5] == 255) {
        QString text;
        text.reserve(10);
        for (int i = 4; i >= 0; --i)
            text += QStringLiteral("%1").arg(b[i], 2, 16, QLatin1Char('0')).toUpper();
        return text;
    }
    // The country is b[5] and the top two bits of b[4], so b[5]=1, b[4]=64 gives 5. The national
    // part is the other 38 bits.
    const quint64 country = b[5] * 4u + b[4] / 64u;
    const quint64 national = (quint64(b[4] % 64u) << 32) | (quint64(b[3]) << 24) |
                             (quint64(b[2]) << 16) | (quint64(b[1]) << 8) | quint64(b[0]);
    return Padded(country, 3) + Padded(national, 12);
}

int RecordsEnd(const unsigned char* dump, int n) {
    // The last six bytes are never a record; an end marker that stands on a record boundary
    // before them ends the records there, and whatever follows it is line noise.
    int end = n - kRecordLength;
    for (int offset = 0; offset < end; offset += kRecordLength) {
        const unsigned char* r = dump + offset;
        if (std::all_of(r, r + kRecordLength, [](unsigned char b) { return b == 0xFF; }))
            return offset;
    }
    // A read-out shorter than six bytes makes end negative, so no records are decoded.
    return std::max(end, 0);
}

std::vector<QString> DecodeRecords(const unsigned char* dump, int n) {
    const int end = RecordsEnd(dump, n);
    std::vector<QString> records;
    records.reserve(static_cast<size_t>((end + kRecordLength - 1) / kRecordLength));
    for (int offset = 0; offset < end; offset += kRecordLength)
        records.push_back(RecordText(dump + offset));
    return records;
}

} // namespace arvo::session
