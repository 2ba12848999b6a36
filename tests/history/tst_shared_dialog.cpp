// The "Shared history" dialog, driven as a user drives it, and where it keeps the password.
#include "history/SharedHistoryDialog.h"
#include "history/SharedPassword.h"

#include "PgServer.h"
#include "TestMain.h"
#include <QApplication>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace arvo;
using namespace arvo::history;

namespace {

// The complete text that a successful Test ends with; the "right" row of the Test table expects
// it.
const QString kConnected = QStringLiteral("Connected: the shared history is ready.");

// init removes this file before each test, so every test starts with no saved settings.
QString SettingsPath() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") +
           QStringLiteral("/Arvo Scanner/Arvo Scanner.conf");
}

// init removes this file as well, so each test decides what ~/.pgpass holds.
QString PgPassPath() {
    return QDir::homePath() + QStringLiteral("/.pgpass");
}

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates the file and succeeds only when every byte was written.
bool WriteFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

const auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The file's mode as ls shows it, without the bits Qt adds for the user running the test.
unsigned Mode(const QString& path) {
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type; when
    // stat fails the result is 0, which never matches 0600.
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The fields follow the order of the braced initialisers given to Fill; an empty password leaves
// the password field as it is, like port 0 and an empty sslMode.
struct Entry {
    QString host;
    int port = 0; // 0: left as it is
    QString database;
    QString user;
    QString password;
    QString sslMode; // empty: left as it is
    QString desk;
};

// Ctrl+A then Delete clears whatever the field held before typing, so the dialog sees keyboard
// edits rather than a setText.
void Replace(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Fills in the fields as a user would, by keyboard.
void Fill(SharedHistoryDialog& dialog, const Entry& entry) {
    Replace(dialog.HostEdit, entry.host);
    if (entry.port != 0)
        Replace(dialog.PortSpin, QString::number(entry.port));
    Replace(dialog.DatabaseEdit, entry.database);
    Replace(dialog.UserEdit, entry.user);
    if (!entry.password.isEmpty())
        Replace(dialog.PasswordEdit, entry.password);
    // Walks down from the first item, one key press at a time, until the text matches; if no item
    // matches, the walk stops at the last item and leaves it selected.
    if (!entry.sslMode.isEmpty()) {
        dialog.SslModeCombo->setFocus();
        QTest::keyClick(dialog.SslModeCombo, Qt::Key_Home);
        while (dialog.SslModeCombo->currentText() != entry.sslMode &&
               dialog.SslModeCombo->currentIndex() < dialog.SslModeCombo->count() - 1)
            QTest::keyClick(dialog.SslModeCombo, Qt::Key_Down);
    }
    Replace(dialog.DeskEdit, entry.desk);
}

// A dialog opened as the history window opens it, recording what it hands on.
struct OpenDialog {
    // parent is declared before dialog, so it is built first and still exists when the destructor
    // deletes the dialog. The QPointer turns null once the dialog is destroyed, which lets tests
    // check that it is gone, and deleting its null data() does nothing.
    QWidget parent;
    QPointer<SharedHistoryDialog> dialog;
    // Each SharedServer the dialog hands to the callback, in order, so a test can count the
    // hand-offs and read their fields.
    std::vector<SharedServer> applied;

    OpenDialog() {
        dialog = ShowSharedHistoryDialog(
            &parent, [this](const SharedServer& server) { applied.push_back(server); });
    }
    ~OpenDialog() { delete dialog.data(); }
    // Clicks Save, then waits up to five seconds for the dialog to be hidden or deleted; returns
    // false if it stays open, for example when a required field is empty.
    bool Save() {
        QTest::mouseClick(dialog->SaveButton, Qt::LeftButton);
        return QTest::qWaitFor([this] { return dialog == nullptr || !dialog->isVisible(); }, 5000);
    }
    // Test, and the text it ends with.
    QString Test(int waitMs = 20000) {
        QTest::mouseClick(dialog->TestButton, Qt::LeftButton);
        // The Test button is disabled while a test runs, so its re-enabling marks the answer; on
        // timeout the returned "(no answer)" is what the failing check prints.
        if (!QTest::qWaitFor([this] { return dialog->TestButton->isEnabled(); }, waitMs))
            return QStringLiteral("(no answer)");
        return dialog->TestResultLabel->text();
    }
};

// A port that nothing listens on.
int ClosedPort() {
    // Listens on any free local port only to learn its number; the probe closes when the function
    // returns, so nothing listens there any more.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class TestSharedDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<test::PgServer> pg_;

private slots:
    // PGPASSFILE, PGHOST, PGUSER and PGSSLMODE are the client library's environment defaults, and
    // without DBUS_SESSION_BUS_ADDRESS no session bus is found, which the first test counts on.
    void initTestCase() {
        // Reached by nothing but the keyring and the client library; the tests' own rules.
        qunsetenv("PGPASSFILE");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("PGHOST");
        qunsetenv("PGUSER");
        qunsetenv("PGSSLMODE");
    }

    void init() {
        test::FailOnUnexpectedWarnings();
        QFile::remove(SettingsPath());
        QFile::remove(PgPassPath());
    }

    // The test server is destroyed only after the thread pool has no work left.
    void cleanupTestCase() {
        // A Test that still runs ends before its server goes.
        QThreadPool::globalInstance()->waitForDone();
        pg_.reset();
    }

    // A user's way through: fill in, save, open again, change the password, stop sharing.
    void saveKeepsSettingsAndPasswordApart() {
        const QByteArray unrelated = "# the practice's reports\n"
                                     "reports.example:5432:*:alice:s3cret\n";
        QVERIFY(WriteFile(PgPassPath(), unrelated));
        // The file starts readable by group and others, so the later check for 0600 shows that
        // saving narrows it to the owner.
        QFile::setPermissions(PgPassPath(),
                              kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        {
            OpenDialog open;
            SharedHistoryDialog& dialog = *open.dialog;
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Shared history"));
            QCOMPARE(dialog.PortSpin->value(), 5432);
            QCOMPARE(dialog.SslModeCombo->currentText(), QStringLiteral("prefer"));
            QCOMPARE(dialog.DeskEdit->placeholderText(), QSysInfo::machineHostName());
            QVERIFY(!dialog.StopButton->isVisible());
            QCOMPARE(dialog.PasswordEdit->echoMode(), QLineEdit::Password);
            // No session bus here, so no keyring: the dialog says where the password goes.
            QVERIFY2(dialog.PasswordPlaceLabel->text().contains(
                         QLatin1String("~/.pgpass, a file only you can read")),
                     qPrintable(dialog.PasswordPlaceLabel->text()));

            // Without a database nothing is saved, and the dialog says what is missing.
            Replace(dialog.HostEdit, QStringLiteral("db.practice.example"));
            // With only a host filled in, Save keeps the dialog open, names the database in the
            // result label and writes no settings file.
            QTest::mouseClick(dialog.SaveButton, Qt::LeftButton);
            QVERIFY(dialog.isVisible());
            QVERIFY2(dialog.TestResultLabel->text().contains(QLatin1String("database")),
                     qPrintable(dialog.TestResultLabel->text()));
            QVERIFY(!QFileInfo::exists(SettingsPath()));

            // The user and the password both carry a colon, and the password also carries a
            // backslash, so the .pgpass escaping is exercised; port 5433 and "require" differ from
            // the defaults checked above.
            Fill(dialog, {QStringLiteral("db.practice.example"), 5433, QStringLiteral("chips"),
                          QStringLiteral("front:desk"), QStringLiteral("pa:ss\\word"),
                          QStringLiteral("require"), QStringLiteral("Front desk")});
            QVERIFY(open.Save());
            // One Save hands on exactly one SharedServer, and the password goes with it.
            QCOMPARE(open.applied.size(), size_t(1));
            const SharedServer& applied = open.applied.front();
            QCOMPARE(applied.host, QStringLiteral("db.practice.example"));
            QCOMPARE(applied.port, 5433);
            QCOMPARE(applied.user, QStringLiteral("front:desk"));
            QCOMPARE(applied.sslMode, QStringLiteral("require"));
            QCOMPARE(applied.desk, QStringLiteral("Front desk"));
            QCOMPARE(applied.password, QStringLiteral("pa:ss\\word"));
        }
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("SharedHistory"));
        // The group holds these six keys and none for the password.
        QCOMPARE(settings.childKeys(),
                 QStringList({"Database", "Desk", "Host", "Port", "SslMode", "User"}));
        QCOMPARE(settings.value("Host").toString(), QStringLiteral("db.practice.example"));
        QCOMPARE(settings.value("Port").toInt(), 5433);
        QCOMPARE(settings.value("Database").toString(), QStringLiteral("chips"));
        QCOMPARE(settings.value("User").toString(), QStringLiteral("front:desk"));
        QCOMPARE(settings.value("SslMode").toString(), QStringLiteral("require"));
        QCOMPARE(settings.value("Desk").toString(), QStringLiteral("Front desk"));
        // "word" would also appear in the escaped .pgpass form, so these two checks keep both the
        // raw and the escaped password out of the settings file.
        QVERIFY(!Contents(SettingsPath()).contains("pa:ss"));
        QVERIFY(!Contents(SettingsPath()).contains("word"));

        // The line the client library reads, after the lines that were there, which stay.
        const QByteArray line = "db.practice.example:5433:chips:front\\:desk:pa\\:ss\\\\word\n";
        // Each colon is written as \: and each backslash as \\, giving "front\:desk" and
        // "pa\:ss\\word"; the new line goes after the existing ones, which stay unchanged.
        QCOMPARE(Contents(PgPassPath()), unrelated + line);
        QCOMPARE(Mode(PgPassPath()), 0600u);

        {
            OpenDialog open;
            SharedHistoryDialog& dialog = *open.dialog;
            QCOMPARE(dialog.HostEdit->text(), QStringLiteral("db.practice.example"));
            QCOMPARE(dialog.PortSpin->value(), 5433);
            QCOMPARE(dialog.DatabaseEdit->text(), QStringLiteral("chips"));
            QCOMPARE(dialog.UserEdit->text(), QStringLiteral("front:desk"));
            QCOMPARE(dialog.SslModeCombo->currentText(), QStringLiteral("require"));
            QCOMPARE(dialog.DeskEdit->text(), QStringLiteral("Front desk"));
            QVERIFY(dialog.StopButton->isVisible());
            // The password is not shown, but the dialog knows one is kept.
            QVERIFY(dialog.PasswordEdit->text().isEmpty());
            // The placeholder is set after the dialog looks for a kept password, so the test polls
            // for it.
            QTRY_COMPARE(dialog.PasswordEdit->placeholderText(),
                         QStringLiteral("(kept in ~/.pgpass)"));
            QVERIFY(!dialog.NoPasswordCheck->isChecked());

            // Saved untouched, the password stays as it is.
            QVERIFY(open.Save());
            // Saving with an empty password field leaves ~/.pgpass byte for byte as it was.
            QCOMPARE(Contents(PgPassPath()), unrelated + line);
        }
        {
            // A new password replaces the old line where it was.
            QVERIFY(WriteFile(PgPassPath(), Contents(PgPassPath()) + "*:*:*:*:fallback\n"));
            // A catch-all line has been appended after ours; the new password replaces our line
            // where it stood, so it still comes before the catch-all.
            OpenDialog open;
            Replace(open.dialog->PasswordEdit, QStringLiteral("new one"));
            QVERIFY(open.Save());
            QCOMPARE(open.applied.front().password, QStringLiteral("new one"));
            QCOMPARE(Contents(PgPassPath()),
                     unrelated + "db.practice.example:5433:chips:front\\:desk:new one\n" +
                         "*:*:*:*:fallback\n");
        }
        {
            OpenDialog open;
            // Stop hands on one SharedServer that is not set, and closes the dialog.
            QTest::mouseClick(open.dialog->StopButton, Qt::LeftButton);
            QTRY_VERIFY(open.dialog == nullptr || !open.dialog->isVisible());
            QCOMPARE(open.applied.size(), size_t(1));
            QVERIFY(!open.applied.front().IsSet());
        }
        // Stopped, the rest is there for sharing again.
        OpenDialog open;
        // After Stop the host is cleared but the database is kept, the Stop button is hidden, and
        // Load reports no shared server.
        QVERIFY(open.dialog->HostEdit->text().isEmpty());
        QCOMPARE(open.dialog->DatabaseEdit->text(), QStringLiteral("chips"));
        QVERIFY(!open.dialog->StopButton->isVisible());
        QVERIFY(!SharedServer::Load().IsSet());
    }

    // With "no password" checked, the password field is disabled and ~/.pgpass is left as written.
    // The desk comes out empty because nothing was typed into it; its placeholder host name is not
    // taken as a value.
    void noPasswordLeavesThePasswordFileAlone() {
        const QByteArray mine = "db.practice.example:5432:chips:desk:mine\n";
        QVERIFY(WriteFile(PgPassPath(), mine));
        {
            OpenDialog open;
            Fill(*open.dialog, {QStringLiteral("db.practice.example"), 0, QStringLiteral("chips"),
                                QStringLiteral("desk"), QString(), QString(), QString()});
            QTest::mouseClick(open.dialog->NoPasswordCheck, Qt::LeftButton);
            QVERIFY(!open.dialog->PasswordEdit->isEnabled());
            QVERIFY(open.dialog->PasswordPlaceLabel->text().startsWith(
                QLatin1String("No password is kept")));
            QVERIFY(open.Save());
            QVERIFY(open.applied.front().password.isEmpty());
            QVERIFY(open.applied.front().desk.isEmpty());
        }
        QCOMPARE(Contents(PgPassPath()), mine);
        QVERIFY(!Contents(SettingsPath()).contains("mine"));

        // With nothing kept anywhere, the dialog opens as it was saved: without a password.
        QFile::remove(PgPassPath());
        // With no ~/.pgpass line and no password saved, the dialog reopens with "no password"
        // checked and no placeholder.
        OpenDialog open;
        QTRY_VERIFY(open.dialog->NoPasswordCheck->isChecked());
        QVERIFY(open.dialog->PasswordEdit->placeholderText().isEmpty());
    }

    // How the password file is rewritten, from what it held before.
    void passwordFileLines_data() {
        // Each row is a file before and after writing host "h", port 5432, database "chips", user
        // "desk" and password "pw".
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray mine = "h:5432:chips:desk:pw\n";
        QTest::newRow("none yet") << QByteArray() << mine;
        // An unended last line first gets its newline, and then our line is appended.
        QTest::newRow("others kept, last line unended")
            << QByteArray("# comment\nother:5432:*:bob:x\\:y")
            << QByteArray("# comment\nother:5432:*:bob:x\\:y\n") + mine;
        // A CRLF line with the same host, port, database and user is replaced in place, and the
        // replacement ends in a plain \n.
        QTest::newRow("old password replaced in place")
            << QByteArray("a:1:b:c:d\nh:5432:chips:desk:old\r\nz:1:b:c:d\n")
            << QByteArray("a:1:b:c:d\n") + mine + "z:1:b:c:d\n";
        // The client library takes the first line that fits.
        QTest::newRow("before a wildcard that fits")
            << QByteArray("a:1:b:c:d\n*:*:*:desk:wild\nh:5432:chips:desk:old\n")
            << QByteArray("a:1:b:c:d\n") + mine + "*:*:*:desk:wild\n";
        // The escaped \* is a literal host named "*", which does not match "h", so that line stays
        // and ours is appended.
        QTest::newRow("a star that is a name is no wildcard")
            << QByteArray("\\*:5432:chips:desk:star\n")
            << QByteArray("\\*:5432:chips:desk:star\n") + mine;
    }

    // WritePgPass returns an empty string on success. No port is set, and the line comes out with
    // 5432. PgPassHas must then find the entry it wrote.
    void passwordFileLines() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        SharedServer server;
        server.host = QStringLiteral("h");
        server.database = QStringLiteral("chips");
        server.user = QStringLiteral("desk");
        const QString path = QDir::homePath() + QStringLiteral("/pgpass-lines");
        QFile::remove(path);
        if (!before.isEmpty())
            QVERIFY(WriteFile(path, before));
        QCOMPARE(detail::WritePgPass(path, server, QStringLiteral("pw")), QString());
        QCOMPARE(Contents(path), after);
        QCOMPARE(Mode(path), 0600u);
        QVERIFY(detail::PgPassHas(path, server));
    }

    // The missing folders are not created: the error names the path and leaves no file behind.
    void passwordFileThatCannotBeWritten() {
        SharedServer server;
        server.host = QStringLiteral("h");
        const QString path = QDir::homePath() + QStringLiteral("/missing/folder/.pgpass");
        const QString error = detail::WritePgPass(path, server, QStringLiteral("pw"));
        QVERIFY2(error.startsWith(QLatin1String("The password could not be kept in ")) &&
                     error.contains(path),
                 qPrintable(error));
        QVERIFY(!QFileInfo::exists(path));
    }

    // Test against a real server: each way of failing is told plainly.
    void testTellsWhatFailed_data() {
        QTest::addColumn<QString>("host");
        // Port 0 in a row stands for pg_->Port(), filled in by testTellsWhatFailed.
        QTest::addColumn<int>("port"); // 0: the server's
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("sslMode");
        QTest::addColumn<QString>("expected");
        const QString server = QStringLiteral("127.0.0.1");
        const QString chips = QStringLiteral("chips");
        const QString desk = QStringLiteral("desk");
        const QString right = QStringLiteral("right password");
        const QString prefer = QStringLiteral("prefer");
        // First, while the shared table is not there yet.
        QTest::newRow("may not make the table")
            << server << 0 << chips << QStringLiteral("reader") << QStringLiteral("reader")
            << prefer << QStringLiteral("may not create it. An administrator must run this");
        // "desk" owns chips, so its Test succeeds and ends with kConnected.
        QTest::newRow("right") << server << 0 << chips << desk << right << prefer << kConnected;
        QTest::newRow("wrong password")
            << server << 0 << chips << desk << QStringLiteral("wrong") << prefer
            << QStringLiteral("The server refused the user name or the password of \"desk\".");
        QTest::newRow("missing database")
            << server << 0 << QStringLiteral("nosuchdb") << desk << right << prefer
            << QStringLiteral("The database \"nosuchdb\" does not exist on the server.");
        // The closed port is chosen when the table is built, before the row runs.
        QTest::newRow("refused") << server << ClosedPort() << chips << desk << right << prefer
                                 << QStringLiteral("refused the connection");
        // Names under .invalid never resolve, so this row always reaches the host-not-found
        // message.
        QTest::newRow("host not found")
            << QStringLiteral("no-such-host.invalid") << 0 << chips << desk << right << prefer
            << QStringLiteral("The server no-such-host.invalid was not found");
        // The test server offers no TLS, so "require" cannot be met.
        QTest::newRow("no TLS") << server << 0 << chips << desk << right
                                << QStringLiteral("require")
                                << QStringLiteral("could not be encrypted as the TLS mode");
        // "visitor" may log in, but StartServer revokes CONNECT from PUBLIC and grants it only to
        // desk and reader.
        QTest::newRow("no rights to connect")
            << server << 0 << chips << QStringLiteral("visitor") << QStringLiteral("visitor")
            << prefer << QStringLiteral("The user \"visitor\" has no rights");
    }

    void testTellsWhatFailed() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, database);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, sslMode);
        QFETCH(QString, expected);
        // The server is started once, for the first row that runs, and is reused by every later
        // row.
        StartServer();
        OpenDialog open;
        Fill(*open.dialog,
             {host, port != 0 ? port : pg_->Port(), database, user, password, sslMode, QString()});
        const QString result = open.Test();
        QVERIFY2(result.contains(expected), qPrintable(result));
        // Test saves nothing.
        QVERIFY(open.applied.empty());
        QVERIFY(!QFileInfo::exists(SettingsPath()));
    }

    // A server that takes the connection and never answers: the dialog says it is testing,
    // and closing it then neither waits for the answer nor is touched by it.
    void closedWhileTesting() {
        // The listener accepts the connection but never answers, so the connection attempt hangs
        // until the dialog gives up or is closed.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        OpenDialog open;
        Fill(*open.dialog,
             {QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("chips"),
              QStringLiteral("desk"), QStringLiteral("pw"), QString(), QString()});
        QTest::mouseClick(open.dialog->TestButton, Qt::LeftButton);
        // Right after the click the label reads "Testing…" and the button is disabled, before any
        // answer arrives.
        QCOMPARE(open.dialog->TestResultLabel->text(), QStringLiteral("Testing…"));
        QVERIFY(!open.dialog->TestButton->isEnabled());
        // Testing() turns true once the background check is under way.
        QTRY_VERIFY(open.dialog->Testing());

        QElapsedTimer closing;
        closing.start();
        // Escape must delete the dialog within a second, without waiting for the hanging
        // connection.
        QTest::keyClick(open.dialog, Qt::Key_Escape);
        QTRY_VERIFY(open.dialog == nullptr); // closed and gone
        QVERIFY(closing.elapsed() < 1000);
        // The answer arrives with no dialog to go to.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(15000));
        QTest::qWait(50);
        QVERIFY(open.applied.empty());
    }

    // With a session bus that no keyring answers on, the password still lands in the password
    // file ($PGPASSFILE here), at once and without a word on the console.
    void sessionBusWithoutKeyring() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        QProcess bus;
        // --nofork keeps the daemon a child the QProcess can kill, and --print-address=1 writes
        // the bus address to stdout, read on the next line.
        bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        const QString path = QDir::homePath() + QStringLiteral("/elsewhere.pgpass");
        qputenv("PGPASSFILE", QFile::encodeName(path));
        // A bus now exists, so the keyring counts as reachable although nothing on the bus serves
        // it.
        QVERIFY(KeyringReachable());

        SharedServer server;
        server.host = QStringLiteral("h");
        server.database = QStringLiteral("chips");
        server.user = QStringLiteral("desk");
        std::optional<std::pair<Stored, QString>> result;
        QElapsedTimer storing;
        storing.start();
        // The callback reports where the password went and an error text; here it falls back to
        // the password file with an empty error.
        StorePassword(server, QStringLiteral("pw"), [&result](Stored where, const QString& error) {
            result = {where, error};
        });
        // Right after the call the result is still unset, so the callback comes later from the
        // event loop.
        QVERIFY(!result); // never from within the call
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);
        // Under 5 s overall: the fallback to the file does not sit out a long keyring wait.
        QVERIFY(storing.elapsed() < 5000);
        QCOMPARE(result->first, Stored::PgPass);
        QCOMPARE(result->second, QString());
        // No port was set, and the line carries 5432.
        QCOMPARE(Contents(path), QByteArray("h:5432:chips:desk:pw\n"));
        // The path under the home directory is shown with a leading ~.
        QCOMPARE(PgPassDisplayPath(), QStringLiteral("~/elsewhere.pgpass"));

        std::optional<QString> read;
        ReadPassword(server, [&read](const QString& password) { read = password; });
        QTRY_VERIFY(read.has_value());
        // With the password in the file, ReadPassword hands back an empty string.
        QVERIFY(read->isEmpty()); // the client library reads the file itself

        // The variables are cleared and the bus killed, so later tests again find no session bus
        // and the default password file.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("PGPASSFILE");
        bus.kill();
        bus.waitForFinished();
    }

