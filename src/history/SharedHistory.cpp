#include "history/SharedHistory.h"

#include "history/ChipHistory.h"
#include "history/Database.h"

#include <QFileInfo>
#include <QLocale>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

namespace arvo::history {

using namespace detail;

namespace {

// With nothing to send, the server is looked at this often: to notice it gone (or back), and
// rows another desk sent.
constexpr int kLookAgainMs = 10 * 1000;
// How long a desk waits for its own history while a session writes to it.
constexpr int kLocalBusyTimeoutMs = 5000;

// One row of the local history on its way to the server.
struct OutgoingRow {
    qint64 id = 0;
    QString chip, kind, listedAt, serial, version, country;
    QVariant rereadOfRow;
};

} // namespace

QString SharedStatus::Text() const {
    if (!configured)
        return {};
    QString text = QStringLiteral("Shared history: ");
    if (waiting == 0)
        text += QStringLiteral("up to date");
    else if (waiting == 1)
        text += QStringLiteral("1 chip waiting to be sent");
    else
        text += QStringLiteral("%1 chips waiting to be sent").arg(QLocale().toString(waiting));
    if (unreachableSince.isValid()) {
        const QString since = unreachableSince.date() == QDate::currentDate()
                                  ? unreachableSince.toString(QStringLiteral("HH:mm"))
                                  : QLocale().toString(unreachableSince, QLocale::ShortFormat);
        text += QStringLiteral(" (server unreachable since %1)").arg(since);
    } else if (!problem.isEmpty()) {
        text += QStringLiteral(" (the server does not take them)");
    }
    return text;
}

class SharedHistory::Worker final : public QObject {
public:
    Worker(SharedHistory& owner, QString localPath)
        : owner_(owner), localPath_(std::move(localPath)), timer_(this) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { Attempt(); });
    }
    ~Worker() override { ClosePg(); }

    void Configure(const SharedServer& server) {
        if (!server.SameServer(server_) || !server.IsSet())
            ClosePg();
        server_ = server;
        unreachableSince_ = {};
        problem_.clear();
        pause_ = firstPause_;
        Attempt();
    }
    // A keep added rows: they go at once, unless the server is being waited for.
    void Kept() {
        if (failing_ && timer_.isActive()) {
            Report(CountWaiting());
            return;
        }
        // Keeps that came while rows were being sent go together, in one attempt.
        timer_.start(0);
    }
    void SetPauses(int first, int longest) {
        firstPause_ = first;
        longestPause_ = longest;
        pause_ = first;
    }

    void Attempt() {
        timer_.stop();
        if (!server_.IsSet()) {
            ClosePg();
            Report(0);
            return;
        }
        // Every handle on the connections is gone before a connection is closed.
        const Outcome outcome = Send();
        if (outcome.lost)
            ClosePg();
        if (outcome.problem.isEmpty())
            Succeed(outcome.waiting);
        else
            Fail(outcome.problem, outcome.unreachable, outcome.waiting);
    }

