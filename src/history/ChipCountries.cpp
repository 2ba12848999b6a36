/*
 * Turns the first three digits of a 15-digit chip text into a name. Code 999 and codes 900 to 998
 * get fixed labels without any file being read, and other codes are looked up in a map that is
 * filled from the ISO 3166-1 JSON file on the first lookup needing it.
 */
#include "history/ChipCountries.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace arvo::history {

namespace {

constexpr int kFirstManufacturerCode = 900;
constexpr int kTestCode = 999;
constexpr int kChipLength = 15;

bool AllDigits(const QString& text) {
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    // Empty text is not counted as all digits.
    return !text.isEmpty();
}

} // namespace

ChipCountries::ChipCountries(QString isoCodesFile) : isoCodesFile_(std::move(isoCodesFile)) {}

void ChipCountries::Load() const {
    // Set before the file is opened, so an unreadable file is tried only once rather than on every
    // lookup.
    loaded_ = true;
    QFile file(isoCodesFile_);
    // Without the data the program goes on; chips then simply carry no country name.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray entries =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("3166-1")).toArray();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        bool ok = false;
        // The numeric code is stored as text, so "040" becomes key 40 and matches a chip starting
        // "040".
        const int code = entry.value(QStringLiteral("numeric")).toString().toInt(&ok);
        if (!ok)
            continue;
        // The everyday name where the standard's short name reads awkwardly ("Taiwan" rather
        // than "Taiwan, Province of China").
        QString name = entry.value(QStringLiteral("common_name")).toString();
        if (name.isEmpty())
            name = entry.value(QStringLiteral("name")).toString();
        if (!name.isEmpty())
            names_.insert(code, name);
    }
}

QString ChipCountries::NameForCode(int code) const {
    if (code == kTestCode)
        return QStringLiteral("Test code %1").arg(code);
    if (code >= kFirstManufacturerCode && code < kTestCode)
        return QStringLiteral("Manufacturer code %1").arg(code);
    if (!loaded_)
        Load();
    // A code with no entry gives an empty string.
    return names_.value(code);
}

QString ChipCountries::NameFor(const QString& chip) const {
    if (chip.size() != kChipLength || !AllDigits(chip))
        return {};
    return NameForCode(chip.left(3).toInt());
}

} // namespace arvo::history
