#include "history/SharedHistory.h"

#include "history/ChipHistory.h"
#include "history/Database.h"

#include <QFileInfo>
#include <QLocale>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

namespace arvo::history {

using namespace detail;

namespace {

// With nothing to send, the server is looked at this often, to notice it gone (or back).
constexpr int kLookAgainMs = 30 * 1000;
// How long a desk waits for its own history while a session writes to it.
constexpr int kLocalBusyTimeoutMs = 5000;
// The channel on which desks tell each other that rows came.
const QString kChannel = QStringLiteral("chip_history");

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
        const QString since =
            unreachableSince.date() == QDate::currentDate()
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
        Attempt();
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
        struct Closer {
            QString connection;
            ~Closer() { CloseDatabase(connection); }
        } local{NewConnectionName("share")};
        qint64 lastRow = 0;
        qint64 waiting = 0;
        QString historyId;
        QString localProblem;
        const bool haveRows = QFileInfo(localPath_).isFile();
        if (haveRows &&
            !ReadLocal(local.connection, &historyId, &lastRow, &waiting, &localProblem)) {
            Fail(localProblem, false, waiting);
            return;
        }
        QString problem;
        bool unreachable = false;
        if (!EnsurePg(&problem, &unreachable)) {
            Fail(problem, unreachable, waiting);
            return;
        }
        QSqlDatabase pg = QSqlDatabase::database(pg_, false);
        if (waiting == 0) {
            // Nothing to send: only whether the server is still there.
            QSqlQuery alive(pg);
            if (!alive.exec(QStringLiteral("SELECT 1"))) {
                ClosePg();
                Fail(ServerProblem(alive.lastError(), server_), true, 0);
                return;
            }
            Succeed(0);
            return;
        }
        QSqlDatabase db = QSqlDatabase::database(local.connection, false);
        bool sent = false;
        while (waiting > 0) {
            std::vector<OutgoingRow> rows;
            if (!ReadBatch(db, lastRow, &rows, &localProblem)) {
                Fail(localProblem, false, waiting);
                return;
            }
            if (rows.empty())
                break;
            QSqlError error;
            if (!Insert(pg, historyId, rows, &error)) {
                const bool lost = !StillConnected();
                if (lost)
                    ClosePg();
                Fail(ServerProblem(error, server_), lost, waiting);
                return;
            }
            sent = true;
            lastRow = rows.back().id;
            sentInMemory_[historyId] = lastRow;
            NoteSent(db, lastRow);
            waiting = std::max<qint64>(0, waiting - static_cast<qint64>(rows.size()));
            Report(waiting);
        }
        if (sent) {
            // Every desk's window listening shows the new rows.
            QSqlQuery(pg).exec(QStringLiteral("NOTIFY %1").arg(kChannel));
        }
        Succeed(0);
    }

private:
    QString ServerKey() const {
        return QStringLiteral("%1:%2/%3").arg(server_.host).arg(server_.port).arg(server_.database);
    }

    bool ReadLocal(const QString& connection, QString* historyId, qint64* lastRow,
                   qint64* waiting, QString* problem) {
        QSqlDatabase db =
            OpenDatabase(connection, localPath_, OpenMode::ReadWrite, kLocalBusyTimeoutMs);
        QSqlQuery q(db);
        const auto failed = [&](const QSqlError& error) {
            *problem = QStringLiteral("This desk's chip history cannot be read: %1")
                           .arg(error.databaseText().isEmpty() ? error.text()
                                                               : error.databaseText());
            if (q.isActive())
                q.finish();
            if (db.isOpen())
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return false;
        };
        if (!db.isOpen())
            return failed(db.lastError());
        if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
            return failed(q.lastError());
        int version = q.value(0).toInt();
        q.finish();
        if (version > 0 && version < ChipHistory::kSchemaVersion) {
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
        QString sql = QStringLiteral(
            "INSERT INTO chip_history (history_id, history_row, desk, chip, kind, listed_at, "
            "scanner_serial, scanner_version, country, reread_of_row) VALUES ");
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0)
                sql += QLatin1Char(',');
            sql += QStringLiteral("(?::uuid, ?, ?, ?, ?, ?::timestamptz, ?, ?, ?, ?)");
        }
        // A row the server has already (sent before a connection broke) stays as it is.
        sql += QStringLiteral(" ON CONFLICT DO NOTHING");
        QSqlQuery q(pg);
        if (!q.prepare(sql)) {
            *error = q.lastError();
            return false;
        }
        const QString desk = server_.DeskName();
        for (const OutgoingRow& row : rows) {
            QDateTime listed = QDateTime::fromString(row.listedAt, Qt::ISODate);
            // Every time this program writes can be read; one that cannot goes as the moment
            // of sending rather than holding up every row after it.
            if (!listed.isValid())
                listed = QDateTime::currentDateTime();
            q.addBindValue(historyId);
            q.addBindValue(row.id);
            q.addBindValue(desk);
            q.addBindValue(row.chip);
            q.addBindValue(row.kind);
            q.addBindValue(IsoTimeWithOffset(listed));
            q.addBindValue(row.serial);
            q.addBindValue(row.version);
            q.addBindValue(row.country);
            q.addBindValue(row.rereadOfRow.isNull() ? QVariant(QMetaType::fromType<qint64>())
                                                    : QVariant(row.rereadOfRow.toLongLong()));
        }
        if (!q.exec()) {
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

    bool EnsurePg(QString* problem, bool* unreachable) {
        if (pgReady_)
            return true;
        ClosePg();
        pg_ = NewConnectionName("shared");
        QSqlDatabase db = OpenServer(pg_, server_);
        if (!db.isOpen()) {
            *problem = ServerProblem(db.lastError(), server_);
            *unreachable = true;
            ClosePg();
            return false;
        }
        if (!PrepareServer(db, server_, problem)) {
            *unreachable = false;
            ClosePg();
            return false;
        }
        QSqlDriver* driver = db.driver();
        if (driver->subscribeToNotification(kChannel)) {
            connect(driver, &QSqlDriver::notification, this, [this] {
                SharedHistory* owner = &owner_;
                QMetaObject::invokeMethod(
                    owner, [owner] { emit owner->serverChanged(); }, Qt::QueuedConnection);
            });
        }
        pgReady_ = true;
        return true;
    }

    bool StillConnected() {
        QSqlDatabase db = QSqlDatabase::database(pg_, false);
        return db.isOpen() && QSqlQuery(db).exec(QStringLiteral("SELECT 1"));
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
        QMetaObject::invokeMethod(worker_, [w = worker_] { w->Kept(); }, Qt::QueuedConnection);
    });
}

SharedHistory::~SharedHistory() {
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
    QMetaObject::invokeMethod(worker_, [w = worker_] { w->Attempt(); }, Qt::QueuedConnection);
}

void SharedHistory::SetPauses(int firstMs, int longestMs) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, firstMs, longestMs] { w->SetPauses(firstMs, longestMs); },
        Qt::QueuedConnection);
}

} // namespace arvo::history
