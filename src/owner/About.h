#pragma once

#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "state/ProgramState.h"

namespace arvo::owner {

// What the about box shows, but for the web service's state.
struct AboutTexts {
    QString caption;
    QString version;
    QString serialNumber;
    QString scannerVersion;
    QString registeredName;
    QString country;
};
AboutTexts ComposeAbout(const ProgramState& state);

// Asks the web service for "getscannertime.php": "Tallisk Database Online" when the reply
// begins with a number other than 0, else "Tallisk Database Offline".
QString DatabaseText(const ProgramState& state, HttpClient& http);

// Starts the system information tool that the registry names; where there is none (always on
// Linux), or it does not start, says "System Information Is Unavailable At This Time".
void StartSysInfo(Dialogs& dialogs);

} // namespace arvo::owner
