// Keyboard-wedge mode in the whole program: a wedge scanner's session begins it, the walk ends
// it when that scanner's port goes, whatever other scanners come and go meanwhile. Scanners are
// emulated on real ptys; the keys typed are recorded.
#include "SessionRig.h"
#include "TestMain.h"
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

    static bool Types(SessionRig& rig, ScannerEmulator& scanner, const QByteArray& chip) {
        rig.typed->typed.clear();
        return scanner.SendChip(chip) &&
               QTest::qWaitFor([&] { return rig.typed->typed == chip + '\r'; }, 5000);
    }

private slots:
    void init() {
        test::FailOnUnexpectedWarnings();
        SaveSetting(QStringLiteral("comm"), QString());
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
        // session, of whatever kind, and what it sends is still typed.
        QVERIFY(Types(rig, first, "900000000000001"));

        (ownGoes ? first : *second).Unplug();
        rig.Walk();
        if (ownGoes) {
            QVERIFY(!wedge.Running());
            QVERIFY(!wedge.WedgeTimer.isActive());
            QVERIFY(!wedge.MSComm3().IsOpen());
            if (!second)
                QCOMPARE(rig.program->Window.Progress(),
                         QStringLiteral("Progress: No scanner attached"));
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
};

ARVO_TEST_MAIN(TestWedgeMode)
#include "tst_wedge_mode.moc"
