#pragma once

#include <QString>
#include <QUrl>

namespace arvo::owner {

// The program's version, shown in the about box and compared with the newest one the web
// service offers.
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 2;
// "1.2"
QString VersionText();
// The version as the update check compares it: the major number plus the minor one tenths.
double VersionNumber();

// The host of the maker's web service, chosen when the program is built.
QString ServiceHost();

// The web service's base address for ServiceBaseUrl: "https://" + the host + "/beta/", or the
// value of the environment variable ARVO_SERVICE_URL, whole, when it is set and acceptable. A
// value that is not is refused with a warning on stderr, and the standard address is used.
QString StartUpServiceBaseUrl();

// An https address, or an http one whose host is this machine (a loopback address or
// "localhost").
bool IsAcceptableServiceBaseUrl(const QString& address);
bool IsLoopbackHost(const QString& host);

// ServiceBaseUrl followed by the name of one of the service's requests.
QUrl ServiceRequestUrl(const QString& serviceBaseUrl, const QString& request);

// A version text the update may use in a file name and an address: digits and dots only.
bool IsPlainVersion(const QString& version);

// The installer of a version: "setup" + version + ".exe" at the root of the service's host.
// Only for a plain version.
QUrl InstallerUrl(const QString& serviceBaseUrl, const QString& version);
QString InstallerFileName(const QString& version);

} // namespace arvo::owner
