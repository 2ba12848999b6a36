#pragma once

#include "platform/Dialogs.h"
#include "state/ProgramState.h"

#include <array>
#include <optional>

namespace arvo::owner {

// What the registration window's controls hold.
struct RegistrationFields {
    // RegText(0) to RegText(7): name, address lines 1 and 2, city, county, post code, phone,
    // e-mail.
    std::array<QString, 8> RegText;
    // The country box's text, and the value of its chosen entry when one is chosen.
    QString countryText;
    std::optional<qint16> chosenCountry;
};

// The registration window's logic: it fills the window from the owner file, checks and stores
// what the user entered, and decides what closing the window does.
class Registration {
public:
    Registration(ProgramState& state, Dialogs& dialogs) : state_(state), dialogs_(dialogs) {}

    // Opening: reads the owner file into OwnerRecord and returns the fields to show. The
    // country is the stored one, else the one the locale's telephone country code (the text
    // the system gives, read by its leading number) selects, else none.
    RegistrationFields Open(const QString& localeTelephoneCode);

    // Finish: the checks, each failing one reported under "Missing information"; when all
    // pass, stores the fields and the settings key. True when the window is to close.
    bool Finish(const RegistrationFields& fields);

    // The window is closing (after Finish, or by the user). False when the user chose to stay.
    // countryText is the country box's text, which a departing user's empty post code takes.
    bool Close(const QString& countryText);

    bool RegistrationFinished = false;
    qint16 FormCountry = 0;
    qint16 LoadedCountry = 0;

private:
    void WriteRecord();
    void CheckCountryChange();

    ProgramState& state_;
    Dialogs& dialogs_;
};

} // namespace arvo::owner
