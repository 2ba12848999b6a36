// Two desks of one practice, each the real program as a child process of its own user (its own
// home, settings and data folders) with its own scanner, keeping sessions at the same time into
// one shared chip history on a PostgreSQL server the test starts.
#include "HistoryRows.h"
#include "PgServer.h"
#include "TestMain.h"
#include "emulator/ScannerEmulator.h"
#include "history/ChipHistory.h"
#include "history/HistoryReader.h"
#include "history/SharedServer.h"
#include "mainwindow/StartUp.h"
#include "platform/qt/SystemClock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace arvo;
using test::PgServer;

namespace {

const QString kRole = QStringLiteral("desk");
// A space and the characters ~/.pgpass escapes: the file must be written as libpq reads it.
const QString kPassword = QStringLiteral("desk pass:word\\1");
const QString kDatabase = QStringLiteral("practice");

// One animal is brought to both desks the same morning.
const QString kStray = QStringLiteral("826000123456789");
const QStringList kFrontRecords{"900250000012345", kStray, "E00D0C0B0A"};
const QStringList kBackRecords{"981020000054321", "007*002*001", kStray};

// What the program prints on the headless platform about features it lacks; anything else on
// its error output is a fault.
bool IsPlatformNotice(const QString& line) {
    return line.startsWith(QLatin1String("This plugin does not support ")) ||
           line.startsWith(QLatin1String("QObject::connect: No such signal "
                                         "QPlatformNativeInterface::systemTrayWindowChanged"));
}

QString PgPassField(QString value) {
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char(':'), QStringLiteral("\\:"));
    return value;
}

bool WriteFile(const QString& path, const QByteArray& content,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) >= 0 &&
           file.setPermissions(permissions);
}

// "Desk|chip" for every pair, sorted: the same list whatever order the server keeps.
QStringList DeskChips(const QString& desk, const QStringList& chips) {
    QStringList rows;
    for (const QString& chip : chips)
        rows << desk + QLatin1Char('|') + chip;
    return rows;
}

// One desk: a user of its own on this computer, its scanner, and the program it runs.
class Desk {
public:
    Desk(const QString& root, const QString& name, const QStringList& records, const PgServer& pg)
        : name_(name), root_(root) {
        env_ = QProcessEnvironment::systemEnvironment();
        for (const auto& [variable, folder] : {std::pair{"HOME", "home"},
                                               {"XDG_CONFIG_HOME", "config"},
                                               {"XDG_DATA_HOME", "data"},
                                               {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_STATE_HOME", "state"},
                                               {"XDG_RUNTIME_DIR", "runtime"},
                                               {"ARVO_SERIAL_BY_ID", "serial-by-id"}}) {
            const QString path = Path(QLatin1String(folder));
            QDir().mkpath(path);
            // Qt refuses a runtime folder others may enter.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env_.insert(QLatin1String(variable), path);
        }
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env_.remove(QStringLiteral("PGPASSFILE"));
        env_.remove(QStringLiteral("PGPASSWORD"));
        // No session bus, so no keyring: the password is ~/.pgpass's alone.
        env_.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // Kept to be judged at the end, and shown at once for a test that fails before.
        QObject::connect(&program_, &QProcess::readyReadStandardError, &program_, [this] {
            const QByteArray text = program_.readAllStandardError();
            errors_ += text;
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
        });

        for (const QString& r : records)
            script_.Set(QStringLiteral("record"), r);
        scanner_ = std::make_unique<emu::ScannerEmulator>(clock_, script_, Path("serial-by-id"));
        scanner_->SetLogger({});

        // As an administrator sets up each desk: the server in the settings, the password
        // only in the user's own ~/.pgpass.
        settingsOk_ = WriteFile(SettingsPath(), QStringLiteral("[SharedHistory]\n"
                                                               "Host=%1\nPort=%2\nDatabase=%3\n"
                                                               "User=%4\nSslMode=prefer\n"
                                                               "Desk=%5\n")
                                                    .arg(pg.Host())
                                                    .arg(pg.Port())
                                                    .arg(kDatabase, kRole, name)
                                                    .toUtf8());
        settingsOk_ = settingsOk_ &&
                      WriteFile(PgPassPath(), QStringLiteral("%1:%2:%3:%4:%5\n")
                                                  .arg(pg.Host())
                                                  .arg(pg.Port())
                                                  .arg(kDatabase, kRole, PgPassField(kPassword))
                                                  .toUtf8());
    }
    ~Desk() {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(5000);
        }
    }

    bool Prepared() const { return settingsOk_; }
    QString Name() const { return name_; }
    QString Path(const QString& folder) const { return root_ + QLatin1Char('/') + folder; }
    QString ConfigFolder() const { return Path(QStringLiteral("config")); }
    QString SettingsPath() const {
        return ConfigFolder() + QStringLiteral("/Arvo Scanner/Arvo Scanner.conf");
    }
    QString PgPassPath() const { return Path(QStringLiteral("home/.pgpass")); }
    QString HistoryPath() const {
        return history::ChipHistory(history::ChipCountries(),
                                    Path(QStringLiteral("data/Arvo Scanner")))
            .Path();
    }
    bool HoldsInstanceLock() const {
        return QFile::exists(Path(QStringLiteral("runtime/")) + kInstanceLockName);
    }

    void Start() {
        program_.setProcessEnvironment(env_);
        program_.start(QStringLiteral(ARVO_PROGRAM_PATH));
    }
    bool Started() { return program_.waitForStarted(); }
    bool Running() const { return program_.state() == QProcess::Running; }
    bool Plug() { return scanner_->Plug(); }

