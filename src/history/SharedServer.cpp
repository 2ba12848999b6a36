/*
 * Loads and saves the shared server's settings, opens PostgreSQL connections through Qt's QPSQL
 * driver, and checks or creates the chip_history tables on the server. TestSharedServer runs the
 * whole path: it checks that the driver exists, opens a uniquely named connection with OpenServer,
 * checks it with PrepareServer, then removes the connection, returning empty on success or a
 * message for the user. PrepareServer creates both tables in one transaction when neither exists,
 * then checks the schema version, the columns against ExpectedColumns, and the user's rights.
 * ServerProblem turns server errors into text for the user, and IsUnreachable sorts them by
 * matching the same kinds of text.
 */
#include "history/SharedServer.h"

#include "platform/Settings.h"

#include <QMap>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlQuery>
#include <QStringList>
#include <QSysInfo>
#include <QTimeZone>

#include <algorithm>

namespace arvo::history {

namespace {

// The settings group that holds every key Load reads and Save writes.
const QString kGroup = QStringLiteral("SharedHistory");

// Any mode not listed in kSslModes, the empty string included, becomes the default, so Load, Save
// and OpenServer pass on only a known mode.
QString ValidSslMode(const QString& mode) {
    for (const char* known : kSslModes) {
        if (mode == QLatin1String(known))
            return mode;
    }
    return SharedServer::kDefaultSslMode;
}

// An identifier as PostgreSQL quotes it.
QString QuotedIdentifier(const QString& name) {
    // Doubles each '"' and wraps the result in quotes, so a"b becomes "a""b". This lets the user
    // name go into the GRANT text shown to the user.
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// PrepareServer runs these in this order inside one transaction, and SharedSchemaSql shows them as
// they are. The schema row written here records version 1, and id is filled in by the server.
const char* const kCreateStatements[] = {
    "CREATE TABLE chip_history_schema (version integer NOT NULL)",
    "INSERT INTO chip_history_schema (version) VALUES (1)",
    "CREATE TABLE chip_history (\n"
    "    history_id uuid NOT NULL,\n"
    "    history_row bigint NOT NULL,\n"
    "    desk text NOT NULL,\n"
    "    chip text NOT NULL,\n"
    "    kind text NOT NULL,\n"
    "    listed_at timestamptz NOT NULL,\n"
    "    scanner_serial text NOT NULL,\n"
    "    scanner_version text NOT NULL,\n"
    "    country text NOT NULL DEFAULT '',\n"
    "    reread_of_row bigint,\n"
    "    id bigint GENERATED ALWAYS AS IDENTITY UNIQUE,\n"
    "    PRIMARY KEY (history_id, history_row)\n"
    ")",
    // Newest first, and the search by chip text in that order, from the index alone.
    "CREATE INDEX chip_history_newest ON chip_history (listed_at DESC, history_id, history_row) "
    "INCLUDE (id, chip)",
    "CREATE INDEX chip_history_chip ON chip_history (chip, listed_at)",
};

// The columns this program reads and writes, with their types as the server names them.
const QMap<QString, QString>& ExpectedColumns() {
    // The types are the data_type names that information_schema.columns reports, which is why
    // timestamptz is spelled out in full here.
    static const QMap<QString, QString> columns{
        {QStringLiteral("history_id"), QStringLiteral("uuid")},
        {QStringLiteral("history_row"), QStringLiteral("bigint")},
        {QStringLiteral("desk"), QStringLiteral("text")},
        {QStringLiteral("chip"), QStringLiteral("text")},
        {QStringLiteral("kind"), QStringLiteral("text")},
        {QStringLiteral("listed_at"), QStringLiteral("timestamp with time zone")},
        {QStringLiteral("scanner_serial"), QStringLiteral("text")},
        {QStringLiteral("scanner_version"), QStringLiteral("text")},
        {QStringLiteral("country"), QStringLiteral("text")},
        {QStringLiteral("reread_of_row"), QStringLiteral("bigint")},
        {QStringLiteral("id"), QStringLiteral("bigint")},
    };
    return columns;
}

// These are compared with the error's nativeErrorCode() in PrepareServer.
constexpr const char* kInsufficientPrivilege = "42501";
constexpr const char* kDuplicateTable = "42P07";
constexpr const char* kUniqueViolation = "23505";

// Takes the server's text over the driver's, strips a leading FATAL: or ERROR:, and collapses
// whitespace. For example, "FATAL:  database \"x\" does not exist\n" becomes database "x" does not
// exist.
QString Text(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    // The server's own prefix says nothing to the user.
    static const QRegularExpression prefix(QStringLiteral("^(FATAL|ERROR):\\s*"));
    text.remove(prefix);
    return text.simplified();
}

// A search for a few digits from the middle of a chip finds them in a trigram index at once,
// where the server would otherwise read every row. The extension it needs is one a database's
// owner may add; where that is refused, searches are slower but right.
void AddSearchIndex(QSqlDatabase& db) {
    // The index is created only if the extension could be created. The results are otherwise
    // ignored, so a refusal here does not make PrepareServer fail.
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm")))
        q.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS chip_history_chip_trgm ON chip_history "
                              "USING gin (chip gin_trgm_ops)"));
}

} // namespace

