#pragma once

#include "history/ChipCountries.h"
#include "history/IntegrityCheck.h"
#include "platform/FileIdentity.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace arvo::history {

// What a record text is, by its form.
enum class ChipKind { FifteenDigit, Hex, ThreeGroup, Other };
ChipKind KindOf(const QString& chip);
// "15-digit", "hex", "three-group", "other": the words the history stores and exports.
QString KindName(ChipKind kind);

// ISO 8601 to the second with the offset from UTC, for example 2026-12-07T14:05:00+01:00.
QString IsoTimeWithOffset(const QDateTime& time);

// The column titles of the history, in the order of its window and of its CSV export.
QStringList ColumnTitles();

// One session's read-out, as the history keeps it.
struct SessionChips {
    QDateTime listedAt;
    QString scannerSerial; // as shown to the user, without the leading blank
    QString scannerVersion;
    std::vector<QString> records; // every record text read, in order, listed or not
};

// What became of a session's chips.
struct KeepOutcome {
    enum class Result {
        Kept,
        // The history was damaged: it was moved to setAsidePath and the chips went into a
        // fresh one.
        KeptInFreshHistory,
        NotKept,
    };
    Result result = Result::Kept;
    QString path;         // the history database
    QString reason;       // why the chips were not kept
    QString setAsidePath; // where a damaged history was moved, if it was
    qint64 session = 0;   // the number the kept read-out has in the history; 0 when none

    bool IsKept() const { return result != Result::NotKept; }
    // What the user must be told; empty when all went well. It says nothing of where the
    // chips are besides, which only the caller knows.
    QString Message() const;
};

// The history of every chip ever read from a scanner: one SQLite database in the user's data
// folder, "~/.local/share/Arvo Scanner/chip-history.sqlite" on Linux. Each session is added in
// one transaction that is on disk (synchronous FULL) before Keep returns, so that the chips
// survive the program being killed or the power going while the clearing question waits.
//
// Schema (PRAGMA user_version), first version:
//   chips(id INTEGER PRIMARY KEY, session INTEGER, position INTEGER, chip TEXT, kind TEXT,
//         listed_at TEXT, scanner_serial TEXT, scanner_version TEXT, country TEXT)
// session rises by one per session kept; position is the record's place in its read-out, from
// 1. Version 2 adds chips.reread_of and readouts(session, scanner_serial, cleared); version 3
// adds history_info(key, value) with the history's random "history_id" and
// shared_sent(server, last_row), how far a shared server has the rows. Later versions may add
// tables and columns but keep these, so that an older program can still add its rows to a newer
// history.
class ChipHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 3;
    static inline const QString kFileName = QStringLiteral("chip-history.sqlite");
    static constexpr int kDefaultBusyTimeoutMs = 1000;

    explicit ChipHistory(const ChipCountries& countries, QString folder = DefaultFolder(),
                         QObject* parent = nullptr);

    // "Arvo Scanner" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
    static QString DefaultFolder();
    QString Folder() const { return folder_; }
    QString Path() const;

    // Adds the session's chips. A session without records adds nothing.
    KeepOutcome Keep(const SessionChips& chips);
    // Records whether the scanner's memory was erased after the read-out kept as session;
    // false when it was not (the next read-out of that scanner reads the same records again).
    bool MarkCleared(qint64 session, bool cleared);

    // Checks the whole file for damage on a thread of its own, unless this very file has been
    // checked in this run already; the program calls it soon after it starts, and Keep again
    // whenever the file is another than the one checked. Damage found is handled by the next
    // Keep as damage found while writing is: the file is set aside and a fresh one started.
    void CheckIntegrity();
    IntegrityCheck& Check() { return check_; }

    // How long a write waits for another program that holds the database.
    void SetBusyTimeoutMs(int ms) { busyTimeoutMs_ = ms; }

signals:
    // Rows were added (possibly to a fresh history).
    void kept();
    // The background check found the file damaged (true) or sound (false).
    void integrityChecked(bool damaged);

private:
    struct Attempt;
    Attempt TryKeep(const SessionChips& chips);
    QString SetAside(const QDateTime& when, QString* error);
    void Checked(FileIdentity identity, bool damaged);

    const ChipCountries& countries_;
    QString folder_;
    int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
    IntegrityCheck check_;
    // The file checked, or being checked, in this run; one the check found damaged.
    std::optional<FileIdentity> checked_;
    std::optional<FileIdentity> damaged_;
    bool checkAgain_ = false;
};

} // namespace arvo::history
