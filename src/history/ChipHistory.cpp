#include "history/ChipHistory.h"

#include "history/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace arvo::history {

using namespace detail;

namespace {

bool IsHex(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool AllOf(const QString& text, bool (*test)(QChar)) {
    for (QChar c : text) {
        if (!test(c))
            return false;
    }
    return !text.isEmpty();
}

// The columns are NOT NULL; a null QString would be bound as NULL.
QString Text(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

// Why a step failed, in words the user can act on.
QString ReasonFor(const QSqlError& error, const QString& folder) {
    switch (SqliteCode(error)) {
    case kSqliteFull:
        return QStringLiteral("the disk is full");
    case kSqliteBusy:
    case kSqliteLocked:
        return QStringLiteral("another program is using the chip history (it is locked)");
    case kSqliteReadOnly:
    case kSqliteCantOpen:
        if (!QFileInfo(folder).isWritable())
            return QStringLiteral("the folder cannot be written to");
        return QStringLiteral("the file cannot be opened for writing");
    case kSqliteIoError:
        return QStringLiteral("the disk reported an error (%1)").arg(error.databaseText());
    default:
        break;
    }
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return QStringLiteral("the database reported: %1").arg(text);
}

} // namespace

QStringList detail::SchemaUpgrade(int version) {
    QStringList schema;
    if (version >= ChipHistory::kSchemaVersion)
        return schema;
    if (version == 0) {
        schema << QStringLiteral("CREATE TABLE chips ("
                                 "id INTEGER PRIMARY KEY, "
                                 "session INTEGER NOT NULL, "
                                 "position INTEGER NOT NULL, "
                                 "chip TEXT NOT NULL, "
                                 "kind TEXT NOT NULL, "
                                 "listed_at TEXT NOT NULL, "
                                 "scanner_serial TEXT NOT NULL, "
                                 "scanner_version TEXT NOT NULL, "
                                 "country TEXT NOT NULL DEFAULT '')")
               // Newest first without sorting, and the search by chip text from the index
               // alone.
               << QStringLiteral("CREATE INDEX chips_newest ON chips (session DESC, "
                                 "position, chip)");
    }
    if (version < 2) {
        // Adding a column that may be NULL rewrites nothing: a large history upgrades at
        // the cost of its new index, and every row it held stays a scan of its own.
        schema << QStringLiteral("ALTER TABLE chips ADD COLUMN reread_of INTEGER")
               << QStringLiteral("CREATE TABLE readouts ("
                                 "session INTEGER PRIMARY KEY, "
                                 "scanner_serial TEXT NOT NULL, "
                                 "cleared INTEGER)")
               // A chip's earlier scans, for "seen before" and for telling a record read
               // again from a new scan.
               << QStringLiteral("CREATE INDEX chips_chip ON chips (chip, session)")
               << QStringLiteral("CREATE INDEX readouts_scanner ON readouts "
                                 "(scanner_serial, cleared, session)");
    }
    if (version < 3) {
        // The history's own name among all the histories a shared server gathers: made once,
        // with the file, so that a fresh history after a damaged one gets a new one.
        schema << QStringLiteral("CREATE TABLE history_info (key TEXT PRIMARY KEY, "
                                 "value TEXT NOT NULL)")
               << QStringLiteral("INSERT INTO history_info (key, value) VALUES ('history_id', "
                                 "'%1')")
                      .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
               // How far the rows have reached each shared server, by the id of the last one
               // the server has committed.
               << QStringLiteral("CREATE TABLE shared_sent (server TEXT PRIMARY KEY, "
                                 "last_row INTEGER NOT NULL)");
    }
    schema << QStringLiteral("PRAGMA user_version = %1").arg(ChipHistory::kSchemaVersion);
    return schema;
}

ChipKind KindOf(const QString& chip) {
    if (chip.size() == 15 && AllOf(chip, IsDigit))
        return ChipKind::FifteenDigit;
    if (chip.size() == 10 && AllOf(chip, IsHex))
        return ChipKind::Hex;
    const QStringList groups = chip.split(QLatin1Char('*'));
    if (groups.size() == 3 && std::all_of(groups.begin(), groups.end(),
                                          [](const QString& g) { return AllOf(g, IsDigit); }))
        return ChipKind::ThreeGroup;
    return ChipKind::Other;
}

QString KindName(ChipKind kind) {
    switch (kind) {
    case ChipKind::FifteenDigit:
        return QStringLiteral("15-digit");
    case ChipKind::Hex:
        return QStringLiteral("hex");
    case ChipKind::ThreeGroup:
        return QStringLiteral("three-group");
    case ChipKind::Other:
        break;
    }
    return QStringLiteral("other");
}

QString IsoTimeWithOffset(const QDateTime& time) {
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QStringList ColumnTitles() {
    return {QStringLiteral("Chip"),
            QStringLiteral("Kind"),
            QStringLiteral("Listed at"),
            QStringLiteral("Scanner serial number"),
            QStringLiteral("Scanner version"),
            QStringLiteral("Country")};
}

QString KeepOutcome::Message() const {
    const QString nl = QStringLiteral("\n");
    switch (result) {
    case Result::Kept:
        return {};
    case Result::KeptInFreshHistory:
        return QStringLiteral("The chip history was damaged. It has been kept unchanged as") + nl +
               setAsidePath + nl + QStringLiteral("and a new chip history has been started in") +
               nl + path + nl + nl +
               QStringLiteral("The chips of this session are saved in the new history.");
    case Result::NotKept:
        break;
    }
    QString text = QStringLiteral("The chips of this session could not be saved in the chip "
                                  "history: ") +
                   reason + QLatin1Char('.') + nl + nl + QStringLiteral("Chip history: ") + path;
    if (!setAsidePath.isEmpty())
        text +=
            nl + QStringLiteral("The damaged history has been kept unchanged as ") + setAsidePath;
    // Where the chips still are is for the caller to say: only it knows.
    return text;
}

ChipHistory::ChipHistory(const ChipCountries& countries, QString folder, QObject* parent)
    : QObject(parent), countries_(countries), folder_(std::move(folder)) {
    connect(&check_, &IntegrityCheck::checked, this, &ChipHistory::Checked);
}

QString ChipHistory::DefaultFolder() {
    // The program's own folder among the user's data: XDG_DATA_HOME is honoured, and the name
    // is the program's, not an organisation/application pair.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Arvo Scanner");
}

QString ChipHistory::Path() const {
    return folder_ + QLatin1Char('/') + kFileName;
}

struct ChipHistory::Attempt {
    bool kept = false;
    bool damaged = false;
    QString reason;
    qint64 session = 0;
};

ChipHistory::Attempt ChipHistory::TryKeep(const SessionChips& chips) {
    Attempt attempt;
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(folder_).toStdString(), ec);
    if (ec || !QFileInfo(folder_).isDir()) {
        const QFileInfo inTheWay(folder_);
        attempt.reason = QStringLiteral("the folder %1 cannot be created (%2)")
                             .arg(folder_, inTheWay.exists() && !inTheWay.isDir()
                                               ? QStringLiteral("a file of that name is in the way")
                                               : QString::fromLocal8Bit(ec.message().c_str()));
        return attempt;
    }

    // Destroyed after the query and the database handle below, as removing a connection asks.
    struct Closer {
        QString connection;
        ~Closer() { CloseDatabase(connection); }
    } closer{NewConnectionName("write")};
    {
        QSqlDatabase db = OpenDatabase(closer.connection, Path(), OpenMode::Create, busyTimeoutMs_);
        QSqlQuery q(db);
        const auto failed = [&](const QSqlError& error) {
            attempt.damaged = IsDamage(SqliteCode(error));
            attempt.reason = ReasonFor(error, folder_);
            if (q.isActive())
                q.finish();
            if (db.isOpen())
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return attempt;
        };
        if (!db.isOpen())
            return failed(db.lastError());

        // Readers (the history window) never hold up a write in write-ahead logging, and a
        // commit is on disk before it returns.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
            !q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
            return failed(q.lastError());
        q.finish();

        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return failed(q.lastError());
        if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
            return failed(q.lastError());
        const int version = q.value(0).toInt();
        q.finish();
        const QStringList schema = SchemaUpgrade(version);
        for (const QString& statement : schema) {
            if (!q.exec(statement))
                return failed(q.lastError());
        }
        // A newer program's history keeps the columns written here (see the header), so rows
        // are added to it as they are; should it not, the insert fails and the user is told.

        if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(session), 0) + 1 FROM chips")) || !q.next())
            return failed(q.lastError());
        const qint64 session = q.value(0).toLongLong();
        q.finish();

        const QString serial = Text(chips.scannerSerial);
        // Since when this scanner's memory holds what it holds: the last read-out after which
        // it was erased.
        if (!q.prepare(QStringLiteral("SELECT COALESCE(MAX(session), 0) FROM readouts "
                                      "WHERE scanner_serial = ? AND cleared = 1")))
            return failed(q.lastError());
        q.addBindValue(serial);
        if (!q.exec() || !q.next())
            return failed(q.lastError());
        const qint64 erasedAfter = q.value(0).toLongLong();
        q.finish();
        // The same record at the same place of the same scanner, read by a read-out that was
        // not followed by an erase, is that scan read again.
        QSqlQuery earlier(db);
        earlier.setForwardOnly(true);
        if (!earlier.prepare(QStringLiteral(
                "SELECT COALESCE(c.reread_of, c.session) FROM chips c "
                "JOIN readouts r ON r.session = c.session "
                "WHERE c.chip = ? AND c.position = ? AND c.scanner_serial = ? AND c.session > ? "
                "AND r.cleared = 0 ORDER BY c.session DESC LIMIT 1")))
            return failed(earlier.lastError());

        if (!q.prepare(QStringLiteral("INSERT INTO readouts (session, scanner_serial) "
                                      "VALUES (?, ?)")))
            return failed(q.lastError());
        q.addBindValue(session);
        q.addBindValue(serial);
        if (!q.exec())
            return failed(q.lastError());

        if (!q.prepare(QStringLiteral("INSERT INTO chips (session, position, chip, kind, "
                                      "listed_at, scanner_serial, scanner_version, country, "
                                      "reread_of) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")))
            return failed(q.lastError());
        const QString listedAt = IsoTimeWithOffset(chips.listedAt);
        qint64 position = 0;
        for (const QString& chip : chips.records) {
            ++position;
            earlier.bindValue(0, Text(chip));
            earlier.bindValue(1, position);
            earlier.bindValue(2, serial);
            earlier.bindValue(3, erasedAfter);
            if (!earlier.exec())
                return failed(earlier.lastError());
            const QVariant rereadOf = earlier.next() ? earlier.value(0) : QVariant();
            earlier.finish();
            q.bindValue(0, session);
            q.bindValue(1, position);
            q.bindValue(2, Text(chip));
            q.bindValue(3, KindName(KindOf(chip)));
            q.bindValue(4, listedAt);
            q.bindValue(5, serial);
            q.bindValue(6, Text(chips.scannerVersion));
            q.bindValue(7, Text(countries_.NameFor(chip)));
            q.bindValue(8, rereadOf.isValid() ? rereadOf : QVariant(QMetaType::fromType<qint64>()));
            if (!q.exec())
                return failed(q.lastError());
        }
        q.finish();
        if (!q.exec(QStringLiteral("COMMIT")))
            return failed(q.lastError());
        attempt.kept = true;
        attempt.session = session;
    }
    return attempt;
}

QString ChipHistory::SetAside(const QDateTime& when, QString* error) {
    const QString stem = folder_ + QStringLiteral("/chip-history-damaged-") +
                         when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A name free for the file and every companion: rename() would replace what it finds.
    const auto taken = [](const QString& target) {
        if (QFileInfo::exists(target))
            return true;
        for (const char* suffix : kCompanionSuffixes) {
            if (QFileInfo::exists(target + QLatin1String(suffix)))
                return true;
        }
        return false;
    };
    QString target = stem + QStringLiteral(".sqlite");
    for (int n = 2; taken(target); ++n)
        target = stem + QStringLiteral("-%1.sqlite").arg(n);
    if (!MoveAside(Path(), target, error))
        return {};
    return target;
}

KeepOutcome ChipHistory::Keep(const SessionChips& chips) {
    KeepOutcome outcome;
    outcome.path = Path();
    if (chips.records.empty())
        return outcome;

    // Damage the background check found in this very file is handled before writing to it.
    Attempt attempt;
    attempt.damaged = damaged_ && IdentityOf(Path()) == damaged_;
    if (!attempt.damaged)
        attempt = TryKeep(chips);
    if (attempt.damaged) {
        QString error;
        outcome.setAsidePath = SetAside(chips.listedAt, &error);
        if (outcome.setAsidePath.isEmpty()) {
            outcome.result = KeepOutcome::Result::NotKept;
            outcome.reason = QStringLiteral("the chip history is damaged, and it could not be "
                                            "set aside to start a new one (%1)")
                                 .arg(error);
            return outcome;
        }
        damaged_.reset();
        attempt = TryKeep(chips);
        if (attempt.kept) {
            outcome.result = KeepOutcome::Result::KeptInFreshHistory;
            outcome.session = attempt.session;
            CheckIntegrity();
            emit kept();
            return outcome;
        }
    }
    if (!attempt.kept) {
        outcome.result = KeepOutcome::Result::NotKept;
        outcome.reason = attempt.reason;
        return outcome;
    }
    outcome.session = attempt.session;
    // A history made by this keep, or put in place by another program, is checked too.
    CheckIntegrity();
    emit kept();
    return outcome;
}

bool ChipHistory::MarkCleared(qint64 session, bool cleared) {
    if (session <= 0)
        return false;
    struct Closer {
        QString connection;
        ~Closer() { CloseDatabase(connection); }
    } closer{NewConnectionName("mark")};
    QSqlDatabase db = OpenDatabase(closer.connection, Path(), OpenMode::ReadWrite, busyTimeoutMs_);
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")) ||
        !q.prepare(QStringLiteral("UPDATE readouts SET cleared = ? WHERE session = ?")))
        return false;
    q.addBindValue(cleared ? 1 : 0);
    q.addBindValue(session);
    return q.exec() && q.numRowsAffected() == 1;
}

void ChipHistory::CheckIntegrity() {
    const std::optional<FileIdentity> identity = IdentityOf(Path());
    if (!identity || identity == checked_)
        return;
    if (check_.Running()) {
        checkAgain_ = true;
        return;
    }
    checked_ = identity;
    checkAgain_ = false;
    check_.Start(Path(), *identity);
}

void ChipHistory::Checked(FileIdentity identity, bool damaged) {
    if (damaged)
        damaged_ = identity;
    emit integrityChecked(damaged);
    if (checkAgain_)
        CheckIntegrity();
}

} // namespace arvo::history
