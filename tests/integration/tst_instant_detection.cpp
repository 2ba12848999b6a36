// Scanners found the moment they are plugged in: the program, wired as main() wires it but
// with Timer1 never started, reacts to the device folder alone. The scanners are the emulator
// program in processes of their own; the real clock runs.
#include "ScriptedDialogs.h"
#include "TestMain.h"
#include "emulator/ScannerEmulator.h"
#include "mainwindow/Program.h"
#include "platform/DeviceWatcher.h"
#include "platform/Settings.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "platform/qt/SystemClock.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

using namespace arvo;

namespace {

const QString kQuestion = QStringLiteral("Do you want to clear the scanned chips from memory?");

// arvo-scanner-emulator, plugged in as it starts, driven through stdin.
class EmulatorProcess {
public:
    EmulatorProcess(const QString& folder, const QString& linkName) {
        process_.setProgram(QStringLiteral(ARVO_EMULATOR_PATH));
        process_.setArguments({"--dir", folder, "--name", linkName, "--record", "826000123456789",
                               "--log", "/dev/null"});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~EmulatorProcess() {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
    }
    void Start() { process_.start(); }
    void Unplug() { process_.write("unplug\n"); }

private:
    QProcess process_;
};

int Questions(const test::ScriptedDialogs& dialogs) {
    int n = 0;
    for (const auto& shown : dialogs.ShownBoxes())
        n += shown.text == kQuestion;
    return n;
}

// The program with its device watcher and no one-second tick.
struct WatchingProgram {
    QTemporaryDir folder;
    SystemClock clock;
    test::ScriptedDialogs dialogs;
    LinuxPortDirectory directory{folder.path()};
    Program program{clock, dialogs, directory};
    std::unique_ptr<DeviceWatcher> watcher = CreateDeviceWatcher(folder.path());

    WatchingProgram() { program.WatchDevices(*watcher); }
    qint16 State(int port) const { return program.State.PortState[static_cast<size_t>(port)]; }
};

} // namespace

class TestInstantDetection : public QObject {
    Q_OBJECT
private slots:
    void init() {
        test::FailOnUnexpectedWarnings();
        SaveSetting(QStringLiteral("comm"), QString());
    }

    void sessionStartsWithoutATick() {
        WatchingProgram p;
        QVERIFY(p.watcher->IsWatching());
        EmulatorProcess scanner(p.folder.path(), "usb-Scanner_A-port0");
        scanner.Start();
        QTRY_COMPARE_WITH_TIMEOUT(Questions(p.dialogs), 1, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(p.program.Window.Progress(),
                                  QStringLiteral("Progress: Scanner connected, safe to remove"),
                                  5000);
        QCOMPARE(p.State(3), qint16(PortScannerAttached));

        // Pulled: seen at once too.
        scanner.Unplug();
        QTRY_COMPARE_WITH_TIMEOUT(p.State(3), qint16(PortNotExamined), 1000);
        QVERIFY(!p.program.State.TrayIcon.Connected);
        QVERIFY(!p.program.Window.Timer1.isActive());
    }

    void scannerPluggedDuringASessionIsWalkedForRightAfter() {
        WatchingProgram p;
        EmulatorProcess first(p.folder.path(), "usb-Scanner_A-port0");
        EmulatorProcess second(p.folder.path(), "usb-Scanner_B-port0");
        const QString secondLink = p.folder.filePath("usb-Scanner_B-port0");
        p.dialogs.onShow = [&](const test::ScriptedDialogs::Shown& shown) {
            if (shown.text != kQuestion || QFileInfo::exists(secondLink))
                return;
            // While the first session waits for its answer, the second scanner arrives.
            second.Start();
            for (int i = 0; i < 300 && !QFileInfo::exists(secondLink); ++i)
                QTest::qWait(10);
        };
        first.Start();
        QTRY_COMPARE_WITH_TIMEOUT(Questions(p.dialogs), 2, 8000);
        QVERIFY(QFileInfo::exists(secondLink));
        QTRY_COMPARE_WITH_TIMEOUT(p.State(4), qint16(PortScannerAttached), 5000);
        QCOMPARE(p.State(3), qint16(PortScannerAttached));
        QVERIFY(!p.program.Window.Timer1.isActive());
    }

    void deviceNotYetUsableIsLookedAtAgain() {
        // udev sets a node's owner and mode a moment after its link appears. Here a serial
        // lock file of another live process stands in for that moment: the device cannot be
        // used until it goes.
        QTemporaryDir tmp;
        // Lock files of this test's own, where the port directory looks among the others.
        struct Restore {
            bool had = qEnvironmentVariableIsSet("TMPDIR");
            QByteArray old = qgetenv("TMPDIR");
            ~Restore() { had ? qputenv("TMPDIR", old) : qunsetenv("TMPDIR"); }
        } restore;
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        WatchingProgram p;
        p.directory.SetNewDeviceGraceMs(1500);
        QTemporaryDir staging;
        emu::ScannerEmulator scanner(p.clock, emu::EmulatorScript(), staging.path());
        scanner.SetLogger({});
        QVERIFY(scanner.Plug());
        const QString lock =
            tmp.filePath("LCK.." + scanner.SlavePath().mid(5).replace(QLatin1Char('/'), '_'));
        {
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::number(::getppid()) + "\n");
        }
        QList<qint16> seen;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { seen << p.State(3); });
        sampler.start(5);

        QVERIFY(QFile::link(scanner.SlavePath(), p.folder.filePath("usb-Scanner_A-port0")));
        QTest::qWait(400);
        QVERIFY(p.directory.AwaitingNewDevice());
        QCOMPARE(Questions(p.dialogs), 0);
        QVERIFY(QFile::remove(lock));
        QTRY_COMPARE_WITH_TIMEOUT(Questions(p.dialogs), 1, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(p.State(3), qint16(PortScannerAttached), 5000);
        QVERIFY(!seen.contains(qint16(PortNotCandidate)));
        QVERIFY(!p.directory.AwaitingNewDevice());

        // A device that stays held past the grace counts as held, and is left alone.
        QTemporaryDir staging2;
        emu::ScannerEmulator held(p.clock, emu::EmulatorScript(), staging2.path());
        held.SetLogger({});
        QVERIFY(held.Plug());
        QFile heldLock(
            tmp.filePath("LCK.." + held.SlavePath().mid(5).replace(QLatin1Char('/'), '_')));
        QVERIFY(heldLock.open(QIODevice::WriteOnly));
        heldLock.write(QByteArray::number(::getppid()) + "\n");
        heldLock.close();
        QVERIFY(QFile::link(held.SlavePath(), p.folder.filePath("usb-Scanner_B-port0")));
        QTRY_COMPARE_WITH_TIMEOUT(p.State(4), qint16(PortNotCandidate), 3000);
        QVERIFY(!p.directory.AwaitingNewDevice());
        QVERIFY(held.ReceivedFrames().isEmpty());
    }
};

ARVO_TEST_MAIN(TestInstantDetection)
#include "tst_instant_detection.moc"
