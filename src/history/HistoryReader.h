#pragma once

#include "history/SharedServer.h"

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

// What a reader reads: the history at path, or, with a server set, the history every desk
// shares there. Rows read from either carry a "Desk" column once a server is set.
struct HistorySource {
    QString path;
    SharedServer server;
    // The server is set but not to be asked (it did not answer a moment ago): the rows of this
    // desk are read from path, in the shared history's columns.
    bool localOnly = false;

    HistorySource(QString databasePath = {}) : path(std::move(databasePath)) {}
    HistorySource(QString databasePath, SharedServer shared)
        : path(std::move(databasePath)), server(std::move(shared)) {}
    bool WithDesk() const { return server.IsSet(); }
    bool AsksServer() const { return server.IsSet() && !localOnly; }
    HistorySource Local() const {
        HistorySource local = *this;
        local.localOnly = true;
        return local;
    }
};

// The column titles of a source: those of ColumnTitles(), and "Desk" once a server is set.
QStringList ColumnTitles(const HistorySource& source);

// Reads a chip history for the history window and the export, through a connection of its own
// that stays open while the reader lives. It never creates or changes the database.
//
// With a server set it reads the shared history there; should the server not answer, it reads
// this desk's own history instead (Shared() is then false and ServerError() says why).
class HistoryReader {
public:
    explicit HistoryReader(HistorySource source);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    // Opens the database. False when there is none yet (Exists() is then false, and the
    // history is simply empty) or when it cannot be read (Error() says why).
    bool Open();
    bool Exists() const;
    bool IsOpen() const { return open_; }
    QString Error() const { return error_; }
    QString Path() const { return source_.path; }
    // Reading the server's shared history.
    bool Shared() const { return shared_; }
    QString ServerError() const { return serverError_; }
    int ColumnCount() const { return static_cast<int>(ColumnTitles(source_).size()); }

    // How many rows the history holds; 0 when it cannot be read.
    qint64 CountRows();
    // The ids of the rows whose chip text contains filter (in any case), newest session first
    // and in read-out order within a session.
    // keepGoing, when given, is asked after every kKeepGoingRows rows with the rows so far;
    // false stops the selection there (and it returns true with the rows so far).
    static constexpr size_t kKeepGoingRows = 256;
    bool SelectIds(const QString& filter, std::vector<qint64>* ids,
                   const std::function<bool(const std::vector<qint64>&)>& keepGoing = {});
    // The columns of the given rows (in the order of ColumnTitles(source), then a key to give
    // SeenBefore for that row), by id.
    bool FetchRows(const std::vector<qint64>& ids, QHash<qint64, QStringList>* rows);
    // The scans of chip kept before the read-out numbered session (before every read-out when
    // it is 0); records that read-out only read again are the earlier scans themselves and do
    // not count.
    Sightings SeenBefore(const QString& chip, qint64 session);
    // The same for the row whose key FetchRows gave; across every desk when Shared().
    Sightings SeenBefore(const QString& chip, const QString& rowKey);
    // The key of read-out session of this desk's history, for the SeenBefore of a reader of the
    // shared history: that read-out's time and rows, and the earlier scans it read again.
    QString ReadOutKey(const QString& chip, qint64 session);
    // Calls onRow for every row that SelectIds would give, in that order, with the query on
    // that row (columns in the order of ColumnTitles(source)); onRow returns false to stop.
    bool ForEachRow(const QString& filter, const std::function<bool(const QSqlQuery&)>& onRow);

private:
    bool Fail(const QString& what, const QString& detail);
    bool OpenLocal();
    QString Select(const QString& columns, const QString& filter) const;
    Sightings SharedSeenBefore(const QString& chip, const QString& key);

    HistorySource source_;
    QString connection_;
    bool open_ = false;
    bool shared_ = false;
    QString error_;
    QString serverError_;
};

} // namespace arvo::history
