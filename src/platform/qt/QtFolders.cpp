#include "platform/Folders.h"

#include "platform/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace arvo {

namespace {

QString Own(QStandardPaths::StandardLocation location) {
    // The program's name alone, not an organisation/application pair.
    return QStandardPaths::writableLocation(location) + QLatin1Char('/') + kProgramTitle;
}

} // namespace

QString UserDataFolder() {
    return Own(QStandardPaths::GenericDataLocation);
}

QString UserCacheFolder() {
    return Own(QStandardPaths::GenericCacheLocation);
}

bool IsSystemSoftwarePath(const QString& path) {
    const QFileInfo info(path);
    // The real location counts: a link from elsewhere into /usr is still /usr.
    QString real = info.canonicalFilePath();
    if (real.isEmpty())
        real = QDir::cleanPath(info.absoluteFilePath());
    return real == QLatin1String("/usr") || real.startsWith(QLatin1String("/usr/"));
}

bool IsUserWritableFolder(const QString& folder) {
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable() && !IsSystemSoftwarePath(folder);
}

} // namespace arvo
