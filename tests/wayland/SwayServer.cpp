/*
 * Starts one headless sway compositor with XWayland for the tests and points this process's
 * environment at it. The constructor checks that the needed programs are on PATH, then Start makes
 * a private folder, writes a sway configuration whose exec line records the X and Wayland display
 * names into a file, forks sway with a minimal environment and polls until that file appears.
 * Under root, sway runs as the user nobody, and a short-lived child of that user then lets root
 * into the X server. Command talks to sway through its IPC socket in the folder, and the
 * destructor stops sway and deletes the folder. ForProcess builds the server once and sets
 * DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM once, choosing xcb or offscreen according to
 * whether sway is running.
 */
#include "SwayServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace arvo::test {

namespace {

// Limit in milliseconds for sway to write its displays file and for the AdmitRoot child to finish;
// at 50 ms per poll that is about 400 polls.
constexpr int kStartLimitMs = 20000;

void SleepMs(int ms) {
    // Splits milliseconds into seconds and nanoseconds, e.g. 1500 gives {1, 500000000}.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the time left back into ts, so the loop
    // sleeps only the remainder.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Waits for a child; SIGKILL after the limit. True when it exited with status 0.
bool Reap(pid_t pid, int limitMs) {
    // waited counts only the 20 ms sleeps, not the time spent in waitpid, so the real wait can run
    // a little past the limit.
    for (int waited = 0;; waited += 20) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // When waitpid fails, as for a pid that is not an unreaped child, this gives up without
        // sending a signal.
        if (done < 0)
            return false;
        // After SIGKILL the blocking waitpid reaps the child so it does not stay a zombie.
        if (waited >= limitMs) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return false;
        }
        SleepMs(20);
    }
}

bool DropTo(uid_t uid, gid_t gid) {
    // Without root there is nothing to drop, and the child keeps the caller's user.
    if (::geteuid() != 0)
        return true;
    // Groups and gid must change first, while the process is still root; after setuid it could no
    // longer change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// Lets root into an X server that admits only the user it runs as: a client of that user adds
// root to the server's list of local users.
bool AdmitRoot(const QByteArray& display, uid_t uid, gid_t gid) {
    // Forking confines the drop of rights to the child, so the calling process stays root.
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (!DropTo(uid, gid))
            ::_exit(2);
        Display* x = XOpenDisplay(display.constData());
        if (!x)
            ::_exit(3);
        char type[] = "localuser";
        char value[] = "root";
        // Lengths leave out the terminating NUL: 9 for the type and 4 for the value.
        XServerInterpretedAddress si{sizeof(type) - 1, sizeof(value) - 1, type, value};
        XHostAddress host{FamilyServerInterpreted, sizeof(si), reinterpret_cast<char*>(&si)};
        XAddHost(x, &host);
        // XSync waits until the server has handled the request before the display is closed and
        // the child exits with 0.
        XSync(x, False);
        XCloseDisplay(x);
        ::_exit(0);
    }
    return Reap(pid, kStartLimitMs);
}

