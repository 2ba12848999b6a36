#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

namespace arvo::session {

// Where a session keeps every record it read, before the clearing question may erase them
// from the scanner.
class ChipKeeper {
public:
    struct Records {
        QDateTime listedAt;
        QString scannerSerial; // as shown to the user, without the leading blank
        QString scannerVersion;
        std::vector<QString> texts; // every record text read, listed or not
    };
    struct Outcome {
        bool kept = true;
        QString message; // what the user must be told before the question; empty if nothing
    };

    virtual ~ChipKeeper() = default;
    // Returns once the records are safe on disk, or with the reason they are not.
    virtual Outcome Keep(const Records& records) = 0;
    // Whether the scanner's memory, whose records the last Keep took, was erased afterwards
    // (cleared on Yes, or reset); told once per kept read-out, as soon as the session knows.
    // A memory left as it was is read again by the scanner's next session.
    virtual void ReadOutCleared(bool cleared) { (void)cleared; }
};

} // namespace arvo::session
