// The chip history several desks share on a PostgreSQL server: sending, reading every desk's
// rows, and what a desk does when the server is gone, killed, refuses it or holds the unexpected.
#include "PgServer.h"
#include "SharedDesk.h"
#include "history/ChipHistory.h"
#include "history/Database.h"
#include "history/HistoryReader.h"
#include "history/SharedHistory.h"
#include "history/SharedServer.h"

#include "TestMain.h"
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace arvo::history;
using arvo::test::PgServer;

namespace {

constexpr int kSendTimeoutMs = 30000;

using Desk = arvo::test::SharedDesk;

std::vector<QString> Chips(const QString& prefix, int count, int from = 0) {
    std::vector<QString> chips;
    for (int i = from; i < from + count; ++i)
        chips.push_back(prefix +
                        QStringLiteral("%1").arg(i, 15 - prefix.size(), 10, QLatin1Char('0')));
    return chips;
}

} // namespace

class TestSharedHistory : public QObject {
    Q_OBJECT

    PgServer pg_;
    int databases_ = 0;
    QString db_;

    // The server as a desk of the practice sees it.
    SharedServer Server(const QString& desk = QStringLiteral("Front desk")) const {
        return arvo::test::DeskServer(pg_, db_, desk);
    }

    QStringList Query(const QString& sql) { return pg_.Query(sql, db_); }
    qint64 ServerRows() {
        const QStringList rows = Query(QStringLiteral("SELECT count(*) FROM chip_history"));
        return rows.isEmpty() ? -1 : rows.first().toLongLong();
    }
    // Rows the server holds more than once, by their key or by what they say.
    qint64 Duplicates() {
        const QStringList rows = Query(QStringLiteral(
            "SELECT count(*) - count(DISTINCT (history_id, history_row)) FROM chip_history"));
        return rows.isEmpty() ? -1 : rows.first().toLongLong();
    }

private slots:
    void initTestCase() {
        if (!pg_.IsAvailable())
            QSKIP(qPrintable(pg_.UnavailableReason()));
        const QString failed = arvo::test::StartDeskServer(pg_);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    void init() {
        arvo::test::FailOnUnexpectedWarnings();
        // A database of each test's own, owned by the desks' user, who may make the table.
        db_ = QStringLiteral("practice%1").arg(++databases_);
        QVERIFY2(pg_.CreateDatabase(db_, QStringLiteral("desk")), qPrintable(pg_.Error()));
    }

    void twoDesksShareOneHistory() {
        Desk front(Server(QStringLiteral("Front desk")));
        Desk back(Server(QStringLiteral("Back desk")));
        const QDateTime start(QDate(2026, 11, 2), QTime(9, 0), Qt::OffsetFromUTC, 3600);
        // Both desks keep sessions at the same time; one animal is read at both.
        const QString stray = QStringLiteral("276098100012345");
        for (int i = 0; i < 20; ++i) {
            std::vector<QString> chips = Chips(QStringLiteral("924"), 5, i * 5);
            QVERIFY(front.Keep(chips, start.addSecs(i * 60)).IsKept());
            chips = Chips(QStringLiteral("981"), 5, i * 5);
            if (i == 3 || i == 17)
                chips.push_back(stray);
            QVERIFY(back.Keep(chips, start.addSecs(i * 60 + 30)).IsKept());
        }
        QTRY_VERIFY_WITH_TIMEOUT(ServerRows() == 202 && front.shared.Status().UpToDate() &&
                                     back.shared.Status().UpToDate(),
                                 kSendTimeoutMs);
        QCOMPARE(Duplicates(), 0);
        QCOMPARE(front.shared.Status().Text(), QStringLiteral("Shared history: up to date"));

        // Each desk reads every desk's rows, newest first, with the desk that read them.
        for (Desk* desk : {&front, &back}) {
            HistoryReader reader(desk->shared.Source());
            QVERIFY(reader.Open());
            QVERIFY(reader.Shared());
            QCOMPARE(reader.ColumnCount(), 7);
            QCOMPARE(ColumnTitles(desk->shared.Source()).last(), QStringLiteral("Desk"));
            std::vector<qint64> ids;
            QVERIFY(reader.SelectIds({}, &ids));
            QCOMPARE(ids.size(), size_t(202));
            QHash<qint64, QStringList> rows;
            QVERIFY(reader.FetchRows({ids.front(), ids.back()}, &rows));
            // The newest session is the back desk's last, the oldest the front desk's first.
            QCOMPARE(rows[ids.front()].at(0), QStringLiteral("981000000000095"));
            QCOMPARE(rows[ids.front()].at(6), QStringLiteral("Back desk"));
            // The time as this desk writes its own, whatever the server's zone.
            QCOMPARE(QDateTime::fromString(rows[ids.front()].at(2), Qt::ISODate),
                     start.addSecs(19 * 60 + 30));
            QCOMPARE(rows[ids.front()].at(2),
                     IsoTimeWithOffset(start.addSecs(19 * 60 + 30).toLocalTime()));
            QCOMPARE(rows[ids.back()].at(0), QStringLiteral("924000000000004"));
            QCOMPARE(rows[ids.back()].at(6), QStringLiteral("Front desk"));
            // The search covers every desk.
            QVERIFY(reader.SelectIds(QStringLiteral("98100000000009"), &ids));
            QCOMPARE(ids.size(), size_t(10));
            QVERIFY(reader.SelectIds(QStringLiteral("2760981"), &ids));
            QCOMPARE(ids.size(), size_t(2));
            // Seen before counts the scans of every desk: the newer one knows the older.
            rows.clear();
            QVERIFY(reader.FetchRows(ids, &rows));
            const Sightings newest = reader.SeenBefore(stray, rows[ids.front()].last());
            QCOMPARE(newest.count, 1);
            QCOMPARE(newest.first, QDate(2026, 11, 2));
            QCOMPARE(reader.SeenBefore(stray, rows[ids.back()].last()).count, 0);
        }
        // The front desk's own read-out of the stray counts the back desk's scans before it.
        QVERIFY(front.Keep({stray}, start.addDays(1)).IsKept());
        HistoryReader local(front.history.Path());
        QVERIFY(local.Open());
        const QString key = local.ReadOutKey(stray, 21);
        QVERIFY(!key.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(ServerRows() == 203 && front.shared.Status().UpToDate(),
                                 kSendTimeoutMs);
        HistoryReader shared(front.shared.Source());
        QVERIFY(shared.Open());
        QCOMPARE(shared.SeenBefore(stray, key).count, 2);
    }

    void serverStoppedWhileDeskKeeps() {
        Desk desk(Server());
        const QDateTime start = QDateTime::currentDateTime();
        QVERIFY(desk.Keep(Chips(QStringLiteral("900"), 20), start).IsKept());
        QTRY_VERIFY_WITH_TIMEOUT(ServerRows() == 20 && desk.shared.Status().UpToDate(),
                                 kSendTimeoutMs);

        QVERIFY2(pg_.Stop(), qPrintable(pg_.Error()));
        int reports = 0;
        connect(&desk.shared, &SharedHistory::statusChanged, this, [&reports] { ++reports; });
        // Every session is kept at once, whatever the server does.
        for (int i = 1; i <= 6; ++i)
            QVERIFY(desk.Keep(Chips(QStringLiteral("900"), 20, i * 20), start.addSecs(i)).IsKept());
        QCOMPARE(desk.LocalRows(), 140);
        QTRY_VERIFY_WITH_TIMEOUT(desk.shared.Status().unreachableSince.isValid() &&
                                     desk.shared.Status().waiting == 120,
                                 kSendTimeoutMs);
        const QString text = desk.shared.Status().Text();
        QVERIFY2(QRegularExpression(QStringLiteral("^Shared history: 120 chips waiting to be sent "
                                                   "\\(server unreachable since \\d\\d:\\d\\d\\)$"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        // The pauses between attempts grow: in two seconds at most a handful of attempts.
        reports = 0;
        QTest::qWait(2000);
        QVERIFY2(reports <= 10, qPrintable(QString::number(reports)));

        QVERIFY2(pg_.Start(), qPrintable(pg_.Error()));
        desk.shared.SendNow();
        QTRY_VERIFY_WITH_TIMEOUT(ServerRows() == 140 && desk.shared.Status().UpToDate(),
                                 kSendTimeoutMs);
        QCOMPARE(Duplicates(), 0);
        QCOMPARE(Query(QStringLiteral("SELECT count(DISTINCT chip) FROM chip_history")).value(0),
                 QStringLiteral("140"));
    }

    void serverKilledWhileSending() {
        Desk desk(Server());
        // Many batches, so that the kill falls among them.
        constexpr int kRows = 40000;
        QVERIFY(
            desk.Keep(Chips(QStringLiteral("941"), kRows), QDateTime::currentDateTime()).IsKept());
        qint64 atKill = 0;
        QTRY_VERIFY_WITH_TIMEOUT((atKill = ServerRows()) > 0, kSendTimeoutMs);
        QVERIFY2(pg_.Kill(), qPrintable(pg_.Error()));
        QVERIFY2(atKill < kRows, "the rows were all sent before the server was killed");
        QVERIFY2(pg_.Start(), qPrintable(pg_.Error()));
        QTRY_VERIFY_WITH_TIMEOUT(ServerRows() == kRows && desk.shared.Status().UpToDate(),
                                 kSendTimeoutMs);
        QCOMPARE(Duplicates(), 0);
        QCOMPARE(Query(QStringLiteral("SELECT min(history_row), max(history_row), "
                                      "count(DISTINCT chip) FROM chip_history"))
                     .value(0),
                 QStringLiteral("1|%1|%1").arg(kRows));
    }

    void refusedDesksKeepTheirChips_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << "password"
                                        << "refused the user name or the password";
        QTest::newRow("missing database") << "database"
                                          << "does not exist on the server";
        QTest::newRow("TLS required, not offered") << "tls"
                                                   << "could not be encrypted";
        QTest::newRow("host not found") << "host"
                                        << "was not found";
        QTest::newRow("refused") << "port"
                                 << "refused the connection";
        QTest::newRow("no rights to make the table") << "rights"
                                                     << "may not create it";
    }
    void refusedDesksKeepTheirChips() {
        QFETCH(QString, what);
        QFETCH(QString, message);
        SharedServer server = Server();
        if (what == QLatin1String("password"))
            server.password = QStringLiteral("wrong");
        else if (what == QLatin1String("database"))
            server.database = QStringLiteral("no_such_practice");
        else if (what == QLatin1String("tls"))
            server.sslMode = QStringLiteral("require");
        else if (what == QLatin1String("host"))
            server.host = QStringLiteral("no-such-host.invalid");
        else if (what == QLatin1String("port"))
            server.port = 1;
        else if (what == QLatin1String("rights")) {
            // A database of the administrator's, where the desks may only connect.
            QVERIFY(pg_.Exec(QStringLiteral("ALTER DATABASE %1 OWNER TO postgres").arg(db_)));
        }
        const QString tested = TestSharedServer(server);
        QVERIFY2(tested.contains(message), qPrintable(tested));

        Desk desk(server);
        QVERIFY(desk.Keep(Chips(QStringLiteral("956"), 7), QDateTime::currentDateTime()).IsKept());
        QTRY_VERIFY_WITH_TIMEOUT(desk.shared.Status().waiting == 7 &&
                                     !desk.shared.Status().problem.isEmpty(),
                                 kSendTimeoutMs);
        QVERIFY2(desk.shared.Status().problem.contains(message),
                 qPrintable(desk.shared.Status().problem));
        QCOMPARE(desk.LocalRows(), 7);
        // What the desk reads is its own history, in the shared history's columns.
        HistoryReader reader(desk.shared.Source());
        QVERIFY(reader.Open());
        QVERIFY(!reader.Shared());
        QVERIFY(!reader.ServerError().isEmpty());
        std::vector<qint64> ids;
        QVERIFY(reader.SelectIds({}, &ids));
        QHash<qint64, QStringList> rows;
        QVERIFY(reader.FetchRows(ids, &rows));
        QCOMPARE(rows.size(), 7);
        QCOMPARE(rows[ids.front()].at(6), QStringLiteral("Front desk"));

        if (what == QLatin1String("rights")) {
            // The administrator runs what the message gives; the chips go.
            const QString problem = desk.shared.Status().problem;
            const QString sql = problem.mid(problem.indexOf(QStringLiteral("CREATE TABLE")));
            QVERIFY2(pg_.Exec(sql, db_), qPrintable(pg_.Error()));
            desk.shared.SendNow();
            QTRY_VERIFY_WITH_TIMEOUT(ServerRows() == 7 && desk.shared.Status().UpToDate(),
                                     kSendTimeoutMs);
        }
    }

    void serverOfAnotherKind_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        QTest::newRow("another table") << "CREATE TABLE chip_history (id int, chip text); "
                                          "CREATE TABLE chip_history_schema (version int); "
                                          "INSERT INTO chip_history_schema VALUES (1)"
                                       << "not of the shape";
        QTest::newRow("half a history") << "CREATE TABLE chip_history (id int)"
                                        << "not both";
        QTest::newRow("newer schema")
            << SharedSchemaSql() + "UPDATE chip_history_schema SET version = 2"
            << "made by a newer version";
    }
    void serverOfAnotherKind() {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        QVERIFY2(
            pg_.Exec(sql + QStringLiteral("; GRANT ALL ON ALL TABLES IN SCHEMA public TO desk"),
                     db_),
            qPrintable(pg_.Error()));
        const QString tested = TestSharedServer(Server());
        QVERIFY2(tested.contains(message), qPrintable(tested));
        Desk desk(Server());
        QVERIFY(desk.Keep(Chips(QStringLiteral("956"), 3), QDateTime::currentDateTime()).IsKept());
        // The desk finds the problem on its first look at the server, before the keep: the
        // count of waiting chips follows in a later status.
        QTRY_VERIFY_WITH_TIMEOUT(desk.shared.Status().waiting == 3 &&
                                     desk.shared.Status().problem.contains(message),
                                 kSendTimeoutMs);
        QCOMPARE(desk.LocalRows(), 3);
    }

    void oversizedValuesFromTheServer() {
        Desk desk(Server());
        QVERIFY(desk.Keep(Chips(QStringLiteral("956"), 1), QDateTime::currentDateTime()).IsKept());
        QTRY_VERIFY_WITH_TIMEOUT(ServerRows() == 1 && desk.shared.Status().UpToDate(),
                                 kSendTimeoutMs);
        // Another program put megabytes where a chip number belongs.
        QVERIFY2(pg_.Exec(QStringLiteral("INSERT INTO chip_history (history_id, history_row, desk, "
                                         "chip, kind, listed_at, scanner_serial, "
                                         "scanner_version, country) VALUES "
                                         "(gen_random_uuid(), 1, repeat('d', 1000000), "
                                         "repeat('9', 2000), 'other', now(), '', '', "
                                         "repeat('c', 100000))"),
                          db_),
                 qPrintable(pg_.Error()));
        HistoryReader reader(desk.shared.Source());
        QVERIFY(reader.Open());
        QVERIFY(reader.Shared());
        std::vector<qint64> ids;
        QVERIFY(reader.SelectIds(QStringLiteral("999"), &ids));
        QCOMPARE(ids.size(), size_t(1));
        QHash<qint64, QStringList> rows;
        QVERIFY(reader.FetchRows(ids, &rows));
        const QStringList row = rows.value(ids.front());
        QCOMPARE(row.size(), 8);
        for (const QString& text : row)
            QVERIFY(text.size() <= 128);
        QCOMPARE(reader.SeenBefore(row.first(), row.last()).count, 0);
    }

    void earlierHistoryIsSentWhole() {
        // A history kept before there was a shared one: an earlier schema, without an id.
        QTemporaryDir folder;
        ChipCountries countries;
        ChipHistory history(countries, folder.path());
        QVERIFY(
            history.Keep({QDateTime::currentDateTime(), "64999", "H1", Chips("900", 4)}).IsKept());
        {
            const QString name = detail::NewConnectionName("downgrade");
            QSqlDatabase db =
                detail::OpenDatabase(name, history.Path(), detail::OpenMode::ReadWrite, 1000);
            QSqlQuery q(db);
            QVERIFY(q.exec("DROP TABLE history_info"));
            QVERIFY(q.exec("DROP TABLE shared_sent"));
            QVERIFY(q.exec("PRAGMA user_version = 2"));
            q.finish();
            db = QSqlDatabase();
            detail::CloseDatabase(name);
        }
        SharedHistory shared(history);
        shared.Configure(Server());
        QTRY_VERIFY_WITH_TIMEOUT(ServerRows() == 4 && shared.Status().UpToDate(), kSendTimeoutMs);
        // The id it was given is kept, so the same rows are never sent as others.
        QVERIFY(
            history.Keep({QDateTime::currentDateTime(), "64999", "H1", Chips("900", 4)}).IsKept());
        QTRY_VERIFY_WITH_TIMEOUT(ServerRows() == 8 && shared.Status().UpToDate(), kSendTimeoutMs);
        QCOMPARE(Query("SELECT count(DISTINCT history_id) FROM chip_history").value(0),
                 QStringLiteral("1"));
    }
};

ARVO_TEST_GUILESS_MAIN(TestSharedHistory)
#include "tst_shared_history.moc"
