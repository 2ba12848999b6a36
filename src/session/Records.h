#pragma once

#include <QString>
#include <vector>

namespace arvo::session {

constexpr int kRecordLength = 6;

// The text of one 6-byte record of the read-out, by its last byte: 0 a three-group code
// ("007*002*001"), 255 a 10-digit hexadecimal code, anything else a 15-digit chip number
// (3-digit country, 12-digit national part).
QString RecordText(const unsigned char* record);

// Where the records of a read-out of n bytes end: at the first six bytes of 0xFF that stand on a
// record boundary, and never later than six bytes before the end.
int RecordsEnd(const unsigned char* dump, int n);

// The records of a read-out of n bytes: one every 6 bytes up to RecordsEnd, so neither the end
// marker nor bytes that trail it are ever decoded.
std::vector<QString> DecodeRecords(const unsigned char* dump, int n);

} // namespace arvo::session
