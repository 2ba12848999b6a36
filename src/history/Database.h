#pragma once

// Connections to a history database, shared by the writer and the readers; not for use
// outside the history.

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

namespace arvo::history::detail {

// A connection name no other connection of the process uses.
QString NewConnectionName(const char* purpose);

// How a connection opens its file.
enum class OpenMode {
    Create,    // reads and writes; makes the file when there is none
    ReadWrite, // reads and writes an existing file; never makes one
    ReadOnly,  // reads an existing file; never makes or changes one
};

// Opens path under a fresh connection name.
QSqlDatabase OpenDatabase(const QString& connection, const QString& path, OpenMode mode,
                          int busyTimeoutMs);

// Closes the connection and forgets it; every query on it must be gone.
void CloseDatabase(const QString& connection);

// The SQLite result code behind an error (its primary code), 0 when there is none.
int SqliteCode(const QSqlError& error);

constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoError = 10;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteNotADatabase = 26;

inline bool IsDamage(int code) {
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

// The files SQLite keeps beside a database, by the suffix of their names.
inline const char* const kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// Gives the database at path and its companion files the name target (each companion its own
// suffix), companions first: a database never reaches its new name without its log, nor is
// a fresh database ever opened at path beside the old one's log. All or nothing: if any
// rename fails, those done are undone, and error says why.
bool MoveAside(const QString& path, const QString& target, QString* error);

// The statements that bring a history of schema version to the current one, within the
// caller's write transaction; none when it is current (or newer).
QStringList SchemaUpgrade(int version);

// The columns in the order of ColumnTitles().
inline const char* const kColumns =
    "chip, kind, listed_at, scanner_serial, scanner_version, country";
// Newest session first, each session in the order of its read-out.
inline const char* const kOrder = "ORDER BY session DESC, position ASC";

// A LIKE pattern that finds text anywhere in a chip, with LIKE's own wildcards taken literally
// (escape character '\').
QString ContainsPattern(const QString& text);

} // namespace arvo::history::detail
