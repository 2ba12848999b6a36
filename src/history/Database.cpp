/*
 * Helpers behind every history connection. They give connection names unique within the process,
 * open SQLite through the QSQLITE driver in one of three modes with a busy timeout, close and
 * unregister a connection, reduce an error to SQLite's primary result code, and build LIKE
 * patterns that match text literally.
 */
#include "history/Database.h"

#include <QAtomicInteger>
#include <QUrl>

namespace arvo::history::detail {

QString NewConnectionName(const char* purpose) {
    // One counter for the whole process, safe across threads: the third call with purpose p gives
    // "arvo-history-p-3".
    static QAtomicInteger<quint64> next;
    return QStringLiteral("arvo-history-%1-%2").arg(QLatin1String(purpose)).arg(++next);
}

QSqlDatabase OpenDatabase(const QString& connection, const QString& path, OpenMode mode,
                          int busyTimeoutMs) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
    if (mode == OpenMode::Create) {
        db.setDatabaseName(path);
    } else {
        // A file URI with its mode is the one way to open without ever creating: checking for
        // the file first leaves a moment in which it can be renamed away.
        db.setDatabaseName(
            QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) +
            (mode == OpenMode::ReadOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw")));
        options += QStringLiteral(";QSQLITE_OPEN_URI");
        if (mode == OpenMode::ReadOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    }
    db.setConnectOptions(options);
    // The outcome of open() is left to the caller, which gets the connection open or not and can
    // read its lastError().
    db.open();
    return db;
}

void CloseDatabase(const QString& connection) {
    {
        // The inner scope destroys this handle before removeDatabase, which expects no
        // QSqlDatabase copy of the connection to remain.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

int SqliteCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // Extended codes keep the primary code in their low byte: 266 & 0xff is 10, kSqliteIoError.
    // Text that is not a number gives 0.
    return ok ? (code & 0xff) : 0;
}

QString ContainsPattern(const QString& text) {
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += QLatin1Char('%');
    for (QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'\\')
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    escaped += QLatin1Char('%');
    return escaped;
}

} // namespace arvo::history::detail
