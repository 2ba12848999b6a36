#pragma once

#include "platform/HttpClient.h"
#include "state/ProgramState.h"

namespace arvo::owner {

// The newest version's number as the web service gives it ("softwareversion.php"), as
// received; empty when the request failed.
QString RequestLatestVersion(const ProgramState& state, HttpClient& http);

// What the update window shows for the service's reply, and whether it offers the update: only
// a reply made of digits and dots, whose number is above the running version, may be
// downloaded, since it becomes part of a file name and an address.
struct VersionOffer {
    QString availableText;
    bool updateOffered = false;
};
VersionOffer OfferFor(const QString& reply);

// The local file the installer of a version is downloaded to, in the program's folder.
QString InstallerPath(const ProgramState& state, const QString& version);

enum class InstallOutcome {
    Started,        // the installer runs; the program is to end
    DownloadFailed, // nothing was downloaded and no file is left
    StartFailed,    // the installer is in the program's folder but did not start
};
// Downloads the installer of the version into the program's folder and starts it.
InstallOutcome InstallUpdate(const ProgramState& state, HttpClient& http, const QString& version);

} // namespace arvo::owner
