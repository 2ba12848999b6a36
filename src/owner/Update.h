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

// The local file the installer of a version is downloaded to: in the program's folder where the
// user may write there, otherwise in the user's cache folder (never among the system's own
// software).
QString InstallerPath(const ProgramState& state, const QString& version);

// Starts downloading the installer of the version to InstallerPath, as a child of parent.
// Nothing, and no request, for a version that may not become part of an address or file name.
Download* DownloadInstaller(const ProgramState& state, HttpClient& http, const QString& version,
                            QObject* parent);

// Makes the downloaded installer executable and starts it. False when it did not start.
bool StartInstaller(const QString& path);

} // namespace arvo::owner
