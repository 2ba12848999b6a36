#include "history/HistoryReader.h"

#include "history/ChipHistory.h"
#include "history/Database.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <limits>

namespace arvo::history {

using namespace detail;

namespace {

// A reader waits for a writer only while the write-ahead log is being set up.
constexpr int kReadBusyTimeoutMs = 1000;

// A server that does not answer at once is not waited for long: the history of this desk is
// shown instead.
constexpr int kServerTimeoutSeconds = 3;

// The shared table's columns as the window shows them: times as this desk writes them, and no
// text longer than any the program writes, whatever another program put there.
const char* const kSharedColumns =
    "left(chip, 64), left(kind, 16), to_char(listed_at, 'YYYY-MM-DD\"T\"HH24:MI:SSTZH:TZM'), "
    "left(scanner_serial, 64), left(scanner_version, 64), left(country, 128), left(desk, 128)";
const char* const kSharedOrder = "ORDER BY listed_at DESC, history_id, history_row";
// What SeenBefore needs of a shared row: its time, its history, and the scan it read again.
const char* const kSharedKey =
    "extract(epoch FROM listed_at)::bigint || '|' || history_id || '|' || "
    "COALESCE(reread_of_row::text, '')";

QString Where(const QString& filter) {
    return filter.isEmpty() ? QString() : QStringLiteral(" WHERE chip LIKE ? ESCAPE '\\'");
}

// A text as the server's driver quotes it. The server's statements carry their values this way
// rather than being prepared: the server sends the rows of a prepared statement only once it
// has all of them, so the window's first rows would wait for the last, and a prepared statement
// is freed again on a connection that may have died meanwhile.
QString Literal(const QSqlDatabase& db, const QString& text) {
    QSqlField field(QString(), QMetaType::fromType<QString>());
    field.setValue(text.isNull() ? QStringLiteral("") : text);
    return db.driver()->formatValue(field);
}

QString SharedWhere(const QSqlDatabase& db, const QString& filter) {
    return filter.isEmpty() ? QString()
                            : QStringLiteral(" WHERE chip ILIKE %1 ESCAPE '\\'")
                                  .arg(Literal(db, ContainsPattern(filter)));
}

} // namespace

QString SightingsText(const Sightings& sightings, const QLocale& locale) {
    if (sightings.count <= 0)
        return {};
    // The user's own long date, less the day of the week, which says nothing here.
    static const QRegularExpression weekday(QStringLiteral("\\s*\\bdddd\\b[,.]?\\s*"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace(weekday, QStringLiteral(" "));
    format = format.trimmed();
    if (format.startsWith(QLatin1Char(',')))
        format = format.mid(1).trimmed();
    if (format.endsWith(QLatin1Char(',')))
        format.chop(1);
    const QString date =
        locale.toString(sightings.first, format.isEmpty() ? locale.dateFormat() : format);
    if (sightings.count == 1)
        return QStringLiteral("Seen once before, on %1").arg(date);
    return QStringLiteral("Seen %1 times before, first on %2")
        .arg(locale.toString(sightings.count), date);
}

QStringList ColumnTitles(const HistorySource& source) {
    QStringList titles = ColumnTitles();
    if (source.WithDesk())
        titles << QStringLiteral("Desk");
    return titles;
}

HistoryReader::HistoryReader(HistorySource source)
    : source_(std::move(source)), connection_(NewConnectionName("read")) {}

HistoryReader::~HistoryReader() {
    CloseDatabase(connection_);
}

bool HistoryReader::Exists() const {
    return shared_ || QFileInfo(source_.path).isFile();
}

bool HistoryReader::Fail(const QString& what, const QString& detail) {
    error_ = QStringLiteral("%1: %2").arg(what, detail);
    return false;
}

bool HistoryReader::Open() {
    CloseDatabase(connection_);
    open_ = false;
    shared_ = false;
    error_.clear();
    serverError_.clear();
    if (source_.AsksServer() && !(serverError_ = MissingDriver()).isEmpty()) {
        // Read this desk's own, below.
    } else if (source_.AsksServer()) {
        {
            QSqlDatabase db = OpenServer(connection_, source_.server, kServerTimeoutSeconds);
            if (db.isOpen()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT 1 FROM chip_history LIMIT 0"))) {
                    shared_ = open_ = true;
                    return true;
                }
                serverError_ = ServerProblem(q.lastError(), source_.server);
            } else {
                serverError_ = ServerProblem(db.lastError(), source_.server);
            }
        }
        CloseDatabase(connection_);
    }
    return OpenLocal();
}

bool HistoryReader::OpenLocal() {
    if (!Exists())
        return false;
    const QString& path = source_.path;
    QSqlDatabase db = OpenDatabase(connection_, path, OpenMode::ReadWrite, kReadBusyTimeoutMs);
    if (!db.isOpen()) {
        // A history in a folder the user may only read can still be read.
        db = QSqlDatabase();
        CloseDatabase(connection_);
        db = OpenDatabase(connection_, path, OpenMode::ReadOnly, kReadBusyTimeoutMs);
    }
    if (!db.isOpen()) {
        // Set aside between the look and the opening: there is no history now.
        if (!Exists())
            return false;
        return Fail(QStringLiteral("the chip history cannot be opened"), db.lastError().text());
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM chips WHERE 0")))
        return Fail(QStringLiteral("the chip history cannot be read"),
                    q.lastError().databaseText());
    open_ = true;
    return true;
}

qint64 HistoryReader::CountRows() {
    if (!open_)
        return 0;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(shared_ ? QStringLiteral("SELECT count(*) FROM chip_history")
                        : QStringLiteral("SELECT COUNT(*) FROM chips")) ||
        !q.next()) {
        Fail(QStringLiteral("the chip history cannot be read"), q.lastError().databaseText());
        return 0;
    }
    return q.value(0).toLongLong();
}

bool HistoryReader::SelectIds(const QString& filter, std::vector<qint64>* ids,
                              const std::function<bool(const std::vector<qint64>&)>& keepGoing) {
    ids->clear();
    if (!open_)
        return false;
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ran = false;
    if (shared_) {
        const QString statement = QStringLiteral("SELECT id FROM chip_history") +
                                  SharedWhere(db, filter) + QLatin1Char(' ') +
                                  QLatin1String(kSharedOrder);
        if (keepGoing) {
            // The server plans a statement for its last row, and one for its first rows only
            // when it is told that a few will do: a search matching a third of a million rows
            // would otherwise be sorted whole before the window sees any. The first rows come
            // on their own; fewer than asked for are all there are.
            if (!q.exec(statement + QStringLiteral(" LIMIT %1").arg(kKeepGoingRows)))
                return Fail(QStringLiteral("the chip history cannot be read"),
                            q.lastError().databaseText());
            while (q.next())
                ids->push_back(q.value(0).toLongLong());
            if (q.lastError().isValid())
                return Fail(QStringLiteral("the chip history cannot be read"),
                            q.lastError().databaseText());
            if (ids->size() < kKeepGoingRows || !keepGoing(*ids))
                return true;
            ids->clear();
        }
        ran = q.exec(statement);
    } else {
        q.prepare(QStringLiteral("SELECT id FROM chips") + Where(filter) + QLatin1Char(' ') +
                  QLatin1String(kOrder));
        if (!filter.isEmpty())
            q.addBindValue(ContainsPattern(filter));
        ran = q.exec();
    }
    if (!ran)
        return Fail(QStringLiteral("the chip history cannot be read"),
                    q.lastError().databaseText());
    while (q.next()) {
        ids->push_back(q.value(0).toLongLong());
        // A server's first rows were given on their own above.
        const bool firstAgain = shared_ && ids->size() == kKeepGoingRows;
        if (keepGoing && ids->size() % kKeepGoingRows == 0 && !firstAgain && !keepGoing(*ids))
            return true;
    }
    if (q.lastError().isValid())
        return Fail(QStringLiteral("the chip history cannot be read"),
                    q.lastError().databaseText());
    return true;
}

bool HistoryReader::FetchRows(const std::vector<qint64>& ids, QHash<qint64, QStringList>* rows) {
    if (!open_)
        return false;
    if (ids.empty())
        return true;
    // The ids are numbers of our own, so they go into the statement as they are.
    QString list;
    for (qint64 id : ids) {
        if (!list.isEmpty())
            list += QLatin1Char(',');
        list += QString::number(id);
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    const QString statement =
        shared_ ? QStringLiteral("SELECT id, %1, %2 FROM chip_history WHERE id IN (%3)")
                      .arg(QLatin1String(kSharedColumns), QLatin1String(kSharedKey), list)
                : QStringLiteral("SELECT id, %1, session FROM chips WHERE id IN (%2)")
                      .arg(QLatin1String(kColumns), list);
    // This desk's own rows read while the server does not answer carry its name.
    const bool addDesk = !shared_ && source_.WithDesk();
    const QString desk = addDesk ? source_.server.DeskName() : QString();
    if (!q.exec(statement))
        return Fail(QStringLiteral("the chip history cannot be read"),
                    q.lastError().databaseText());
    const int columns = q.record().count();
    while (q.next()) {
        QStringList row;
        row.reserve(columns - 1);
        for (int c = 1; c < columns; ++c) {
            if (addDesk && c == columns - 1)
                row << desk;
            row << q.value(c).toString();
        }
        rows->insert(q.value(0).toLongLong(), row);
    }
    return true;
}

Sightings HistoryReader::SeenBefore(const QString& chip, qint64 session) {
    Sightings seen;
    if (!open_ || shared_ || chip.isEmpty())
        return seen;
    const qint64 before = session > 0 ? session : std::numeric_limits<qint64>::max();
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT listed_at FROM chips WHERE chip = ? AND reread_of IS NULL AND session < ? "
        "AND (session, position) NOT IN (SELECT reread_of, position FROM chips "
        "WHERE session = ? AND chip = ? AND reread_of IS NOT NULL) "
        "ORDER BY session, position"));
    q.addBindValue(chip);
    q.addBindValue(before);
    q.addBindValue(session);
    q.addBindValue(chip);
    if (!q.exec()) {
        // A history no keep of this version has upgraded yet knows no records read again.
        q.prepare(QStringLiteral("SELECT listed_at FROM chips WHERE chip = ? AND session < ? "
                                 "ORDER BY session, position"));
        q.addBindValue(chip);
        q.addBindValue(before);
        if (!q.exec())
            return seen;
    }
    while (q.next()) {
        if (seen.count++ == 0)
            seen.first = QDate::fromString(q.value(0).toString().left(10), Qt::ISODate);
    }
    return seen;
}

Sightings HistoryReader::SeenBefore(const QString& chip, const QString& rowKey) {
    if (shared_)
        return SharedSeenBefore(chip, rowKey);
    bool ok = false;
    const qint64 session = rowKey.toLongLong(&ok);
    return ok ? SeenBefore(chip, session) : Sightings();
}

Sightings HistoryReader::SharedSeenBefore(const QString& chip, const QString& key) {
    Sightings seen;
    const QStringList parts = key.split(QLatin1Char('|'));
    bool ok = false;
    const qint64 time = parts.value(0).toLongLong(&ok);
    if (!ok || parts.size() != 3 || chip.isEmpty())
        return seen;
    // The scans read again are numbers of our own making, checked as such.
    QStringList reread;
    for (const QString& row : parts[2].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool isNumber = false;
        row.toLongLong(&isNumber);
        if (isNumber)
            reread << row;
    }
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Every desk's scans before this one; those of the same read-out (its history, its time)
    // and the scans it only read again are not earlier scans.
    const QString statement =
        QStringLiteral("SELECT count(*), to_char(min(listed_at), 'YYYY-MM-DD') FROM chip_history "
                       "WHERE chip = %1 AND reread_of_row IS NULL AND listed_at <= "
                       "to_timestamp(%2) AND NOT (history_id::text = %3 AND (listed_at = "
                       "to_timestamp(%2) OR history_row = ANY ('{%4}'::bigint[])))")
            .arg(Literal(db, chip), QString::number(time), Literal(db, parts[1]),
                 reread.join(QLatin1Char(',')));
    if (!q.exec(statement) || !q.next())
        return seen;
    seen.count = q.value(0).toLongLong();
    if (seen.count > 0)
        seen.first = QDate::fromString(q.value(1).toString(), Qt::ISODate);
    return seen;
}

QString HistoryReader::ReadOutKey(const QString& chip, qint64 session) {
    if (!open_ || shared_ || session <= 0)
        return {};
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT listed_at FROM chips WHERE session = ? LIMIT 1"));
    q.addBindValue(session);
    if (!q.exec() || !q.next())
        return {};
    const QDateTime listed = QDateTime::fromString(q.value(0).toString(), Qt::ISODate);
    q.finish();
    if (!q.exec(QStringLiteral("SELECT value FROM history_info WHERE key = 'history_id'")) ||
        !q.next() || !listed.isValid())
        return {};
    const QString historyId = q.value(0).toString();
    q.finish();
    q.prepare(QStringLiteral("SELECT o.id FROM chips c JOIN chips o ON o.session = c.reread_of "
                             "AND o.position = c.position WHERE c.session = ? AND c.chip = ?"));
    q.addBindValue(session);
    q.addBindValue(chip);
    QStringList reread;
    if (q.exec()) {
        while (q.next())
            reread << q.value(0).toString();
    }
    return QStringLiteral("%1|%2|%3")
        .arg(listed.toSecsSinceEpoch())
        .arg(historyId, reread.join(QLatin1Char(',')));
}

bool HistoryReader::ForEachRow(const QString& filter,
                               const std::function<bool(const QSqlQuery&)>& onRow) {
    if (!open_)
        return false;
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ran = false;
    if (shared_) {
        ran = q.exec(
            QStringLiteral("SELECT %1 FROM chip_history").arg(QLatin1String(kSharedColumns)) +
            SharedWhere(db, filter) + QLatin1Char(' ') + QLatin1String(kSharedOrder));
    } else {
        q.prepare((source_.WithDesk() ? QStringLiteral("SELECT %1, ? FROM chips")
                                      : QStringLiteral("SELECT %1 FROM chips"))
                      .arg(QLatin1String(kColumns)) +
                  Where(filter) + QLatin1Char(' ') + QLatin1String(kOrder));
        if (source_.WithDesk())
            q.addBindValue(source_.server.DeskName());
        if (!filter.isEmpty())
            q.addBindValue(ContainsPattern(filter));
        ran = q.exec();
    }
    if (!ran)
        return Fail(QStringLiteral("the chip history cannot be read"),
                    q.lastError().databaseText());
    while (q.next()) {
        if (!onRow(q))
            return true;
    }
    if (q.lastError().isValid())
        return Fail(QStringLiteral("the chip history cannot be read"),
                    q.lastError().databaseText());
    return true;
}

} // namespace arvo::history
