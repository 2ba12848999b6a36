// Port numbering, port status and the walk's port range.
#include "link/PortWalk.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "state/LeadingNumber.h"
#include "state/WindowControls.h"

#include "TestMain.h"
#include <QFile>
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

        Unplug(dir, "usb-A-port0");
        Plug(dir, "usb-C-port0");
        ports.Invalidate();
        // B keeps 4; C takes the number A left free.
        QCOMPARE(ports.Find(4)->deviceName, QStringLiteral("USB Serial Port (usb-B-port0)"));
        QCOMPARE(ports.Find(3)->deviceName, QStringLiteral("USB Serial Port (usb-C-port0)"));
        QCOMPARE(ports.PortStatus(5), int(PortDirectory::Absent));

        // A dangling link is no device.
        QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("usb-D-port0")));
        ports.Invalidate();
        QCOMPARE(ports.PortStatus(5), int(PortDirectory::Absent));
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
    }

    void portRange() {
        QFETCH(QString, comm);
        QFETCH(int, first);
        QFETCH(int, last);
        QCOMPARE(link::PortWalk::PortRange(comm), std::make_pair(first, last));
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
