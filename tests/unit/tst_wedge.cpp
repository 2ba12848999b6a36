// The wedge tick and the wedge's own port: what the scanner sends arrives over a real pty and
// a real serial control; the keys go to a recording injector.
#include "PtyPeer.h"
#include "RecordingKeyInjector.h"
#include "ScriptedDialogs.h"
#include "TestMain.h"
#include "mainwindow/MainWindow.h"
#include "platform/SerialFault.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "platform/qt/QtSerialControl.h"
#include "wedge/KeyboardWedge.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace arvo;

namespace {

struct Rig {
    // receiveEvent: the wedge port raises its receive event, as the program's does; without
    // it, only the ticks a test runs read the port.
    explicit Rig(bool receiveEvent = false) : directory(folder.path()) {
        auto port = std::make_unique<QtSerialControl>(directory, receiveEvent);
        wedge =
            std::make_unique<wedge::KeyboardWedge>(state, std::move(port), window, keys, dialogs);
        state.KeyboardMode = true;
    }

    // A scanner on port 3 (the first USB serial device), and one on port 4.
    std::unique_ptr<test::PtyPeer> Plug(const QString& link = QStringLiteral("usb-A-port0")) {
        auto peer = std::make_unique<test::PtyPeer>(folder.path(), link);
        directory.Invalidate();
        return peer;
    }

    // Begins the wedge on the port and lets it look at what waits there, as the event loop
    // does right after a session has begun it.
    bool Begin(int port) {
        const bool begun = wedge->Begin(port);
        QCoreApplication::sendPostedEvents();
        return begun;
    }

    // Sends the bytes and runs one tick once they are all waiting at the wedge port.
    bool Tick(test::PtyPeer& scanner, const QByteArray& bytes) {
        const int before = wedge->MSComm3().InBufferCount();
        scanner.Write(bytes);
        if (!QTest::qWaitFor(
                [&] { return wedge->MSComm3().InBufferCount() >= before + bytes.size(); }))
            return false;
        wedge->WedgeTimer_Timer();
        return true;
    }

    QTemporaryDir folder;
    LinuxPortDirectory directory;
    ProgramState state;
    MainWindow window;
    test::RecordingKeyInjector keys;
    test::ScriptedDialogs dialogs;
    std::unique_ptr<wedge::KeyboardWedge> wedge;
};

const QByteArray kChip = "924000123456789";

} // namespace

class TestWedge : public QObject {
    Q_OBJECT
private slots:
    void init() { test::FailOnUnexpectedWarnings(); }

    void reads_data() {
        QTest::addColumn<QList<QByteArray>>("reads"); // one tick each
        QTest::addColumn<int>("endCode");
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<QString>("status"); // after the last tick; empty: unchanged
        QTest::addColumn<QByteArray>("buffer");

        const QByteArray cr = "\r";
        const QByteArray nul("\0", 1);
        QTest::newRow("a number and its CR in one read")
            << QList<QByteArray>{kChip + cr} << 13 << kChip + cr << QString(kChip + cr)
            << QByteArray();
        QTest::newRow("8 digits, then 7 and the CR")
            << QList<QByteArray>{kChip.left(8), kChip.mid(8) + cr} << 13 << kChip + cr
            << QString(kChip + cr) << QByteArray();
        QTest::newRow("only the first 8 digits so far")
            << QList<QByteArray>{kChip.left(8)} << 13 << QByteArray() << QString() << kChip.left(8);
        QTest::newRow("a leading NUL") << QList<QByteArray>{nul + kChip + cr} << 13 << kChip + cr
                                       << QString(kChip + cr) << QByteArray();
        QTest::newRow("a NUL after the CR") << QList<QByteArray>{kChip + cr + nul} << 13
                                            << kChip + cr << QString(kChip + cr) << QByteArray();
        // Everything after the last NUL goes, even a whole number with its CR.
        QTest::newRow("a number after a NUL is dropped")
            << QList<QByteArray>{"555" + cr + nul + "777" + cr} << 13 << QByteArray("555\r")
            << QStringLiteral("555\r") << QByteArray();
        // A number that lost its CR that way waits for the next one.
        QTest::newRow("a number cut at a NUL joins the next")
            << QList<QByteArray>{"123" + nul + cr, "456" + cr} << 13 << QByteArray("123456\r")
            << QStringLiteral("123456\r") << QByteArray();
        // All but the last character: the first CR is typed as Enter, the last gives way.
        QTest::newRow("two numbers in one read, end code 9")
            << QList<QByteArray>{"111" + cr + "222" + cr} << 9 << QByteArray("111\r222\t")
            << QStringLiteral("111\r222\r") << QByteArray();
        // The start of the next number waits for its own CR, rather than being typed cut short.
        QTest::newRow("a number and the start of the next")
            << QList<QByteArray>{"111" + cr + "22"} << 13 << QByteArray("111\r")
            << QStringLiteral("111\r") << QByteArray("22");
        QTest::newRow("a number and the start of the next, then its rest")
            << QList<QByteArray>{"111" + cr + "22", "2" + cr} << 13 << QByteArray("111\r222\r")
            << QStringLiteral("222\r") << QByteArray();
        QTest::newRow("end code 9") << QList<QByteArray>{kChip + cr} << 9 << kChip + "\t"
                                    << QString(kChip + cr) << QByteArray();
        QTest::newRow("end code 65") << QList<QByteArray>{kChip + cr} << 65 << kChip + "A"
                                     << QString(kChip + cr) << QByteArray();
        // Characters outside the digits are typed as the characters they are.
        QTest::newRow("a hexadecimal code")
            << QList<QByteArray>{"E00D0C0B0A" + cr} << 13 << QByteArray("E00D0C0B0A\r")
            << QStringLiteral("E00D0C0B0A\r") << QByteArray();
        QTest::newRow("a three-group code")
            << QList<QByteArray>{"007*002*001" + cr} << 13 << QByteArray("007*002*001\r")
            << QStringLiteral("007*002*001\r") << QByteArray();
    }

