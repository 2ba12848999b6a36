/*
 * Holds the registration window's logic over the shared ProgramState. Open reads the owner file
 * into OwnerRecord and sets LoadedCountry and FormCountry. Finish checks the fields, copies them
 * into OwnerRecord and sets RegistrationFinished. Close writes the record and compares its country
 * with LoadedCountry. Open must run before Close, because Close relies on the flags and countries
 * that Open set.
 */
#include "owner/Registration.h"

#include "owner/Countries.h"
#include "owner/OwnerFile.h"
#include "platform/Settings.h"
#include "state/LeadingNumber.h"

#include <QDir>

#include <algorithm>

namespace arvo::owner {

namespace {

// Open shows this text for an unchosen country box, and Finish tests for it, so the two stay
// equal.
const QString kSelectCountry = QStringLiteral("Select Country");

// True when some country box entry carries this value.
bool IsListed(qint16 country) {
    const auto& entries = CountryBoxEntries();
    return std::any_of(entries.begin(), entries.end(),
                       [country](const CountryEntry& e) { return e.value == country; });
}

} // namespace

RegistrationFields Registration::Open(const QString& localeTelephoneCode) {
    // Resetting the flag means that a window opened again must be finished again before closing
    // counts as registered.
    RegistrationFinished = false;
    state_.OwnerRecord = ReadOwnerFile(state_);
    const OwnerRecordData& record = state_.OwnerRecord;

    RegistrationFields fields;
    fields.countryText = kSelectCountry;
    if (record.Country != 0) {
        // A country no entry has (only a damaged file holds one) leaves the box unchosen but is
        // kept as the window's country.
        if (IsListed(record.Country))
            fields.chosenCountry = record.Country;
        FormCountry = record.Country;
    } else {
        // The locale text is read by its leading number and looked up by dial code; no match
        // leaves chosenCountry empty and FormCountry 0.
        fields.chosenCountry = CountryForDialCode(LeadingNumber(localeTelephoneCode));
        FormCountry = fields.chosenCountry.value_or(0);
    }
    // The slots follow RegText's order; slot 2, the second address line, has no field in the
    // record and always opens empty.
    fields.RegText = {record.Name,   record.AddressLine1, QString(),    record.City,
                      record.County, record.PostCode,     record.Phone, record.Email};
    // LoadedCountry is the file's own value, 0 for none, not the locale guess, so a guessed
    // country other than 1 counts as a change later.
    LoadedCountry = record.Country;
    return fields;
}

bool Registration::Finish(const RegistrationFields& fields) {
    const auto missing = [this](const QString& text) {
        dialogs_.MessageBox(text, QStringLiteral("Missing information"), Dialogs::Buttons::Ok,
                            Dialogs::Icon::Warning);
        return false;
    };
    // The checks stop at the first failure, so the user sees one message at a time, in this order.
    if (fields.RegText[0].isEmpty())
        return missing(QStringLiteral("You must enter a name"));
    if (fields.RegText[5].isEmpty())
        return missing(QStringLiteral("You must enter a postcode"));
    // The text still reading Select Country means nothing was picked; typed text that matches no
    // entry fails the next check instead.
    if (fields.countryText == kSelectCountry)
        return missing(QStringLiteral("You must select a country"));
    if (!fields.chosenCountry)
        return missing(QStringLiteral("Please use the drop down to select the country"));

    OwnerRecordData& record = state_.OwnerRecord;
    // RegText[2] is not stored, since the record has no field for it.
    record.Name = fields.RegText[0];
    record.AddressLine1 = fields.RegText[1];
    record.Email = fields.RegText[7];
    record.City = fields.RegText[3];
    record.County = fields.RegText[4];
    record.PostCode = fields.RegText[5];
    record.Phone = fields.RegText[6];
    record.Country = *fields.chosenCountry;
    // Every country but the United Kingdom needs the scanner set for it.
    if (record.Country > 1)
        state_.ResetPending = true;
    SaveSetting(QStringLiteral("StartUp"), QStringLiteral("Registered"));
    RegistrationFinished = true;
    return true;
}

bool Registration::Close(const QString& countryText) {
    // Only a window closed without Finish asks the user; after Finish the record is written
    // straight away.
    if (!RegistrationFinished) {
        const auto answer = dialogs_.MessageBox(
            QStringLiteral("By not registering, missing animal microchips in your country will "
                           "not be downloaded to the scanner. Are you sure you want to exit "
                           "without registering?"),
            QStringLiteral("Registration not complete"), Dialogs::Buttons::YesNo,
            Dialogs::Icon::Information);
        if (answer != Dialogs::Answer::Yes) {
            // Staying: the record is still the one the window opened with.
            WriteRecord();
            CheckCountryChange();
            return false;
        }
        // Leaving: what was typed is dropped; the record keeps what the file held.
        OwnerRecordData& record = state_.OwnerRecord;
        if (record.Name.isEmpty())
            record.Name = QStringLiteral("Not Registered");
        // For example, a user leaving with nothing picked gets "Select Country" as the post code.
        if (record.PostCode.isEmpty())
            record.PostCode = countryText;
        // FormCountry is the stored country or Open's locale guess, so a user who leaves may still
        // get a country.
        record.Country = FormCountry;
    }
    WriteRecord();
    CheckCountryChange();
    return true;
}

void Registration::WriteRecord() {
    QString error;
    // WriteOwnerFile fills error, which goes into the message next to the path that was tried.
    if (WriteOwnerFile(state_, &error))
        return;
    // The window reads the file afresh each time it opens: what could not be written is gone
    // then, and at the latest when the program ends.
    dialogs_.MessageBox(QStringLiteral("The registration details could not be saved to \"%1\": "
                                       "%2.\n\nThey will be lost when the registration window "
                                       "opens again or the program ends. Make sure you may "
                                       "write to that file, then register again.")
                            .arg(QDir::toNativeSeparators(OwnerFilePath(state_)), error),
                        {}, Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
}

void Registration::CheckCountryChange() {
    const qint16 country = state_.OwnerRecord.Country;
    // A file with no country (0) now holding 1 is no change, matching the United Kingdom default
    // that LoadOwnerRecord gives 0.
    if (country == LoadedCountry || (LoadedCountry == 0 && country == 1))
        return;
    dialogs_.MessageBox(QStringLiteral("The registration country of the scanner has been changed, "
                                       "the scanner will now be set for this country."),
                        {}, Dialogs::Buttons::Ok, Dialogs::Icon::None);
    dialogs_.MessageBox(QStringLiteral("Please unplug any attached scanners, then click OK and "
                                       "wait for 5 seconds before plugging the scanner back in."),
                        {}, Dialogs::Buttons::Ok, Dialogs::Icon::None);
    // The flag is set only after both messages, once the user has been told to unplug the scanner.
    state_.ResetPending = true;
}

} // namespace arvo::owner
