// The XTEST key injector against a real X server (a private Xvfb) and a real focused text
// field of another window, on a US and on a French keyboard layout.
#include "TestMain.h"
#include "TypingTarget.h"
#include "XvfbServer.h"
#include "platform/x11/XTestKeyInjector.h"

#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace arvo;
using arvo::test::TypingTarget;

namespace {

// Before main(): the application object of this test connects to the private server.
const test::XvfbServer& kServer = test::XvfbServer::ForProcess();

// The whole core keymap of the server, to see that typing leaves it as it found it.
QList<unsigned long> CoreKeymap() {
    QList<unsigned long> map;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return map;
    int first = 0;
    int last = 0;
    XDisplayKeycodes(display, &first, &last);
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(display, KeyCode(first), last - first + 1, &perCode);
    for (int i = 0; i < (last - first + 1) * perCode; ++i)
        map << syms[i];
    XFree(syms);
    XCloseDisplay(display);
    return map;
}

// Presses the keys the codes stand for.
void Press(KeyInjector& keys, const QByteArray& codes) {
    for (char c : codes)
        QVERIFY2(keys.PressKey(static_cast<unsigned char>(c)), qPrintable(QString::number(c)));
}

// Types the characters themselves.
void Write(KeyInjector& keys, const QByteArray& text) {
    for (char c : text)
        QVERIFY2(keys.TypeCharacter(static_cast<unsigned char>(c)), qPrintable(QString::number(c)));
}

// What a compositor or window manager says is the active window, on the root window.
void SetActiveWindow(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    QVERIFY(display);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&window), 1);
    XCloseDisplay(display);
}

void ClearActiveWindow() {
    Display* display = XOpenDisplay(nullptr);
    QVERIFY(display);
    XDeleteProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
    XCloseDisplay(display);
}

void SetInputFocus(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    QVERIFY(display);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XCloseDisplay(display);
}

} // namespace

class TestXTestKeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!kServer.Installed())
            QSKIP("Xvfb is not installed");
        QVERIFY2(kServer.Running(), qPrintable(kServer.Error()));
    }
    void init() { test::FailOnUnexpectedWarnings(); }

    void layouts_data() {
        QTest::addColumn<QString>("layout");
        QTest::newRow("us") << QStringLiteral("us");
        QTest::newRow("fr") << QStringLiteral("fr");
    }

    void exactCharactersOnAnyLayout_data() { layouts_data(); }
    void exactCharactersOnAnyLayout() {
        QFETCH(QString, layout);
        QVERIFY(test::SetKeyboardLayout(layout));
        const QList<unsigned long> before = CoreKeymap();
        TypingTarget target;
        QVERIFY(target.Activate());
        XTestKeyInjector keys;
        QVERIFY(keys.Available());

        // A chip number, a hexadecimal code with its capitals, and the three end keys.
        Press(keys, "924000123456789 E00D0C0B0A XYZ");
        QTRY_COMPARE(target.edit->text(), QStringLiteral("924000123456789 E00D0C0B0A XYZ"));
        Press(keys, "\r\t\x1b");
        QTRY_COMPARE(target.Presses().size(), 33);
        const QList<int> ends = target.PressedKeys().mid(30);
        QCOMPARE(ends, QList<int>({Qt::Key_Return, Qt::Key_Tab, Qt::Key_Escape}));
        // One press and one release each, and no modifier on any of them.
        QCOMPARE(target.Releases(), 33);
        for (const TypingTarget::Key& k : target.keys)
            QCOMPARE(k.modifiers, Qt::NoModifier);

        // On a US keyboard the digits, space and the end keys are the keys themselves; only
        // the capitals need a borrowed key. On a French one the digits need one too.
        if (layout == QLatin1String("us"))
            QCOMPARE(keys.BorrowedKeyCount(), 8); // A B C D E X Y Z
        else
            QCOMPARE(keys.BorrowedKeyCount(), 18); // and the ten digits

        // Borrowed key codes go back to their empty mapping: the keymap is as it was.
        keys.RestoreKeyboard();
        QCOMPARE(keys.BorrowedKeyCount(), 0);
        QCOMPARE(CoreKeymap(), before);

        // And typing goes on after the restore, borrowing again.
        target.Clear();
        Press(keys, "5A");
        QTRY_COMPARE(target.edit->text(), QStringLiteral("5A"));
    }

    // The characters of a number come out as themselves, "*" as the asterisk rather than the
    // Print key, with no modifier pressed for the signs on a shifted level.
    void charactersAsThemselves_data() { layouts_data(); }
    void charactersAsThemselves() {
        QFETCH(QString, layout);
        QVERIFY(test::SetKeyboardLayout(layout));
        const QList<unsigned long> before = CoreKeymap();
        TypingTarget target;
        QVERIFY(target.Activate());
        XTestKeyInjector keys;

        const QByteArray text = "007*002*001 E00D0C0B0A abc-+#./\xe9";
        Write(keys, text);
        QTRY_COMPARE(target.edit->text(), QString::fromLatin1(text));
        QCOMPARE(target.PressedKeys().mid(3, 1), QList<int>{Qt::Key_Asterisk});
        QVERIFY(!target.PressedKeys().contains(Qt::Key_Print));

        // The control characters that are keys: Backspace, Enter, Tab, Escape. The others,
        // a line feed among them, type nothing.
        target.keys.clear();
        Write(keys, "\x08\r\t\x1b");
        QTRY_COMPARE(target.Presses().size(), 4);
        QCOMPARE(target.PressedKeys(),
                 QList<int>({Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Tab, Qt::Key_Escape}));
        QCOMPARE(target.edit->text(), QString::fromLatin1(text.chopped(1)));
        for (unsigned char c : {0, 1, 10, 127, 0x85})
            QVERIFY2(!keys.TypeCharacter(c), qPrintable(QString::number(c)));

        QCOMPARE(target.Releases(), int(target.Presses().size()));
        for (const TypingTarget::Key& k : target.keys)
            QCOMPARE(k.modifiers, Qt::NoModifier);
        keys.RestoreKeyboard();
        QCOMPARE(CoreKeymap(), before);
    }

    // Whether keys would reach a window, from what the X server says of the focus.
    void focusReachable() {
        QVERIFY(test::SetKeyboardLayout(QStringLiteral("us")));
        TypingTarget target;
        QVERIFY(target.Activate());
        XTestKeyInjector x11;
        QVERIFY(x11.FocusReachable());
        // Nobody has the focus: the server would drop the keys.
        SetInputFocus(None);
        QVERIFY(!x11.FocusReachable());
        QCOMPARE(x11.FocusUnreachableReason(),
                 QStringLiteral("No window has the keyboard focus. Click into the program that "
                                "is to receive the numbers, and the waiting numbers are typed "
                                "there."));
        // Without a window manager the keys go to the window under the pointer.
        SetInputFocus(PointerRoot);
        QVERIFY(x11.FocusReachable());

        // Under a Wayland compositor the X server knows only the X11 programs: the pointer
        // root means none of them ever had the focus, and a cleared active window that a
        // native window has it.
        qputenv("WAYLAND_DISPLAY", "wayland-9");
        XTestKeyInjector wayland;
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(!wayland.FocusReachable());
        SetInputFocus(target.winId());
        QVERIFY(wayland.FocusReachable());
        SetActiveWindow(target.winId());
        QVERIFY(wayland.FocusReachable());
        SetActiveWindow(None);
        QVERIFY(!wayland.FocusReachable());
        QVERIFY(wayland.FocusUnreachableReason().startsWith(
            QStringLiteral("On this Wayland desktop, scanned numbers can be typed only into "
                           "programs that run under X11 (XWayland)")));
        ClearActiveWindow();
        QVERIFY(wayland.FocusReachable());
        SetInputFocus(None);
        QVERIFY(!wayland.FocusReachable());
    }

    void otherCodesAreWindowsVirtualKeys_data() { layouts_data(); }
    void otherCodesAreWindowsVirtualKeys() {
        QFETCH(QString, layout);
        QVERIFY(test::SetKeyboardLayout(layout));
        TypingTarget target;
        QVERIFY(target.Activate());
        XTestKeyInjector keys;

        Press(keys, "12");
        QTRY_COMPARE(target.edit->text(), QStringLiteral("12"));
        target.keys.clear();
        // 97 ('a') is the keypad's 1, 107 ('k') its +, 8 Backspace, 112 ('p') F1.
        Press(keys, QByteArray("ak\x08p"));
        QTRY_COMPARE(target.Presses().size(), 4);
        QCOMPARE(target.edit->text(), QStringLiteral("121"));
        QCOMPARE(target.PressedKeys(),
                 QList<int>({Qt::Key_1, Qt::Key_Plus, Qt::Key_Backspace, Qt::Key_F1}));

        // Modifier and lock keys, Sleep and unassigned codes press nothing at all.
        for (unsigned char code : {0, 16, 17, 18, 20, 91, 95, 144, 160, 255})
            QVERIFY2(!keys.PressKey(code), qPrintable(QString::number(code)));
        Press(keys, "3");
        QTRY_COMPARE(target.edit->text(), QStringLiteral("1213"));
        QCOMPARE(target.Presses().size(), 5);
    }

    void layoutChangedWhileBorrowed() {
        QVERIFY(test::SetKeyboardLayout(QStringLiteral("fr")));
        TypingTarget target;
        QVERIFY(target.Activate());
        XTestKeyInjector keys;
        Press(keys, "42");
        QTRY_COMPARE(target.edit->text(), QStringLiteral("42"));
        QVERIFY(keys.BorrowedKeyCount() > 0);

        // The user switches to a US keyboard: the new layout replaced the borrowed keysyms,
        // and the restore must not blank keys that the new layout filled in.
        QVERIFY(test::SetKeyboardLayout(QStringLiteral("us")));
        const QList<unsigned long> us = CoreKeymap();
        Press(keys, "7");
        QTRY_COMPARE(target.edit->text(), QStringLiteral("427"));
        keys.RestoreKeyboard();
        QCOMPARE(CoreKeymap(), us);
    }

    void withoutDisplay() {
        XTestKeyInjector unreachable(":9999");
        QVERIFY(!unreachable.Available());
        QCOMPARE(unreachable.UnavailableReason(),
                 QStringLiteral("The X display \":9999\" cannot be reached."));
        QVERIFY(!unreachable.PressKey('1'));

        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        auto wayland = MakeKeyInjector();
        qunsetenv("WAYLAND_DISPLAY");
        auto none = MakeKeyInjector();
        qputenv("DISPLAY", display);
        QVERIFY(!wayland->Available());
        QCOMPARE(wayland->UnavailableReason(),
                 QStringLiteral("This Wayland desktop offers no X display (XWayland) to type "
                                "into."));
        QCOMPARE(none->UnavailableReason(),
                 QStringLiteral("There is no X display to type into (DISPLAY is not set)."));
        QVERIFY(!none->PressKey('1'));
    }
};

ARVO_TEST_MAIN(TestXTestKeys)
#include "tst_xtest_keys.moc"
