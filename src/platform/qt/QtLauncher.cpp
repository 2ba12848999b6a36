#include "platform/Launcher.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace arvo {

bool StartProgram(const QString& path) {
    const QFileInfo program(path);
    return QProcess::startDetached(program.absoluteFilePath(), {}, program.absolutePath());
}

bool OpenDocument(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

} // namespace arvo
