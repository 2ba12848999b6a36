#include "platform/Launcher.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace arvo {

bool StartProgram(const QString& path) {
    const QFileInfo program(path);
    return QProcess::startDetached(program.absoluteFilePath(), {}, program.absolutePath());
}

void OpenDocument(const QString& path, QObject* context, std::function<void(bool opened)> done) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(absolute));
        if (done)
            done(opened);
        return;
    }
    // Qt starts xdg-open detached and counts that as success, even when xdg-open then finds
    // no viewer; its exit status says whether one took the document. The process is nobody's
    // child object: ending this program must not end a viewer that xdg-open waits for.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({absolute});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process](QProcess::ProcessError e) {
                         if (e == QProcess::FailedToStart)
                             process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, context,
                     [done](int status, QProcess::ExitStatus how) {
                         if (done)
                             done(how == QProcess::NormalExit && status == 0);
                     });
    QObject::connect(process, &QProcess::errorOccurred, context, [done](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart && done)
            done(false);
    });
    process->start();
}

} // namespace arvo
