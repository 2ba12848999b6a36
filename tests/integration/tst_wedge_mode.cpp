// Keyboard-wedge mode in the whole program: a wedge scanner's session begins it, the walk ends
// it when that scanner's port goes, whatever other scanners come and go meanwhile. Every number
// is typed as it arrives, none is lost on the way from the session to the wedge, none goes into
// the program's own windows, and each is kept in the chip history. Scanners are emulated on real
// ptys; the keys typed are recorded.
#include "HistoryRows.h"
#include "SessionRig.h"
#include "TestMain.h"
#include "history/ChipHistory.h"
#include "link/Protocol.h"
#include "platform/Settings.h"

#include <QtTest>

using namespace arvo;
using arvo::emu::EmulatorScript;
using arvo::emu::ScannerEmulator;
using arvo::test::SessionRig;

namespace {

EmulatorScript Scanner(const QString& version) {
    EmulatorScript script;
    QString error;
    if (!script.Set(QStringLiteral("scanner-version"), version, &error))
        qFatal("%s", qPrintable(error));
    return script;
}

const QString kWedgeMode = QStringLiteral("Progress: Keyboard Wedge Mode");
const QByteArray kKeyboardMode = link::Frame(QByteArray("RO\x01", 3));

QString HistoryPath() {
    return history::ChipHistory(history::ChipCountries()).Path();
}

} // namespace

class TestWedgeMode : public QObject {
    Q_OBJECT

    // A W scanner on port 3 left in keyboard mode by its session, typing for the program.
    static ScannerEmulator& BeginWedge(SessionRig& rig) {
        rig.program->Window.SetWedgeMenuChecked(true);
        ScannerEmulator& scanner = rig.Plug(Scanner(QStringLiteral("W1")));
        rig.Walk();
        return scanner;
    }

    // The number is typed as it arrives: the wait is for the keys themselves, with WedgeTimer
    // out of the way, so no tick (real time) decides when they come.
    static bool Types(SessionRig& rig, ScannerEmulator& scanner, const QByteArray& chip) {
        rig.typed->typed.clear();
        rig.program->Wedge.WedgeTimer.stop();
        const bool typed = scanner.SendChip(chip) &&
                           QTest::qWaitFor([&] { return rig.typed->typed == chip + '\r'; }, 30000);
        rig.program->Wedge.WedgeTimer.start();
        return typed;
    }

private slots:
    void init() {
        test::FailOnUnexpectedWarnings();
        SaveSetting(QStringLiteral("comm"), QString());
    }
    void cleanup() {
        const QString folder = history::ChipHistory::DefaultFolder();
        QFile::remove(folder);
        QDir(folder).removeRecursively();
    }

    void begunByTheSession() {
        SessionRig rig;
        ScannerEmulator& scanner = BeginWedge(rig);
        wedge::KeyboardWedge& wedge = rig.program->Wedge;
        QVERIFY(scanner.InKeyboardMode());
        QVERIFY(wedge.Running());
        QCOMPARE(wedge.Port(), 3);
        QVERIFY(wedge.MSComm3().IsOpen());
        // Out of the way of the typing: minimised, as there is no notification icon here to
        // bring a hidden window back.
        QVERIFY(rig.program->Window.isMinimized());
        QCOMPARE(rig.program->Window.Progress(), kWedgeMode);

        // WedgeTimer does the typing on its own, and the number shows on the status line.
        QVERIFY(Types(rig, scanner, "924000123456789"));
        QCOMPARE(rig.program->Window.Progress(), QStringLiteral("924000123456789\r"));
        rig.Walk();
        QCOMPARE(rig.program->Window.Progress(), kWedgeMode);
    }

    void ending_data() {
        QTest::addColumn<QString>("between"); // the version of a second scanner, on port 4
        QTest::addColumn<bool>("ownGoes");    // else the second scanner goes

        QTest::newRow("its own port goes") << QString() << true;
        QTest::newRow("a second wedge scanner's session, then its own port goes")
            << QStringLiteral("W1") << true;
        QTest::newRow("a second wedge scanner's session, then that port goes")
            << QStringLiteral("W1") << false;
        QTest::newRow("a non-wedge scanner's session, then its own port goes")
            << QStringLiteral("H2") << true;
        QTest::newRow("a non-wedge scanner's session, then that port goes")
            << QStringLiteral("H2") << false;
    }

