#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

namespace arvo::history {

// Where a practice's desks keep one chip history together: a PostgreSQL database. Stored per
// user in the settings file's section "SharedHistory" (keys "Host", "Port", "Database",
// "User", "SslMode", "Desk"), so that an administrator can set up many desks alike; without a
// "Host" there is no shared history. The password never goes into that file.
struct SharedServer {
    static constexpr int kDefaultPort = 5432;
    static inline const QString kDefaultSslMode = QStringLiteral("prefer");

    QString host;
    int port = kDefaultPort;
    QString database;
    QString user;
    QString sslMode = kDefaultSslMode; // "prefer", "require" or "verify-full"
    QString desk;                      // empty: the computer's host name
    // Empty: none is given, and the server's client library finds one in ~/.pgpass or the
    // server lets the user in by other means (peer authentication).
    QString password;

    bool IsSet() const { return !host.isEmpty(); }
    // The name this desk's rows carry.
    QString DeskName() const;
    // The database, as the keyring and ~/.pgpass know its password: user@host:port/database.
    QString Key() const;
    bool SameServer(const SharedServer& other) const;

    static SharedServer Load();
    // Everything but the password.
    void Save() const;
};

// The TLS modes offered, the default first.
inline const char* const kSslModes[] = {"prefer", "require", "verify-full"};

// The shared table's own schema version; a server whose table is of a later version is left
// alone.
constexpr int kSharedSchemaVersion = 1;

// The statements that make the shared table, for the program to run on first use or an
// administrator to run once where the program may not.
QString SharedSchemaSql();

namespace detail {

// Why no server can be reached from this computer at all (Qt's PostgreSQL driver is not
// installed); empty when it can.
QString MissingDriver();

// Connects to server under a fresh connection name, waiting at most timeoutSeconds for it
// to answer. Text comes back in UTF-8 and times in this computer's time zone.
QSqlDatabase OpenServer(const QString& connection, const SharedServer& server,
                        int timeoutSeconds = 5);

// Why the server could not be reached or used, in words the user can act on ("the server ...
// refused the connection", "the password ... was refused").
QString ServerProblem(const QSqlError& error, const SharedServer& server);

// True when error says the server could not be reached at all (not found, refused, silent),
// rather than that it refused this desk something.
bool IsUnreachable(const QSqlError& error);

// Makes sure the shared table is there and is one this program can write: creates it where
// it may, and otherwise says in *problem what is wrong (with the statements an administrator
// must run when the table is missing).
bool PrepareServer(QSqlDatabase& db, const SharedServer& server, QString* problem);

} // namespace detail

// Tries to connect and to find (or make) the shared table: empty when all is well, else what
// failed, for the user. Waits for the server at most a few seconds; for a thread of its own.
QString TestSharedServer(const SharedServer& server);

} // namespace arvo::history
