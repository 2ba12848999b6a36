/*
 * Carries the update from the service's reply to a running installer. RequestLatestVersion fetches
 * the reply as text, and OfferFor turns it into the line the update window shows and decides
 * whether to offer the update. DownloadInstaller then fetches the offered version into
 * InstallerPath, and StartInstaller runs the finished file. Each step that puts a version into a
 * file name or address first checks it with IsPlainVersion.
 */
#include "owner/Update.h"

#include "owner/OwnerFile.h"
#include "owner/Service.h"
#include "platform/Folders.h"
#include "platform/Launcher.h"
#include "state/LeadingNumber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace arvo::owner {

QString RequestLatestVersion(const ProgramState& state, HttpClient& http) {
    // A failed request yields an empty text rather than nothing.
    return http.Get(ServiceRequestUrl(state.ServiceBaseUrl, QStringLiteral("softwareversion.php")))
        .value_or(QString());
}

VersionOffer OfferFor(const QString& reply) {
    const double latest = LeadingNumber(reply);
    // Written as !(latest > 0) so that a NaN is refused as well as zero and negatives.
    if (!(latest > 0))
        return {QStringLiteral("Latest Version: Not Available"), false};
    return {QStringLiteral("Latest Version: ") + reply,
            latest > VersionNumber() && IsPlainVersion(reply)};
}

QString InstallerPath(const ProgramState& state, const QString& version) {
    const QString programFolder = ProgramFolderOf(state);
    const QString folder = IsUserWritableFolder(programFolder) ? programFolder : UserCacheFolder();
    return QDir(folder).filePath(InstallerFileName(version));
}

Download* DownloadInstaller(const ProgramState& state, HttpClient& http, const QString& version,
                            QObject* parent) {
    if (!IsPlainVersion(version))
        return nullptr;
    const QString local = InstallerPath(state, version);
    // The folder is created first, since the cache folder may not exist yet.
    QDir().mkpath(QFileInfo(local).absolutePath());
    return http.StartDownload(InstallerUrl(state.ServiceBaseUrl, version), local, parent);
}

bool StartInstaller(const QString& path) {
    QFile installer(path);
    // Adds the owner's execute bits so a downloaded file can be started; whether this succeeds is
    // not checked, and StartProgram reports the failure.
    installer.setPermissions(installer.permissions() | QFile::ExeOwner | QFile::ExeUser);
    return StartProgram(path);
}

} // namespace arvo::owner
