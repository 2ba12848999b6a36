// The keyboard wedge on a Wayland desktop: sway with XWayland, a native Wayland window (the foot
// terminal) and an X11 window (a practice form in a process of its own). A wedge scanner emulated
// on a real pty sends chip numbers; while the native window has the focus they cannot be typed, so
// they wait, and they are typed into the X11 window once it has the focus.
#include "ForeignForm.h"
#include "SessionRig.h"
#include "SwayServer.h"
#include "TestMain.h"
#include "platform/Settings.h"
#include "platform/x11/XTestKeyInjector.h"

#include <QtTest>

using namespace arvo;
using arvo::test::ForeignForm;
using arvo::test::SessionRig;

namespace {

// Before main(): the application object of this test is an X11 program of the desktop.
const test::SwayServer& kDesktop = test::SwayServer::ForProcess();

} // namespace

class TestWedgeWayland : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!kDesktop.Installed())
            QSKIP(qPrintable(kDesktop.Error()));
        QVERIFY2(kDesktop.Running(), qPrintable(kDesktop.Error()));
    }
    void init() {
        test::FailOnUnexpectedWarnings();
        SaveSetting(QStringLiteral("comm"), QString());
    }

    void numbersWaitForAnX11Window() {
        SessionRig rig(std::make_unique<XTestKeyInjector>());
        QVERIFY(rig.program->Keys->Available());
        rig.program->Window.SetWedgeMenuChecked(true);
        emu::EmulatorScript script;
        QVERIFY(script.Set(QStringLiteral("scanner-version"), QStringLiteral("W1")));
        emu::ScannerEmulator& scanner = rig.Plug(script);
        rig.Walk();
        QVERIFY(rig.program->Wedge.Running());

        // The practice form is another program: the wedge never types into its own windows.
        ForeignForm form;
        QVERIFY(form.Start());
        QVERIFY(form.Activate());
        XTestKeyInjector probe;
        QTRY_VERIFY_WITH_TIMEOUT(probe.FocusReachable(), 5000);

        // The user opens a native Wayland program, which takes the focus: a terminal, running a
        // command since the shell of "nobody" would end it at once.
        QVERIFY(kDesktop.Command(QStringLiteral("exec foot sleep 600")));
        QTRY_VERIFY2_WITH_TIMEOUT(!probe.FocusReachable(), qPrintable(kDesktop.Log()), 10000);

        const auto& boxes = rig.dialogs.ShownBoxes();
        const qsizetype boxesBefore = boxes.size(); // the session's question
        const QByteArray first = "924000123456789";
        const QByteArray second = "007*002*001";
        QVERIFY(scanner.SendChip(first));
        QTRY_COMPARE_WITH_TIMEOUT(rig.program->Wedge.WedgeBuffer, first + "\r", 5000);
        // Said once the focus has had a moment to settle after leaving the program's window.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), boxesBefore + 1, 5000);
        QVERIFY2(boxes.last().text.startsWith(
                     QStringLiteral("A scanned number was not typed; it waits and nothing is "
                                    "lost. On this Wayland desktop, scanned numbers can be typed "
                                    "only into programs that run under X11 (XWayland)")),
                 qPrintable(boxes.last().text));
        QVERIFY(scanner.SendChip(second));
        QTRY_COMPARE_WITH_TIMEOUT(rig.program->Wedge.WedgeBuffer, first + "\r" + second + "\r",
                                  5000);
        rig.program->Wedge.WedgeTimer_Timer();
        QCOMPARE(rig.program->Wedge.WedgeBuffer, first + "\r" + second + "\r");
        QVERIFY(form.keys.isEmpty());
        QCOMPARE(boxes.size(), boxesBefore + 1);

        // The user clicks into the X11 program: both numbers arrive there, in order, each
        // character as itself.
        QVERIFY(kDesktop.Command(QStringLiteral("[title=\"^Practice form$\"] focus")));
        QTRY_VERIFY_WITH_TIMEOUT(rig.program->Wedge.WedgeBuffer.isEmpty(), 5000);
        QTRY_COMPARE(form.Text(), QString(first + second));
        QCOMPARE(form.PressedKeys(), ForeignForm::KeysOf(first, Qt::Key_Return) +
                                         ForeignForm::KeysOf(second, Qt::Key_Return));
        for (const ForeignForm::Key& k : form.keys)
            QCOMPARE(k.modifiers, Qt::NoModifier);
        QCOMPARE(boxes.size(), boxesBefore + 1);

        QVERIFY(kDesktop.Command(QStringLiteral("[app_id=\"^foot$\"] kill")));
        scanner.Unplug();
        rig.Walk();
        QVERIFY(!rig.program->Wedge.Running());
    }
};

ARVO_TEST_MAIN(TestWedgeWayland)
#include "tst_wedge_wayland.moc"
