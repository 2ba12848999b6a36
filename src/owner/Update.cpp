#include "owner/Update.h"

#include "owner/OwnerFile.h"
#include "owner/Service.h"
#include "platform/Launcher.h"
#include "state/LeadingNumber.h"

#include <QDir>
#include <QFile>

namespace arvo::owner {

QString RequestLatestVersion(const ProgramState& state, HttpClient& http) {
    return http.Get(ServiceRequestUrl(state.ServiceBaseUrl, QStringLiteral("softwareversion.php")))
        .value_or(QString());
}

VersionOffer OfferFor(const QString& reply) {
    const double latest = LeadingNumber(reply);
    if (!(latest > 0))
        return {QStringLiteral("Latest Version: Not Available"), false};
    return {QStringLiteral("Latest Version: ") + reply,
            latest > VersionNumber() && IsPlainVersion(reply)};
}

QString InstallerPath(const ProgramState& state, const QString& version) {
    return QDir(ProgramFolderOf(state)).filePath(InstallerFileName(version));
}

InstallOutcome InstallUpdate(const ProgramState& state, HttpClient& http, const QString& version) {
    if (!IsPlainVersion(version))
        return InstallOutcome::DownloadFailed;
    const QString local = InstallerPath(state, version);
    if (!http.DownloadFile(InstallerUrl(state.ServiceBaseUrl, version), local)) {
        QFile::remove(local);
        return InstallOutcome::DownloadFailed;
    }
    QFile installer(local);
    installer.setPermissions(installer.permissions() | QFile::ExeOwner | QFile::ExeUser);
    return StartProgram(local) ? InstallOutcome::Started : InstallOutcome::StartFailed;
}

} // namespace arvo::owner