    void ending() {
        QFETCH(QString, between);
        QFETCH(bool, ownGoes);

        SessionRig rig;
        wedge::KeyboardWedge& wedge = rig.program->Wedge;
        ScannerEmulator& first = BeginWedge(rig);
        QCOMPARE(wedge.Port(), 3);

        ScannerEmulator* second = nullptr;
        if (!between.isEmpty()) {
            rig.dialogs.Clear();
            rig.program->Window.SetWedgeMenuChecked(true);
            second = &rig.Plug(Scanner(between), QStringLiteral("usb-Scanner_B-port0"));
            rig.Walk();
            QCOMPARE(rig.program->State.PortState[4], qint16(PortScannerAttached));
            // The running wedge keeps its own port; the second scanner is not left in keyboard
            // mode with nobody reading it, but put to sleep, and a wedge scanner's user told.
            QCOMPARE(wedge.Port(), 3);
            QVERIFY(wedge.MSComm3().IsOpen());
            QVERIFY(!second->InKeyboardMode());
            QVERIFY(!second->ReceivedFrames().contains(kKeyboardMode));
            QCOMPARE(second->ReceivedFrames().last(), link::Frame("LP"));
            QCOMPARE(rig.progress.last(), kWedgeMode);
            const auto& boxes = rig.dialogs.ShownBoxes();
            if (between.startsWith(QLatin1Char('W'))) {
                QCOMPARE(boxes.size(), 2);
                QCOMPARE(boxes[1].text,
                         QStringLiteral("Keyboard wedge mode is already running for another "
                                        "scanner, so this scanner was put to sleep. To type with "
                                        "this scanner, unplug the other one first, then plug "
                                        "this one in again."));
                QVERIFY(boxes[1].icon == Dialogs::Icon::Information);
            } else {
                QCOMPARE(boxes.size(), 1); // the clearing question only
            }
        }
        // The running wedge's scanner is still in keyboard mode after another scanner's
        // session, of whatever kind, and what it sends is still typed once the user has put
        // the program's window, which that session showed, out of the way.
        if (second) {
            QVERIFY(rig.program->Window.isVisible());
            rig.program->Window.HideWindow();
        }
        QVERIFY(Types(rig, first, "900000000000001"));

        (ownGoes ? first : *second).Unplug();
        rig.Walk();
        if (ownGoes) {
            QVERIFY(!wedge.Running());
            QVERIFY(!wedge.WedgeTimer.isActive());
            QVERIFY(!wedge.MSComm3().IsOpen());
            // Nothing types any more; the scanner that stays is connected.
            QCOMPARE(rig.program->Window.Progress(),
                     second ? QStringLiteral("Progress: Scanner connected")
                            : QStringLiteral("Progress: No scanner attached"));
            rig.Walk();
            QCOMPARE(rig.program->Window.Progress(),
                     second ? QStringLiteral("Progress: Scanner connected")
                            : QStringLiteral("Progress: No scanner attached"));
            if (second) {
                // The other scanner going later changes nothing more.
                second->Unplug();
                rig.Walk();
                QVERIFY(!wedge.Running());
                QCOMPARE(rig.program->Window.Progress(),
                         QStringLiteral("Progress: No scanner attached"));
            }
        } else {
            QCOMPARE(wedge.Port(), 3);
            QVERIFY(wedge.WedgeTimer.isActive());
            QVERIFY(wedge.MSComm3().IsOpen());
            QCOMPARE(rig.program->Window.Progress(), kWedgeMode);
            first.Unplug();
            rig.Walk();
            QVERIFY(!wedge.Running());
        }
    }

    // Numbers the scanner sends from "RO" on, while the session still holds the port (the
    // two-second wait, "LP" and its answer), are typed once the wedge runs, in order, whole.
    void numbersDuringTheHandOver_data() {
        QTest::addColumn<int>("intervalMs"); // after "RO" 1, and between numbers
        QTest::addColumn<int>("numbers");
        QTest::addColumn<QString>("fault"); // a number sent with an answer, in hex
        const QByteArray chip = QByteArray("900000000000077\r").toHex();
        QTest::newRow("500 ms after RO") << 500 << 1 << QString();
        QTest::newRow("three in the wait") << 500 << 3 << QString();
        QTest::newRow("right behind RO's acknowledgement")
            << 0 << 0 << QString("RO:append=" + chip);
        QTest::newRow("ahead of LP's acknowledgement")
            << 0 << 0 << QString("LP:reply=" + chip + "5A");
        QTest::newRow("behind LP's acknowledgement") << 0 << 0 << QString("LP:append=" + chip);
    }
    void numbersDuringTheHandOver() {
        QFETCH(int, intervalMs);
        QFETCH(int, numbers);
        QFETCH(QString, fault);

        EmulatorScript script = Scanner(QStringLiteral("W1"));
        QByteArray expected;
        for (int i = 1; i <= numbers; ++i) {
            const QByteArray chip = "9000000000000" + QByteArray::number(10 + i);
            QVERIFY(script.Set(QStringLiteral("wedge-chips"), QString::fromLatin1(chip)));
            expected += chip + '\r';
        }
        if (!fault.isEmpty()) {
            QVERIFY(script.Set(QStringLiteral("fault"), fault));
            expected += "900000000000077\r";
        }
        QVERIFY(script.Set(QStringLiteral("wedge-interval"), QString::number(intervalMs)));
        SessionRig rig;
        rig.program->Window.SetWedgeMenuChecked(true);
        ScannerEmulator& scanner = rig.Plug(script);
        rig.Walk();
        QVERIFY(rig.program->Wedge.Running());
        QVERIFY(scanner.InKeyboardMode());
        QCOMPARE(rig.frames.last(), link::Frame("LP"));
        // No session step took them for an answer.
        QCOMPARE(rig.dialogs.ShownBoxes().size(), 1);

        // Typed from the event loop, without waiting for a tick.
        rig.program->Wedge.WedgeTimer.stop();
        QTRY_COMPARE(rig.typed->typed, expected);
        QVERIFY(rig.program->Wedge.WedgeBuffer.isEmpty());
        QCOMPARE(test::HistoryRows(HistoryPath()).size(), expected.count('\r'));
    }