private:
    struct Outcome {
        QString problem; // empty when all went well
        bool unreachable = false;
        bool lost = false; // the server connection is of no more use
        qint64 waiting = 0;
    };

    Outcome Send() {
        Outcome outcome;
        struct Closer {
            QString connection;
            ~Closer() { CloseDatabase(connection); }
        } local{NewConnectionName("share")};
        qint64 lastRow = 0;
        QString historyId;
        if (QFileInfo(localPath_).isFile() &&
            !ReadLocal(local.connection, &historyId, &lastRow, &outcome.waiting, &outcome.problem))
            return outcome;
        if (!EnsurePg(&outcome.problem, &outcome.unreachable))
            return outcome;
        QSqlDatabase pg = QSqlDatabase::database(pg_, false);
        if (outcome.waiting == 0) {
            // Nothing to send: whether the server is still there, and has rows of others.
            QSqlQuery newest(pg);
            if (!newest.exec(QStringLiteral("SELECT COALESCE(max(id), 0) FROM chip_history")) ||
                !newest.next()) {
                outcome.problem = ServerProblem(newest.lastError(), server_);
                outcome.unreachable = outcome.lost = true;
                return outcome;
            }
            const qint64 id = newest.value(0).toLongLong();
            if (id != newestOnServer_) {
                const bool first = newestOnServer_ < 0;
                newestOnServer_ = id;
                if (!first)
                    ServerChanged();
            }
            return outcome;
        }
        QSqlDatabase db = QSqlDatabase::database(local.connection, false);
        bool sent = false;
        while (outcome.waiting > 0) {
            // The program ends: what is not sent waits in the local history for the next run.
            if (QThread::currentThread()->isInterruptionRequested())
                return outcome;
            std::vector<OutgoingRow> rows;
            if (!ReadBatch(db, lastRow, &rows, &outcome.problem))
                return outcome;
            if (rows.empty())
                break;
            QSqlError error;
            if (!Insert(pg, historyId, rows, &error)) {
                outcome.problem = ServerProblem(error, server_);
                outcome.lost = !StillConnected(pg);
                outcome.unreachable = outcome.lost;
                return outcome;
            }
            sent = true;
            lastRow = rows.back().id;
            sentInMemory_[historyId] = lastRow;
            NoteSent(db, lastRow);
            outcome.waiting =
                std::max<qint64>(0, outcome.waiting - static_cast<qint64>(rows.size()));
            Report(outcome.waiting);
        }
        if (sent)
            ServerChanged();
        outcome.waiting = 0;
        return outcome;
    }

    QString ServerKey() const {
        return QStringLiteral("%1:%2/%3").arg(server_.host).arg(server_.port).arg(server_.database);
    }

    bool ReadLocal(const QString& connection, QString* historyId, qint64* lastRow, qint64* waiting,
                   QString* problem) {
        QSqlDatabase db =
            OpenDatabase(connection, localPath_, OpenMode::ReadWrite, kLocalBusyTimeoutMs);
        QSqlQuery q(db);
        const auto failed = [&](const QSqlError& error) {
            *problem =
                QStringLiteral("This desk's chip history cannot be read: %1")
                    .arg(error.databaseText().isEmpty() ? error.text() : error.databaseText());
            if (q.isActive())
                q.finish();
            if (db.isOpen())
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return false;
        };
        if (!db.isOpen())
            return failed(db.lastError());
        // A note of how far the server has the rows that a power cut takes back only makes
        // them go again, and the server keeps them once: it need not wait for the disk, as the
        // keeps do.
        if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")) ||
            !q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
            return failed(q.lastError());
        int version = q.value(0).toInt();
        q.finish();
        // A file that its first keep is still making holds nothing yet.
        if (version == 0) {
            *waiting = 0;
            return true;
        }
        if (version < ChipHistory::kSchemaVersion) {
            // A history of an earlier version gets its id now, as its next keep would give it.
            if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")) ||
                !q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
                return failed(q.lastError());
            version = q.value(0).toInt();
            q.finish();
            for (const QString& statement : SchemaUpgrade(version)) {
                if (!q.exec(statement))
                    return failed(q.lastError());
            }
            if (!q.exec(QStringLiteral("COMMIT")))
                return failed(q.lastError());
        }
        if (!q.exec(QStringLiteral("SELECT value FROM history_info WHERE key = 'history_id'")) ||
            !q.next())
            return failed(q.lastError());
        *historyId = q.value(0).toString();
        q.finish();
        q.prepare(QStringLiteral("SELECT last_row FROM shared_sent WHERE server = ?"));
        q.addBindValue(ServerKey());
        if (!q.exec())
            return failed(q.lastError());
        *lastRow = q.next() ? q.value(0).toLongLong() : 0;
        q.finish();
        // A note that could not be written is made up for by what this run remembers.
        const auto remembered = sentInMemory_.find(*historyId);
        if (remembered != sentInMemory_.end())
            *lastRow = std::max(*lastRow, remembered->second);
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM chips WHERE id > ?"));
        q.addBindValue(*lastRow);
        if (!q.exec() || !q.next())
            return failed(q.lastError());
        *waiting = q.value(0).toLongLong();
        return true;
    }

    qint64 CountWaiting() {
        struct Closer {
            QString connection;
            ~Closer() { CloseDatabase(connection); }
        } local{NewConnectionName("share-count")};
        QString historyId, problem;
        qint64 lastRow = 0, waiting = lastWaiting_;
        if (QFileInfo(localPath_).isFile())
            ReadLocal(local.connection, &historyId, &lastRow, &waiting, &problem);
        return waiting;
    }

    bool ReadBatch(QSqlDatabase& db, qint64 after, std::vector<OutgoingRow>* rows,
                   QString* problem) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // The scan a row reads again is named by that scan's own row, which the server has too.
        q.prepare(QStringLiteral(
            "SELECT c.id, c.chip, c.kind, c.listed_at, c.scanner_serial, c.scanner_version, "
            "c.country, (SELECT o.id FROM chips o WHERE o.session = c.reread_of AND "
            "o.position = c.position) FROM chips c WHERE c.id > ? ORDER BY c.id LIMIT ?"));
        q.addBindValue(after);
        q.addBindValue(kBatchRows);
        if (!q.exec()) {
            *problem = QStringLiteral("This desk's chip history cannot be read: %1")
                           .arg(q.lastError().databaseText());
            return false;
        }
        while (q.next()) {
            OutgoingRow row;
            row.id = q.value(0).toLongLong();
            row.chip = q.value(1).toString();
            row.kind = q.value(2).toString();
            row.listedAt = q.value(3).toString();
            row.serial = q.value(4).toString();
            row.version = q.value(5).toString();
            row.country = q.value(6).toString();
            row.rereadOfRow = q.value(7);
            rows->push_back(std::move(row));
        }
        return true;
    }

    bool Insert(QSqlDatabase& pg, const QString& historyId, const std::vector<OutgoingRow>& rows,
                QSqlError* error) {
        // The values go into the statement as the driver quotes them, rather than through a
        // statement prepared on the server: such a statement is freed again on a connection that
        // may have died meanwhile.
        QSqlDriver* driver = pg.driver();
        const auto text = [driver](const QString& value) {
            QSqlField field(QString(), QMetaType::fromType<QString>());
            field.setValue(value.isNull() ? QStringLiteral("") : value);
            return driver->formatValue(field);
        };
        const QString desk = text(server_.DeskName());
        const QString history = text(historyId);
        QString sql = QStringLiteral(
            "INSERT INTO chip_history (history_id, history_row, desk, chip, kind, listed_at, "
            "scanner_serial, scanner_version, country, reread_of_row) VALUES ");
        sql.reserve(sql.size() + static_cast<qsizetype>(rows.size()) * 160);
        for (size_t i = 0; i < rows.size(); ++i) {
            const OutgoingRow& row = rows[i];
            QDateTime listed = QDateTime::fromString(row.listedAt, Qt::ISODate);
            // Every time this program writes can be read; one that cannot goes as the moment
            // of sending rather than holding up every row after it.
            if (!listed.isValid())
                listed = QDateTime::currentDateTime();
            if (i > 0)
                sql += QLatin1Char(',');
            sql +=
                QStringLiteral("(%1::uuid, %2, %3, %4, %5, %6::timestamptz, %7, %8, %9, %10)")
                    .arg(history, QString::number(row.id), desk, text(row.chip), text(row.kind),
                         text(IsoTimeWithOffset(listed)), text(row.serial), text(row.version),
                         text(row.country))
                    .arg(row.rereadOfRow.isNull() ? QStringLiteral("NULL")
                                                  : QString::number(row.rereadOfRow.toLongLong()));
        }
        // A row the server has already (sent before a connection broke) stays as it is.
        sql += QStringLiteral(" ON CONFLICT DO NOTHING");
        if (!pg.isOpen()) {
            *error = pg.lastError();
            return false;
        }
        QSqlQuery q(pg);
        if (!q.exec(sql)) {
            *error = q.lastError();
            return false;
        }
        return true;
    }

    // Notes how far the server has the rows. Should that fail, the rows are sent again next
    // time and the server keeps them once.
    void NoteSent(QSqlDatabase& db, qint64 lastRow) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO shared_sent (server, last_row) VALUES (?, ?) "
                                 "ON CONFLICT (server) DO UPDATE SET last_row = excluded.last_row "
                                 "WHERE excluded.last_row > shared_sent.last_row"));
        q.addBindValue(ServerKey());
        q.addBindValue(lastRow);
        q.exec();
    }

    void ServerChanged() {
        SharedHistory* owner = &owner_;
        QMetaObject::invokeMethod(
            owner, [owner] { emit owner->serverChanged(); }, Qt::QueuedConnection);
    }

    bool EnsurePg(QString* problem, bool* unreachable) {
        if (pgReady_ && QSqlDatabase::database(pg_, false).isOpen())
            return true;
        ClosePg();
        if (const QString missing = MissingDriver(); !missing.isEmpty()) {
            *problem = missing;
            *unreachable = false;
            return false;
        }
        pg_ = NewConnectionName("shared");
        bool ready = false;
        {
            QSqlDatabase db = OpenServer(pg_, server_);
            if (!db.isOpen()) {
                *problem = ServerProblem(db.lastError(), server_);
                *unreachable = IsUnreachable(db.lastError());
            } else {
                ready = PrepareServer(db, server_, problem);
            }
        }
        if (!ready) {
            ClosePg();
            return false;
        }
        pgReady_ = true;
        return true;
    }

    static bool StillConnected(QSqlDatabase& db) {
        if (!db.isOpen())
            return false;
        QSqlQuery q(db);
        return q.exec(QStringLiteral("SELECT 1"));
    }

    void ClosePg() {
        pgReady_ = false;
        if (pg_.isEmpty())
            return;
        CloseDatabase(pg_);
        pg_.clear();
    }

    void Fail(const QString& problem, bool unreachable, qint64 waiting) {
        failing_ = true;
        if (unreachable) {
            if (!unreachableSince_.isValid())
                unreachableSince_ = QDateTime::currentDateTime();
            problem_ = problem;
        } else {
            unreachableSince_ = {};
            problem_ = problem;
        }
        timer_.start(pause_);
        pause_ = std::min(pause_ * 2, longestPause_);
        Report(waiting);
    }

    void Succeed(qint64 waiting) {
        failing_ = false;
        unreachableSince_ = {};
        problem_.clear();
        pause_ = firstPause_;
        timer_.start(kLookAgainMs);
        Report(waiting);
    }

    void Report(qint64 waiting) {
        lastWaiting_ = waiting;
        SharedStatus status;
        status.configured = server_.IsSet();
        status.waiting = waiting;
        status.unreachableSince = unreachableSince_;
        status.problem = problem_;
        SharedHistory* owner = &owner_;
        QMetaObject::invokeMethod(
            owner,
            [owner, status] {
                owner->status_ = status;
                emit owner->statusChanged();
            },
            Qt::QueuedConnection);
    }

    SharedHistory& owner_;
    const QString localPath_;
    QTimer timer_;
    SharedServer server_;
    QString pg_;
    bool pgReady_ = false;
    bool failing_ = false;
    int firstPause_ = kFirstPauseMs;
    int longestPause_ = kLongestPauseMs;
    int pause_ = kFirstPauseMs;
    QDateTime unreachableSince_;
    QString problem_;
    std::map<QString, qint64> sentInMemory_;
    qint64 lastWaiting_ = 0;
    qint64 newestOnServer_ = -1; // the newest row's id when last looked at; -1 before that
};