    void reads() {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(int, endCode);
        QFETCH(QByteArray, typed);
        QFETCH(QString, status);
        QFETCH(QByteArray, buffer);

        Rig rig;
        auto scanner = rig.Plug();
        rig.state.WedgeEndCode = qint16(endCode);
        rig.window.SetProgress(QStringLiteral("Progress: Keyboard Wedge Mode"));
        QVERIFY(rig.Begin(3));
        for (const QByteArray& read : reads)
            QVERIFY(rig.Tick(*scanner, read));

        QCOMPARE(rig.keys.typed, typed);
        // Only the end character of each number typed is a key code; everything before it is
        // typed as characters.
        QCOMPARE(rig.keys.pressedKeys,
                 typed.isEmpty()
                     ? QByteArray()
                     : QByteArray(qMax<qsizetype>(1, rig.keys.pressedKeys.size()), typed.back()));
        QCOMPARE(rig.window.Progress(),
                 status.isEmpty() ? QStringLiteral("Progress: Keyboard Wedge Mode") : status);
        QCOMPARE(rig.wedge->WedgeBuffer, buffer);
        QCOMPARE(rig.wedge->MSComm3().InBufferCount(), 0);
    }

    // A number that begins after the last CR of a read waits for its own CR and is typed whole,
    // rather than with its last digit so far replaced by the end character.
    void numberAfterTheLastCrWaitsWhole() {
        Rig rig;
        auto scanner = rig.Plug();
        QVERIFY(rig.wedge->Begin(3));
        QVERIFY(rig.Tick(*scanner, "111\r222"));
        QCOMPARE(rig.keys.typed, QByteArray("111\r"));
        QCOMPARE(rig.window.Progress(), QStringLiteral("111\r"));
        QCOMPARE(rig.wedge->WedgeBuffer, QByteArray("222"));
        QVERIFY(rig.Tick(*scanner, "3\r"));
        QCOMPARE(rig.keys.typed, QByteArray("111\r2223\r"));
        QCOMPARE(rig.keys.pressedKeys, QByteArray("\r\r"));
        QCOMPARE(rig.window.Progress(), QStringLiteral("2223\r"));
        QVERIFY(rig.wedge->WedgeBuffer.isEmpty());
    }

    // While keys would go nowhere (a native Wayland window has the focus), numbers wait in the
    // buffer, the user is told once, and they are typed when a window can take them.
    void numbersWaitWhileTheFocusIsUnreachable() {
        Rig rig;
        auto scanner = rig.Plug();
        rig.state.WedgeEndCode = 9;
        QVERIFY(rig.wedge->Begin(3));
        rig.keys.unreachableReason = QStringLiteral("Click into an X11 program.");
        // The message's own window takes the focus while it is open, and ticks go on: nothing
        // is typed into it.
        rig.dialogs.onShow = [&](const test::ScriptedDialogs::Shown&) {
            const QString reason = std::exchange(rig.keys.unreachableReason, QString());
            rig.wedge->WedgeTimer_Timer();
            rig.keys.unreachableReason = reason;
        };

        QVERIFY(rig.Tick(*scanner, kChip + "\r"));
        QVERIFY(rig.keys.typed.isEmpty());
        QCOMPARE(rig.wedge->WedgeBuffer, kChip + "\r");
        QCOMPARE(rig.window.Progress(),
                 QStringLiteral("Progress: Scanned number waiting to be typed"));
        const auto& boxes = rig.dialogs.ShownBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("A scanned number was not typed; it waits and "
                                               "nothing is lost. Click into an X11 program."));
        QCOMPARE(boxes[0].title, QString());

