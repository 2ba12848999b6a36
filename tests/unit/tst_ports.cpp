// Port numbering, port status and the walk's port range.
#include "link/PortWalk.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "state/LeadingNumber.h"
#include "state/WindowControls.h"

#include "TestMain.h"
#include "platform/Settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <QtTest>

using namespace arvo;

class TestPorts : public QObject {
    Q_OBJECT

    static void Plug(const QTemporaryDir& dir, const QString& name) {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), dir.filePath(name)));
    }
    static void Unplug(const QTemporaryDir& dir, const QString& name) {
        QVERIFY(QFile::remove(dir.filePath(name)));
    }

private slots:
    void init() { test::FailOnUnexpectedWarnings(); }

    void numbersAreStableAndReused() {
        QTemporaryDir dir;
        LinuxPortDirectory ports(dir.path());
        QCOMPARE(ports.PortStatus(3), int(PortDirectory::Absent));

        Plug(dir, "usb-B-port0");
        Plug(dir, "usb-A-port0");
        ports.Invalidate();
        // Seen in the same look: numbered in the order of their names.
        QCOMPARE(ports.Find(3)->deviceName, QStringLiteral("USB Serial Port (usb-A-port0)"));
        QCOMPARE(ports.Find(4)->deviceName, QStringLiteral("USB Serial Port (usb-B-port0)"));
        QCOMPARE(ports.PortStatus(3), int(PortDirectory::Free));

        // A goes and C comes before anyone has looked at port 3 again: B keeps 4, and C may
        // not take 3, or the walk would never see A's removal nor examine C.
        Unplug(dir, "usb-A-port0");
        Plug(dir, "usb-C-port0");
        ports.Invalidate();
        QCOMPARE(ports.Find(4)->deviceName, QStringLiteral("USB Serial Port (usb-B-port0)"));
        QCOMPARE(ports.Find(5)->deviceName, QStringLiteral("USB Serial Port (usb-C-port0)"));
        QCOMPARE(ports.PortStatus(3), int(PortDirectory::Absent));
        // Once seen absent, 3 serves the next new device.
        Plug(dir, "usb-E-port0");
        ports.Invalidate();
        QCOMPARE(ports.Find(3)->deviceName, QStringLiteral("USB Serial Port (usb-E-port0)"));
        QCOMPARE(ports.PortStatus(6), int(PortDirectory::Absent));

        // The same name made anew, as when a scanner is pulled and plugged back between two
        // looks, is a new device under a new number.
        Unplug(dir, "usb-B-port0");
        Plug(dir, "usb-B-port0");
        ports.Invalidate();
        QVERIFY(!ports.Find(4));
        QCOMPARE(ports.Find(6)->deviceName, QStringLiteral("USB Serial Port (usb-B-port0)"));

        // A dangling link is no device.
        QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("usb-D-port0")));
        ports.Invalidate();
        QCOMPARE(ports.PortStatus(7), int(PortDirectory::Absent));
    }

    void builtInPortsAreNeverUsb() {
        QTemporaryDir dir;
        LinuxPortDirectory ports(dir.path());
        for (int port : {1, 2}) {
            const auto device = ports.Find(port);
            if (device)
                QVERIFY(!device->deviceName.contains("USB Serial Port"));
        }
    }

    void portRange_data() {
        QTest::addColumn<QString>("comm");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("absent") << QString() << 3 << 255;
        QTest::newRow("single port") << "7" << 7 << 7;
        QTest::newRow("leading blanks and trailing text") << "  12abc" << 12 << 12;
        QTest::newRow("port 1") << "1" << 1 << 1;
        QTest::newRow("zero") << "0" << 3 << 255;
        QTest::newRow("negative") << "-4" << 3 << 255;
        QTest::newRow("not a number") << "COM5" << 3 << 255;
        QTest::newRow("beyond the table") << "300" << 3 << 255;
        QTest::newRow("below 1 before rounding") << "0.6" << 3 << 255;
        QTest::newRow("a half") << "0.5" << 3 << 255;
        QTest::newRow("rounded after the check") << "1.4" << 1 << 1;
        QTest::newRow("a list") << "7,8" << 7 << 7;
    }

    void portRange() {
        QFETCH(QString, comm);
        QFETCH(int, first);
        QFETCH(int, last);
        QCOMPARE(link::PortWalk::PortRange(comm), std::make_pair(first, last));
    }

    void commWrittenWithACommaIsReadWhole() {
        // The settings store reads "7,8" as a list; the walk must still see the text written.
        const QString file = QSettings(kProgramTitle, kProgramTitle).fileName();
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile conf(file);
        QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write("[Settings]\ncomm=7,8\n");
        conf.close();
        QCOMPARE(GetSetting(QStringLiteral("comm")), QStringLiteral("7,8"));
        QCOMPARE(link::PortWalk::PortRange(GetSetting(QStringLiteral("comm"))),
                 std::make_pair(7, 7));
        QVERIFY(QFile::remove(file));
    }

    void leadingNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("plain") << "42" << 42.0;
        QTest::newRow("decimal point") << " 3.5x" << 3.5;
        QTest::newRow("sign") << "-2" << -2.0;
        QTest::newRow("no number") << "x1" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("lone point") << "." << 0.0;
    }

    void leadingNumber() {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(LeadingNumber(text), value);
    }

    void trayTipField() {
        const QString field = TrayIconRecord::FieldFor(QStringLiteral("Arvo Scanner connected"));
        QCOMPARE(field.size(), TrayIconRecord::kTipFieldLength);
        QCOMPARE(field.indexOf(QChar(u'\0')), 22);
        QCOMPARE(field.mid(23), QString(41, u' '));
        TrayIconRecord record;
        record.Tip = field;
        QCOMPARE(record.TipText(), QStringLiteral("Arvo Scanner connected"));
    }
};

ARVO_TEST_GUILESS_MAIN(TestPorts)
#include "tst_ports.moc"
