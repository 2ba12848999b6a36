// End to end under a private Xvfb: a wedge scanner (the emulator on a real pty) is left in
// keyboard mode by a real session of the whole program, then sends chip numbers and a
// three-group code; the program types them through XTEST into another window's focused text
// field, on a US and on a French keyboard layout.
#include "SessionRig.h"
#include "TestMain.h"
#include "TypingTarget.h"
#include "XvfbServer.h"
#include "platform/Settings.h"
#include "platform/x11/XTestKeyInjector.h"

#include <QtTest>

using namespace arvo;
using arvo::test::SessionRig;
using arvo::test::TypingTarget;

namespace {

// Before main(): the application object of this test connects to the private server.
const test::XvfbServer& kServer = test::XvfbServer::ForProcess();

// A chip number or a three-group code, each character the key of that character.
QList<int> KeysOf(const QByteArray& text, int endKey) {
    QList<int> keys;
    for (char c : text)
        keys << (c == '*' ? int(Qt::Key_Asterisk) : Qt::Key_0 + (c - '0'));
    keys << endKey;
    return keys;
}

} // namespace

class TestWedgeX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!kServer.Installed())
            QSKIP("Xvfb is not installed");
        QVERIFY2(kServer.Running(), qPrintable(kServer.Error()));
    }
    void init() {
        test::FailOnUnexpectedWarnings();
        SaveSetting(QStringLiteral("comm"), QString());
    }

    void chipNumbersReachTheFocusedWindow_data() {
        QTest::addColumn<QString>("layout");
        QTest::newRow("us") << QStringLiteral("us");
        QTest::newRow("fr") << QStringLiteral("fr");
    }

    void chipNumbersReachTheFocusedWindow() {
        QFETCH(QString, layout);
        QVERIFY(test::SetKeyboardLayout(layout));

        SessionRig rig(std::make_unique<XTestKeyInjector>());
        QVERIFY(rig.program->Keys->Available());
        rig.program->Window.SetWedgeMenuChecked(true);
        emu::EmulatorScript script;
        QVERIFY(script.Set(QStringLiteral("scanner-version"), QStringLiteral("W1")));
        emu::ScannerEmulator& scanner = rig.Plug(script);
        rig.Walk();
        QVERIFY(scanner.InKeyboardMode());
        QVERIFY(rig.program->Wedge.Running());
        // Out of the way, and minimised rather than hidden: this desktop has no notification
        // area.
        QVERIFY(rig.program->Window.isMinimized());

        // The user clicks into the practice form and scans.
        TypingTarget form;
        QVERIFY(form.Activate());
        const QByteArrayList chips{"924000123456789", "007*002*001", "250269604013497"};
        QList<int> expected;
        for (const QByteArray& chip : chips) {
            QVERIFY(scanner.SendChip(chip));
            expected << KeysOf(chip, Qt::Key_Return);
            QTRY_COMPARE_WITH_TIMEOUT(form.PressedKeys(), expected, 5000);
        }
        // The end character is the user's choice.
        rig.program->State.WedgeEndCode = 9;
        QVERIFY(scanner.SendChip("981020000000017"));
        expected << KeysOf("981020000000017", Qt::Key_Tab);
        QTRY_COMPARE_WITH_TIMEOUT(form.PressedKeys(), expected, 5000);

        QCOMPARE(form.edit->text(), QString(chips.join() + "981020000000017"));
        QCOMPARE(form.Releases(), int(expected.size()));
        for (const TypingTarget::Key& k : form.keys)
            QCOMPARE(k.modifiers, Qt::NoModifier);

        scanner.Unplug();
        rig.Walk();
        QVERIFY(!rig.program->Wedge.Running());
    }
};

ARVO_TEST_MAIN(TestWedgeX11)
#include "tst_wedge_x11.moc"
