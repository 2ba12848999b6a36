// A USB serial device the user may not open is not passed over in silence: the program says
// once which device, why, and what to do, in a window that does not stop the port walk.
#include "SessionRig.h"
#include "TestMain.h"
#include "platform/Settings.h"

#include <QMessageBox>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace arvo;
using arvo::test::SessionRig;

namespace {

// Root opens every device whatever its mode and whoever holds it exclusively, so the walks of
// these tests run as another user: the effective user and group become nobody's, and root's
// again afterwards. Nothing changes for a test that does not run as root.
class AsAnotherUser {
public:
    AsAnotherUser() {
        if (::geteuid() != 0)
            return;
        const passwd* nobody = ::getpwnam("nobody");
        const uid_t uid = nobody ? nobody->pw_uid : 65534;
        const gid_t gid = nobody ? nobody->pw_gid : 65534;
        if (::setresgid(gid_t(-1), gid, gid_t(-1)) != 0 ||
            ::setresuid(uid_t(-1), uid, uid_t(-1)) != 0) {
            error_ = QStringLiteral("cannot act as the user nobody: %1").arg(qt_error_string());
            Restore();
            return;
        }
        dropped_ = true;
    }
    ~AsAnotherUser() { Restore(); }
    QString Error() const { return error_; }

private:
    void Restore() {
        if (::geteuid() != 0 && (dropped_ || !error_.isEmpty())) {
            if (::setresuid(uid_t(-1), 0, uid_t(-1)) != 0 || ::setresgid(gid_t(-1), 0, gid_t(-1)))
                qFatal("cannot become root again");
        }
        dropped_ = false;
    }
    bool dropped_ = false;
    QString error_;
};

QList<QMessageBox*> RefusalWindows(MainWindow& w) {
    return w.findChildren<QMessageBox*>(QStringLiteral("PortRefusal"));
}

} // namespace

class TestPortRefusal : public QObject {
    Q_OBJECT
private slots:
    void init() {
        test::FailOnUnexpectedWarnings();
        SaveSetting(QStringLiteral("comm"), QString());
    }

    void theUserIsToldOnceWhyAndWhatToDo_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("no permission")
            << "permission"
            << QStringList{"your user is not allowed to use it", "group \"dialout\"",
                           "\n    sudo usermod -aG dialout $USER\n", "log out and log in again"};
        QTest::newRow("a lock file names the holder")
            << "lock" << QStringList{"it is in use by another program: sleep (process "};
        QTest::newRow("held exclusively, no lock file")
            << "exclusive" << QStringList{"it is in use by another program.\n"};
    }

    void theUserIsToldOnceWhyAndWhatToDo() {
        QFETCH(QString, kind);
        QFETCH(QStringList, said);
        SessionRig rig;
        // The device has settled: this is about a device that stays closed.
        rig.directory.SetNewDeviceGraceMs(0);
        QVERIFY(rig.program->Start());
        MainWindow& w = rig.program->Window;
        emu::ScannerEmulator& scanner = rig.Plug(emu::EmulatorScript());
        const QString device = scanner.SlavePath();
        // The other user may look into the device folder.
        QVERIFY(QFile::setPermissions(rig.folder.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                             QFile::ExeOwner | QFile::ReadOther |
                                                             QFile::ExeOther));

        QProcess holder;
        qint64 holderPid = 0;
        QString lockFile;
        int exclusive = -1;
        // Open to everybody, but for what the case takes away.
        QVERIFY(QFile::setPermissions(device, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadOther | QFile::WriteOther));
        if (kind == "permission") {
            QVERIFY(QFile::setPermissions(device, {}));
        } else if (kind == "lock") {
            // Another serial program holds the port as they all announce it: a lock file
            // named after the device, holding its process id.
            holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(holder.waitForStarted());
            holderPid = holder.processId();
            lockFile = QDir::tempPath() + QStringLiteral("/LCK..") +
                       device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
            QFile lock(lockFile);
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(QByteArray::number(holderPid).rightJustified(10, ' ') + '\n');
        } else {
            // Another program opened it for itself alone (TIOCEXCL), without a lock file.
            exclusive = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
            QVERIFY(exclusive >= 0);
            QCOMPARE(::ioctl(exclusive, TIOCEXCL), 0);
        }

        {
            AsAnotherUser other;
            if (!other.Error().isEmpty())
                QSKIP(qPrintable(other.Error() + QStringLiteral("; the walk would open the "
                                                                "device as root")));
            for (int walk = 0; walk < 3; ++walk)
                rig.Walk();
        }
        if (exclusive >= 0)
            ::close(exclusive);
        if (!lockFile.isEmpty())
            QFile::remove(lockFile);
        holder.kill();
        holder.waitForFinished();

        // One window, however many walks, and it waits for nobody: the walk has gone on.
        const QList<QMessageBox*> windows = RefusalWindows(w);
        QCOMPARE(windows.size(), 1);
        QMessageBox* box = windows.constFirst();
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("Scanner cannot be opened"));
        QVERIFY(!box->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        const QString text = box->text();
        QVERIFY2(text.contains(device + QStringLiteral(" (usb-Scanner_A-port0)")),
                 qPrintable(text));
        for (const QString& words : said)
            QVERIFY2(text.contains(words), qPrintable(text));
        if (kind == "lock")
            QVERIFY(text.contains(QStringLiteral("(process %1)").arg(holderPid)));
        // The status line still says what it always said.
        QCOMPARE(w.Progress(), QStringLiteral("Progress: No scanner attached"));
        QCOMPARE(rig.frames, QList<QByteArray>());

        // Pulled out and plugged in again, it is a new device: the user hears of it again once
        // it still cannot be opened.
        box->close();
        QTRY_COMPARE(RefusalWindows(w).size(), 0);
        scanner.Unplug();
        rig.Walk();
        emu::ScannerEmulator& again = rig.Plug(emu::EmulatorScript());
        QVERIFY(QFile::setPermissions(again.SlavePath(), {}));
        {
            AsAnotherUser other;
            rig.Walk();
            rig.Walk();
        }
        QCOMPARE(RefusalWindows(w).size(), 1);
    }

    void aDeviceThatCanBeOpenedSaysNothing() {
        SessionRig rig;
        rig.directory.SetNewDeviceGraceMs(0);
        QVERIFY(rig.program->Start());
        rig.Plug(emu::EmulatorScript());
        rig.Walk();
        QVERIFY(rig.program->State.PortState[3] == PortScannerAttached);
        QCOMPARE(RefusalWindows(rig.program->Window).size(), 0);
    }
};

ARVO_TEST_MAIN(TestPortRefusal)
#include "tst_port_refusal.moc"
