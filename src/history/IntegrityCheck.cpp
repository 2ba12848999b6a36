#include "history/IntegrityCheck.h"

#include "history/Database.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QThread>

namespace arvo::history {

using namespace detail;

namespace {

Q_LOGGING_CATEGORY(lcIntegrity, "arvo.history.integrity")

// The check reads while sessions write; it waits for a writer only while the write-ahead log
// is being set up.
constexpr int kCheckBusyTimeoutMs = 5000;

enum class Verdict { Sound, Damaged, Unknown };

Verdict QuickCheck(const QString& path) {
    const QString connection = NewConnectionName("check");
    Verdict verdict = Verdict::Unknown;
    {
        QSqlDatabase db = OpenDatabase(connection, path, OpenMode::ReadWrite, kCheckBusyTimeoutMs);
        if (!db.isOpen()) {
            db = QSqlDatabase();
            CloseDatabase(connection);
            db = OpenDatabase(connection, path, OpenMode::ReadOnly, kCheckBusyTimeoutMs);
        }
        if (db.isOpen()) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (q.exec(QStringLiteral("PRAGMA quick_check(1)")) && q.next())
                verdict = q.value(0).toString() == QLatin1String("ok") ? Verdict::Sound
                                                                       : Verdict::Damaged;
            else if (IsDamage(SqliteCode(q.lastError())))
                verdict = Verdict::Damaged;
            else
                qCInfo(lcIntegrity) << "no check of" << path << q.lastError().text();
        } else if (IsDamage(SqliteCode(db.lastError()))) {
            verdict = Verdict::Damaged;
        }
    }
    CloseDatabase(connection);
    return verdict;
}

} // namespace

IntegrityCheck::IntegrityCheck(QObject* parent) : QObject(parent) {}

IntegrityCheck::~IntegrityCheck() {
    // Its verdict is dropped with this object.
    if (thread_)
        thread_->wait();
}

bool IntegrityCheck::Running() const {
    return thread_ && !thread_->isFinished();
}

void IntegrityCheck::Wait() {
    if (thread_)
        thread_->wait();
    // The verdict travels as a queued call; it is delivered here rather than lost.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool IntegrityCheck::Start(const QString& path, FileIdentity identity) {
    if (Running())
        return false;
    if (thread_)
        thread_->wait();
    thread_.reset(QThread::create([this, path, identity] {
        const Verdict verdict = QuickCheck(path);
        // A verdict on another file than the one named is no verdict at all.
        if (verdict == Verdict::Unknown || IdentityOf(path) != identity)
            return;
        const bool damaged = verdict == Verdict::Damaged;
        QMetaObject::invokeMethod(
            this, [this, identity, damaged] { emit checked(identity, damaged); },
            Qt::QueuedConnection);
    }));
    thread_->setObjectName(QStringLiteral("history check"));
    thread_->start(QThread::LowPriority);
    return true;
}

} // namespace arvo::history
