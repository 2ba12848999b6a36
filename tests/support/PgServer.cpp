/*
 * Runs a private PostgreSQL cluster for tests by driving the installed initdb and postgres
 * binaries as child processes. The constructor picks the newest installed version and decides
 * whether to run them as nobody through setpriv. The first Start makes the cluster (MakeCluster),
 * then calls WriteSettings and Launch on a free port, retrying when the port is lost. Each later
 * Start only calls Launch again on the same folder. Launch and Kill read postmaster.pid and /proc
 * to tell when the server is ready or gone. Exec, Query and the Create helpers all go through Run,
 * and each failing step records its message through Fail for Error().
 */
#include "PgServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QVersionNumber>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

namespace arvo::test {

namespace {

// Time limits in milliseconds; kPollMs is the pause between checks in every waiting loop below.
constexpr int kInitdbLimitMs = 120'000;
// Long enough for crash recovery on a slow, busy CI machine.
constexpr int kStartLimitMs = 60'000;
// Stop uses this twice in a row, once after SIGINT and once after SIGQUIT, so a stubborn server
// may take up to twice this before SIGKILL.
constexpr int kStopLimitMs = 60'000;
// Kill uses this for two separate waits: the reaping of the killed postmaster, then its children
// and its port.
constexpr int kGoneLimitMs = 30'000;
constexpr int kPollMs = 20;
// How many free ports the first start tries, should another program take one first.
constexpr int kPortAttempts = 5;

// Lines of postmaster.pid, counted from 0: the System V key and id, and the server's state.
constexpr int kPidFileShmemLine = 6;
constexpr int kPidFileStatusLine = 7;

// Wraps name in double quotes and doubles each embedded double quote, so my"role becomes
// "my""role" and cannot end the identifier early.
QString QuoteIdentifier(QString name) {
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// The server keeps standard_conforming_strings on, so only quotes need doubling.
QString QuoteLiteral(QString text) {
    // For example O'Brien becomes 'O''Brien'.
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// Builds a 24-character password from the 62 letters and digits, drawn from the system random
// generator.
QString RandomPassword() {
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString password;
    for (int i = 0; i < 24; ++i)
        password += alphabet.at(int(QRandomGenerator::system()->bounded(alphabet.size())));
    return password;
}

bool BindLoopback(int port, bool reuse, int* boundPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (reuse) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (bound && boundPort != nullptr) {
        socklen_t length = sizeof address;
        bound = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        *boundPort = ntohs(address.sin_port);
    }
    ::close(fd);
    return bound;
}

// Returns a port the kernel found free a moment ago, or 0 when even that bind fails. Nothing
// reserves the port, so another program may take it before the server binds; Start retries in that
// case.
int FreePort() {
    int port = 0;
    return BindLoopback(0, false, &port) ? port : 0;
}

// The server sets SO_REUSEADDR too, so connections left in TIME_WAIT do not count.
bool PortFree(int port) {
    return BindLoopback(port, true, nullptr);
}

// The state letter and the parent pid of one process, or 0 and 0 when it cannot be read.
struct ProcStat {
    char state = 0;
    pid_t parent = 0;
};

// From /proc/<pid>/stat; state 0 when there is no such process.
ProcStat ReadProcStat(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readAll();
    // The command name in parentheses may hold spaces and parentheses of its own.
    const qsizetype close = line.lastIndexOf(") ");
    if (close < 0)
        return {};
    // After ") " the first field is the one-letter state and the second is the parent pid: for
    // example "123 (post gres) S 1 ..." gives state S and parent 1.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields[0].isEmpty())
        return {};
    return ProcStat{fields[0].at(0), pid_t(fields[1].toInt())};
}

// A killed process whose parent has not reaped it (here the server's orphaned children, whose
// new parent may never reap them) is gone as far as the server is concerned.
bool Alive(pid_t pid) {
    const char state = ReadProcStat(pid).state;
    return state != 0 && state != 'Z' && state != 'X';
}

// Scans each numeric entry of /proc and keeps those whose parent is parent. A process that exits
// during the scan reads as parent 0, so it never matches a real parent pid.
QList<pid_t> ChildrenOf(pid_t parent) {
    QList<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number && ReadProcStat(pid).parent == parent)
            children.append(pid);
    }
    return children;
}

// Returns the lines of postmaster.pid, or an empty list when the file cannot be opened.
QStringList PidFileLines(const QString& dataDir) {
    QFile file(dataDir + QStringLiteral("/postmaster.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// A killed server leaves its small System V segment behind, which only its next start would
// have cleared; without one it would outlive the test.
void ReleaseInterlock(const QString& dataDir) {
    const QStringList lines = PidFileLines(dataDir);
    // A pid file too short to hold the key and id line leaves nothing to release.
    if (lines.size() <= kPidFileShmemLine)
        return;
    const QStringList ids = lines[kPidFileShmemLine].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (ids.size() != 2)
        return;
    const key_t key = key_t(ids[0].toLong());
    const int id = ids[1].toInt();
    shmid_ds status{};
    // The segment is removed only when the id still carries the recorded key and no process is
    // attached. A segment reused under another key, or one still attached, is left alone.
    if (::shmctl(id, IPC_STAT, &status) == 0 && status.shm_perm.__key == key &&
        status.shm_nattch == 0)
        ::shmctl(id, IPC_RMID, nullptr);
}

// Succeeds only when the file opens, every byte is written and the flush succeeds.
bool Write(const QString& path, const QByteArray& bytes, QFileDevice::OpenMode mode) {
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

PgServer::PgServer() {
    // Debian installs each major version beside the others; take the newest.
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QVersionNumber newest;
    const QStringList entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QVersionNumber version = QVersionNumber::fromString(entry);
        const QString bin = versions.filePath(entry + QStringLiteral("/bin"));
        // Skips names that are not versions, versions no newer than the best so far, and folders
        // lacking either binary. For example, entries 15 and 16 that both have the binaries leave
        // bin_ at the 16 folder.
        if (version.isNull() || version <= newest ||
            !QFileInfo(bin + QStringLiteral("/initdb")).isExecutable() ||
            !QFileInfo(bin + QStringLiteral("/postgres")).isExecutable())
            continue;
        newest = version;
        bin_ = bin;
    }
    if (bin_.isEmpty()) {
        unavailable_ = QStringLiteral("the PostgreSQL server is not installed (no "
                                      "/usr/lib/postgresql/<version>/bin/initdb and postgres)");
        return;
    }
    // When the caller is not root, the binaries run as the caller and no setpriv is needed.
    if (::geteuid() != 0)
        return;
    // initdb and postgres refuse to run as root.
    asNobody_ = true;
    setpriv_ = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv_.isEmpty())
        unavailable_ = QStringLiteral("PostgreSQL refuses to run as root, and setpriv "
                                      "(util-linux) is missing to run it as the user nobody");
    // When the user or group lookup fails, the ids keep the defaults given with the fields.
    if (const passwd* user = ::getpwnam("nobody"))
        nobodyUid_ = user->pw_uid;
    if (const group* group = ::getgrnam("nogroup"))
        nogroupGid_ = group->gr_gid;
}

// Stop runs first, so the server has exited before root_ removes the folder it works in.
PgServer::~PgServer() {
    Stop();
    // postmaster.pid outlives only a server that was killed.
    if (root_)
        ReleaseInterlock(DataDir());
}

// The constructor's reason comes first. The driver is checked on every call, not in the
// constructor, because the plugin is found only once the application object exists.
QString PgServer::UnavailableReason() const {
    if (!unavailable_.isEmpty())
        return unavailable_;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed");
    return {};
}

// Records message for Error() and returns false, so a failing step can end with return Fail(...).
bool PgServer::Fail(const QString& message) {
    error_ = message;
    return false;
}

// Empty until the cluster folder exists.
QString PgServer::DataDir() const {
    return root_ ? root_->path() + QStringLiteral("/data") : QString();
}

QString PgServer::LogText() const {
    if (!root_)
        return {};
    QFile file(root_->path() + QStringLiteral("/server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// True only while a postmaster process object exists and its pid is a live process that is not a
// zombie. A killed but unreaped postmaster therefore counts as stopped.
bool PgServer::Running() const {
    return postmaster_ && postmaster_->processId() > 0 && Alive(pid_t(postmaster_->processId()));
}

// Needs root_ to exist, since HOME and the working folder are its path.
void PgServer::PrepareProcess(QProcess& process, const QString& program,
                              QStringList arguments) const {
    // Nothing of the caller's environment: no PG* variables, no sanitizer settings, and English
    // messages, which this class reads.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), root_->path());
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    process.setProcessEnvironment(environment);
    // The caller's working folder may lie in a clone closed to nobody.
    process.setWorkingDirectory(root_->path());
    process.setStandardInputFile(QProcess::nullDevice());
    // SIGQUIT is the server's immediate shutdown: should the test die, so does its server.
    if (asNobody_) {
        // The real program becomes setpriv's argument after the --, as in setpriv --reuid=U
        // --regid=G --clear-groups --pdeathsig QUIT -- .../postgres -D data.
        arguments.prepend(program);
        arguments = QStringList{QStringLiteral("--reuid=%1").arg(nobodyUid_),
                                QStringLiteral("--regid=%1").arg(nogroupGid_),
                                QStringLiteral("--clear-groups"),
                                QStringLiteral("--pdeathsig"),
                                QStringLiteral("QUIT"),
                                QStringLiteral("--")} +
                    arguments;
        process.setProgram(setpriv_);
    } else {
        process.setProgram(program);
        // Without setpriv, the child sets the same parent-death signal on itself between fork and
        // exec.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGQUIT); });
    }
    process.setArguments(arguments);
}

// Creates the temporary folder with data, socket and a one-time password file, and hands them to
// nobody when needed. Then it runs initdb and adds the include line for this class's settings.
// When it fails, Start drops root_ so the next Start begins anew.
bool PgServer::MakeCluster() {
    // Under /tmp rather than TMPDIR when the server runs as nobody, who must reach it.
    const QString base = asNobody_ ? QStringLiteral("/tmp") : QDir::tempPath();
    root_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/arvo-pg-XXXXXX"));
    if (!root_->isValid())
        return Fail(QStringLiteral("cannot make the server's folder: ") + root_->errorString());
    const QString root = root_->path();
    const QString data = DataDir();
    const QString socket = root + QStringLiteral("/socket");
    const QString passwordFile = root + QStringLiteral("/superpassword");
    // A new password for each cluster; the superuser logs in with it over TCP.
    password_ = RandomPassword();
    if (!QDir().mkdir(data) || !QDir().mkdir(socket) ||
        !Write(passwordFile, password_.toUtf8() + '\n', QIODevice::WriteOnly))
        return Fail(QStringLiteral("cannot fill the server's folder ") + root);
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QFile::setPermissions(data, owner);
    QFile::setPermissions(socket, owner);
    QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner);
    if (asNobody_) {
        // The root folder stays the caller's but is readable and searchable by everyone, so nobody
        // can reach the folders inside it.
        QFile::setPermissions(root, owner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther);
        for (const QString& path : {data, socket, passwordFile}) {
            if (::chown(QFile::encodeName(path).constData(), nobodyUid_, nogroupGid_) != 0)
                return Fail(QStringLiteral("cannot give %1 to nobody: %2")
                                .arg(path, qt_error_string(errno)));
        }
    }

    QProcess initdb;
    // No sync of the new cluster: a test's cluster need not survive the machine's crash, and
    // the server itself keeps fsync on.
    PrepareProcess(
        initdb, bin_ + QStringLiteral("/initdb"),
        {QStringLiteral("-D"), data, QStringLiteral("-U"), SuperUser(),
         QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--auth-host=scram-sha-256"),
         QStringLiteral("--auth-local=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
         QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    initdb.start();
    // An initdb that overruns the limit is killed and reaped, so its output can still be read for
    // the failure message.
    const bool finished = initdb.waitForFinished(kInitdbLimitMs);
    if (!finished) {
        initdb.kill();
        initdb.waitForFinished();
    }
    const QString output = QString::fromLocal8Bit(initdb.readAll());
    // The password file is removed once initdb has ended, whether or not it succeeded; after that
    // the password exists only in password_.
    QFile::remove(passwordFile);
    if (!finished || initdb.exitStatus() != QProcess::NormalExit || initdb.exitCode() != 0)
        return Fail(QStringLiteral("initdb failed: %1\n%2").arg(initdb.errorString(), output));

    // The settings of this class live in a file of their own, so that a new port replaces the
    // old one.
    if (!Write(data + QStringLiteral("/postgresql.conf"), "\ninclude 'arvo-test.conf'\n",
               QIODevice::WriteOnly | QIODevice::Append))
        return Fail(QStringLiteral("cannot extend postgresql.conf"));
    return true;
}

// Needs port_ set first. The socket folder named here is the one MakeCluster made under root_.
bool PgServer::WriteSettings() {
    const QString path = DataDir() + QStringLiteral("/arvo-test.conf");
    // fsync stays on: tests kill the server to see what survives. The dynamic shared memory
    // lives in the data folder, so that a killed server leaves none of it elsewhere.
    const QString settings = QStringLiteral("listen_addresses = '127.0.0.1'\n"
                                            "port = %1\n"
                                            "unix_socket_directories = '%2/socket'\n"
                                            "max_connections = 60\n"
                                            "shared_buffers = 16MB\n"
                                            "dynamic_shared_memory_type = mmap\n"
                                            "fsync = on\n"
                                            "ssl = off\n")
                                 .arg(port_)
                                 .arg(root_->path());
    if (!Write(path, settings.toUtf8(), QIODevice::WriteOnly | QIODevice::Truncate))
        return Fail(QStringLiteral("cannot write ") + path);
    // As nobody, the server must be able to read this file, so it is handed over like the data
    // folder.
    if (asNobody_ && ::chown(QFile::encodeName(path).constData(), nobodyUid_, nogroupGid_) != 0)
        return Fail(
            QStringLiteral("cannot give %1 to nobody: %2").arg(path, qt_error_string(errno)));
    return true;
}

// Starts postgres on the existing data folder, appending stdout and stderr to server.log. It then
// polls until postmaster.pid reports this pid as ready, the process exits, or kStartLimitMs
// passes.
bool PgServer::Launch() {
    const QString logPath = root_->path() + QStringLiteral("/server.log");
    // Failure messages carry only this launch's log: with 5000 characters already in server.log,
    // logSinceStart returns the text from index 5000 on.
    const qsizetype logStart = LogText().size();
    const auto logSinceStart = [this, logStart] {
        return LogText().mid(logStart);
    };

    postmaster_ = std::make_unique<QProcess>();
    PrepareProcess(*postmaster_, bin_ + QStringLiteral("/postgres"),
                   {QStringLiteral("-D"), DataDir()});
    postmaster_->setStandardOutputFile(logPath, QIODevice::Append);
    postmaster_->setStandardErrorFile(logPath, QIODevice::Append);
    postmaster_->start();
    if (!postmaster_->waitForStarted()) {
        const QString reason = postmaster_->errorString();
        postmaster_.reset();
        return Fail(QStringLiteral("cannot start postgres: ") + reason);
    }
    const qint64 pid = postmaster_->processId();
    const QDeadlineTimer deadline(kStartLimitMs);
    for (;;) {
        // The same test pg_ctl makes: postmaster.pid names this process and says "ready".
        const QStringList lines = PidFileLines(DataDir());
        // Matching the pid on the first line ignores a postmaster.pid left by an earlier, killed
        // run, which names another process.
        if (lines.size() > kPidFileStatusLine && lines[0].toLongLong() == pid &&
            lines[kPidFileStatusLine].trimmed() == QLatin1String("ready"))
            return true;
        // Waiting for an exit for up to kPollMs also serves as the polling pause.
        postmaster_->waitForFinished(kPollMs);
        if (postmaster_->state() == QProcess::NotRunning) {
            postmaster_.reset();
            return Fail(QStringLiteral("the server stopped while starting:\n") + logSinceStart());
        }
        if (deadline.hasExpired()) {
            ::kill(pid_t(pid), SIGQUIT);
            if (!postmaster_->waitForFinished(kStopLimitMs)) {
                postmaster_->kill();
                postmaster_->waitForFinished();
            }
            postmaster_.reset();
            return Fail(QStringLiteral("the server did not start within %1 s:\n")
                            .arg(kStartLimitMs / 1000) +
                        logSinceStart());
        }
    }
}

// Once root_ exists, a start only relaunches, keeping the cluster, the password and the port.
bool PgServer::Start() {
    if (const QString reason = UnavailableReason(); !reason.isEmpty())
        return Fail(reason);
    if (Running())
        return true;
    if (root_)
        return Launch();
    // A failed cluster is dropped entirely, so the next Start makes a new one.
    if (!MakeCluster()) {
        root_.reset();
        return false;
    }
    // Only the server's port-in-use error leads to another try with a new port. Any other failure,
    // or kPortAttempts such failures in a row, returns false with Error() set by the last step.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port_ = FreePort();
        if (port_ == 0)
            return Fail(QStringLiteral("no free port on 127.0.0.1"));
        if (!WriteSettings())
            return false;
        if (Launch())
            return true;
        // Another program took the port between its pick and the server's bind.
        if (!error_.contains(QLatin1String("could not create any TCP/IP sockets")))
            return false;
    }
    return false;
}

// Sends SIGINT (the fast shutdown) and waits, then SIGQUIT, then SIGKILL, each after kStopLimitMs.
// Any escalation or non-zero exit counts as unclean and fails with the whole log. With no process
// object, it succeeds at once.
bool PgServer::Stop() {
    if (!postmaster_)
        return true;
    bool clean = true;
    const qint64 pid = postmaster_->processId();
    // A pid of 0 would signal this process's own group.
    if (postmaster_->state() != QProcess::NotRunning && pid > 0) {
        ::kill(pid_t(pid), SIGINT);
        if (!postmaster_->waitForFinished(kStopLimitMs)) {
            clean = false;
            ::kill(pid_t(pid), SIGQUIT);
            if (!postmaster_->waitForFinished(kStopLimitMs)) {
                postmaster_->kill();
                postmaster_->waitForFinished();
            }
        }
    }
    // A postmaster that had already exited, such as one that crashed, is judged by its exit status
    // too.
    clean =
        clean && postmaster_->exitStatus() == QProcess::NormalExit && postmaster_->exitCode() == 0;
    postmaster_.reset();
    if (!clean)
        return Fail(QStringLiteral("the server did not shut down cleanly:\n") + LogText());
    return true;
}

// Fails when no server is running. Otherwise it returns only once every listed child is dead or a
// zombie and the port can be bound again. After kGoneLimitMs it fails instead, naming what lasted.
bool PgServer::Kill() {
    if (!Running())
        return Fail(QStringLiteral("the server is not running"));
    const pid_t pid = pid_t(postmaster_->processId());
    // Once the postmaster is gone its children are orphans no longer found by their parent.
    const QList<pid_t> children = ChildrenOf(pid);
    ::kill(pid, SIGKILL);
    postmaster_->waitForFinished(kGoneLimitMs);
    postmaster_.reset();
    // The whole server crashes: its next start need not wait for the children to notice.
    for (const pid_t child : children)
        ::kill(child, SIGKILL);
    const QDeadlineTimer deadline(kGoneLimitMs);
    for (;;) {
        const bool childAlive = std::any_of(children.begin(), children.end(), Alive);
        if (!childAlive && PortFree(port_))
            return true;
        if (deadline.hasExpired())
            return Fail(childAlive ? QStringLiteral("the server's processes outlived SIGKILL")
                                   : QStringLiteral("port %1 stayed taken").arg(port_));
        QThread::msleep(kPollMs);
    }
}

bool PgServer::Exec(const QString& sql, const QString& database, QString* error) {
    return Run(sql, database, error, nullptr);
}

QStringList PgServer::Query(const QString& sql, const QString& database) {
    QStringList rows;
    Run(sql, database, nullptr, &rows);
    return rows;
}

// Each call opens its own connection under a name from an atomic counter, so no two calls share
// one: the third call uses arvo-pg-server-3.
bool PgServer::Run(const QString& sql, const QString& database, QString* error, QStringList* rows) {
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("arvo-pg-server-%1").arg(++serial);
    QString message;
    {
        // The scope ends every use of db before removeDatabase, which would otherwise warn that
        // the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(Host());
        db.setPort(port_);
        db.setUserName(SuperUser());
        db.setPassword(password_);
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("connect_timeout=10;sslmode=disable"));
        if (!db.open()) {
            message = db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(sql))
                message = query.lastError().text();
            // Rows are read only when wanted, and a failed exec yields none. Each row's values are
            // joined with '|': 1 and alice give 1|alice.
            while (rows != nullptr && query.next()) {
                QStringList columns;
                for (int c = 0; c < query.record().count(); ++c)
                    columns << query.value(c).toString();
                *rows << columns.join(QLatin1Char('|'));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // Success means neither open nor exec gave a message. A failure is copied to error when one is
    // given, and recorded through Fail.
    if (message.isEmpty())
        return true;
    if (error != nullptr)
        *error = message;
    return Fail(message);
}

// Name app with password pw1 builds CREATE ROLE "app" LOGIN PASSWORD 'pw1', with both quoted. An
// empty password leaves out the PASSWORD clause.
bool PgServer::CreateRole(const QString& name, const QString& password, bool canLogin,
                          QString* error) {
    QString sql = QStringLiteral("CREATE ROLE ") + QuoteIdentifier(name) +
                  (canLogin ? QStringLiteral(" LOGIN") : QStringLiteral(" NOLOGIN"));
    if (!password.isEmpty())
        sql += QStringLiteral(" PASSWORD ") + QuoteLiteral(password);
    return Exec(sql, QStringLiteral("postgres"), error);
}

// Name shop with owner app builds CREATE DATABASE "shop" OWNER "app", run from the postgres
// database.
bool PgServer::CreateDatabase(const QString& name, const QString& owner, QString* error) {
    QString sql = QStringLiteral("CREATE DATABASE ") + QuoteIdentifier(name);
    if (!owner.isEmpty())
        sql += QStringLiteral(" OWNER ") + QuoteIdentifier(owner);
    return Exec(sql, QStringLiteral("postgres"), error);
}

} // namespace arvo::test
