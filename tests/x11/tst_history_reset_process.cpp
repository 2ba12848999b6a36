// The real program as a child on a private X server, driven by real key presses: the user asks
// for a scanner reset through the menu, plugs a scanner in, and the program is killed during
// the 31-second reset wait, after the scanner's memory was erased. Every chip it held is in
// the chip history.
#include "HistoryRows.h"
#include "ProgramProcess.h"
#include "TestMain.h"
#include "XvfbServer.h"
#include "emulator/ScannerEmulator.h"
#include "history/ChipHistory.h"
#include "history/HistoryReader.h"
#include "link/Protocol.h"
#include "platform/qt/SystemClock.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace arvo;

namespace {

using test::HistoryChips;
const QStringList& kRecords = test::kTestRecords;
const QStringList& kTexts = test::kTestRecordTexts;

// A keyboard and a pair of eyes on the child's X server.
class User {
public:
    explicit User(const QString& display) : x_(XOpenDisplay(display.toLatin1().constData())) {
        // Windows come and go while the tree is read: a window that went is simply not found.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~User() {
        if (x_ != nullptr)
            XCloseDisplay(x_);
    }
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    bool Connected() const { return x_ != nullptr; }
    // Whether a menu has popped up: a shown window that the window manager may not place.
    bool MenuShown() const {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x_, DefaultRootWindow(x_), &root, &up, &children, &count) == 0)
            return false;
        bool shown = false;
        for (unsigned int i = 0; i < count && !shown; ++i) {
            XWindowAttributes attributes;
            shown = XGetWindowAttributes(x_, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable && attributes.override_redirect;
        }
        if (children != nullptr)
            XFree(children);
        return shown;
    }

    // The shown top-level window with this title, 0 if there is none.
    Window Find(const QString& title) const { return Find(DefaultRootWindow(x_), title); }

    // Gives the window the keyboard focus, as a click on it would.
    void Focus(Window window) {
        XSetInputFocus(x_, window, RevertToParent, CurrentTime);
        XSync(x_, False);
    }

    // Presses and releases the key, with the modifier held if there is one.
    void Press(KeySym key, KeySym modifier = NoSymbol) {
        const KeyCode mod = modifier == NoSymbol ? 0 : XKeysymToKeycode(x_, modifier);
        const KeyCode code = XKeysymToKeycode(x_, key);
        if (mod != 0)
            XTestFakeKeyEvent(x_, mod, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, False, CurrentTime);
        if (mod != 0)
            XTestFakeKeyEvent(x_, mod, False, CurrentTime);
        XSync(x_, False);
    }

private:
    Window Find(Window parent, const QString& title) const {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x_, parent, &root, &up, &children, &count) == 0)
            return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            char* name = nullptr;
            if (XGetWindowAttributes(x_, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && XFetchName(x_, children[i], &name) != 0) {
                if (QString::fromUtf8(name) == title)
                    found = children[i];
                XFree(name);
            }
            if (found == 0)
                found = Find(children[i], title);
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    Display* x_;
};

} // namespace

class TestHistoryResetProcess : public QObject {
    Q_OBJECT
private slots:
    void init() { test::FailOnUnexpectedWarnings(); }

    void killedDuringTheResetWaitLosesNoChip() {
        test::XvfbServer server;
        if (!server.Installed())
            QSKIP("Xvfb is not installed");
        QVERIFY2(server.Running(), qPrintable(server.Error()));

        QTemporaryDir folder;
        QProcess program;
        test::StartProgram(program, folder.path(), {}, server.Display());
        QVERIFY(program.waitForStarted());
        User user(server.Display());
        QVERIFY(user.Connected());

        // Advanced, Reset Scanner (the last entry), then OK to both boxes.
        Window window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = user.Find(QStringLiteral("Arvo Scanner V1.3"))) != 0,
                                 15000);
        user.Focus(window);
        user.Press(XK_a, XK_Alt_L);
        QTRY_VERIFY_WITH_TIMEOUT(user.MenuShown(), 5000);
        user.Press(XK_Up);
        user.Press(XK_Return);
        Window box = 0;
        QTRY_VERIFY_WITH_TIMEOUT((box = user.Find(QStringLiteral("Loss of information"))) != 0,
                                 5000);
        user.Focus(box);
        user.Press(XK_Return);
        QTRY_VERIFY_WITH_TIMEOUT((box = user.Find(QStringLiteral("Arvo Scanner"))) != 0, 5000);
        user.Focus(box);
        user.Press(XK_Return);
        QTRY_COMPARE_WITH_TIMEOUT(user.Find(QStringLiteral("Arvo Scanner")), Window(0), 5000);

        SystemClock clock;
        emu::EmulatorScript script;
        for (const QString& r : kRecords)
            QVERIFY(script.Set(QStringLiteral("record"), r));
        emu::ScannerEmulator scanner(clock, script, folder.path());
        scanner.SetLogger({});
        QVERIFY(scanner.Plug());

        // The reset has erased the scanner's memory; its 31-second wait has begun.
        const QByteArray timeWrite = link::Frame("TW\x58\xDD\x84\x31");
        QTRY_VERIFY_WITH_TIMEOUT(scanner.ReceivedFrames().contains(timeWrite), 15000);
        QTest::qWait(1000);
        program.kill();
        QVERIFY(program.waitForFinished(5000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(scanner.ReceivedFrames().last(), timeWrite);

        QCOMPARE(HistoryChips(), kTexts);
    }
};

ARVO_TEST_GUILESS_MAIN(TestHistoryResetProcess)
#include "tst_history_reset_process.moc"