    // Asks the program to end as the system does, and whether it ended of itself.
    bool End() {
        ::kill(static_cast<pid_t>(program_.processId()), SIGTERM);
        return program_.waitForFinished(10000) && program_.exitStatus() == QProcess::NormalExit &&
               program_.exitCode() == 0;
    }
    // What the program printed on its error output but the headless platform's notices.
    QString Complaints() {
        QStringList lines;
        errors_ += program_.readAllStandardError();
        for (const QString& line :
             QString::fromLocal8Bit(errors_).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!IsPlatformNotice(line))
                lines << line;
        }
        return lines.join(QLatin1Char('\n'));
    }

private:
    QString name_;
    QString root_;
    QProcessEnvironment env_;
    SystemClock clock_;
    emu::EmulatorScript script_;
    std::unique_ptr<emu::ScannerEmulator> scanner_;
    QProcess program_;
    QByteArray errors_;
    bool settingsOk_ = false;
};

} // namespace

class TestSharedHistoryProcess : public QObject {
    Q_OBJECT

    PgServer pg_;

    // "desk|chip" for every row the server holds, sorted, read as the superuser; none before a
    // desk has made the table.
    QStringList ServerRows() {
        QStringList rows =
            pg_.Query(QStringLiteral("SELECT desk, chip FROM chip_history"), kDatabase);
        rows.sort();
        return rows;
    }

    // "Desk|chip" for every row the history window of desk lists: the source it reads is the
    // one that desk's own settings give, its password found as that desk's user finds it.
    QStringList WindowRows(const Desk& desk, QStringList* titles) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, desk.ConfigFolder());
        const history::SharedServer server = history::SharedServer::Load();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           qEnvironmentVariable("XDG_CONFIG_HOME"));
        const history::HistorySource source(desk.HistoryPath(), server);
        *titles = history::ColumnTitles(source);
        QStringList rows;
        qputenv("PGPASSFILE", QFile::encodeName(desk.PgPassPath()));
        {
            history::HistoryReader reader(source);
            if (reader.Open() && reader.Shared()) {
                reader.ForEachRow({}, [&rows](const QSqlQuery& q) {
                    rows << q.value(6).toString() + QLatin1Char('|') + q.value(0).toString();
                    return true;
                });
            }
        }
        qunsetenv("PGPASSFILE");
        rows.sort();
        return rows;
    }

private slots:
    void initTestCase() {
        if (!pg_.IsAvailable())
            QSKIP(qPrintable(pg_.UnavailableReason()));
        QVERIFY2(pg_.Start(), qPrintable(pg_.Error()));
        QVERIFY2(pg_.CreateRole(kRole, kPassword), qPrintable(pg_.Error()));
        // Owned by the desks' user, so that the first desk to connect makes the table.
        QVERIFY2(pg_.CreateDatabase(kDatabase, kRole), qPrintable(pg_.Error()));
    }
    void init() { test::FailOnUnexpectedWarnings(); }

    void twoDesksKeepSessionsAtOnceAndEachSeesBoth() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Desk front(root.filePath(QStringLiteral("front")), QStringLiteral("Front desk"),
                   kFrontRecords, pg_);
        Desk back(root.filePath(QStringLiteral("back")), QStringLiteral("Back desk"), kBackRecords,
                  pg_);
        QVERIFY(front.Prepared() && back.Prepared());

        // Both run at once: each holds the instance lock of its own user.
        front.Start();
        back.Start();
        QVERIFY(front.Started() && back.Started());
        QTRY_VERIFY_WITH_TIMEOUT(front.HoldsInstanceLock() && back.HoldsInstanceLock(), 15000);
        QVERIFY(front.Running() && back.Running());

        // Both scanners come in together: the two sessions run side by side.
        QVERIFY(front.Plug());
        QVERIFY(back.Plug());

        QStringList expected =
            DeskChips(front.Name(), kFrontRecords) + DeskChips(back.Name(), kBackRecords);
        expected.sort();
        // Every chip of both, each once, with the desk that read it.
        QTRY_COMPARE_WITH_TIMEOUT(ServerRows(), expected, 30000);

        // Each desk's own history holds its own chips only.
        for (const auto& [desk, records] :
             {std::pair{&front, kFrontRecords}, {&back, kBackRecords}}) {
            QStringList local;
            for (const QStringList& row : test::HistoryRows(desk->HistoryPath()))
                local << row.first();
            local.sort();
            QStringList own = records;
            own.sort();
            QCOMPARE(local, own);
        }

        // The history window of either desk lists both desks' chips, with the desk of each.
        for (const Desk* desk : {&front, &back}) {
            QStringList titles;
            QCOMPARE(WindowRows(*desk, &titles), expected);
            QCOMPARE(titles.last(), QStringLiteral("Desk"));
        }

        QVERIFY(front.End());
        QVERIFY(back.End());
        const QString frontComplaints = front.Complaints();
        QVERIFY2(frontComplaints.isEmpty(), qPrintable(frontComplaints));
        const QString backComplaints = back.Complaints();
        QVERIFY2(backComplaints.isEmpty(), qPrintable(backComplaints));
        // Sent, and sent once: ending sends nothing twice.
        QCOMPARE(ServerRows(), expected);
    }
};

ARVO_TEST_GUILESS_MAIN(TestSharedHistoryProcess)
#include "tst_shared_history_process.moc"