private:
    // The server is built on the first call and kept in pg_ until cleanupTestCase; later calls
    // return at once.
    void StartServer() {
        if (pg_)
            return;
        pg_ = std::make_unique<test::PgServer>();
        if (!pg_->IsAvailable())
            QSKIP(qPrintable(pg_->UnavailableReason()));
        QVERIFY2(pg_->Start(), qPrintable(pg_->Error()));
        QVERIFY2(pg_->CreateRole(QStringLiteral("desk"), QStringLiteral("right password")),
                 qPrintable(pg_->Error()));
        QVERIFY2(pg_->CreateDatabase(QStringLiteral("chips"), QStringLiteral("desk")),
                 qPrintable(pg_->Error()));
        // A role that may log in but not into the shared database, and one that may connect
        // but not make tables there.
        QVERIFY2(pg_->CreateRole(QStringLiteral("visitor"), QStringLiteral("visitor")),
                 qPrintable(pg_->Error()));
        QVERIFY2(pg_->CreateRole(QStringLiteral("reader"), QStringLiteral("reader")),
                 qPrintable(pg_->Error()));
        // CONNECT is taken from PUBLIC and given only to desk and reader, which leaves "visitor"
        // able to log in but not to reach chips.
        QVERIFY2(pg_->Exec(QStringLiteral("REVOKE CONNECT ON DATABASE chips FROM PUBLIC; "
                                          "GRANT CONNECT ON DATABASE chips TO desk, reader")),
                 qPrintable(pg_->Error()));
    }
};

ARVO_TEST_MAIN(TestSharedDialog)
#include "tst_shared_dialog.moc"
