// The notification icon on a real X server: a tray host that starts after the program (a
// panel that comes up after it at login) gets the icon, minimising then hides the window into
// it, and when the host goes away the window comes back. Without a host, minimising leaves the
// window minimised. The tray host is IceWM's task bar.
#include "SessionRig.h"
#include "TestMain.h"
#include "XvfbServer.h"
#include "platform/Settings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace arvo;
using arvo::test::SessionRig;

namespace {

// Before main(): the application object of this test connects to the private server.
const test::XvfbServer& kServer = test::XvfbServer::ForProcess();

bool Docked(const MainWindow& w) {
    return w.Tray && w.Tray->geometry().isValid() && !w.Tray->geometry().isEmpty();
}

} // namespace

class TestTrayX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!kServer.Installed())
            QSKIP("Xvfb is not installed");
        QVERIFY2(kServer.Running(), qPrintable(kServer.Error()));
        if (QStandardPaths::findExecutable(QStringLiteral("icewm")).isEmpty())
            QSKIP("icewm, the tray host of this test, is not installed (scripts/install-deps.sh)");
    }
    void init() { test::FailOnUnexpectedWarnings(); }

    void aTrayThatComesAndGoes() {
        SessionRig rig;
        MainWindow& w = rig.program->Window;
        QVERIFY(rig.program->Start());
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // No notification area: the icon waits, and minimising leaves a minimised window.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(w.Tray);
        QVERIFY(!w.TrayIconVisible());
        w.showMinimized();
        QTest::qWait(300);
        QVERIFY(w.isVisible() && w.isMinimized());

        // The panel starts: within the second's check the icon is in it.
        QProcess host;
        host.setStandardOutputFile(QProcess::nullDevice());
        host.setStandardErrorFile(QProcess::nullDevice());
        host.start(QStringLiteral("icewm"), {});
        QVERIFY(host.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(w.TrayIconVisible(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(Docked(w), 5000);

        // Back, and minimised again: now it goes into the notification area.
        w.RestoreWindow();
        QTRY_VERIFY(w.isVisible() && !w.isMinimized());
        w.showMinimized();
        QTRY_VERIFY(w.isHidden());

        // The panel goes: the window comes back rather than staying out of reach.
        host.terminate();
        QVERIFY(host.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!w.TrayIconVisible(), 5000);
        QVERIFY(w.isVisible());
        QVERIFY(!Docked(w));
    }
};

ARVO_TEST_MAIN(TestTrayX11)
#include "tst_tray_x11.moc"
