#pragma once

#include "state/ProgramState.h"

#include <QString>
#include <array>
#include <optional>

namespace arvo::owner {

// Fills CountryNames: slots 1 to 199 get the country names, each padded with blanks to the next
// multiple of four characters. Slots 0, 68, 130, 189 and 200 to 255 are left empty.
void CountryCode(ProgramState& state);

// One entry of the registration window's country box: its name and its country's slot.
struct CountryEntry {
    const char* name;
    qint16 value;
};
inline constexpr int kCountryBoxEntries = 196;
const std::array<CountryEntry, kCountryBoxEntries>& CountryBoxEntries();

// A telephone country code as the system locale reports it, and the country box entry it
// selects (by the entry's name).
struct DialCodeCountry {
    int code;
    const char* entry;
};
inline constexpr int kDialCodeCountries = 190;
const std::array<DialCodeCountry, kDialCodeCountries>& DialCodeCountries();

// The value of the country box entry that a telephone country code selects; nothing for a code
// that is not in DialCodeCountries.
std::optional<qint16> CountryForDialCode(double code);

} // namespace arvo::owner
