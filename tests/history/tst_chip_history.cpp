// The chip history database, its CSV export and the --export-history command line.
#include "HistoryRows.h"
#include "history/ChipHistory.h"
#include "history/CsvExport.h"
#include "history/Database.h"
#include "history/HistoryReader.h"

#include "TestMain.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using namespace arvo::history;

namespace {

// Every session made by Session is listed at this moment, one hour ahead of UTC (3600 seconds). It
// appears as 2026-12-07T14:05:09+01:00 in rows and in the CSV, and as 20261207-140509 in the names
// of set-aside files.
const QDateTime kListedAt(QDate(2026, 12, 7), QTime(14, 5, 9), Qt::OffsetFromUTC, 3600);

// All these sessions share the listing time and the serial 64999, so their rows differ only in
// record, version and country.
SessionChips Session(std::vector<QString> records, const QString& version = "H1") {
    return SessionChips{kListedAt, QStringLiteral("64999"), version, std::move(records)};
}

using arvo::test::HistoryRows;

// Lets a test choose the scanner and the day, at 09:30 UTC, so that scans can be counted across
// sessions.
SessionChips SessionOf(const QString& serial, QDate day, std::vector<QString> records) {
    return SessionChips{QDateTime(day, QTime(9, 30), Qt::OffsetFromUTC, 0), serial,
                        QStringLiteral("H1"), std::move(records)};
}

// An unreadable or missing file reads as empty, so a comparison with expected contents also fails
// when the file is absent.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed check here returns only from Write; the test is marked failed, but its function
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file put in place of path, as a restore from a backup or another program would put it:
// the same name, another file.
void Replace(const QString& path, const QByteArray& bytes) {
    // The bytes go to a sibling file first, and the rename then puts them under path. Path thus
    // names a new file, while any handle still open on the old one keeps seeing the old file.
    const QString next = path + QStringLiteral(".next");
    Write(next, bytes);
    QVERIFY(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) ==
            0);
}

// A second program's connection to the same database.
struct OtherConnection {
    // This uses its own named connection, apart from any the program opens. A failed open shows up
    // as false from Exec or as an empty QVariant from Value.
    explicit OtherConnection(const QString& path) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        db.open();
    }
    ~OtherConnection() {
        // database(name, false) looks the connection up without opening it again. Queries live
        // only inside Exec and Value, so none is still using the connection when it is removed.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    bool Exec(const QString& statement) {
        QSqlQuery q(QSqlDatabase::database(name, false));
        return q.exec(statement);
    }
    QVariant Value(const QString& statement) {
        QSqlQuery q(QSqlDatabase::database(name, false));
        // An empty QVariant means either that the statement failed or that it returned no row.
        return q.exec(statement) && q.next() ? q.value(0) : QVariant();
    }
    // There is one fixed name, so two OtherConnection objects must never be alive at once; the
    // tests below open them one after another.
    const QString name = QStringLiteral("other-program");
};

} // namespace

class TestChipHistory : public QObject {
    Q_OBJECT
    ChipCountries countries;

private slots:
    void init() { arvo::test::FailOnUnexpectedWarnings(); }

    void livesInTheUsersDataFolder() {
        // The default folder lies under the data folder that the test setup isolates, not under
        // the user's real one.
        QCOMPARE(ChipHistory::DefaultFolder(),
                 arvo::test::IsolatedRoot() + QStringLiteral("/data/Arvo Scanner"));
        QCOMPARE(ChipHistory(countries).Path(),
                 arvo::test::IsolatedRoot() +
                     QStringLiteral("/data/Arvo Scanner/chip-history.sqlite"));
    }

