// The program as its users start it: the real executable as a child process, an emulated
// scanner on a pty, and the system's requests to end it.
#include "ProgramProcess.h"
#include "TestMain.h"
#include "emulator/ScannerEmulator.h"
#include "link/Protocol.h"
#include "mainwindow/StartUp.h"
#include "platform/Settings.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "platform/qt/SystemClock.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QStandardPaths>

#include <csignal>

using namespace arvo;

namespace {

// The serial lock files that name a device, wherever QSerialPort may have put them.
QStringList LockFilesFor(const QString& devicePath) {
    // Turns a device path into a lock name: "/dev/pts/5" becomes "pts_5", looked for as
    // "LCK..pts_5".
    QString name = devicePath.mid(QStringLiteral("/dev/").size());
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList found;
    // The usual lock folders plus the temporary folder; a name may turn up in several, and every
    // hit is returned.
    for (const QString& folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"),
                                  QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
                                  QStringLiteral("/var/spool/uucp"), QDir::tempPath()}) {
        const QString file = folder + QStringLiteral("/LCK..") + name;
        if (QFileInfo::exists(file))
            found << file;
    }
    return found;
}

using test::StartProgram;

QString InstanceLockPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') +
           kInstanceLockName;
}

// The process that holds the instance lock, as the lock file names it.
qint64 LockHolder() {
    // Returns -1 when there is no lock file, and text that is not a number reads as 0, so neither
    // matches a live process id.
    QFile file(InstanceLockPath());
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readLine().trimmed().toLongLong();
}

} // namespace

class TestProcess : public QObject {
    Q_OBJECT
private slots:
    void init() { test::FailOnUnexpectedWarnings(); }

