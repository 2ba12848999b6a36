// The emulator over a real pty: the test plays the host, opening the slave end through the link
// exactly as the program does, and drives time with the virtual clock.

#include "VirtualClock.h"
#include "emulator/PtyDevice.h"
#include "emulator/ScannerEmulator.h"

#include "TestMain.h"
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using arvo::emu::EmulatorScript;
using arvo::emu::GeneratedRecord;
using arvo::emu::RecordBytes;
using arvo::emu::ScannerEmulator;

namespace {

const QByteArray kEnd(6, '\xFF');

QByteArray Wire(const RecordBytes& r) {
    return QByteArray(reinterpret_cast<const char*>(r.data()), 6);
}

// The host's end of the line, in plain POSIX: what it reads, and whether the line hung up.
class HostEnd : public QObject {
public:
    explicit HostEnd(const QString& path) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &HostEnd::OnReadable);
    }
    ~HostEnd() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }
    bool Send(const QByteArray& bytes) {
        return ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    }
    int WriteErrno(const QByteArray& bytes) {
        errno = 0;
        [[maybe_unused]] const ssize_t n =
            ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size()));
        return errno;
    }

    QByteArray received;
    bool hungUp = false;
    ssize_t lastRead = 0;

private:
    void OnReadable() {
        char buffer[65536];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, n);
            return;
        }
        if (n < 0 && errno == EAGAIN)
            return;
        hungUp = true;
        lastRead = n;
        notifier_->setEnabled(false);
    }

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace

class TestScannerEmulator : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<arvo::test::VirtualClock> clock_;
    std::unique_ptr<ScannerEmulator> emulator_;
    std::unique_ptr<HostEnd> host_;

    void Start(const EmulatorScript& script) {
        emulator_ = std::make_unique<ScannerEmulator>(*clock_, script, dir_->path());
        QString error;
        QVERIFY2(emulator_->Plug(&error), qPrintable(error));
        host_ = std::make_unique<HostEnd>(emulator_->LinkPath());
        QVERIFY(host_->IsOpen());
    }

    // Runs the event loop with virtual time standing still until done() holds; gives up after
    // 20 s of real time, which only a hang reaches.
    bool Settle(const std::function<bool()>& done) {
        const QDeadlineTimer limit(20000);
        while (!done()) {
            if (limit.hasExpired())
                return false;
            clock_->PumpUntil(clock_->NowMs(), done);
        }
        return true;
    }

    bool Exchange(const QByteArray& frame, const QByteArray& expected) {
        host_->received.clear();
        if (!host_->Send(frame))
            return false;
        return Settle([&] { return host_->received.size() >= expected.size(); }) &&
               host_->received == expected;
    }

    QByteArray ScanDump() {
        host_->received.clear();
        host_->Send("SC\r");
        Settle([&] { return host_->received.endsWith(kEnd); });
        return host_->received;
    }

    // Checks that the bytes arrive in these pieces at these virtual times (ms after start), and
    // that nothing else follows within the next minute.
    void ExpectTimeline(qint64 start, const QList<int>& times, const QList<QByteArray>& chunks) {
        QByteArray expected;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            expected += chunks[i];
            auto enough = [&] {
                return host_->received.size() >= expected.size();
            };
            clock_->PumpUntil(start + times[i], enough);
            QVERIFY2(Settle(enough), qPrintable(QStringLiteral("chunk %1 never came").arg(i)));
            QCOMPARE(clock_->NowMs() - start, qint64{times[i]});
            QCOMPARE(host_->received.toHex(' '), expected.toHex(' '));
        }
        clock_->PumpUntil(clock_->NowMs() + 60000,
                          [&] { return host_->received.size() > expected.size(); });
        QCOMPARE(host_->received.toHex(' '), expected.toHex(' '));
    }

