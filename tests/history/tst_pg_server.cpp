// The tests' own PostgreSQL server: roles and databases made on it, its password checks, and a
// crash that committed work survives.
#include "PgServer.h"

#include "TestMain.h"
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// kKeeper is the login role made in initTestCase that owns the "chips" database; every later
// connection logs in as it.
const QString kKeeper = QStringLiteral("keeper");
// A quote and a backslash, which the role's SQL must carry as they are.
const QString kKeeperPassword = QStringLiteral("it's a \\secret");

// A connection of the test's own, closed and forgotten when it goes.
class Connection {
public:
    // Each connection is registered under a name of its own, made from a static counter, so
    // several can be open at once. The open happens here, and its result and error text are kept
    // for Opened and Error; connect_timeout=10 makes a failed connect give up after ten seconds.
    Connection(const arvo::test::PgServer& server, const QString& user, const QString& password,
               const QString& database) {
        static int serial = 0;
        name_ = QStringLiteral("tst-pg-server-%1").arg(++serial);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db.setHostName(server.Host());
        db.setPort(server.Port());
        db.setUserName(user);
        db.setPassword(password);
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
        opened_ = db.open();
        error_ = db.lastError().text();
    }
    // The handle from database() is a temporary, gone before removeDatabase runs; a QSqlDatabase
    // still alive then would make Qt warn that the connection is still in use.
    ~Connection() {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Opened() const { return opened_; }
    QString Error() const { return error_; }
    // Overwrites error_ with the query's error, so Error afterwards describes the last statement
    // rather than the open.
    bool Exec(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        const bool done = query.exec(sql);
        error_ = query.lastError().text();
        return done;
    }
    // Returns the first column of the first row, or an invalid QVariant when the query fails or
    // yields no rows; unlike Exec, it records no error.
    QVariant Value(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    }

private:
    QString name_;
    bool opened_ = false;
    QString error_;
};

} // namespace

class TestPgServer : public QObject {
    Q_OBJECT

private slots:
    // initTestCase runs once, so the server, keeper with its password, the "chips" database and
    // the "readers" role are shared by all tests. The false passed for "readers" makes a role that
    // may not log in, as the refusal test expects.
    void initTestCase() {
        // The server's setup goes through Qt's driver too.
        arvo::test::FailOnUnexpectedWarnings();
        // Without a usable PostgreSQL installation every test in the class is skipped.
        if (!server_.IsAvailable())
            QSKIP(qPrintable(server_.UnavailableReason()));
        QVERIFY2(server_.Start(), qPrintable(server_.Error()));
        QVERIFY2(server_.CreateRole(kKeeper, kKeeperPassword), qPrintable(server_.Error()));
        QVERIFY2(server_.CreateDatabase(QStringLiteral("chips"), kKeeper),
                 qPrintable(server_.Error()));
        QVERIFY2(server_.CreateRole(QStringLiteral("readers"), QStringLiteral("x"), false),
                 qPrintable(server_.Error()));
    }

    void init() { arvo::test::FailOnUnexpectedWarnings(); }

    void roleConnectsWithItsPassword() {
        Connection keeper(server_, kKeeper, kKeeperPassword, QStringLiteral("chips"));
        QVERIFY2(keeper.Opened(), qPrintable(keeper.Error()));
        QCOMPARE(keeper.Value(QStringLiteral("SELECT current_user")).toString(), kKeeper);
        QCOMPARE(keeper.Value(QStringLiteral("SELECT current_database()")).toString(),
                 QStringLiteral("chips"));
        // Tests of the refusal to go on without TLS count on a server that offers none.
        QCOMPARE(keeper.Value(QStringLiteral("SHOW ssl")).toString(), QStringLiteral("off"));
        // Root cannot run the server; it runs as nobody then.
        uid_t expectedOwner = ::geteuid();
        // When the test runs as root (uid 0), the data directory must belong to the uid of
        // "nobody" instead of the test's own uid.
        if (expectedOwner == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            QVERIFY(nobody != nullptr);
            expectedOwner = nobody->pw_uid;
        }
        QCOMPARE(QFileInfo(server_.DataDir()).ownerId(), expectedOwner);
    }

    // Each row gives a user, a password and a fragment the connection error must contain. The
    // wrong password is the real one without its quote and backslash.
    void refusesWrongCredentials_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("refusal");
        const QString badPassword = QStringLiteral("password authentication failed");
        QTest::newRow("wrong password") << kKeeper << QStringLiteral("its a secret") << badPassword;
        QTest::newRow("role without login") << QStringLiteral("readers") << QStringLiteral("x")
                                            << QStringLiteral("is not permitted to log in");
        // Told apart from a wrong password nowhere, so that no one learns which roles exist.
        QTest::newRow("no such role")
            << QStringLiteral("stranger") << QStringLiteral("x") << badPassword;
    }

    void refusesWrongCredentials() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        Connection connection(server_, user, password, QStringLiteral("chips"));
        QVERIFY(!connection.Opened());
        QVERIFY2(connection.Error().contains(refusal), qPrintable(connection.Error()));
    }

    // The first row is committed in autocommit; the second is inside an open transaction when the
    // server is killed, so only the first may come back.
    void committedRowSurvivesACrash() {
        {
            Connection keeper(server_, kKeeper, kKeeperPassword, QStringLiteral("chips"));
            QVERIFY2(keeper.Opened(), qPrintable(keeper.Error()));
            QVERIFY2(keeper.Exec(QStringLiteral("CREATE TABLE seen (number text PRIMARY KEY)")),
                     qPrintable(keeper.Error()));
            QVERIFY(keeper.Exec(QStringLiteral("INSERT INTO seen VALUES ('985141000000001')")));
            QVERIFY(keeper.Exec(QStringLiteral("BEGIN")));
            QVERIFY(keeper.Exec(QStringLiteral("INSERT INTO seen VALUES ('985141000000002')")));

            const int port = server_.Port();
            QVERIFY2(server_.Kill(), qPrintable(server_.Error()));
            QVERIFY(!server_.Running());
            QVERIFY2(server_.Start(), qPrintable(server_.Error()));
            // The restarted server listens on the same port, so connections built from Port()
            // after the crash reach it.
            QCOMPARE(server_.Port(), port);
        }
        // A crash, not a shutdown: the server had to recover.
        QVERIFY2(server_.LogText().contains(QLatin1String("automatic recovery in progress")),
                 qPrintable(server_.LogText()));
        // string_agg joins every remaining number with commas, so one value shows exactly which
        // rows exist.
        const QString surviving = QStringLiteral("SELECT string_agg(number, ',') FROM seen");
        {
            Connection keeper(server_, kKeeper, kKeeperPassword, QStringLiteral("chips"));
            QVERIFY2(keeper.Opened(), qPrintable(keeper.Error()));
            QCOMPARE(keeper.Value(surviving).toString(), QStringLiteral("985141000000001"));
        }
        // A clean restart after the recovery must still show the same single row.
        QVERIFY2(server_.Restart(), qPrintable(server_.Error()));
        Connection keeper(server_, kKeeper, kKeeperPassword, QStringLiteral("chips"));
        QCOMPARE(keeper.Value(surviving).toString(), QStringLiteral("985141000000001"));
    }

private:
    arvo::test::PgServer server_;
};

ARVO_TEST_GUILESS_MAIN(TestPgServer)
#include "tst_pg_server.moc"
