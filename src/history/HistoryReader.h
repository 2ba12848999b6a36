#pragma once

#include <QDate>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QSqlQuery;

namespace arvo::history {

// How often a chip was scanned before, and when first.
struct Sightings {
    qint64 count = 0;
    QDate first;
};
// "Seen 3 times before, first on 12 March 2026", "Seen once before, on 12 March 2026" (the
// date in the locale's long form, without the day of the week); empty when never seen.
QString SightingsText(const Sightings& sightings, const QLocale& locale = QLocale());

// Reads a chip history for the history window and the export, through a connection of its own
// that stays open while the reader lives. It never creates or changes the database.
class HistoryReader {
public:
    explicit HistoryReader(QString path);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    // Opens the database. False when there is none yet (Exists() is then false, and the
    // history is simply empty) or when it cannot be read (Error() says why).
    bool Open();
    bool Exists() const;
    bool IsOpen() const { return open_; }
    QString Error() const { return error_; }
    QString Path() const { return path_; }

    // How many rows the history holds; 0 when it cannot be read.
    qint64 CountRows();
    // The ids of the rows whose chip text contains filter (in any case), newest session first
    // and in read-out order within a session.
    // keepGoing, when given, is asked after every kKeepGoingRows rows with the rows so far;
    // false stops the selection there (and it returns true with the rows so far).
    static constexpr size_t kKeepGoingRows = 256;
    bool SelectIds(const QString& filter, std::vector<qint64>* ids,
                   const std::function<bool(const std::vector<qint64>&)>& keepGoing = {});
    // The columns of the given rows (in the order of ColumnTitles, then the row's session), by
    // id.
    bool FetchRows(const std::vector<qint64>& ids, QHash<qint64, QStringList>* rows);
    // The scans of chip kept before the read-out numbered session (before every read-out when
    // it is 0); records that read-out only read again are the earlier scans themselves and do
    // not count.
    Sightings SeenBefore(const QString& chip, qint64 session);
    // Calls onRow for every row that SelectIds would give, in that order, with the query on
    // that row (columns in the order of ColumnTitles); onRow returns false to stop.
    bool ForEachRow(const QString& filter, const std::function<bool(const QSqlQuery&)>& onRow);

private:
    bool Fail(const QString& what, const QString& detail);

    QString path_;
    QString connection_;
    bool open_ = false;
    QString error_;
};

} // namespace arvo::history
