#pragma once

#include <QString>
#include <vector>

namespace arvo::session {

constexpr int kRecordLength = 6;

// The text of one 6-byte record of the read-out, by its last byte: 0 a three-group code
// ("007*002*001"), 255 a 10-digit hexadecimal code, anything else a 15-digit chip number
// (3-digit country, 12-digit national part).
QString RecordText(const unsigned char* record);

// The records of a read-out of n bytes: one every 6 bytes while at least 7 bytes remain, so the
// six end-marker bytes are never decoded.
std::vector<QString> DecodeRecords(const unsigned char* dump, int n);

} // namespace arvo::session
