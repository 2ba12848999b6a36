#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

class QProcess;
class QTemporaryDir;

namespace arvo::test {

// A PostgreSQL server of a test's or a benchmark's own: a fresh cluster in a temporary folder,
// listening on 127.0.0.1 at a free port, with the superuser "postgres" reached by password over
// TCP (SCRAM) and without TLS. Debian's server binaries refuse to run as root, so when the
// caller is root the server runs as the user nobody, in a folder under /tmp it can reach.
//
// The postmaster is this object's own child process, so a killed server is reaped here and its
// next start finds no live process holding the data folder. It is told to shut down at once
// should the thread that started it end without stopping it. The destructor stops the server and
// removes its folder.
class PgServer {
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // False, with the reason, when this machine lacks the server or Qt's PostgreSQL driver: a
    // test skips with the reason. Ask after the application object exists (the driver is a
    // plugin).
    bool IsAvailable() const { return UnavailableReason().isEmpty(); }
    QString UnavailableReason() const;

    // The first start makes the cluster; a later one starts the server again on the same folder
    // and port, recovering from a crash if Kill() left one. Returns when the server accepts
    // connections.
    bool Start();
    // A fast shutdown: open sessions are ended, committed work is written out.
    bool Stop();
    // A crash: the server's processes get SIGKILL, nothing is cleaned up, and this returns once
    // they are gone and the port is free again.
    bool Kill();
    bool Restart() { return Stop() && Start(); }
    bool Running() const;

    // What went wrong with the last call that failed, with the server's log where it helps.
    QString Error() const { return error_; }

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return port_; }
    static QString SuperUser() { return QStringLiteral("postgres"); }
    QString SuperPassword() const { return password_; }
    QString DataDir() const;
    // All the server has logged since the cluster was made.
    QString LogText() const;

    // Runs sql (one or more statements) as the superuser in database, on a connection of its
    // own that is closed again. On failure also sets Error().
    bool Exec(const QString& sql, const QString& database = QStringLiteral("postgres"),
              QString* error = nullptr);
    // The rows a query as the superuser gives, each with its columns joined by '|'; none when it
    // fails (or the server cannot be reached).
    QStringList Query(const QString& sql, const QString& database = QStringLiteral("postgres"));
    // A role with password (none when empty); canLogin false makes a group role.
    bool CreateRole(const QString& name, const QString& password, bool canLogin = true,
                    QString* error = nullptr);
    // A database with owner as its owner (the superuser when empty).
    bool CreateDatabase(const QString& name, const QString& owner = QString(),
                        QString* error = nullptr);

private:
    bool Run(const QString& sql, const QString& database, QString* error, QStringList* rows);
    bool MakeCluster();
    bool WriteSettings();
    bool Launch();
    bool Fail(const QString& message);
    void PrepareProcess(QProcess& process, const QString& program, QStringList arguments) const;

    QString bin_;
    QString unavailable_;
    QString setpriv_;
    bool asNobody_ = false;
    uid_t nobodyUid_ = 65534;
    gid_t nogroupGid_ = 65534;

    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<QProcess> postmaster_;
    QString password_;
    int port_ = 0;
    QString error_;
};

} // namespace arvo::test
