#include "history/Database.h"

#include <QAtomicInteger>
#include <QFile>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace arvo::history::detail {

QString NewConnectionName(const char* purpose) {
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
    db.open();
    return db;
}

void CloseDatabase(const QString& connection) {
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

int SqliteCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : 0;
}

bool MoveAside(const QString& path, const QString& target, QString* error) {
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(target);
    std::vector<std::pair<QByteArray, QByteArray>> moves;
    for (const char* suffix : kCompanionSuffixes)
        moves.emplace_back(from + suffix, to + suffix);
    moves.emplace_back(from, to);

    std::vector<const std::pair<QByteArray, QByteArray>*> done;
    for (const auto& move : moves) {
        // rename() gives the same bytes a new name; it never copies or rewrites them.
        if (std::rename(move.first.constData(), move.second.constData()) == 0) {
            done.push_back(&move);
            continue;
        }
        const int cause = errno;
        // A companion that is not there has nothing to move; the database itself must be.
        if (cause == ENOENT && &move != &moves.back())
            continue;
        *error = QStringLiteral("%1: %2").arg(QFile::decodeName(move.first),
                                              QString::fromLocal8Bit(std::strerror(cause)));
        QStringList stranded;
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (std::rename((*it)->second.constData(), (*it)->first.constData()) != 0)
                stranded << QFile::decodeName((*it)->second);
        }
        if (!stranded.isEmpty())
            *error += QStringLiteral("; these could not be given back their names: %1")
                          .arg(stranded.join(QStringLiteral(", ")));
        return false;
    }
    return true;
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
