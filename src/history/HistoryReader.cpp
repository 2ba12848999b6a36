#include "history/HistoryReader.h"

#include "history/Database.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

#include <limits>

namespace arvo::history {

using namespace detail;

namespace {

// A reader waits for a writer only while the write-ahead log is being set up.
constexpr int kReadBusyTimeoutMs = 1000;

QString RowsWhere(const QString& filter) {
    return filter.isEmpty() ? QString() : QStringLiteral(" WHERE chip LIKE ? ESCAPE '\\'");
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

HistoryReader::HistoryReader(QString path)
    : path_(std::move(path)), connection_(NewConnectionName("read")) {}

HistoryReader::~HistoryReader() {
    CloseDatabase(connection_);
}

bool HistoryReader::Exists() const {
    return QFileInfo(path_).isFile();
}

bool HistoryReader::Fail(const QString& what, const QString& detail) {
    error_ = QStringLiteral("%1: %2").arg(what, detail);
    return false;
}

bool HistoryReader::Open() {
    CloseDatabase(connection_);
    open_ = false;
    error_.clear();
    if (!Exists())
        return false;
    QSqlDatabase db = OpenDatabase(connection_, path_, OpenMode::ReadWrite, kReadBusyTimeoutMs);
    if (!db.isOpen()) {
        // A history in a folder the user may only read can still be read.
        db = QSqlDatabase();
        CloseDatabase(connection_);
        db = OpenDatabase(connection_, path_, OpenMode::ReadOnly, kReadBusyTimeoutMs);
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
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM chips")) || !q.next()) {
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
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id FROM chips") + RowsWhere(filter) + QLatin1Char(' ') +
              QLatin1String(kOrder));
    if (!filter.isEmpty())
        q.addBindValue(ContainsPattern(filter));
    if (!q.exec())
        return Fail(QStringLiteral("the chip history cannot be read"),
                    q.lastError().databaseText());
    while (q.next()) {
        ids->push_back(q.value(0).toLongLong());
        if (keepGoing && ids->size() % kKeepGoingRows == 0 && !keepGoing(*ids))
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
    if (!q.exec(QStringLiteral("SELECT id, %1, session FROM chips WHERE id IN (%2)")
                    .arg(QLatin1String(kColumns), list)))
        return Fail(QStringLiteral("the chip history cannot be read"),
                    q.lastError().databaseText());
    const int columns = q.record().count();
    while (q.next()) {
        QStringList row;
        row.reserve(columns - 1);
        for (int c = 1; c < columns; ++c)
            row << q.value(c).toString();
        rows->insert(q.value(0).toLongLong(), row);
    }
    return true;
}

Sightings HistoryReader::SeenBefore(const QString& chip, qint64 session) {
    Sightings seen;
    if (!open_ || chip.isEmpty())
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

bool HistoryReader::ForEachRow(const QString& filter,
                               const std::function<bool(const QSqlQuery&)>& onRow) {
    if (!open_)
        return false;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM chips").arg(QLatin1String(kColumns)) +
              RowsWhere(filter) + QLatin1Char(' ') + QLatin1String(kOrder));
    if (!filter.isEmpty())
        q.addBindValue(ContainsPattern(filter));
    if (!q.exec())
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
