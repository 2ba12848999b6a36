/*
 * Supplies the benchmarks' clocks, per-process processor time and memory read from /proc, a loop
 * that runs events until a condition holds, and the run's setup. The BenchEnvironment constructor
 * must run before the application object exists: it line-buffers stdout, filters Qt messages
 * through the previously installed handler, chooses the offscreen platform, and points the XDG
 * folders into its own temporary directory.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace arvo::bench {

namespace {

// Example: 2 s and 500,000 ns give 2000.5 ms.
double Ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The handler that was installed before; it is captured only once, so a second environment never
// chains the filter onto itself.
QtMessageHandler qtHandler = nullptr;

// The offscreen platform's notices about what it cannot do say nothing about the figures.
void QuietPlatformNotices(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!text.startsWith(QLatin1String("This plugin does not support")))
        qtHandler(type, context, text);
}

} // namespace

double WallMs() {
    return Ms(CLOCK_MONOTONIC);
}

double CpuMs() {
    return Ms(CLOCK_PROCESS_CPUTIME_ID);
}

double ProcessCpuMs(qint64 pid) {
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The first field of each thread's schedstat is its run time in nanoseconds; threads that
        // end before their file opens are skipped.
        QFile schedstat(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            ns += schedstat.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

double StatusMb(qint64 pid, const char* key) {
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status")
                          : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

BenchEnvironment::BenchEnvironment() {
    // Line buffering makes each printed figure reach a pipe at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!qtHandler)
        qtHandler = qInstallMessageHandler(QuietPlatformNotices);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = root_.filePath(QString::fromLatin1(variable).toLower());
        QDir().mkpath(path);
        // Owner-only access, which a runtime folder requires.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(variable, QFile::encodeName(path));
    }
}

bool RunUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        // Waits at most 5 ms, so done() is checked often.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace arvo::bench