QString LogTail(const QString& folder) {
    QFile log(folder + QStringLiteral("/sway.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = log.readAll();
    // Keeps only the last 1500 bytes of the log, enough for an error message.
    return QString::fromLocal8Bit(all.right(1500)).trimmed();
}

} // namespace

SwayServer::SwayServer() {
    // Stays true until a program is missing; the first missing program sets error_, and Start is
    // then never tried.
    installed_ = true;
    for (const char* program : {"sway", "swaymsg", "Xwayland", "foot"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            installed_ = false;
            error_ = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
            return;
        }
    }
    if (!Start() && error_.isEmpty())
        error_ = QStringLiteral("sway did not start");
}

bool SwayServer::Start() {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::geteuid() == 0) {
        // Since sway will not run as root, it runs as nobody, and every path it uses must be open
        // to that user.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            error_ = QStringLiteral("sway does not run as root, and there is no user \"nobody\"");
            return false;
        }
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        // XWayland puts its socket here; made by its user, the folder would be closed to
        // everybody else on the machine.
        if (::mkdir("/tmp/.X11-unix", 01777) == 0)
            ::chmod("/tmp/.X11-unix", 01777);
    }

    // mkdtemp replaces the XXXXXX in this array, and the array then holds the folder's real path
    // for every later use.
    char folder[] = "/tmp/arvo-sway-XXXXXX";
    if (!::mkdtemp(folder)) {
        error_ = QStringLiteral("mkdtemp: %1").arg(qt_error_string(errno));
        return false;
    }
    folder_ = QString::fromLocal8Bit(folder);
    // The folder is handed to the sway user and closed to everyone else, which root still passes.
    if (::chown(folder, uid, gid) != 0 || ::chmod(folder, 0700) != 0) {
        error_ = QStringLiteral("chown: %1").arg(qt_error_string(errno));
        return false;
    }
    // sway tells the displays it made to the programs it starts; this one writes them down.
    QFile script(folder_ + QStringLiteral("/displays.sh"));
    QFile config(folder_ + QStringLiteral("/config"));
    if (!script.open(QIODevice::WriteOnly) || !config.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("cannot write sway's configuration");
        return false;
    }
    // Writing to displays.part and then renaming means the poll for "displays" never reads a
    // half-written file; $1 is the folder passed on the exec line.
    script.write("printf '%s\\n%s\\n' \"$DISPLAY\" \"$WAYLAND_DISPLAY\" > \"$1/displays.part\" "
                 "&& mv \"$1/displays.part\" \"$1/displays\"\n");
    // "xwayland force" starts XWayland at once, so DISPLAY is already set when the script runs.
    config.write("xwayland force\nexec sh " + QFile::encodeName(folder_) + "/displays.sh " +
                 QFile::encodeName(folder_) + "\n");
    script.close();
    config.close();

    const std::string sway = QStandardPaths::findExecutable(QStringLiteral("sway")).toStdString();
    const std::string configPath = QFile::encodeName(config.fileName()).toStdString();
    const std::string logPath = std::string(folder) + "/sway.log";
    // The environment is built before fork, so the child only dups, drops rights and execs. It
    // replaces the whole environment: only PATH is carried over, and the folder doubles as HOME
    // and the runtime directory.
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + std::string(folder),
                                 "HOME=" + std::string(folder),
                                 "PATH=" + qEnvironmentVariable("PATH").toStdString(),
                                 "WLR_BACKENDS=headless",
                                 "WLR_LIBINPUT_NO_DEVICES=1",
                                 "WLR_RENDERER=pixman"};
    // envp points into the strings owned by env, which must stay alive until execve.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = QStringLiteral("fork: %1").arg(qt_error_string(errno));
        return false;
    }
    if (pid_ == 0) {
        // The log is opened before rights are dropped, so it can be created whatever the folder's
        // owner.
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        // Exit codes 126 and 127 tell a failed setup apart from a failed exec.
        if (!DropTo(uid, gid))
            ::_exit(126);
        // The programs sway starts inherit its folder; the test's own may be closed to the
        // user it runs as (a clone under /root or in a private temporary folder).
        if (::chdir(folder) != 0)
            ::_exit(126);
        const char* argv[] = {"sway", "-c", configPath.c_str(), nullptr};
        ::execve(sway.c_str(), const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }

    const QString displays = folder_ + QStringLiteral("/displays");
    // The poll also checks whether sway has already exited, so a crash is reported at once with
    // the log's tail rather than after the full limit.
    for (int waited = 0; !QFile::exists(displays); waited += 50) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Clearing pid_ keeps the destructor from signalling a pid that has already been
            // reaped.
            pid_ = -1;
            error_ = QStringLiteral("sway ended at start: %1").arg(LogTail(folder_));
            return false;
        }
        // On a timeout pid_ stays set, so the destructor still stops sway.
        if (waited >= kStartLimitMs) {
            error_ = QStringLiteral("sway did not start: %1").arg(LogTail(folder_));
            return false;
        }
        SleepMs(50);
    }
    QFile file(displays);
    if (!file.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("cannot read the displays sway made");
        return false;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    xDisplay_ = QString::fromLocal8Bit(lines.value(0));
    waylandDisplay_ = QString::fromLocal8Bit(lines.value(1));
    if (xDisplay_.isEmpty() || waylandDisplay_.isEmpty()) {
        error_ = QStringLiteral("sway started without XWayland: %1").arg(LogTail(folder_));
        return false;
    }
    // Only under root is this needed, because XWayland then runs as nobody.
    if (::geteuid() == 0 && !AdmitRoot(xDisplay_.toLocal8Bit(), uid, gid)) {
        error_ = QStringLiteral("XWayland on %1 did not let root in").arg(xDisplay_);
        return false;
    }
    return true;
}

SwayServer::~SwayServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Gives sway 5000 ms to end after SIGTERM before Reap kills it.
        Reap(pid_, 5000);
    }
    if (!folder_.isEmpty())
        QDir(folder_).removeRecursively();
}

QString SwayServer::Log() const {
    return LogTail(folder_);
}

bool SwayServer::Command(const QString& command) const {
    // sway puts its IPC socket in the folder, its runtime directory; QDir::System is needed for
    // sockets to be listed, and the first match is used.
    const QStringList sockets =
        QDir(folder_).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
    if (sockets.isEmpty())
        return false;
    QProcess swaymsg;
    swaymsg.setProcessChannelMode(QProcess::MergedChannels);
    swaymsg.start(QStringLiteral("swaymsg"),
                  {QStringLiteral("-s"), folder_ + QLatin1Char('/') + sockets.first(), command});
    // False on a 10 s timeout, a crash or a nonzero exit; the merged output is never read.
    return swaymsg.waitForFinished(10000) && swaymsg.exitStatus() == QProcess::NormalExit &&
           swaymsg.exitCode() == 0;
}

SwayServer& SwayServer::ForProcess() {
    // Built on the first call only and destroyed at process exit, which stops sway and removes its
    // folder.
    static SwayServer server;
    // The lambda runs once, so the environment is set at most once, however often ForProcess is
    // called.
    static const bool pointed = [] {
        if (server.Running()) {
            qputenv("DISPLAY", server.XDisplay().toLocal8Bit());
            // A path, since this process keeps a runtime folder of its own.
            qputenv("WAYLAND_DISPLAY",
                    QFile::encodeName(server.folder_ + QLatin1Char('/') + server.WaylandDisplay()));
            qputenv("XDG_SESSION_TYPE", "wayland");
            // Qt connects through XWayland while the session claims to be Wayland.
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            // With no server, DISPLAY is removed and Qt draws offscreen, so no display outside the
            // test is reached.
            qunsetenv("DISPLAY");
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return true;
    }();
    Q_UNUSED(pointed);
    return server;
}

} // namespace arvo::test