private slots:
    void init() {
        arvo::test::FailOnUnexpectedWarnings();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        clock_ = std::make_unique<arvo::test::VirtualClock>();
    }
    void cleanup() {
        host_.reset();
        emulator_.reset();
        clock_.reset();
        dir_.reset();
    }

    // Each frame is answered as a scanner would; the frame after it ("EF", one "Z") shows that
    // nothing more came and that the framing held, argument bytes of 0x0D included.
    void commandReplies_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray z("Z");
        QTest::newRow("PA") << "H1" << QByteArray("PA\r") << QByteArray("Arvo Scanner");
        QTest::newRow("SN") << "H1" << QByteArray("SN\r") << QByteArray::fromHex("123456");
        QTest::newRow("VR H1") << "H1" << QByteArray("VR\r") << QByteArray("H\x01", 2);
        QTest::newRow("VR W12") << "W12" << QByteArray("VR\r") << QByteArray("W\x0C");
        QTest::newRow("VY") << "W12" << QByteArray("VY\x02\r") << z;
        QTest::newRow("SC empty") << "H1" << QByteArray("SC\r") << kEnd;
        for (const char* code : {"DL", "WE", "CE", "CC", "LP"})
            QTest::newRow(code) << "H1" << QByteArray(code) + '\r' << z;
        QTest::newRow("TW") << "H1"
                            << QByteArray::fromHex("5457"
                                                   "58DD8431"
                                                   "0D")
                            << z;
        QTest::newRow("SE 0") << "H1"
                              << QByteArray::fromHex("5345"
                                                     "000000"
                                                     "0D")
                              << z;
        QTest::newRow("SE, address of CRs") << "H1" << QByteArray("SE\r\r\r\r") << z;
        QTest::newRow("RO 0") << "W12"
                              << QByteArray::fromHex("524F"
                                                     "00"
                                                     "0D")
                              << z;
        QTest::newRow("unknown code") << "H1" << QByteArray("XX\r") << QByteArray();
        QTest::newRow("SN with an argument") << "H1" << QByteArray("SN1\r") << QByteArray();
        QTest::newRow("lower case") << "H1" << QByteArray("sn\r") << QByteArray();
        QTest::newRow("lone CR") << "H1" << QByteArray("\r") << QByteArray();
    }
    void commandReplies() {
        QFETCH(QString, version);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, reply);
        EmulatorScript script;
        script.serial = 0x123456;
        QVERIFY(script.Set(QStringLiteral("scanner-version"), version));
        Start(script);
        QVERIFY(Exchange(frame + "EF\r", reply + 'Z'));
        QCOMPARE(emulator_->ReceivedFrames(), (QList<QByteArray>{frame, "EF\r"}));
    }

    // Frames that reach the emulator a few bytes at a time are put back together.
    void framesInPieces() {
        Start(EmulatorScript{});
        QSignalSpy frames(emulator_.get(), &ScannerEmulator::frameReceived);
        const QList<QByteArray> pieces{"S", "E\x07\r", "\r", "\rX", "Y\rS", "N", "\r"};
        for (const QByteArray& piece : pieces) {
            QVERIFY(host_->Send(piece));
            clock_->PumpUntil(clock_->NowMs(), [] { return false; });
        }
        QVERIFY(Settle([&] { return host_->received.size() >= 4; }));
        QCOMPARE(host_->received, QByteArray("Z\x00\x12\x34", 4));
        const QList<QByteArray> expected{"SE\x07\r\r\r", "XY\r", "SN\r"};
        QCOMPARE(emulator_->ReceivedFrames(), expected);
        QCOMPARE(frames.size(), 3);
        QCOMPARE(frames[0][0].toByteArray(), expected[0]);
    }

    // 3,500 records overflow the four sectors (2,731 fit); the overflow belongs to the last.
    // Sector by sector: 683 records at 0xA000, 683 at 0xB000, 682 at 0xC000, 1,452 from 0xD000.
    void eraseSectors_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QList<quint32>>("erases");
        QTest::addColumn<QList<int>>("recordsLeft"); // after each erase
        QTest::addColumn<int>("firstLeft");          // index of the first record left, or -1
        QTest::newRow("H1, bank 7")
            << "H1" << QList<quint32>{0x07A000, 0x000000, 0x07D000, 0x07B123, 0x07C000}
            << QList<int>{2817, 2817, 1365, 682, 0} << -1;
        QTest::newRow("H1, last sector only")
            << "H1" << QList<quint32>{0x07D000} << QList<int>{2048} << 0;
        QTest::newRow("W12, bank 31")
            << "W12" << QList<quint32>{0x07A000, 0x1FA000} << QList<int>{3500, 2817} << 683;
    }
    void eraseSectors() {
        QFETCH(QString, version);
        QFETCH(QList<quint32>, erases);
        QFETCH(QList<int>, recordsLeft);
        QFETCH(int, firstLeft);
        EmulatorScript script;
        QVERIFY(script.Set(QStringLiteral("scanner-version"), version));
        QVERIFY(script.Set(QStringLiteral("generate-records"), QStringLiteral("3500")));
        Start(script);
        QCOMPARE(ScanDump().size(), 3500 * 6 + 6);
        QVERIFY(Exchange("CC\r", "Z")); // clearing starts with CC, which erases nothing itself

        QByteArray dump;
        for (qsizetype i = 0; i < erases.size(); ++i) {
            const quint32 a = erases[i];
            QVERIFY(
                Exchange(QByteArray("SE") + char(a >> 16) + char(a >> 8) + char(a) + '\r', "Z"));
            dump = ScanDump();
            QCOMPARE(dump.size(), recordsLeft[i] * 6 + 6);
        }
        if (firstLeft >= 0)
            QCOMPARE(dump.first(6).toHex(), Wire(GeneratedRecord(firstLeft)).toHex());
    }

    // Delays and chunk pauses run on the clock: a reply after 11 s costs no real time.
    void faultTimeline_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QList<QByteArray>>("chunks");
        const QByteArray records = Wire(GeneratedRecord(0)) + Wire(GeneratedRecord(1));
        QTest::newRow("end marker split 3+3")
            << "SC:split=rest+3+3@50" << QByteArray("SC\r") << QList<int>{0, 50, 100}
            << QList<QByteArray>{records, kEnd.first(3), kEnd.first(3)};
        QTest::newRow("delay then split")
            << "SC:delay=9000,split=5@20" << QByteArray("SC\r") << QList<int>{9000, 9020}
            << QList<QByteArray>{records.first(5), records.mid(5) + kEnd};
        QTest::newRow("CE after 11 s") << "CE:delay=11000" << QByteArray("CE\r")
                                       << QList<int>{11000} << QList<QByteArray>{"Z"};
        QTest::newRow("SN with an extra byte")
            << "SN:extra=1" << QByteArray("SN\r") << QList<int>{0}
            << QList<QByteArray>{QByteArray::fromHex("00123400")};
        QTest::newRow("split leaves the appended rest last")
            << "VR:split=1+1@2000,append=AABB" << QByteArray("VR\r") << QList<int>{0, 2000, 4000}
            << QList<QByteArray>{"H", "\x01", "\xAA\xBB"};
        QTest::newRow("DL unanswered")
            << "DL:none" << QByteArray("DL\r") << QList<int>{} << QList<QByteArray>{};
        QTest::newRow("probe question once") << "PA#1:reply=3F" << QByteArray("PA\rPA\r")
                                             << QList<int>{0} << QList<QByteArray>{"?Arvo Scanner"};
    }
    void faultTimeline() {
        QFETCH(QString, fault);
        QFETCH(QByteArray, frame);
        QFETCH(QList<int>, times);
        QFETCH(QList<QByteArray>, chunks);
        EmulatorScript script;
        script.serial = 0x1234;
        QVERIFY(script.Set(QStringLiteral("generate-records"), QStringLiteral("2")));
        QString error;
        QVERIFY2(script.Set(QStringLiteral("fault"), fault, &error), qPrintable(error));
        Start(script);
        const qint64 start = clock_->NowMs();
        QVERIFY(host_->Send(frame));
        ExpectTimeline(start, times, chunks);
    }

    // A reply waits for the one before it, as a scanner works through commands one by one.
    void repliesKeepTheirOrder() {
        EmulatorScript script;
        QVERIFY(script.Set(QStringLiteral("fault"), QStringLiteral("DL:delay=3000")));
        Start(script);
        const qint64 start = clock_->NowMs();
        QVERIFY(host_->Send("DL\r"));
        clock_->PumpUntil(start + 2000, [] { return false; });
        QVERIFY(host_->Send("SN\r"));
        ExpectTimeline(start, {3000}, {"Z" + QByteArray::fromHex("001234")});
    }

    void keyboardMode() {
        EmulatorScript script;
        QVERIFY(script.Set(QStringLiteral("scanner-version"), QStringLiteral("W1")));
        QVERIFY(script.Set(QStringLiteral("wedge-chips"),
                           QStringLiteral("924000123456789,E00D0C0B0A")));
        QVERIFY(script.Set(QStringLiteral("wedge-interval"), QStringLiteral("1500")));
        Start(script);
        QVERIFY(!emulator_->SendChip("111111111111111")); // not typed outside keyboard mode

        const qint64 start = clock_->NowMs();
        QVERIFY(host_->Send(QByteArray("RO\x01\r", 4)));
        ExpectTimeline(start, {0, 1500, 3000}, {"Z", "924000123456789\r", "E00D0C0B0A\r"});
        QVERIFY(emulator_->InKeyboardMode());

        host_->received.clear();
        QVERIFY(emulator_->SendChip("985112002450033"));
        QVERIFY(Settle([&] { return host_->received.size() >= 16; }));
        QCOMPARE(host_->received, QByteArray("985112002450033\r"));

        QVERIFY(Exchange(QByteArray("RO\x00\r", 4), "Z"));
        QVERIFY(!emulator_->InKeyboardMode());
        QVERIFY(!emulator_->SendChip("985112002450033"));
    }

    // Pulling the scanner: the link goes, and the host's open line hangs up.
    void unplugHangsUpTheHost() {
        Start(EmulatorScript{});
        QSignalSpy unplugged(emulator_.get(), &ScannerEmulator::unplugged);
        const QString slave = emulator_->SlavePath();
        QCOMPARE(QFileInfo(emulator_->LinkPath()).canonicalFilePath(), slave);

        emulator_->Unplug();
        QVERIFY(!emulator_->IsPlugged());
        QCOMPARE(unplugged.size(), 1);
        QVERIFY(!QFileInfo::exists(emulator_->LinkPath()));
        QVERIFY(!QFileInfo(emulator_->LinkPath()).isSymLink());
        QVERIFY(Settle([&] { return host_->hungUp; }));
        QCOMPARE(host_->lastRead, 0); // end of file
        QCOMPARE(host_->WriteErrno("SN\r"), EIO);
        QVERIFY(!QFileInfo::exists(slave));

        emulator_->Unplug(); // a second time changes nothing
        QCOMPARE(unplugged.size(), 1);
    }

    // Scripted: the third frame pulls the scanner out unanswered; it comes back 500 ms later
    // on a new pty, with its memory.
    void unplugAtFrameThenReplug() {
        EmulatorScript script;
        script.unplugAtFrame = 3;
        script.replugAfterMs = 500;
        QVERIFY(script.Set(QStringLiteral("record"), QStringLiteral("924000123456789")));
        Start(script);
        QSignalSpy plugged(emulator_.get(), &ScannerEmulator::plugged);
        QVERIFY(Exchange("SN\rVR\r", QByteArray::fromHex("001234"
                                                         "4801")));
        host_->received.clear();
        QVERIFY(host_->Send("SC\r"));
        QVERIFY(Settle([&] { return host_->hungUp; }));
        QVERIFY(host_->received.isEmpty());
        QCOMPARE(emulator_->ReceivedFrames().size(), 3);
        QVERIFY(!QFileInfo::exists(emulator_->LinkPath()));

        const qint64 unpluggedAt = clock_->NowMs();
        clock_->PumpUntil(unpluggedAt + 499, [&] { return !plugged.isEmpty(); });
        QVERIFY(plugged.isEmpty());
        clock_->PumpUntil(unpluggedAt + 500, [&] { return !plugged.isEmpty(); });
        QCOMPARE(plugged.size(), 1);
        host_ = std::make_unique<HostEnd>(emulator_->LinkPath());
        QVERIFY(host_->IsOpen());
        QVERIFY(Exchange("SC\r", QByteArray::fromHex("15CD5B0700E7") + kEnd));
    }

    // The program's own way in: QSerialPort opens and closes the line once per probe and once
    // per session, and the pty must outlive each close.
    void qserialPortOpensAgainAndSeesTheUnplug() {
        Start(EmulatorScript{});
        host_.reset();
        QSerialPort port;
        port.setPortName(QFileInfo(emulator_->LinkPath()).canonicalFilePath());
        auto exchange = [&](const QByteArray& frame, qsizetype size) {
            QByteArray got;
            port.write(frame);
            Settle([&] {
                got += port.readAll();
                return got.size() >= size;
            });
            return got;
        };
        for (int open = 0; open < 3; ++open) {
            QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
            QVERIFY(port.setBaudRate(115200));
            QCOMPARE(exchange("PA\r", 5), QByteArray("Arvo Scanner"));
            port.close();
            clock_->PumpUntil(clock_->NowMs() + 1000, [] { return false; }); // till the next walk
        }

        QVERIFY(port.open(QIODevice::ReadWrite));
        QCOMPARE(exchange("SN\r", 3), QByteArray::fromHex("001234"));
        QList<QSerialPort::SerialPortError> errors;
        connect(&port, &QSerialPort::errorOccurred, this, [&](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::NoError)
                return;
            errors.append(e);
            port.close(); // or Qt reports the error again and again
        });
        emulator_->Unplug();
        QVERIFY(Settle([&] { return !errors.isEmpty(); }));
        QVERIFY2(errors.first() == QSerialPort::ReadError ||
                     errors.first() == QSerialPort::ResourceError,
                 qPrintable(QString::number(errors.first())));
        QVERIFY(!port.isOpen());
    }

    // The line alone, with nobody reading yet: what the pty cannot hold waits in the queue, a
    // later write goes after it, and all of it drains in order once the host reads. Pulled with
    // bytes queued, the line drops them and comes back empty.
    void ptyQueueDrainsAsTheHostReads() {
        arvo::emu::PtyDevice device(dir_->path(), QStringLiteral("usb-Line-port0"));
        QSignalSpy errors(&device, &arvo::emu::PtyDevice::errorOccurred);
        QString error;
        QVERIFY2(device.Open(&error), qPrintable(error));
        QByteArray big(1'000'000, '\0');
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i % 251);
        QVERIFY(device.Write(big));
        QVERIFY(device.PendingBytes() > 0); // a pty holds far less
        QVERIFY(device.Write("tail"));

        host_ = std::make_unique<HostEnd>(device.LinkPath());
        QVERIFY(host_->IsOpen());
        QVERIFY(Settle([&] { return host_->received.size() >= big.size() + 4; }));
        QCOMPARE(host_->received.size(), big.size() + 4);
        QVERIFY(host_->received == big + "tail");
        QCOMPARE(device.PendingBytes(), 0);

        QVERIFY(device.Write(big));
        QVERIFY(device.PendingBytes() > 0);
        device.Close();
        QCOMPARE(device.PendingBytes(), 0);
        QVERIFY(!device.Write("late"));
        QVERIFY(Settle([&] { return host_->hungUp; }));
        QVERIFY(device.Open(&error));
        host_ = std::make_unique<HostEnd>(device.LinkPath());
        QVERIFY(host_->IsOpen());
        clock_->PumpUntil(clock_->NowMs(), [] { return false; });
        QVERIFY(host_->received.isEmpty());
        QCOMPARE(errors.size(), 0);
    }

    // A 2 MB reply gets through the small pty buffer whole, with its one end marker last.
    void largeDumpArrivesWhole() {
        EmulatorScript script;
        script.dumpBytes = 2'000'000;
        Start(script);
        const QByteArray dump = ScanDump();
        QCOMPARE(dump.size(), 2'000'000);
        QCOMPARE(dump.indexOf(kEnd), 2'000'000 - 6);
        QCOMPARE(dump.first(12), Wire(GeneratedRecord(0)) + Wire(GeneratedRecord(1)));

        // Clearing the scanned chips drops the raw dump too.
        QVERIFY(Exchange(QByteArray::fromHex("5345"
                                             "07B000"
                                             "0D"),
                         "Z"));
        QCOMPARE(ScanDump(), kEnd);
    }
};

ARVO_TEST_GUILESS_MAIN(TestScannerEmulator)
#include "tst_ScannerEmulator.moc"