    // "LP" answered after the session stopped waiting: its acknowledgement reaches the wedge's
    // port first, and is not typed in front of the first number.
    void lateAcknowledgementIsNotTyped() {
        EmulatorScript script = Scanner(QStringLiteral("W1"));
        QVERIFY(script.Set(QStringLiteral("fault"), QStringLiteral("LP:delay=2500")));
        SessionRig rig;
        rig.program->Window.SetWedgeMenuChecked(true);
        ScannerEmulator& scanner = rig.Plug(script);
        rig.Walk();
        QVERIFY(rig.program->Wedge.Running());
        rig.clock.Advance(1000);
        QVERIFY(Types(rig, scanner, "924000123456789"));
    }

    // Every number typed is in the chip history, as the list would name its kind, with the
    // time it was typed and the scanner that read it; a history that cannot be written delays
    // no key and loses no number.
    void typedNumbersAreKept() {
        SessionRig rig;
        ScannerEmulator& scanner = BeginWedge(rig);
        const QString path = HistoryPath();
        const auto typedAt = [&](int minute) {
            rig.wallNow = QDateTime(QDate(2026, 12, 8), QTime(9, minute));
            return history::IsoTimeWithOffset(rig.wallNow);
        };

        const QString first = typedAt(1);
        QVERIFY(Types(rig, scanner, "924000123456789"));
        QList<QStringList> rows = test::HistoryRows(path);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].mid(0, 5),
                 QStringList({"924000123456789", "15-digit", first, "65199", "W1"}));

        // Something that is not a folder stands where the history should be.
        const QString folder = history::ChipHistory::DefaultFolder();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        rig.dialogs.Clear();
        const QString second = typedAt(2);
        QVERIFY(Types(rig, scanner, "E00D0C0B0A"));
        const QString third = typedAt(3);
        QVERIFY(Types(rig, scanner, "007*002*001"));
        // Said once, from the event loop, after the keys went out.
        QTRY_COMPARE(rig.dialogs.ShownBoxes().size(), 1);
        const auto& box = rig.dialogs.ShownBoxes()[0];
        QCOMPARE(box.title, QStringLiteral("Chip History"));
        QVERIFY(box.icon == Dialogs::Icon::Warning);
        QVERIFY2(box.text.startsWith("The chip numbers typed in keyboard wedge mode could not be "
                                     "saved in the chip history: "),
                 qPrintable(box.text));
        QVERIFY(!box.text.contains("scanner"));

        // Once the history can be written again, the next number takes the held ones along.
        QVERIFY(QFile::remove(folder));
        const QString fourth = typedAt(4);
        QVERIFY(Types(rig, scanner, "900000000000004"));
        rows = test::HistoryRows(path); // newest first
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].mid(0, 3), QStringList({"900000000000004", "15-digit", fourth}));
        QCOMPARE(rows[1].mid(0, 3), QStringList({"007*002*001", "three-group", third}));
        QCOMPARE(rows[2].mid(0, 3), QStringList({"E00D0C0B0A", "hex", second}));
        QCOMPARE(rows[2].mid(3, 2), QStringList({"65199", "W1"}));
        QCOMPARE(rig.dialogs.ShownBoxes().size(), 1);
    }

    // While a window of this program has the keyboard focus, numbers wait, and the status line
    // says why; they are typed the moment the focus leaves.
    void numbersWaitWhileTheProgramHasTheFocus() {
        SessionRig rig;
        ScannerEmulator& scanner = BeginWedge(rig);
        MainWindow& window = rig.program->Window;
        window.ShowWindow();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        rig.typed->typed.clear();
        QVERIFY(scanner.SendChip("924000123456789"));
        QVERIFY(scanner.SendChip("924000123456790"));
        const QString waiting = QStringLiteral("Progress: Keyboard Wedge Mode: 2 chip numbers "
                                               "will be typed once you click into another program");
        QTRY_COMPARE(window.Progress(), waiting);
        rig.Walk();
        QCOMPARE(window.Progress(), waiting);
        QVERIFY(rig.typed->typed.isEmpty());

        window.HideWindow();
        QTRY_COMPARE(rig.typed->typed, QByteArray("924000123456789\r924000123456790\r"));
        QCOMPARE(rig.program->Wedge.NumbersWaiting(), 0);
        rig.Walk();
        QCOMPARE(window.Progress(), kWedgeMode);
    }
};

ARVO_TEST_MAIN(TestWedgeMode)
#include "tst_wedge_mode.moc"
