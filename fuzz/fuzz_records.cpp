// Record decoding fed arbitrary read-outs: it must never read outside the dump, never decode
// past an end marker that stands on a record boundary, and give every record one of its forms.
#include "session/Records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using arvo::session::DecodeRecords;
using arvo::session::kRecordLength;
using arvo::session::RecordsEnd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    const int n = static_cast<int>(size);
    const int end = RecordsEnd(data, n);
    const auto records = DecodeRecords(data, n);
    if (end < 0 || end > n || (end % kRecordLength != 0 && end != n - kRecordLength))
        std::abort();
    if (static_cast<int>(records.size()) != (end + kRecordLength - 1) / kRecordLength)
        std::abort();
    for (size_t i = 0; i < records.size(); ++i) {
        const uint8_t* r = data + i * kRecordLength;
        bool marker = true;
        for (int b = 0; b < kRecordLength; ++b)
            marker = marker && r[b] == 0xFF;
        if (marker)
            std::abort(); // a record boundary marker ends the records
        // A hexadecimal code has 10 characters, a three-group code 11 to 15, a chip number 15
        // (16 with a country part above 999).
        const auto length = records[i].size();
        const bool known = r[5] == 255 ? length == 10
                           : r[5] == 0 ? length >= 11 && length <= 15
                                       : length == 15 || length == 16;
        if (!known)
            std::abort();
    }
    return 0;
}
