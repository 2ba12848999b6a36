/*
 * Starts a private Xvfb, learns its display number through a pipe, and stops it on destruction;
 * ForProcess keeps one per process. The constructor finds Xvfb, makes a close-on-exec pipe and
 * forks; the child clears close-on-exec on the write end, sends its standard streams to /dev/null
 * and execs Xvfb with -displayfd. The parent reads the number up to a newline within 15 seconds.
 * Any failure leaves error_ set and pid_ at -1 or less, so Running is false.
 */
#include "XvfbServer.h"

#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace arvo::test {

namespace {

constexpr int kStartLimitMs = 15000;

// CLOCK_MONOTONIC in milliseconds; 5 s and 250000000 ns give 5250.
qint64 MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

XvfbServer::XvfbServer() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        error_ = QStringLiteral("Xvfb is not installed");
        return;
    }
    installed_ = true;
    int fds[2];
    // Close-on-exec keeps the read end out of Xvfb; only the write end is reopened in the child.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = QStringLiteral("pipe: %1").arg(qt_error_string(errno));
        return;
    }
    const std::string path = program.toStdString();
    const std::string fd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
        // The server writes its display number to this end once it accepts clients.
        ::fcntl(fds[1], F_SETFD, 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execl(path.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                "1024x768x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed first, so once Xvfb exits or closes its end, read returns
    // end of file instead of waiting out the deadline.
    if (pid_ < 0) {
        ::close(fds[0]);
        error_ = QStringLiteral("fork: %1").arg(qt_error_string(errno));
        return;
    }
    QByteArray number;
    const qint64 deadline = MonotonicMs() + kStartLimitMs;
    // One byte at a time until the newline: "42\n" becomes ":42". Each poll waits only for the
    // time left; EINTR retries, end of file or an error stops.
    while (!number.endsWith('\n')) {
        const qint64 left = deadline - MonotonicMs();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            break;
        char c = 0;
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        number.append(c);
    }
    ::close(fds[0]);
    // No complete line: the server is stopped and reaped, and pid_ is reset so the destructor
    // skips it.
    if (!number.endsWith('\n')) {
        error_ = QStringLiteral("Xvfb did not start");
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    display_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

XvfbServer& XvfbServer::ForProcess() {
    static XvfbServer server;
    // Runs once, before the application object reads DISPLAY and QT_QPA_PLATFORM; without a server
    // DISPLAY is removed so Qt cannot reach another X server.
    static const bool pointed = [] {
        if (server.Running()) {
            qputenv("DISPLAY", server.Display().toLatin1());
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            qunsetenv("DISPLAY");
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return true;
    }();
    Q_UNUSED(pointed);
    return server;
}

} // namespace arvo::test