// A blank desk name falls back to the machine's host name.
QString SharedServer::DeskName() const {
    const QString name = desk.trimmed();
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

// The keyring entry name: user u, host db, port 5432 and database h give u@db:5432/h. The SSL mode
// and the desk are not part of it.
QString SharedServer::Key() const {
    return QStringLiteral("%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

// Compares everything that affects the connection, the password included, but not the desk name.
bool SharedServer::SameServer(const SharedServer& other) const {
    return host == other.host && port == other.port && database == other.database &&
           user == other.user && sslMode == other.sslMode && password == other.password;
}

// Each value is trimmed. A port that is not a number from 1 to 65535 becomes kDefaultPort, and an
// unknown SSL mode becomes the default mode.
SharedServer SharedServer::Load() {
    QSettings settings(kProgramTitle, kProgramTitle);
    settings.beginGroup(kGroup);
    SharedServer server;
    server.host = settings.value(QStringLiteral("Host")).toString().trimmed();
    bool ok = false;
    const int port = settings.value(QStringLiteral("Port")).toString().toInt(&ok);
    server.port = ok && port > 0 && port < 65536 ? port : kDefaultPort;
    server.database = settings.value(QStringLiteral("Database")).toString().trimmed();
    server.user = settings.value(QStringLiteral("User")).toString().trimmed();
    server.sslMode = ValidSslMode(
        settings.value(QStringLiteral("SslMode"), kDefaultSslMode).toString().trimmed());
    server.desk = settings.value(QStringLiteral("Desk")).toString().trimmed();
    return server;
}

// The port is stored as text, which Load parses back. The password is not among the values
// written.
void SharedServer::Save() const {
    QSettings settings(kProgramTitle, kProgramTitle);
    settings.beginGroup(kGroup);
    settings.setValue(QStringLiteral("Host"), host);
    settings.setValue(QStringLiteral("Port"), QString::number(port));
    settings.setValue(QStringLiteral("Database"), database);
    settings.setValue(QStringLiteral("User"), user);
    settings.setValue(QStringLiteral("SslMode"), ValidSslMode(sslMode));
    settings.setValue(QStringLiteral("Desk"), desk);
    settings.endGroup();
    // Writes the values out before Save returns.
    settings.sync();
}

// The create statements joined with ';' and a newline, forming the script that PrepareServer's
// message asks an administrator to run.
QString SharedSchemaSql() {
    QString sql;
    for (const char* statement : kCreateStatements)
        sql += QLatin1String(statement) + QStringLiteral(";\n");
    return sql;
}

namespace detail {

// Empty when the QPSQL driver is available; otherwise the message for the user.
QString MissingDriver() {
    if (QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return {};
    return QStringLiteral("Qt's PostgreSQL driver is not installed on this computer (on Debian "
                          "and Ubuntu: the package libqt6sql6-psql).");
}

// Registers a connection under the given name, and the caller must removeDatabase it afterwards,
// as TestSharedServer does. The returned database may be closed, in which case lastError says why.
QSqlDatabase OpenServer(const QString& connection, const SharedServer& server, int timeoutSeconds) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setDatabaseName(server.database);
    db.setUserName(server.user);
    // An empty password is left unset, so the client library may find one in the password file.
    if (!server.password.isEmpty())
        db.setPassword(server.password);
    // A server that stops answering in the middle of a statement is given up on within
    // seconds, as one that never answers is.
    const int timeoutMs = std::max(timeoutSeconds, 2) * 1000;
    db.setConnectOptions(QStringLiteral("sslmode=%1;connect_timeout=%2;"
                                        "application_name=arvo-scanner;keepalives=1;"
                                        "keepalives_idle=10;keepalives_interval=5;"
                                        "keepalives_count=3;tcp_user_timeout=%3")
                             .arg(ValidSslMode(server.sslMode))
                             .arg(std::max(timeoutSeconds, 2))
                             .arg(timeoutMs));
    if (!db.open())
        return db;
    QSqlQuery q(db);
    // The times come back as this desk shows them, whatever the server's own zone.
    static const QRegularExpression zoneName(QStringLiteral("^[A-Za-z0-9/_+-]+$"));
    const QString zone = QString::fromLatin1(QTimeZone::systemTimeZoneId());
    if (zoneName.match(zone).hasMatch())
        q.exec(QStringLiteral("SET TIME ZONE '%1'").arg(zone));
    // A statement held up by a lock never holds this desk up for long.
    q.exec(QStringLiteral("SET statement_timeout = '30s'"));
    return db;
}

// True when the text shows the server could not be reached or the connection was lost, and also
// when there is no text at all. Authentication and SQL errors give false.
bool IsUnreachable(const QSqlError& error) {
    const QString text = Text(error);
    for (const char* sign :
         {"could not translate host name", "Name or service not known",
          "Temporary failure in name resolution", "Connection refused", "timeout expired",
          "timed out", "No route to host", "Network is unreachable", "server closed the connection",
          "no connection to the server", "terminating connection", "Connection reset",
          "could not connect", "could not receive data", "could not send data"}) {
        if (text.contains(QLatin1String(sign), Qt::CaseInsensitive))
            return true;
    }
    return text.isEmpty();
}

// The checks run in a fixed order, so a text that fits several groups gets the first group's
// message. For example, a lost connection is reported as lost even if the text also mentions SSL.
QString ServerProblem(const QSqlError& error, const SharedServer& server) {
    const QString text = Text(error);
    const QString code = error.nativeErrorCode();
    const auto has = [&text](const char* part) {
        return text.contains(QLatin1String(part), Qt::CaseInsensitive);
    };
    const QString where = QStringLiteral("%1 (port %2)").arg(server.host).arg(server.port);
    if (has("could not translate host name") || has("Name or service not known") ||
        has("Temporary failure in name resolution"))
        return QStringLiteral("The server %1 was not found: check its name.").arg(server.host);
    if (has("Connection refused"))
        return QStringLiteral("The server %1 refused the connection: PostgreSQL does not run "
                              "there, or does not listen on the network.")
            .arg(where);
    if (has("server closed the connection") || has("terminating connection") ||
        has("no connection to the server") || has("could not receive data") ||
        has("could not send data") || has("Connection reset"))
        return QStringLiteral("The connection to the server %1 was lost.").arg(where);
    if (has("timeout expired") || has("timed out") || has("No route to host") ||
        has("Network is unreachable"))
        return QStringLiteral("The server %1 did not answer.").arg(where);
    // Any mention of SSL, a certificate or GSSAPI ends up here, with the server's own text
    // appended.
    if (has("SSL") || has("certificate") || has("GSSAPI"))
        return QStringLiteral("The connection to %1 could not be encrypted as the TLS mode "
                              "\"%2\" asks: %3")
            .arg(where, server.sslMode, text);
    if (code == QLatin1String("28P01") || has("password authentication failed") ||
        has("no password supplied") || has("Peer authentication failed") ||
        has("authentication failed"))
        return QStringLiteral("The server refused the user name or the password of \"%1\".")
            .arg(server.user);
    if (code == QLatin1String("3D000") || (has("database") && has("does not exist")))
        return QStringLiteral("The database \"%1\" does not exist on the server.")
            .arg(server.database);
    if (code == QLatin1String(kInsufficientPrivilege) || has("permission denied") ||
        has("must be owner"))
        return QStringLiteral("The user \"%1\" has no rights to do this: %2")
            .arg(server.user, text);
    if (code == QLatin1String("28000") || has("pg_hba.conf"))
        return QStringLiteral("The server does not let \"%1\" in from this computer: %2")
            .arg(server.user, text);
    // With no text left, the error is treated as unreachability, as IsUnreachable does.
    if (text.isEmpty())
        return QStringLiteral("The server %1 could not be reached.").arg(where);
    return QStringLiteral("The server reported: %1").arg(text);
}

// Returns true when the tables exist and fit; otherwise returns false with problem set. The same q
// is reused for every statement, and each result is finished before the next statement runs.
bool PrepareServer(QSqlDatabase& db, const SharedServer& server, QString* problem) {
    QSqlQuery q(db);
    const auto failed = [&](const QSqlError& error) {
        *problem = ServerProblem(error, server);
        return false;
    };
    // Reports whether each table exists; to_regclass gives NULL rather than an error for a name
    // that does not exist.
    const auto tables = [&](bool* history, bool* schema) {
        if (!q.exec(QStringLiteral("SELECT to_regclass('chip_history') IS NOT NULL, "
                                   "to_regclass('chip_history_schema') IS NOT NULL")) ||
            !q.next())
            return false;
        *history = q.value(0).toBool();
        *schema = q.value(1).toBool();
        q.finish();
        return true;
    };
    bool history = false;
    bool schema = false;
    if (!tables(&history, &schema))
        return failed(q.lastError());
    // Tables are set up only in a database that has neither of them; a database with just one of
    // them is rejected below.
    if (!history && !schema) {
        bool created = db.transaction();
        // The statements stop at the first failure, and error keeps that failure so it can be
        // examined after the rollback.
        for (const char* statement : kCreateStatements) {
            if (!created)
                break;
            created = q.exec(QLatin1String(statement));
        }
        const QSqlError error = q.lastError();
        if (created)
            created = db.commit();
        if (!created) {
            db.rollback();
            const QString code = error.nativeErrorCode();
            // When the user lacks the right to create the tables, the message carries the full
            // script for an administrator to run.
            if (code == QLatin1String(kInsufficientPrivilege)) {
                *problem =
                    QStringLiteral("The table chip_history is not on the server, and the user "
                                   "\"%1\" may not create it. An administrator must run this "
                                   "once in the database \"%2\":\n\n%3\nGRANT SELECT, INSERT ON "
                                   "chip_history, chip_history_schema TO %4;")
                        .arg(server.user, server.database, SharedSchemaSql(),
                             QuotedIdentifier(server.user));
                return false;
            }
            // Another desk made it in the same moment.
            if (code != QLatin1String(kDuplicateTable) && code != QLatin1String(kUniqueViolation))
                return failed(error);
        }
        // Asked again so that history and schema reflect what is there now, whether this desk or
        // another one created the tables.
        if (!tables(&history, &schema))
            return failed(q.lastError());
        // Only the desk whose transaction created the tables adds the search index.
        if (created)
            AddSearchIndex(db);
    }
    if (!history || !schema) {
        *problem = QStringLiteral("The database \"%1\" has a table chip_history or "
                                  "chip_history_schema but not both: it is not a chip history of "
                                  "this program.")
                       .arg(server.database);
        return false;
    }

    // max(version) is the newest schema recorded. An empty table gives NULL, which toInt reads as
    // 0.
    if (!q.exec(QStringLiteral("SELECT max(version) FROM chip_history_schema")) || !q.next())
        return failed(q.lastError());
    const int version = q.value(0).toInt();
    q.finish();
    // Any schema up to kSharedSchemaVersion is accepted.
    if (version > kSharedSchemaVersion) {
        *problem = QStringLiteral("The shared history on the server was made by a newer version "
                                  "of this program (schema %1; this one knows schema %2). Chips "
                                  "are kept on this desk until the program is updated.")
                       .arg(version)
                       .arg(kSharedSchemaVersion);
        return false;
    }

    // Only columns in the current schema count, so a chip_history table in another schema is not
    // what gets checked here.
    if (!q.exec(QStringLiteral("SELECT column_name, data_type FROM information_schema.columns "
                               "WHERE table_name = 'chip_history' AND table_schema = "
                               "current_schema()")))
        return failed(q.lastError());
    QMap<QString, QString> found;
    while (q.next())
        found.insert(q.value(0).toString(), q.value(1).toString());
    q.finish();
    QStringList wrong;
    const QMap<QString, QString>& expected = ExpectedColumns();
    // Extra columns on the server are allowed. Only expected columns that are missing or of a
    // different type are listed, for example "desk is integer, not text".
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!found.contains(it.key()))
            wrong << QStringLiteral("%1 is missing").arg(it.key());
        else if (found.value(it.key()) != it.value())
            wrong << QStringLiteral("%1 is %2, not %3")
                         .arg(it.key(), found.value(it.key()), it.value());
    }
    if (!wrong.isEmpty()) {
        *problem = QStringLiteral("The table chip_history on the server is not of the shape this "
                                  "program writes (%1).")
                       .arg(wrong.join(QStringLiteral("; ")));
        return false;
    }

    // Rights are checked last. A user lacking either right learns which one is missing, along with
    // the GRANT to run.
    if (!q.exec(QStringLiteral("SELECT has_table_privilege('chip_history', 'SELECT'), "
                               "has_table_privilege('chip_history', 'INSERT')")) ||
        !q.next())
        return failed(q.lastError());
    const bool mayRead = q.value(0).toBool();
    const bool mayWrite = q.value(1).toBool();
    q.finish();
    if (!mayRead || !mayWrite) {
        *problem = QStringLiteral("The user \"%1\" may not %2 the table chip_history. An "
                                  "administrator must run this once in the database \"%3\":\n\n"
                                  "GRANT SELECT, INSERT ON chip_history, chip_history_schema TO "
                                  "%4;")
                       .arg(server.user,
                            !mayRead && !mayWrite ? QStringLiteral("read or add to")
                            : !mayRead            ? QStringLiteral("read")
                                                  : QStringLiteral("add to"),
                            server.database, QuotedIdentifier(server.user));
        return false;
    }
    return true;
}

} // namespace detail

// Returns empty when the server is usable, else the reason. The test connection's name comes from
// an atomic counter, so tests running at the same time in this process never share a connection
// name.
QString TestSharedServer(const SharedServer& server) {
    if (!server.IsSet())
        return QStringLiteral("No server is given.");
    if (const QString missing = detail::MissingDriver(); !missing.isEmpty())
        return missing;
    static QAtomicInteger<quint64> next;
    const QString connection = QStringLiteral("arvo-shared-test-%1").arg(++next);
    QString problem;
    {
        QSqlDatabase db = detail::OpenServer(connection, server);
        if (!db.isOpen())
            problem = detail::ServerProblem(db.lastError(), server);
        else
            detail::PrepareServer(db, server, &problem);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return problem;
}

} // namespace arvo::history