    void kindsOfRecordText_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("kind");
        // By these rows, 15 decimal digits make 15-digit and ten hex characters make hex. Three
        // non-empty groups joined by * make three-group, even when a group is above 999. Anything
        // else, such as 16 digits, an empty group or five digits, is other.
        QTest::newRow("15 digits") << "924000123456789"
                                   << "15-digit";
        QTest::newRow("hex") << "E00D0C0B0A"
                             << "hex";
        QTest::newRow("hex all digits") << "0000001E05"
                                        << "hex";
        QTest::newRow("three groups") << "007*002*001"
                                      << "three-group";
        QTest::newRow("group above 999") << "255*1000*001"
                                         << "three-group";
        QTest::newRow("country above 999") << "1000000123456789"
                                           << "other";
        QTest::newRow("empty group") << "007**001"
                                     << "other";
        QTest::newRow("short") << "12345"
                               << "other";
    }
    void kindsOfRecordText() {
        QFETCH(QString, chip);
        QFETCH(QString, kind);
        QCOMPARE(KindName(KindOf(chip)), kind);
    }

    void timeOfListingCarriesItsOffset() {
        QCOMPARE(IsoTimeWithOffset(kListedAt), QStringLiteral("2026-12-07T14:05:09+01:00"));
        // A negative offset keeps its minutes (-03:30), and UTC is written +00:00 rather than Z.
        QCOMPARE(IsoTimeWithOffset(QDateTime(QDate(2026, 7, 1), QTime(8, 0), Qt::OffsetFromUTC,
                                             -(3 * 3600 + 30 * 60))),
                 QStringLiteral("2026-07-01T08:00:00-03:30"));
        QCOMPARE(IsoTimeWithOffset(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)),
                 QStringLiteral("2026-01-02T03:04:05+00:00"));
    }

    void everyRecordIsKeptNewestSessionFirst() {
        QTemporaryDir dir;
        // The folder does not exist yet, so the first Keep has to create it.
        ChipHistory history(countries, dir.filePath("Arvo Scanner"));
        QSignalSpy kept(&history, &ChipHistory::kept);

        // One session holds five records of four kinds, and only the 15-digit one gets a country.
        auto outcome = history.Keep(Session(
            {"826000123456789", "E00D0C0B0A", "007*002*001", "255*1000*001", "1000000123456789"}));
        QVERIFY2(outcome.IsKept(), qPrintable(outcome.reason));
        QCOMPARE(outcome.Message(), QString());
        outcome = history.Keep(Session({"250269604123456"}, "W12"));
        QVERIFY(outcome.IsKept());
        QCOMPARE(kept.count(), 2);
        // A session without records writes nothing and says nothing.
        QVERIFY(history.Keep(Session({})).IsKept());
        QCOMPARE(kept.count(), 2);

        const QString at = QStringLiteral("2026-12-07T14:05:09+01:00");
        // Rows come newest session first, then each session in read-out order, so the W12 session,
        // kept second, heads the list.
        const QList<QStringList> expected{
            {"250269604123456", "15-digit", at, "64999", "W12", "France"},
            {"826000123456789", "15-digit", at, "64999", "H1", "United Kingdom"},
            {"E00D0C0B0A", "hex", at, "64999", "H1", ""},
            {"007*002*001", "three-group", at, "64999", "H1", ""},
            {"255*1000*001", "three-group", at, "64999", "H1", ""},
            {"1000000123456789", "other", at, "64999", "H1", ""},
        };
        QCOMPARE(HistoryRows(history.Path()), expected);
        // Search ignores case: e00d finds E00D0C0B0A and nothing else.
        QCOMPARE(HistoryRows(history.Path(), "e00d"), expected.mid(2, 1));
        // LIKE's wildcards are searched for as they are.
        QCOMPARE(HistoryRows(history.Path(), "_"), QList<QStringList>());
        QCOMPARE(HistoryRows(history.Path(), "*1000*"), expected.mid(4, 1));

        OtherConnection other(history.Path());
        // Another connection sees the schema version set and write-ahead logging on. It also sees
        // one session number per non-empty Keep: two, since the empty session wrote nothing.
        QCOMPARE(other.Value("PRAGMA user_version").toInt(), ChipHistory::kSchemaVersion);
        QCOMPARE(other.Value("PRAGMA journal_mode").toString(), QStringLiteral("wal"));
        QCOMPARE(other.Value("SELECT COUNT(DISTINCT session) FROM chips").toInt(), 2);
    }

    void folderThatCannotBeWritten() {
        QTemporaryDir dir;
        // A file stands where the folder should be: no user, not even root, can put the
        // history there.
        const QString folder = dir.filePath("Arvo Scanner");
        // A plain file has the folder's name, so creating the folder fails for any user; this part
        // holds even under root.
        Write(folder, "not a folder");
        ChipHistory history(countries, folder);
        const KeepOutcome outcome = history.Keep(Session({"826000123456789"}));
        QCOMPARE(outcome.result, KeepOutcome::Result::NotKept);
        QVERIFY2(outcome.reason.contains(folder), qPrintable(outcome.reason));
        const QString message = outcome.Message();
        QVERIFY(message.contains(history.Path()));
        QVERIFY(message.contains("could not be saved"));
        // Only the caller knows whether the chips are still on a scanner.
        QVERIFY(!message.contains("on the scanner"));
        // The file standing in the way is left untouched.
        QCOMPARE(Contents(folder), QByteArray("not a folder"));

        if (::geteuid() == 0)
            QSKIP("root writes into any folder; the read-only folder case needs another user");
        const QString readOnly = dir.filePath("read-only");
        QVERIFY(QDir().mkpath(readOnly));
        // The folder can be read and searched only by its owner, so no file can be created inside
        // it.
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        ChipHistory locked(countries, readOnly);
        const KeepOutcome refused = locked.Keep(Session({"826000123456789"}));
        QCOMPARE(refused.result, KeepOutcome::Result::NotKept);
        QCOMPARE(refused.reason, QStringLiteral("the folder cannot be written to"));
        QVERIFY(refused.Message().contains(locked.Path()));
        // Write permission is given back so the temporary folder can be removed afterwards.
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void historyHeldByAnotherProgram() {
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        // A short lock wait keeps the blocked Keep below from stalling the test.
        history.SetBusyTimeoutMs(50);
        QVERIFY(history.Keep(Session({"826000123456789"})).IsKept());
        {
            OtherConnection other(history.Path());
            // BEGIN IMMEDIATE takes the write lock and, with the DELETE left uncommitted, holds
            // it. The Keep therefore waits 50 ms and gives up with a reason that names the lock.
            QVERIFY(other.Exec("BEGIN IMMEDIATE"));
            QVERIFY(other.Exec("DELETE FROM chips"));
            const KeepOutcome outcome = history.Keep(Session({"250269604123456"}));
            QCOMPARE(outcome.result, KeepOutcome::Result::NotKept);
            QVERIFY2(outcome.reason.contains("locked"), qPrintable(outcome.reason));
            QVERIFY(outcome.Message().contains(history.Path()));
            // Rolling back undoes the DELETE, so after the later Keep the rows of both sessions
            // remain: two.
            QVERIFY(other.Exec("ROLLBACK"));
        }
        QVERIFY(history.Keep(Session({"250269604123456"})).IsKept());
        QCOMPARE(HistoryRows(history.Path()).size(), 2);
    }

    void damagedHistoryIsSetAsideNeverOverwritten_data() {
        QTest::addColumn<bool>("garbage");
        QTest::newRow("not a database at all") << true;
        QTest::newRow("a database with damaged pages") << false;
    }
    void damagedHistoryIsSetAsideNeverOverwritten() {
        QFETCH(bool, garbage);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(ChipHistory::kFileName);
        if (garbage) {
            // 8192 bytes of x hold no database header at all.
            Write(path, QByteArray(8192, 'x'));
        } else {
            {
                // An earlier run of the program, which closed the history when it ended.
                ChipHistory earlier(countries, dir.path());
                std::vector<QString> many;
                // 3000 rows make the file larger than 16 pages of 4096 bytes. Eight pages from the
                // third on can then be overwritten while the first page, which holds the header,
                // stays whole.
                for (int i = 0; i < 3000; ++i)
                    many.push_back(QString::number(900000000000000LL + i));
                QVERIFY(earlier.Keep(Session(many)).IsKept());
            }
            QByteArray bytes = Contents(path);
            QVERIFY(bytes.size() > 16 * 4096);
            // Overwrites bytes 8192 to 40959, pages 3 to 10, with a filler byte.
            bytes.replace(2 * 4096, 8 * 4096, QByteArray(8 * 4096, '\x5a'));
            Write(path, bytes);
        }
        // Kept so the test can check that the set-aside file holds exactly these bytes.
        const QByteArray damaged = Contents(path);
        ChipHistory history(countries, dir.path());

        const KeepOutcome outcome = history.Keep(Session({"826000123456789"}));
        // The damaged file is moved aside in the same folder, under a name taken from the
        // session's listing time. The new session goes into a fresh history that holds only its
        // one row.
        QCOMPARE(outcome.result, KeepOutcome::Result::KeptInFreshHistory);
        QCOMPARE(QFileInfo(outcome.setAsidePath).path(), dir.path());
        QVERIFY(outcome.setAsidePath.endsWith("chip-history-damaged-20261207-140509.sqlite"));
        QCOMPARE(Contents(outcome.setAsidePath), damaged);
        QVERIFY(outcome.Message().contains(outcome.setAsidePath));
        QVERIFY(outcome.Message().contains(history.Path()));
        QCOMPARE(HistoryRows(history.Path()).size(), 1);

        // Damaged again within the same second (junk put in its place): a second name, the
        // first file left alone.
        Replace(history.Path(), "junk");
        // The same listing time gives the same name, which is already taken. So the second damaged
        // file gets -2, and the first set-aside file keeps its bytes.
        const KeepOutcome again = history.Keep(Session({"250269604123456"}));
        QCOMPARE(again.result, KeepOutcome::Result::KeptInFreshHistory);
        QVERIFY(again.setAsidePath.endsWith("chip-history-damaged-20261207-140509-2.sqlite"));
        QCOMPARE(Contents(outcome.setAsidePath), damaged);
        QCOMPARE(Contents(again.setAsidePath), QByteArray("junk"));
    }

    // A damaged history goes aside with its companions, companions first, or not at all.
    void settingAsideIsAllOrNothing_data() {
        QTest::addColumn<QStringList>("present"); // suffixes of the files there; "" the database
        QTest::addColumn<bool>("longNames"); // new names where "-journal" no longer fits a path
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("failing"); // the file whose rename fails

        // With the database present, the whole set moves; with the database gone, nothing moves,
        // logs included. A failure on the last rename must undo those already done, since the
        // checks below want every file back under its old name.
        QTest::newRow("with its log") << QStringList{"", "-wal", "-shm"} << false << true << "";
        QTest::newRow("alone") << QStringList{""} << false << true << "";
        QTest::newRow("its log there, the database gone")
            << QStringList{"-wal", "-shm"} << false << false << "";
        QTest::newRow("the journal's new name too long")
            << QStringList{"", "-wal", "-shm", "-journal"} << true << false << "-journal";
    }
    void settingAsideIsAllOrNothing() {
        QFETCH(QStringList, present);
        QFETCH(bool, longNames);
        QFETCH(bool, moved);
        QFETCH(QString, failing);

        QTemporaryDir dir;
        QString folder = dir.path();
        QString name = QStringLiteral("chip-history-damaged-20261207-140509.sqlite");
        if (longNames) {
            // A path may hold 4095 bytes: "-wal" and "-shm" just fit after the new name,
            // "-journal" does not, so its rename fails after theirs succeeded.
            const int room = 4095 - int(QStringLiteral("-wal").size());
            // Folders of 100 bytes leave 151 to 251 for the name, within a name's 255.
            while (folder.size() + 1 + 100 + 1 + 150 < room)
                folder += QLatin1Char('/') + QString(100, QLatin1Char('d'));
            QVERIFY(QDir().mkpath(folder));
            // The name fills the rest up to room, so target is room bytes long, 4091. Target plus
            // -wal or -shm is then 4095 bytes, and target plus -journal is 4099, one path too
            // long.
            name = QString(room - folder.size() - 1, QLatin1Char('n'));
        }
        const QString path = folder + QStringLiteral("/chip-history.sqlite");
        const QString target = folder + QLatin1Char('/') + name;
        // Each file holds its own suffix in its text, so a check can tell which file ended up
        // where.
        for (const QString& suffix : present)
            Write(path + suffix, ("contents of " + suffix).toUtf8());

        QString error;
        // MoveAside returns whether it moved the set. When it did not, it writes into error the
        // failing file's path, followed by a colon.
        QCOMPARE(arvo::history::detail::MoveAside(path, target, &error), moved);
        for (const QString& suffix : present) {
            const QByteArray contents = ("contents of " + suffix).toUtf8();
            QCOMPARE(Contents(moved ? target + suffix : path + suffix), contents);
            QVERIFY(!QFileInfo::exists(moved ? path + suffix : target + suffix));
        }
        QCOMPARE(error.isEmpty(), moved);
        if (!moved)
            QVERIFY2(error.startsWith(path + failing + ": "), qPrintable(error));
    }

    void newerHistoryTakesTheRowsItKnows() {
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        QVERIFY(history.Keep(Session({"826000123456789"})).IsKept());
        {
            // This is a later schema: an extra column and a higher version number.
            OtherConnection newer(history.Path());
            QVERIFY(newer.Exec("ALTER TABLE chips ADD COLUMN note TEXT"));
            QVERIFY(newer.Exec(
                QStringLiteral("PRAGMA user_version = %1").arg(ChipHistory::kSchemaVersion + 1)));
        }
        // The older code still adds its rows, and it does not lower the version number.
        QVERIFY(history.Keep(Session({"250269604123456"})).IsKept());
        QCOMPARE(HistoryRows(history.Path()).size(), 2);
        OtherConnection check(history.Path());
        QCOMPARE(check.Value("PRAGMA user_version").toInt(), ChipHistory::kSchemaVersion + 1);
    }

    void aChipCountsItsScansNotItsReadOuts() {
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        const QString dog = QStringLiteral("826000000000001");
        const QString cat = QStringLiteral("250000000000002");
        const QDate march12(2026, 3, 12);
        // QVERIFY returns from the function it is in, and this function must return a qint64. So
        // the check sits in a lambda of its own that is called at once.
        const auto keep = [&](const QString& serial, QDate day, std::vector<QString> records) {
            const KeepOutcome outcome = history.Keep(SessionOf(serial, day, std::move(records)));
            [&] {
                QVERIFY2(outcome.IsKept(), qPrintable(outcome.reason));
            }();
            return outcome.session;
        };
        // Gives how often the dog was scanned before the given session, and the day of its first
        // scan.
        const auto seen = [&](qint64 session) {
            HistoryReader reader(history.Path());
            [&] {
                QVERIFY(reader.Open());
            }();
            const Sightings s = reader.SeenBefore(dog, session);
            return qMakePair(s.count, s.first);
        };
        using Seen = QPair<qint64, QDate>;

        // Scanner A reads the dog; the user answers No.
        const qint64 a1 = keep("1000", march12, {dog, cat});
        // false means the user said No: the scanner's memory still holds these records, and its
        // next session reads them again.
        QVERIFY(history.MarkCleared(a1, false));
        QCOMPARE(seen(a1), Seen(0, {}));
        // Its next session reads the same memory again, and one new scan of the dog after it:
        // the dog was scanned twice, whatever the read-outs. Yes clears the scanner.
        const qint64 a2 = keep("1000", march12.addDays(1), {dog, cat, dog});
        QVERIFY(history.MarkCleared(a2, true));
        // Before that visit, the dog's first scan was already this one's: not "seen before".
        QCOMPARE(seen(a2), Seen(0, {}));
        // After the clear, the dog at the same place is a new scan.
        const qint64 a3 = keep("1000", march12.addDays(2), {dog});
        // There are two scans before a3: a1's dog and the third place of a2. The two read-outs
        // that a2 repeated from a1 do not count.
        QCOMPARE(seen(a3), Seen(2, march12));
        // Another scanner's record at the same place is a scan of its own.
        const qint64 b1 = keep("2000", march12.addDays(3), {dog});
        QVERIFY(history.MarkCleared(b1, false));
        // a3's own scan joins those two, giving three before b1.
        QCOMPARE(seen(b1), Seen(3, march12));
        // Not told (the program ended before the question): counted, as nothing says otherwise.
        const qint64 a4 = keep("1000", march12.addDays(4), {dog});
        QCOMPARE(seen(a4), Seen(4, march12));
        // A different record at that place, or the same record at another place, is a new scan.
        const qint64 b2 = keep("2000", march12.addDays(5), {cat, dog});
        // b2's places differ from b1's (cat first, dog second), so both are new. That makes five
        // scans before b2, and six when session 0 asks for all of them.
        QCOMPARE(seen(b2), Seen(5, march12));
        // Every scan, before any read-out.
        QCOMPARE(seen(0), Seen(6, march12));
        // Every read-out row is kept all the same.
        QCOMPARE(HistoryRows(history.Path()).size(), 2 + 3 + 1 + 1 + 1 + 2);
        QCOMPARE(HistoryRows(history.Path(), dog).size(), 1 + 2 + 1 + 1 + 1 + 1);
        // A session number that is none marks nothing.
        QVERIFY(!history.MarkCleared(9999, true));
    }

    void sightingsInWords_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        // Count 0 gives no text. The locale decides the order of the date, the month's name and
        // the grouping of numbers, as with 1.234 in German.
        QTest::newRow("never") << "en_GB" << qint64(0) << "";
        QTest::newRow("once") << "en_GB" << qint64(1) << "Seen once before, on 12 March 2026";
        QTest::newRow("three times")
            << "en_GB" << qint64(3) << "Seen 3 times before, first on 12 March 2026";
        QTest::newRow("the user's own order")
            << "en_US" << qint64(2) << "Seen 2 times before, first on March 12, 2026";
        QTest::newRow("the user's own month")
            << "de_DE" << qint64(1234) << "Seen 1.234 times before, first on 12. März 2026";
    }
    void sightingsInWords() {
        QFETCH(QString, locale);
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(SightingsText({count, QDate(2026, 3, 12)}, QLocale(locale)), text);
    }

    void olderHistoryUpgradesWithEveryRow() {
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        {
            // A history as the first version wrote it.
            OtherConnection v1(history.Path());
            // The first schema is made by hand, with user_version 1 and two scans of one chip, on
            // 12 and 13 March.
            QVERIFY(v1.Exec("CREATE TABLE chips (id INTEGER PRIMARY KEY, session INTEGER NOT "
                            "NULL, position INTEGER NOT NULL, chip TEXT NOT NULL, kind TEXT NOT "
                            "NULL, listed_at TEXT NOT NULL, scanner_serial TEXT NOT NULL, "
                            "scanner_version TEXT NOT NULL, country TEXT NOT NULL DEFAULT '')"));
            QVERIFY(v1.Exec("CREATE INDEX chips_newest ON chips (session DESC, position, chip)"));
            QVERIFY(v1.Exec("INSERT INTO chips VALUES (1, 1, 1, '826000000000001', '15-digit', "
                            "'2026-03-12T09:30:00+00:00', '1000', 'H1', 'United Kingdom')"));
            QVERIFY(v1.Exec("INSERT INTO chips VALUES (2, 2, 1, '826000000000001', '15-digit', "
                            "'2026-03-13T09:30:00+00:00', '1000', 'H1', 'United Kingdom')"));
            QVERIFY(v1.Exec("PRAGMA user_version = 1"));
        }
        const QList<QStringList> before = HistoryRows(history.Path());
        QCOMPARE(before.size(), 2);
        const KeepOutcome outcome =
            history.Keep(SessionOf("1000", QDate(2026, 3, 14), {"826000000000001"}));
        QCOMPARE(outcome.result, KeepOutcome::Result::Kept);
        // Session numbers carry on after the old rows' highest, which is 2.
        QCOMPARE(outcome.session, 3);
        // Newest comes first, so the new row leads and the two old rows follow unchanged.
        QCOMPARE(HistoryRows(history.Path()).mid(1), before);
        OtherConnection check(history.Path());
        QCOMPARE(check.Value("PRAGMA user_version").toInt(), ChipHistory::kSchemaVersion);
        // Whether the older read-outs were cleared is not known: each row is a scan.
        HistoryReader reader(history.Path());
        QVERIFY(reader.Open());
        // Both old rows count as scans: two, the first on 12 March.
        QCOMPARE(reader.SeenBefore("826000000000001", outcome.session).count, 2);
        QCOMPARE(reader.SeenBefore("826000000000001", outcome.session).first, QDate(2026, 3, 12));
    }

    void damageIsCheckedInTheBackgroundOncePerFile() {
        QTemporaryDir dir;
        QByteArray damaged;
        {
            ChipHistory earlier(countries, dir.path());
            std::vector<QString> many;
            for (int i = 0; i < 3000; ++i)
                many.push_back(QString::number(900000000000000LL + i));
            QVERIFY(earlier.Keep(Session(many)).IsKept());
        }
        damaged = Contents(QDir(dir.path()).filePath(ChipHistory::kFileName));
        QVERIFY(damaged.size() > 16 * 4096);
        // Pages in the middle of the index that a new session at its end does not touch.
        damaged.replace(damaged.size() - 12 * 4096, 4 * 4096, QByteArray(4 * 4096, '\x5a'));
        // The next run of the program finds the file damaged.
        Replace(QDir(dir.path()).filePath(ChipHistory::kFileName), damaged);
        ChipHistory history(countries, dir.path());
        QSignalSpy checked(&history, &ChipHistory::integrityChecked);
        // A keep before the check goes ahead, as SQLite sees no damage on the pages it writes.
        const KeepOutcome first = history.Keep(Session({"826000123456789"}));
        QCOMPARE(first.result, KeepOutcome::Result::Kept);
        // Check() gives the background check, and Wait blocks until it ends. The signal's true
        // argument reports damage.
        history.Check().Wait();
        QCOMPARE(checked.count(), 1);
        QCOMPARE(checked[0][0].toBool(), true);
        // Once per file: asking again checks nothing.
        history.CheckIntegrity();
        QVERIFY(!history.Check().Running());

        // The next keep sets the damaged file aside before writing, and says so.
        const QByteArray atCheck = Contents(history.Path());
        const KeepOutcome next = history.Keep(Session({"250269604123456"}));
        QCOMPARE(next.result, KeepOutcome::Result::KeptInFreshHistory);
        QCOMPARE(Contents(next.setAsidePath), atCheck);
        QVERIFY(next.Message().contains(next.setAsidePath));
        QCOMPARE(HistoryRows(history.Path()).size(), 1);
        // The fresh file is another file: it is checked too, and found sound.
        history.Check().Wait();
        QCOMPARE(checked.count(), 2);
        // The check of the fresh file sends false, meaning no damage, and the next Keep writes
        // normally.
        QCOMPARE(checked[1][0].toBool(), false);
        QCOMPARE(history.Keep(Session({"826000123456789"})).result, KeepOutcome::Result::Kept);
    }

    void exportOntoTheHistoryIsRefused_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("the history") << "chip-history.sqlite";
        QTest::newRow("its write-ahead log") << "chip-history.sqlite-wal";
        QTest::newRow("its shared memory") << "chip-history.sqlite-shm";
        QTest::newRow("through another path") << "sub/../chip-history.sqlite";
        // link.csv is a symbolic link to the history, and hard.csv is a second name for the same
        // file. dangling.csv links to the -journal name, which does not exist. All of these must
        // be refused.
        QTest::newRow("a symbolic link") << "link.csv";
        QTest::newRow("a hard link") << "hard.csv";
        QTest::newRow("a link to a log not there now") << "dangling.csv";
    }
    void exportOntoTheHistoryIsRefused() {
        QFETCH(QString, target);
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        QVERIFY(history.Keep(Session({"826000123456789"})).IsKept());
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        QVERIFY(QFile::link(history.Path(), dir.filePath("link.csv")));
        QVERIFY(::link(QFile::encodeName(history.Path()).constData(),
                       QFile::encodeName(dir.filePath("hard.csv")).constData()) == 0);
        QVERIFY(QFile::link(history.Path() + "-journal", dir.filePath("dangling.csv")));
        // A reader keeps the log and the shared memory in place, as the running program does.
        HistoryReader open(history.Path());
        QVERIFY(open.Open());
        QVERIFY(QFileInfo::exists(history.Path() + "-shm"));
        const QByteArray before = Contents(history.Path());

        const QString path = dir.filePath(target);
        const ExportResult result = ExportCsv(history.Path(), path);
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains("is the chip history's own file"), qPrintable(result.error));
        // The refused export writes nothing: the history is the same byte for byte, it still has
        // one row, and no journal appeared.
        QCOMPARE(Contents(history.Path()), before);
        QCOMPARE(HistoryRows(history.Path()).size(), 1);
        QVERIFY(!QFileInfo::exists(history.Path() + "-journal"));
        // A file beside it is no part of it.
        QVERIFY(!IsHistoryFile(dir.filePath("chip-history.sqlite.csv"), history.Path()));
        QVERIFY(!IsHistoryFile(dir.filePath("sub/chip-history.sqlite"), history.Path()));
    }

    void cancelledExportLeavesNoFile() {
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        QVERIFY(history.Keep(Session({"826000123456789", "250269604123456"})).IsKept());
        const QString csvPath = dir.filePath("out.csv");
        ExportProgress progress;
        // Cancel is set before the export starts, so the export gives up without leaving the
        // output file.
        progress.cancel = true;
        ExportResult result = ExportCsv(history.Path(), csvPath, {}, &progress);
        QVERIFY(result.cancelled);
        QVERIFY(!result.ok);
        QVERIFY(!QFileInfo::exists(csvPath));
        // When a file is already there, a cancelled export leaves it as it was and leaves no other
        // out.csv* file behind.
        Write(csvPath, "earlier export");
        result = ExportCsv(history.Path(), csvPath, {}, &progress);
        QVERIFY(result.cancelled);
        QCOMPARE(Contents(csvPath), QByteArray("earlier export"));
        QCOMPARE(QDir(dir.path()).entryList({"out.csv*"}, QDir::Files), QStringList{"out.csv"});
        progress.cancel = false;
        result = ExportCsv(history.Path(), csvPath, {}, &progress);
        QVERIFY(result.ok);
        // rows counts the exported rows, two here.
        QCOMPARE(progress.rows.load(), 2);
    }

    void csvEscaping() {
        QCOMPARE(csv::HeaderRow(), QByteArray("Chip,Kind,Listed at,Scanner serial number,"
                                              "Scanner version,Country\r\n"));
        // A chip number goes out as a quoted ="..." formula with its quotes doubled, so a
        // spreadsheet shows it as text, keeping leading zeros and long runs of digits.
        QCOMPARE(csv::ChipField("924000123456789"), QByteArray(R"("=""924000123456789""")"));
        QCOMPARE(csv::ChipField("007*002*001"), QByteArray(R"("=""007*002*001""")"));
        QCOMPARE(csv::ChipField("0000001E05"), QByteArray(R"("=""0000001E05""")"));
        // moc misreads a raw string that holds a lone quote, so this one is spelt out.
        QCOMPARE(csv::ChipField("a\"b"), QByteArray("\"=\"\"a\"\"\"\"b\"\"\""));
        QCOMPARE(csv::Field("Bonaire, Sint Eustatius and Saba"),
                 QByteArray(R"("Bonaire, Sint Eustatius and Saba")"));
        // Plain text is written unquoted, as UTF-8.
        QCOMPARE(csv::Field("Côte d'Ivoire"), QByteArray("C\xC3\xB4te d'Ivoire"));
        // A quote, CR or LF makes the field quoted, with each quote doubled.
        QCOMPARE(csv::Field("say \"hi\"\r\n"), QByteArray("\"say \"\"hi\"\"\r\n\""));
        // A field starting with = gets a leading apostrophe, so a spreadsheet does not take it as
        // a formula.
        QCOMPARE(csv::Field("=12"), QByteArray("'=12"));
        QCOMPARE(csv::Field("H1"), QByteArray("H1"));
        QCOMPARE(csv::Field(""), QByteArray(""));
    }

    void exportOfEveryKind() {
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        QVERIFY(history
                    .Keep(Session({"535000000000001", "384000000000002", "E00D0C0B0A",
                                   "007*002*001", "255*1000*001", "1000000123456789"},
                                  "=12"))
                    .IsKept());
        const QString csvPath = dir.filePath("out.csv");
        const ExportResult result = ExportCsv(history.Path(), csvPath);
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.rows, 6);
        // Every row ends alike: time, serial, the version =12 turned into '=12, then the country.
        const QByteArray tail = ",2026-12-07T14:05:09+01:00,64999,'=12,";
        // The file starts with a UTF-8 byte order mark, and each line ends with CRLF; a country
        // name containing a comma is quoted.
        const QByteArray expected =
            "\xEF\xBB\xBF"
            "Chip,Kind,Listed at,Scanner serial number,Scanner version,Country\r\n"
            R"("=""535000000000001""",15-digit)" +
            tail + R"("Bonaire, Sint Eustatius and Saba")" + "\r\n" +
            R"("=""384000000000002""",15-digit)" + tail + "C\xC3\xB4te d'Ivoire\r\n" +
            R"("=""E00D0C0B0A""",hex)" + tail + "\r\n" + R"("=""007*002*001""",three-group)" +
            tail + "\r\n" + R"("=""255*1000*001""",three-group)" + tail + "\r\n" +
            R"("=""1000000123456789""",other)" + tail + "\r\n";
        QCOMPARE(Contents(csvPath), expected);

        // The rows shown by a search, alone.
        const ExportResult shown = ExportCsv(history.Path(), csvPath, "*00");
        QVERIFY(shown.ok);
        QCOMPARE(shown.rows, 2);
        QCOMPARE(Contents(csvPath).count("\r\n"), 3);
    }

    void exportIsWholeOrNothing() {
        QTemporaryDir dir;
        const QString csvPath = dir.filePath("out.csv");
        // No history yet: the header alone, and no database is made by reading.
        ChipHistory none(countries, dir.filePath("none"));
        const ExportResult empty = ExportCsv(none.Path(), csvPath);
        QVERIFY(empty.ok);
        QCOMPARE(empty.rows, 0);
        QCOMPARE(Contents(csvPath), "\xEF\xBB\xBF" + csv::HeaderRow());
        QVERIFY(!QFileInfo::exists(none.Path()));

        // A history that cannot be read leaves an earlier export as it was.
        Write(csvPath, "earlier export");
        ChipHistory damaged(countries, dir.path());
        // 4096 bytes of x sit under the history's name. The export fails, leaving the earlier
        // output in place and no temporary file.
        Write(damaged.Path(), QByteArray(4096, 'x'));
        const ExportResult failed = ExportCsv(damaged.Path(), csvPath);
        QVERIFY(!failed.ok);
        QVERIFY(!failed.error.isEmpty());
        QCOMPARE(Contents(csvPath), QByteArray("earlier export"));
        QCOMPARE(QDir(dir.path()).entryList({"out.csv*"}, QDir::Files), QStringList{"out.csv"});

        // A reader never makes a database, even when the file goes between the look for it
        // and the opening (as when it is set aside meanwhile).
        const QString absent = dir.filePath("absent.sqlite");
        // OpenDatabase must fail on a missing file in both modes without creating it. The handle
        // goes out of scope before CloseDatabase, so the connection can be removed.
        for (const auto mode : {arvo::history::detail::OpenMode::ReadWrite,
                                arvo::history::detail::OpenMode::ReadOnly}) {
            const QString connection = arvo::history::detail::NewConnectionName("test");
            {
                QSqlDatabase db =
                    arvo::history::detail::OpenDatabase(connection, absent, mode, 100);
                QVERIFY(!db.isOpen());
            }
            arvo::history::detail::CloseDatabase(connection);
            QVERIFY(!QFileInfo::exists(absent));
        }

        // A folder that does not exist makes the export fail, and the error names the path.
        const ExportResult nowhere = ExportCsv(none.Path(), dir.filePath("missing/out.csv"));
        QVERIFY(!nowhere.ok);
        QVERIFY(nowhere.error.contains(dir.filePath("missing/out.csv")));
    }

    void largeExport() {
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        // This makes 100000 rows, with chip numbers 826000000000000 plus s * 5000 plus i.
        constexpr int kSessions = 20;
        constexpr int kPerSession = 5000;
        for (int s = 0; s < kSessions; ++s) {
            std::vector<QString> records;
            for (int i = 0; i < kPerSession; ++i)
                records.push_back(QString::number(826000000000000LL + s * kPerSession + i));
            QVERIFY(history.Keep(Session(records)).IsKept());
        }
        const QString csvPath = dir.filePath("all.csv");
        const ExportResult result = ExportCsv(history.Path(), csvPath);
        QVERIFY(result.ok);
        QCOMPARE(result.rows, kSessions * kPerSession);
        const QList<QByteArray> lines = Contents(csvPath).split('\n');
        QCOMPARE(lines.size(), kSessions * kPerSession + 2); // the header, and "" after the end
        // Newest session first, each in read-out order.
        QVERIFY(lines[1].startsWith(R"("=""826000000095000""")"));
        QVERIFY(lines[kPerSession].startsWith(R"("=""826000000099999""")"));
        QVERIFY(lines[kPerSession + 1].startsWith(R"("=""826000000090000""")"));
        QVERIFY(lines[kSessions * kPerSession].startsWith(R"("=""826000000004999""")"));
        // Splitting on LF leaves each line's CR at its end.
        QVERIFY(lines[1].endsWith(",United Kingdom\r"));
    }

    void commandLineExport() {
#ifndef ARVO_SCANNER_PATH
        QSKIP("the program is not built");
#else
        // This uses the default folder inside the isolated root, where the program run below must
        // find the same history.
        ChipHistory history(countries);
        QVERIFY(history.Keep(Session({"826000123456789", "255*1000*001"})).IsKept());
        QTemporaryDir dir;
        // QVERIFY inside this void lambda returns only from the lambda, and a crash gives status
        // -1.
        const auto run = [](const QStringList& arguments, int* status, QByteArray* err) {
            QProcess program;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // No display, no platform plugin chosen: the export needs neither.
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            env.remove("QT_QPA_PLATFORM");
            program.setProcessEnvironment(env);
            program.start(QStringLiteral(ARVO_SCANNER_PATH), arguments);
            QVERIFY(program.waitForFinished(30000));
            *status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
            *err = program.readAllStandardError();
        };
        int status = -1;
        QByteArray err;
        const QString csvPath = dir.filePath("chips.csv");
        // The program's export must equal ExportCsv's output byte for byte, and stderr must stay
        // empty.
        run({"--export-history", csvPath}, &status, &err);
        QCOMPARE(status, 0);
        QCOMPARE(err, QByteArray());
        const QByteArray written = Contents(csvPath);
        QVERIFY(ExportCsv(history.Path(), dir.filePath("same.csv")).ok);
        QCOMPARE(written, Contents(dir.filePath("same.csv")));
        QVERIFY(written.contains(R"("=""255*1000*001""")"));

        // The --export-history=file form works the same way.
        run({"--export-history=" + dir.filePath("other.csv")}, &status, &err);
        QCOMPARE(status, 0);
        QCOMPARE(Contents(dir.filePath("other.csv")), written);

        run({"--export-history"}, &status, &err);
        // A missing file name exits with 2; a failed export, below, exits with 1.
        QCOMPARE(status, 2);
        QVERIFY2(err.contains("--export-history needs the name of the CSV file"), err);

        // The history itself, given by a link: refused, and the history stays as it was.
        const QByteArray keptBytes = Contents(history.Path());
        QVERIFY(QFile::link(history.Path(), dir.filePath("history.csv")));
        run({"--export-history", dir.filePath("history.csv")}, &status, &err);
        QCOMPARE(status, 1);
        QVERIFY2(err.contains("is the chip history's own file"), err);
        QCOMPARE(Contents(history.Path()), keptBytes);

        run({"--export-history", dir.filePath("no/such/folder/chips.csv")}, &status, &err);
        QCOMPARE(status, 1);
        QVERIFY2(err.startsWith("arvo-scanner: cannot export the chip history to "), err);
        QVERIFY2(err.contains("no/such/folder/chips.csv"), err);
#endif
    }
};

ARVO_TEST_GUILESS_MAIN(TestChipHistory)
#include "tst_chip_history.moc"