SharedHistory::SharedHistory(ChipHistory& history, QObject* parent)
    : QObject(parent), history_(history), worker_(new Worker(*this, history.Path())) {
    thread_.setObjectName(QStringLiteral("shared history"));
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
    connect(&history_, &ChipHistory::kept, this, [this] {
        if (!server_.IsSet())
            return;
        QMetaObject::invokeMethod(
            worker_, [w = worker_] { w->Kept(); }, Qt::QueuedConnection);
    });
}

SharedHistory::~SharedHistory() {
    thread_.requestInterruption();
    thread_.quit();
    thread_.wait();
}

void SharedHistory::Configure(const SharedServer& server) {
    server_ = server;
    if (!server.IsSet())
        status_ = {};
    QMetaObject::invokeMethod(
        worker_, [w = worker_, server] { w->Configure(server); }, Qt::QueuedConnection);
    emit statusChanged();
}

HistorySource SharedHistory::Source() const {
    return HistorySource(history_.Path(), server_);
}

void SharedHistory::SendNow() {
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->Attempt(); }, Qt::QueuedConnection);
}

void SharedHistory::SetPauses(int firstMs, int longestMs) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, firstMs, longestMs] { w->SetPauses(firstMs, longestMs); },
        Qt::QueuedConnection);
}

} // namespace arvo::history
