// End to end under a private Xvfb: a wedge scanner (the emulator on a real pty) is left in
// keyboard mode by a real session of the whole program, then sends chip numbers and a
// three-group code; the program types them through XTEST into another application's focused
// text field, on a US and on a French keyboard layout. The program's own windows never receive
// them.
#include "ForeignForm.h"
#include "SessionRig.h"
#include "TestMain.h"
#include "TypingTarget.h"
#include "XvfbServer.h"
#include "link/Protocol.h"
#include "platform/Settings.h"
#include "platform/qt/QtDialogs.h"
#include "platform/x11/XTestKeyInjector.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace arvo;
using arvo::test::ForeignForm;
using arvo::test::SessionRig;

namespace {

// Before main(): the application object of this test connects to the private server.
const test::XvfbServer& kServer = test::XvfbServer::ForProcess();

emu::ScannerEmulator& PlugWedgeScanner(SessionRig& rig) {
    rig.program->Window.SetWedgeMenuChecked(true);
    emu::EmulatorScript script;
    if (!script.Set(QStringLiteral("scanner-version"), QStringLiteral("W1")))
        qFatal("W1 refused");
    emu::ScannerEmulator& scanner = rig.Plug(script);
    rig.Walk();
    return scanner;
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
        emu::ScannerEmulator& scanner = PlugWedgeScanner(rig);
        QVERIFY(scanner.InKeyboardMode());
        QVERIFY(rig.program->Wedge.Running());
        // Out of the way, and minimised rather than hidden: this desktop has no notification
        // area.
        QVERIFY(rig.program->Window.isMinimized());

        // The user clicks into the practice form and scans.
        ForeignForm form;
        QVERIFY(form.Start());
        QVERIFY(form.Activate());
        const QByteArrayList chips{"924000123456789", "007*002*001", "250269604013497"};
        QList<int> expected;
        for (const QByteArray& chip : chips) {
            QVERIFY(scanner.SendChip(chip));
            expected << ForeignForm::KeysOf(chip, Qt::Key_Return);
            QTRY_COMPARE_WITH_TIMEOUT(form.PressedKeys(), expected, 5000);
        }
        // The end character is the user's choice.
        rig.program->State.WedgeEndCode = 9;
        QVERIFY(scanner.SendChip("981020000000017"));
        expected << ForeignForm::KeysOf("981020000000017", Qt::Key_Tab);
        QTRY_COMPARE_WITH_TIMEOUT(form.PressedKeys(), expected, 5000);

        QTRY_COMPARE(form.Releases(), int(expected.size()));
        QCOMPARE(form.Text(), QString(chips.join() + "981020000000017"));
        for (const ForeignForm::Key& k : form.keys)
            QCOMPARE(k.modifiers, Qt::NoModifier);

        scanner.Unplug();
        rig.Walk();
        QVERIFY(!rig.program->Wedge.Running());
    }

    // Scanner A types; scanner B is plugged in, and this program's window and B's clearing
    // question come up, Yes by default. A number scanned with A meanwhile must not answer it.
    void ownQuestionKeepsItsAnswer() {
        QVERIFY(test::SetKeyboardLayout(QStringLiteral("us")));
        SessionRig rig(std::make_unique<XTestKeyInjector>());
        emu::ScannerEmulator& a = PlugWedgeScanner(rig);
        QVERIFY(rig.program->Wedge.Running());
        ForeignForm form;
        QVERIFY(form.Start());
        QVERIFY(form.Activate());

        emu::EmulatorScript scriptB;
        QVERIFY(scriptB.Set(QStringLiteral("record"), QStringLiteral("900000000000001")));
        emu::ScannerEmulator& b = rig.Plug(scriptB, QStringLiteral("usb-Scanner_B-port0"));

        // What the user sees and does while the real question box is up.
        struct AtTheBox {
            bool active = false;
            bool held = false;
            bool stillOpen = false;
            QString status;
            qsizetype formKeys = -1;
            Dialogs::Answer answer = Dialogs::Answer::Ok;
            bool heldInTransit = false;
            bool windowActive = false;
        } seen;
        const QByteArray chip = "924000123456789";
        rig.dialogs.onShow = [&](const test::ScriptedDialogs::Shown& shown) {
            if (shown.title != QLatin1String("Clearing Scanned Chips"))
                return;
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                box->activateWindow();
                seen.active = QTest::qWaitForWindowActive(box);
                if (seen.active && a.SendChip(chip)) {
                    seen.held = QTest::qWaitFor(
                        [&] { return rig.program->Wedge.NumbersWaiting() == 1; }, 5000);
                    // Keys wrongly typed would reach the box by now and close it.
                    QTest::qWait(300);
                }
                seen.stillOpen = box->isVisible();
                seen.status = rig.program->Window.Progress();
                seen.formKeys = form.keys.size();
                // The user answers the question: No.
                if (box->isVisible())
                    QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            });
            QtDialogs real(QStringLiteral("Arvo Scanner"), &rig.program->Window);
            seen.answer = real.MessageBox(shown.text, shown.title, shown.buttons, shown.icon);
            rig.dialogs.QueueAnswer(seen.answer);
            // As a window manager does, the focus goes back to the program's window, a moment
            // after the box has gone. Meanwhile keys would go to whatever is under the pointer.
            QTest::qWait(100);
            seen.heldInTransit = rig.program->Wedge.NumbersWaiting() == 1;
            rig.program->Window.activateWindow();
            seen.windowActive = QTest::qWaitForWindowActive(&rig.program->Window);
        };
        rig.Walk();
        rig.dialogs.onShow = nullptr;

        QVERIFY(seen.active);
        QVERIFY(seen.held);
        QVERIFY(seen.stillOpen);
        QCOMPARE(seen.formKeys, 0);
        QCOMPARE(seen.status, QStringLiteral("Progress: Keyboard Wedge Mode: 1 chip number will "
                                             "be typed once you click into another program"));
        QVERIFY(seen.answer == Dialogs::Answer::No);
        // B's chips are still on B.
        QVERIFY(!b.ReceivedFrames().contains(link::Frame("CC")));
        QCOMPARE(b.StoredRecords().size(), 1);

        // The program's window has the focus: the number still waits, and says so.
        QVERIFY(seen.heldInTransit);
        QVERIFY(seen.windowActive);
        QCOMPARE(rig.program->Wedge.NumbersWaiting(), 1);
        QCOMPARE(rig.program->Window.Progress(), seen.status);
        QVERIFY(form.keys.isEmpty());

        // The user clicks into the form: the number arrives there, whole and once.
        QVERIFY(form.Activate());
        QTRY_COMPARE_WITH_TIMEOUT(form.PressedKeys(), ForeignForm::KeysOf(chip, Qt::Key_Return),
                                  5000);
        QTRY_COMPARE(form.Text(), QString::fromLatin1(chip));
        QCOMPARE(rig.program->Wedge.NumbersWaiting(), 0);
    }
};

ARVO_TEST_MAIN(TestWedgeX11)
#include "tst_wedge_x11.moc"
