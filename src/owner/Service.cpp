#include "owner/Service.h"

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
    return kVersionMajor + kVersionMinor / 10.0;
}

QString ServiceHost() {
    return QString::fromUtf8(kServiceHost);
}

QString StartUpServiceBaseUrl() {
    const QString fromEnvironment = qEnvironmentVariable("ARVO_SERVICE_URL");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral("https://") + ServiceHost() + QStringLiteral("/beta/");
}

QUrl ServiceRequestUrl(const QString& serviceBaseUrl, const QString& request) {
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
    if (!IsPlainVersion(version))
        return {};
    const QUrl base(serviceBaseUrl, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        return {};
    return base.resolved(QUrl(QLatin1Char('/') + InstallerFileName(version)));
}

} // namespace arvo::owner
