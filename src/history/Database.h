#pragma once

// Connections to a history database, shared by the writer and the readers; not for use
// outside the history.

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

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

// The columns in the order of ColumnTitles().
inline const char* const kColumns =
    "chip, kind, listed_at, scanner_serial, scanner_version, country";
// Newest session first, each session in the order of its read-out.
inline const char* const kOrder = "ORDER BY session DESC, position ASC";

// A LIKE pattern that finds text anywhere in a chip, with LIKE's own wildcards taken literally
// (escape character '\').
QString ContainsPattern(const QString& text);

} // namespace arvo::history::detail
