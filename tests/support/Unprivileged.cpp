/*
 * Runs the current test again as the user nobody when this process is root, through setpriv and a
 * child copy of the same test executable, and turns the child's outcome into the current test's. A
 * first run with -functions checks that nobody can start the program at all and skips otherwise;
 * the second run selects only the current function and data row. A child that fails to finish or
 * exits nonzero fails the test, and a SKIP line in its output skips it.
 */
#include "Unprivileged.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

namespace arvo::test {

namespace {

// nobody and nogroup on Debian; setpriv needs no entry in the user database for them.
const QStringList kAsNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), QStringLiteral("--")};

// finished is true only for a normal exit within the time limit; exitCode keeps -1 until read.
struct Run {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

// The arguments are the kAsNobody flags, then this executable's path, then the given arguments,
// with stdout and stderr merged. After 240 seconds, or on a crash, the child is killed; the second
// wait lets the exit code and output be read from a finished process.
Run RunAsNobody(const QString& setpriv, const QStringList& arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(setpriv,
                kAsNobody + QStringList{QCoreApplication::applicationFilePath()} + arguments);
    Run run;
    run.finished = child.waitForFinished(240'000) && child.exitStatus() == QProcess::NormalExit;
    if (!run.finished)
        child.kill();
    child.waitForFinished();
    run.exitCode = child.exitCode();
    run.output = child.readAll();
    return run;
}

} // namespace

bool RunUnprivileged(const char* file, int line) {
    // Any other user is already bound by permissions, so the test goes on.
    if (::geteuid() != 0)
        return true;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        QTest::qSkip("permissions do not bind root, and setpriv (util-linux) is missing to run "
                     "this test as another user",
                     file, line);
        return false;
    }
    // Can nobody start this test program at all (its folder may be closed to other users)?
    const Run probe = RunAsNobody(setpriv, {QStringLiteral("-functions")});
    if (!probe.finished || probe.exitCode != 0) {
        const QByteArray reason = "permissions do not bind root, and the user nobody cannot run " +
                                  QFile::encodeName(QCoreApplication::applicationFilePath()) +
                                  ": " + probe.output.trimmed();
        QTest::qSkip(reason.constData(), file, line);
        return false;
    }
    // QtTest selects a data row as function:tag, for example "opensFile:locked" for row "locked"
    // of opensFile.
    QString selector = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag(); tag != nullptr && *tag != '\0')
        selector += QLatin1Char(':') + QString::fromUtf8(tag);
    const Run run = RunAsNobody(setpriv, {selector});
    if (!run.finished || run.exitCode != 0) {
        const QByteArray message = "as the user nobody:\n" + run.output;
        QTest::qFail(message.constData(), file, line);
        return false;
    }
    // A child that exits 0 may still have skipped; its skip is passed on.
    if (run.output.contains("\nSKIP   :")) {
        const QByteArray message = "as the user nobody:\n" + run.output;
        QTest::qSkip(message.constData(), file, line);
    }
    // Also false when the child passed, so the caller returns and the test counts as passed.
    return false;
}

} // namespace arvo::test
