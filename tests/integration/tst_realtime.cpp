// The real clock: commands sent through the link driver to an emulated scanner over a pty,
// and one whole session, with every wait sleeping in the event loop on the monotonic clock.
#include "ScriptedDialogs.h"
#include "TestMain.h"
#include "emulator/ScannerEmulator.h"
#include "link/LinkDriver.h"
#include "link/Protocol.h"
#include "mainwindow/Program.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "platform/qt/QtSerialControl.h"
#include "platform/qt/SystemClock.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace arvo;

class TestRealTime : public QObject {
    Q_OBJECT
private slots:
    void init() { test::FailOnUnexpectedWarnings(); }

    void commandsThroughTheLinkDriver() {
        QTemporaryDir folder;
        SystemClock clock;
        emu::EmulatorScript script;
        script.serial = 0x123456;
        QVERIFY(script.Set("scanner-version", "W12"));
        QVERIFY(script.Set("record", "924000123456789"));
        QVERIFY(script.Set("fault", "DL:none"));
        emu::ScannerEmulator scanner(clock, script, folder.path());
        scanner.SetLogger({});
        QVERIFY(scanner.Plug());

        LinuxPortDirectory directory(folder.path());
        QtSerialControl MSComm1(directory, true);
        MSComm1.SetCommPort(3);
        MSComm1.Open();
        ProgramState state;
        link::LinkDriver driver(state, MSComm1, clock);
        auto reply = [&state] {
            return QByteArray(reinterpret_cast<const char*>(state.ReplyBuffer.data()),
                              state.ReplyCount);
        };

        QVERIFY(!driver.SendCommand("SN"));
        QCOMPARE(reply(), QByteArray("\x12\x34\x56"));
        QVERIFY(!driver.SendCommand("VR"));
        QCOMPARE(reply(), QByteArray("W\x0C"));
        QVERIFY(!driver.SendCommand("SC"));
        QCOMPARE(reply(), QByteArray::fromHex("15CD5B0700E7FFFFFFFFFFFF"));

        // Silence to "DL" is no failure, but it costs the whole limit.
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!driver.SendCommand("DL"));
        QVERIFY(waited.elapsed() >= link::kDefaultLimitMs);
        QCOMPARE(state.ReplyCount, 0);
    }

    void wholeSessionOnTheRealClock() {
        QTemporaryDir folder;
        SystemClock clock;
        test::ScriptedDialogs dialogs;
        LinuxPortDirectory directory(folder.path());
        Program program(clock, dialogs, directory);
        emu::EmulatorScript script;
        QVERIFY(script.Set("record", "924000123456789,E00D0C0B0A"));
        emu::ScannerEmulator scanner(clock, script, folder.path());
        scanner.SetLogger({});
        QVERIFY(scanner.Plug());

        QElapsedTimer wall;
        wall.start();
        program.Walk.ScanPorts();
        // The 500 ms pause and the 2-second wait before sleep both really passed.
        QVERIFY(wall.elapsed() >= 2500);
        QCOMPARE(program.Window.Progress(),
                 QStringLiteral("Progress: Scanner connected, safe to remove"));
        QCOMPARE(program.State.ListedChipCount, 2);
        QCOMPARE(scanner.ReceivedFrames().last(), link::Frame("LP"));
    }
};

ARVO_TEST_MAIN(TestRealTime)
#include "tst_realtime.moc"
