#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace arvo {

// The program's own data files ("back.jpg", "UserGuide.pdf"). In a build tree, and wherever a
// user has put them beside the executable, they sit in the program's folder; installed, the
// executable is in bin/ and they are in share/arvo-scanner/ beside it. A file beside the
// executable wins, so a user's own picture there still replaces the installed one. When the
// file is in neither place, the path beside the executable is given, for the caller to find
// missing as before.
inline QString DataFilePath(const QString& programFolder, const QString& name) {
    const QDir folder(programFolder);
    const QString beside = folder.filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed =
        QDir::cleanPath(folder.filePath(QStringLiteral("../share/arvo-scanner/") + name));
    if (QFileInfo::exists(installed))
        return installed;
    return beside;
}

} // namespace arvo