    // Both signals must end the program in the same orderly way.
    void aRequestToEndClosesThePortsAndExitsCleanly_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C") << SIGINT;
        QTest::newRow("a plain kill") << SIGTERM;
    }

    void aRequestToEndClosesThePortsAndExitsCleanly() {
        QFETCH(int, signal);
        QTemporaryDir folder;
        SystemClock clock;
        emu::EmulatorScript script;
        // One record on the emulated scanner, so the session has something to read before the
        // question.
        QVERIFY(script.Set(QStringLiteral("record"), QStringLiteral("924000123456789")));
        emu::ScannerEmulator scanner(clock, script, folder.path());
        scanner.SetLogger({});
        QVERIFY(scanner.Plug());
        // Records every frame the scanner receives, so the test can wait for a given one.
        QSignalSpy frames(&scanner, &emu::ScannerEmulator::frameReceived);

        QProcess program;
        StartProgram(program, folder.path());
        QVERIFY(program.waitForStarted());

        // The session is under way: the clearing question waits for the user, the port is
        // open and locked.
        QTRY_VERIFY_WITH_TIMEOUT(frames.contains({link::Frame(link::SectorEraseCommand(0))}),
                                 10000);
        // A lock file for the pty shows the program has the port open.
        QTRY_VERIFY(!LockFilesFor(scanner.SlavePath()).isEmpty());

        ::kill(static_cast<pid_t>(program.processId()), signal);
        // A normal exit with code 0 shows the signal was handled; a process ended by the signal's
        // default action is reported as a crash exit.
        QVERIFY(program.waitForFinished(5000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // No lock file remains, so the port was closed on the way out.
        QCOMPARE(LockFilesFor(scanner.SlavePath()), QStringList());
        // The scanner was not put to sleep behind the user's back.
        QVERIFY(!scanner.ReceivedFrames().contains(link::Frame("LP")));
    }

    void aSecondStartHandsOverAndEnds() {
        QTemporaryDir devices;
        // Starts with Show set to False so the handover can be seen as a change of that setting.
        SaveSetting(QStringLiteral("Show"), QStringLiteral("False"));
        QProcess first;
        StartProgram(first, devices.path());
        QVERIFY(first.waitForStarted());
        QTRY_COMPARE(LockHolder(), first.processId());

        // The first is held still, so the request stays to be seen.
        ::kill(static_cast<pid_t>(first.processId()), SIGSTOP);
        QProcess second;
        StartProgram(second, devices.path());
        // The second start ends by itself with code 0 and leaves Show set to True, its request to
        // the running instance.
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(GetSetting(QStringLiteral("Show")), QStringLiteral("True"));
        // The first takes the request within one Timer2 tick and runs on.
        ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
        // Once resumed, the first instance sets Show back to False within 2 s, the sign that it
        // took the request.
        QTRY_COMPARE_WITH_TIMEOUT(GetSetting(QStringLiteral("Show")), QStringLiteral("False"),
                                  2000);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(LockHolder(), first.processId());

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(5000));
        QCOMPARE(first.exitCode(), 0);
        // A clean exit removes the instance lock file.
        QVERIFY(!QFile::exists(InstanceLockPath()));
    }

    void theCommandLineAnswers_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("out"); // what stdout holds
        QTest::addColumn<QStringList>("err"); // what stderr holds
        // Texts every help output must contain.
        const QStringList help{"Usage: arvo-scanner [options]", "--help", "--version",
                               "--minimized", "--export-history <file>"};
        QTest::newRow("--help") << QStringList{"--help"} << 0 << help << QStringList{};
        QTest::newRow("-h") << QStringList{"-h"} << 0 << help << QStringList{};
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << QStringList{"Arvo Scanner 1.2\n"} << QStringList{};
        const QString tryHelp = QStringLiteral("Try 'arvo-scanner --help'");
        // Usage errors exit with status 2 and point to --help on stderr.
        QTest::newRow("an unknown option")
            << QStringList{"--bogus"} << 2 << QStringList{}
            << QStringList{"arvo-scanner: Unknown option 'bogus'.", tryHelp};
        QTest::newRow("an argument") << QStringList{"chips.csv"} << 2 << QStringList{}
                                     << QStringList{"Unexpected argument 'chips.csv'", tryHelp};
        QTest::newRow("export without its file")
            << QStringList{"--export-history"} << 2 << QStringList{}
            << QStringList{"--export-history needs the name of the CSV file"};
    }

    void theCommandLineAnswers() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QStringList, out);
        QFETCH(QStringList, err);
        QProcess program;
        // No display at all: a window that were started would end the program with an error.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With no display variable and xcb forced, opening a window fails, so a pass proves these
        // arguments end the program before any window is made.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ARVO_PROGRAM_PATH), arguments);
        QVERIFY(program.waitForFinished(10000));
        const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == status, qPrintable(stdErr));
        // Each expected text must appear on its stream, and a stream with nothing expected must
        // stay empty.
        for (const QString& text : out)
            QVERIFY2(stdOut.contains(text), qPrintable(stdOut));
        for (const QString& text : err)
            QVERIFY2(stdErr.contains(text), qPrintable(stdErr));
        if (out.isEmpty())
            QCOMPARE(stdOut, QString());
        if (err.isEmpty())
            QCOMPARE(stdErr, QString());
        // Nothing ran: no instance lock was taken.
        QVERIFY(!QFile::exists(InstanceLockPath()));
    }

    void qtsOwnOptionsAndMinimizedStartTheProgram() {
        QTemporaryDir devices;
        QProcess program;
        // Qt's own -platform option and --minimized must be accepted; the offscreen platform needs
        // no display.
        StartProgram(program, devices.path(),
                     {QStringLiteral("--minimized"), QStringLiteral("-platform"),
                      QStringLiteral("offscreen")});
        QVERIFY(program.waitForStarted());
        // The lock naming this process shows it got past its command line and started.
        QTRY_COMPARE(LockHolder(), program.processId());
        // It runs on, rather than refusing its command line.
        QVERIFY(!program.waitForFinished(1000));
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(5000));
        QCOMPARE(program.exitCode(), 0);
    }

    void aLockLeftByACrashIsTakenOver() {
        QTemporaryDir devices;
        QProcess crashed;
        StartProgram(crashed, devices.path());
        QVERIFY(crashed.waitForStarted());
        QTRY_COMPARE(LockHolder(), crashed.processId());
        ::kill(static_cast<pid_t>(crashed.processId()), SIGKILL);
        QVERIFY(crashed.waitForFinished(5000));
        // SIGKILL gives no chance to clean up, so the lock file stays behind, naming the dead
        // process.
        QVERIFY(QFile::exists(InstanceLockPath()));

        QProcess next;
        StartProgram(next, devices.path());
        QVERIFY(next.waitForStarted());
        // The next start takes the lock over although the file already exists.
        QTRY_COMPARE(LockHolder(), next.processId());
        QVERIFY(!next.waitForFinished(1000));
        ::kill(static_cast<pid_t>(next.processId()), SIGTERM);
        QVERIFY(next.waitForFinished(5000));
        QCOMPARE(next.exitCode(), 0);
    }
};

ARVO_TEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
