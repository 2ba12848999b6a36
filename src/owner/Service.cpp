/*
 * Builds the program's version text and number and the web service's addresses. The base address
 * is https on the host fixed at build time, unless ARVO_SERVICE_URL supplies one that is https or
 * http on this machine. Request addresses are appended to that base, and installer addresses are
 * resolved against its host. A version text must pass IsPlainVersion before it may become part of
 * an installer's name or address.
 */
#include "owner/Service.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>

#ifndef ARVO_SERVICE_HOST
#error "ARVO_SERVICE_HOST names the web service's host; the build defines it"
#endif

namespace arvo::owner {

namespace {

constexpr const char* kServiceHost = ARVO_SERVICE_HOST;

} // namespace

QString VersionText() {
    return QStringLiteral("%1.%2").arg(kVersionMajor).arg(kVersionMinor);
}

double VersionNumber() {
    // With major 1 and minor 2 this gives 1 + 2 / 10.0 = 1.2, the number OfferFor compares replies
    // with.
    return kVersionMajor + kVersionMinor / 10.0;
}

QString ServiceHost() {
    return QString::fromUtf8(kServiceHost);
}

bool IsLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
        host == QLatin1String("::1"))
        return true;
    // 127.0.0.0/8, written out in four decimal parts (QUrl has already refused other forms).
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[0] != QLatin1String("127"))
        return false;
    return std::all_of(parts.begin(), parts.end(), [](const QString& part) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // toInt accepts a leading "+", so "127.+0.0.1" is refused here. An empty part, as in
        // "127..0.1", fails to parse.
        return ok && value >= 0 && value <= 255 && !part.startsWith(QLatin1Char('+'));
    });
}

bool IsAcceptableServiceBaseUrl(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    // Plain HTTP could hand anyone on the way an installer of their own; it is only for a
    // service on this very machine, as the tests run.
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && IsLoopbackHost(url.host()));
}

QString StartUpServiceBaseUrl() {
    const QString standard = QStringLiteral("https://") + ServiceHost() + QStringLiteral("/beta/");
    const QString fromEnvironment = qEnvironmentVariable("ARVO_SERVICE_URL");
    // An empty variable counts the same as an unset one.
    if (fromEnvironment.isEmpty())
        return standard;
    if (IsAcceptableServiceBaseUrl(fromEnvironment))
        return fromEnvironment;
    qWarning().noquote() << QStringLiteral(
                                "ARVO_SERVICE_URL \"%1\" is not used: it must be an https "
                                "address, or an http address on this machine (127.0.0.1, ::1 "
                                "or localhost). Using %2 instead.")
                                .arg(fromEnvironment, standard);
    return standard;
}

QUrl ServiceRequestUrl(const QString& serviceBaseUrl, const QString& request) {
    // Plain concatenation, so the base must end with "/": "…/beta/" + "softwareversion.php" gives
    // "…/beta/softwareversion.php".
    return QUrl(serviceBaseUrl + request, QUrl::StrictMode);
}

bool IsPlainVersion(const QString& version) {
    return !version.isEmpty() && std::all_of(version.begin(), version.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || c == u'.';
    });
}

QString InstallerFileName(const QString& version) {
    return QStringLiteral("setup") + version + QStringLiteral(".exe");
}

QUrl InstallerUrl(const QString& serviceBaseUrl, const QString& version) {
    // An empty, invalid URL is returned, so no request can be built from a version with other
    // characters.
    if (!IsPlainVersion(version))
        return {};
    const QUrl base(serviceBaseUrl, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        return {};
    // A path beginning with "/" replaces the base's whole path and keeps its scheme, host and
    // port, so a base ending in "/beta/" with version "1.3" gives "/setup1.3.exe" at the host's
    // root.
    return base.resolved(QUrl(QLatin1Char('/') + InstallerFileName(version)));
}

} // namespace arvo::owner
