#pragma once

#include <QString>

namespace arvo {

// The telephone country code of the user's locale as the system reports it, for example "44"
// for the United Kingdom; empty when the locale gives none or cannot be read.
QString LocaleTelephoneCode();

} // namespace arvo