        // More numbers join it. What arrives is cleaned of NULs as usual, without touching
        // the numbers that wait; the ticks that read nothing try again and tell no more.
        const QByteArray nul("\0", 1);
        QVERIFY(rig.Tick(*scanner, nul + "007*002*001\r" + nul));
        QVERIFY(rig.Tick(*scanner, "5556"));
        rig.wedge->WedgeTimer_Timer();
        QVERIFY(rig.keys.typed.isEmpty());
        QCOMPARE(rig.wedge->WedgeBuffer, kChip + "\r007*002*001\r5556");
        QCOMPARE(boxes.size(), 1);

        // The user clicks into a window that takes keys: the next tick types all complete
        // numbers, the partial one waits for its CR.
        rig.keys.unreachableReason.clear();
        rig.wedge->WedgeTimer_Timer();
        QCOMPARE(rig.keys.typed, kChip + "\r007*002*001\t");
        QCOMPARE(rig.keys.pressedKeys, QByteArray("\t"));
        QCOMPARE(rig.window.Progress(), QString(kChip + "\r007*002*001\r"));
        QCOMPARE(rig.wedge->WedgeBuffer, QByteArray("5556"));
        QVERIFY(rig.Tick(*scanner, "\r"));
        QCOMPARE(rig.keys.typed, kChip + "\r007*002*001\t5556\t");
        QVERIFY(rig.wedge->WedgeBuffer.isEmpty());
    }

    // With the receive event, a number is typed as soon as its CR arrives, tick or no tick.
    void typedAsItArrives() {
        Rig rig(true);
        auto scanner = rig.Plug();
        QVERIFY(rig.Begin(3));
        rig.wedge->WedgeTimer.stop();
        scanner->Write(kChip.left(8));
        QTRY_COMPARE(rig.wedge->WedgeBuffer, kChip.left(8));
        QVERIFY(rig.keys.typed.isEmpty());
        scanner->Write(kChip.mid(8) + "\r");
        QTRY_COMPARE(rig.keys.typed, kChip + "\r");
        QVERIFY(rig.wedge->WedgeBuffer.isEmpty());
        QCOMPARE(rig.window.Progress(), QString(kChip + "\r"));
    }

    // What the scanner sent before the wedge had its port is cleaned as a read is, and typed
    // as soon as the wedge runs, from the event loop.
    void collectedBeforeTheWedgeRuns() {
        Rig rig;
        auto scanner = rig.Plug();
        rig.wedge->Collect(QByteArray("\0", 1) + kChip + "\r");
        rig.wedge->Collect("9240");
        QCoreApplication::processEvents();
        QVERIFY(rig.keys.typed.isEmpty());
        QCOMPARE(rig.wedge->WedgeBuffer, kChip + "\r9240");

        QVERIFY(rig.wedge->Begin(3));
        rig.wedge->WedgeTimer.stop();
        QVERIFY(rig.keys.typed.isEmpty());
        QTRY_COMPARE(rig.keys.typed, kChip + "\r");
        QCOMPARE(rig.wedge->WedgeBuffer, QByteArray("9240"));
    }

    void keyboardModeOffLeavesTheBytesWaiting() {
        Rig rig;
        auto scanner = rig.Plug();
        QVERIFY(rig.Begin(3));
        rig.state.KeyboardMode = false;
        QVERIFY(rig.Tick(*scanner, kChip + "\r"));
        QVERIFY(rig.keys.typed.isEmpty());
        QVERIFY(rig.wedge->WedgeBuffer.isEmpty());
        QCOMPARE(rig.wedge->MSComm3().InBufferCount(), 16);

        rig.state.KeyboardMode = true;
        rig.wedge->WedgeTimer_Timer();
        QCOMPARE(rig.keys.typed, kChip + "\r");
    }

    void partialNumberWaitsForTheNextWedgeMode() {
        Rig rig;
        auto scanner = rig.Plug();
        QVERIFY(rig.Begin(3));
        QVERIFY(rig.Tick(*scanner, "9240"));
        scanner->Unplug();
        // As the walk does: it sees the port absent, and ends the wedge.
        rig.directory.Invalidate();
        QCOMPARE(rig.directory.PortStatus(3), int(PortDirectory::Absent));
        rig.wedge->End(3);
        QVERIFY(!rig.wedge->Running());
        QCOMPARE(rig.wedge->WedgeBuffer, QByteArray("9240"));

        auto again = rig.Plug();
        QVERIFY(rig.Begin(3));
        QVERIFY(rig.Tick(*again, "00123456789\r"));
        QCOMPARE(rig.keys.typed, kChip + "\r");
    }

    void ownPort() {
        Rig rig;
        auto first = rig.Plug(QStringLiteral("usb-A-port0"));
        auto second = rig.Plug(QStringLiteral("usb-B-port0"));
        QVERIFY(rig.Begin(3));
        QVERIFY(rig.wedge->Running());
        QCOMPARE(rig.wedge->Port(), 3);
        QVERIFY(rig.wedge->WedgeTimer.isActive());
        QCOMPARE(rig.wedge->WedgeTimer.interval(), 500);

        // Another scanner cannot take the wedge over, and another port going does not end it.
        QVERIFY(!rig.wedge->Begin(4));
        rig.wedge->End(4);
        QCOMPARE(rig.wedge->Port(), 3);
        QVERIFY(rig.wedge->MSComm3().IsOpen());
        QVERIFY(rig.Tick(*first, "1\r"));
        QCOMPARE(rig.keys.typed, QByteArray("1\r"));

        rig.wedge->End(3);
        QVERIFY(!rig.wedge->Running());
        QCOMPARE(rig.wedge->Port(), 0);
        QVERIFY(!rig.wedge->WedgeTimer.isActive());
        QVERIFY(!rig.wedge->MSComm3().IsOpen());
        rig.wedge->End(3); // twice is harmless

        // A port that does not open begins nothing.
        QVERIFY_THROWS_EXCEPTION(SerialFault, rig.wedge->Begin(9));
        QVERIFY(!rig.wedge->Running());
        QVERIFY(!rig.wedge->WedgeTimer.isActive());
        QVERIFY(rig.Begin(4));
        QCOMPARE(rig.wedge->Port(), 4);
    }

    void portGoneUnderTheTick() {
        Rig rig;
        auto scanner = rig.Plug();
        QVERIFY(rig.Begin(3));
        QVERIFY(rig.Tick(*scanner, "12"));
        scanner->Unplug();
        // The serial control notices the hang-up and closes the port; the tick that finds it
        // closed ends wedge mode rather than polling a dead port for ever.
        QTRY_VERIFY(!rig.wedge->MSComm3().IsOpen());
        rig.wedge->WedgeTimer_Timer();
        QVERIFY(!rig.wedge->Running());
        QVERIFY(!rig.wedge->WedgeTimer.isActive());
        QCOMPARE(rig.wedge->WedgeBuffer, QByteArray("12"));
        // The walk that sees the port go later finds nothing left to end.
        rig.wedge->End(3);
        QVERIFY(!rig.wedge->Running());
    }

    void withoutKeyInjection() {
        Rig rig;
        rig.keys.reason = QStringLiteral("There is no X display to type into (DISPLAY is not "
                                         "set).");
        auto scanner = rig.Plug();
        QVERIFY(rig.Begin(3));
        const auto& boxes = rig.dialogs.ShownBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text,
                 QStringLiteral("Keyboard wedge typing is not available: There is no X display "
                                "to type into (DISPLAY is not set)."));
        QCOMPARE(boxes[0].title, QString());
        QVERIFY(boxes[0].icon == Dialogs::Icon::Warning);

        // The wedge runs on: the numbers still reach the status line, and nothing piles up.
        QVERIFY(rig.Tick(*scanner, kChip + "\r"));
        QVERIFY(rig.keys.typed.isEmpty());
        QCOMPARE(rig.window.Progress(), QString(kChip + "\r"));
        QVERIFY(rig.wedge->WedgeBuffer.isEmpty());

        // Said once per run.
        rig.wedge->End(3);
        QVERIFY(rig.Begin(3));
        QCOMPARE(boxes.size(), 1);
    }
};

ARVO_TEST_MAIN(TestWedge)
#include "tst_wedge.moc"
