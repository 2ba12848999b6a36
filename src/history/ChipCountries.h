#pragma once

#include <QHash>
#include <QString>

namespace arvo::history {

// The country part of a 15-digit chip number as words: the name of the ISO 3166 country whose
// numeric code it is, or what the code range stands for (900 to 998 a manufacturer's code, 999
// a test code). The names come from Debian's iso-codes data, read once on first use; without
// that file only the manufacturer and test codes are named.
class ChipCountries {
public:
    static inline const QString kIsoCodesFile =
        QStringLiteral("/usr/share/iso-codes/json/iso_3166-1.json");

    explicit ChipCountries(QString isoCodesFile = kIsoCodesFile);

    // The name for a chip text; empty for text that is not a 15-digit chip number and for a
    // code that names nothing.
    QString NameFor(const QString& chip) const;
    // The name for a three-digit code, 0 to 999.
    QString NameForCode(int code) const;

private:
    void Load() const;

    QString isoCodesFile_;
    mutable bool loaded_ = false;
    mutable QHash<int, QString> names_;
};

} // namespace arvo::history
