// The link driver against a real pseudo-terminal: the program's serial control opens the
// device end, the test plays the scanner byte by byte, and the long limits run in virtual time.
#include "PtyPeer.h"
#include "TestMain.h"
#include "VirtualClock.h"
#include "link/LinkDriver.h"
#include "link/Protocol.h"
#include "platform/SerialFault.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "platform/qt/QtSerialControl.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace arvo;

namespace {

// One piece of the scanner's reply, written to the pty at its own virtual time.
struct Chunk {
    int atMs; // virtual time after the command's frame arrived
    QByteArray bytes;
};

// Each int is cast to char, so 0xFF becomes the single byte 0xFF without an escape in a string
// literal.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

} // namespace

// Lets QList<Chunk> be a QTest data column, as addColumn and QFETCH need a registered type.
Q_DECLARE_METATYPE(QList<Chunk>)

class TestLink : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<LinuxPortDirectory> directory;
    std::unique_ptr<test::PtyPeer> peer;
    std::unique_ptr<QtSerialControl> MSComm1;
    // Filled by the driver; the tests read the reply buffer, its count, the flags and the current
    // command from it.
    std::unique_ptr<ProgramState> state;
    // Virtual time: limits of up to 10 s pass at once, and elapsed times can be compared to the
    // millisecond.
    std::unique_ptr<test::VirtualClock> clock;
    std::unique_ptr<link::LinkDriver> driver;

    // The scanner answers every frame with these chunks, each at its own virtual time.
    void AnswerWith(const QList<Chunk>& chunks) {
        // Every frame the peer receives schedules all chunks again, counted from that frame's
        // arrival; a later call replaces the handler for the rest of the test.
        peer->onFrame = [this, chunks](const QByteArray&) {
            for (const Chunk& c : chunks)
                clock->CallLater(c.atMs, peer.get(), [this, c] { peer->Write(c.bytes); });
        };
    }

private slots:
    // Order matters: the peer creates the device link in the folder before the serial control
    // opens port 3, and the clock exists before the driver that is given it.
    void init() {
        test::FailOnUnexpectedWarnings();
        folder = std::make_unique<QTemporaryDir>();
        directory = std::make_unique<LinuxPortDirectory>(folder->path());
        peer = std::make_unique<test::PtyPeer>(folder->path(), "usb-Test_Scanner-if00-port0");
        QVERIFY(peer->IsOpen());
        MSComm1 = std::make_unique<QtSerialControl>(*directory, true);
        MSComm1->SetCommPort(3); // the first USB device gets number 3
        MSComm1->Open();
        state = std::make_unique<ProgramState>();
        clock = std::make_unique<test::VirtualClock>();
        driver = std::make_unique<link::LinkDriver>(*state, *MSComm1, *clock);
    }

    // Tears down in reverse: the driver before the serial control it writes through, the control
    // before the pty end it holds open, and the folder last.
    void cleanup() {
        driver.reset();
        MSComm1.reset();
        peer.reset();
        directory.reset();
        folder.reset();
    }

    void replyRules_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QList<Chunk>>("chunks");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<QByteArray>("reply");

        // Six 0xFF bytes end an SC dump; five are not enough, as a row below shows.
        const QByteArray dumpEnd(6, '\xFF');
        const QByteArray record = Bytes({0x15, 0xCD, 0x5B, 0x07, 0x00, 0xE7});
        // A reply completes when its last expected byte arrives, so the elapsed time is that of
        // the last chunk, here 300 ms.
        QTest::newRow("VR in two one-byte chunks")
            << QByteArray("VR") << QList<Chunk>{{10, "H"}, {300, Bytes({1})}} << false << 300
            << QByteArray("H\x01");
        QTest::newRow("SN with three bytes")
            << QByteArray("SN") << QList<Chunk>{{10, Bytes({1, 2, 3})}} << false << 10
            << Bytes({1, 2, 3});
        // SN takes exactly three bytes; a fourth keeps it incomplete until the 2000 ms limit, and
        // the extra byte stays in the buffer.
        QTest::newRow("SN with four bytes fails at its limit")
            << QByteArray("SN") << QList<Chunk>{{10, Bytes({1, 2, 3, 4})}} << true << 2000
            << Bytes({1, 2, 3, 4});
        // The end marker is found across chunks: three 0xFF bytes at 10 ms and three more at 60 ms
        // complete the dump at 60 ms.
        QTest::newRow("SC marker split three and three")
            << QByteArray("SC")
            << QList<Chunk>{{10, record + QByteArray(3, '\xFF')}, {60, QByteArray(3, '\xFF')}}
            << false << 60 << record + dumpEnd;
        QTest::newRow("SC with only five end bytes fails")
            << QByteArray("SC") << QList<Chunk>{{10, QByteArray(5, '\xFF')}} << true << 2000
            << QByteArray(5, '\xFF');
        // A single 0xFF closing the first chunk does not end the dump; completion waits for six in
        // a row at 40 ms, and every byte is kept.
        QTest::newRow("SC with 0xFF inside a record is not the end")
            << QByteArray("SC")
            << QList<Chunk>{{10, Bytes({1, 2, 3, 4, 5, 0xFF})}, {40, record + dumpEnd}} << false
            << 40 << Bytes({1, 2, 3, 4, 5, 0xFF}) + record + dumpEnd;
        // DL and EF expect no reply: waiting out the full 2000 ms without one counts as success.
        QTest::newRow("DL without reply is no failure")
            << QByteArray("DL") << QList<Chunk>{} << false << 2000 << QByteArray();
        QTest::newRow("EF without reply is no failure")
            << QByteArray("EF") << QList<Chunk>{} << false << 2000 << QByteArray();
        QTest::newRow("EF with one byte")
            << QByteArray("EF") << QList<Chunk>{{10, "Z"}} << false << 10 << QByteArray("Z");
        // CE has a 10 s limit: an answer at 9 s is in time, while one at 11 s fails at exactly
        // 10000 ms with nothing kept.
        QTest::newRow("CE answered after 9 s")
            << QByteArray("CE") << QList<Chunk>{{9000, "Z"}} << false << 9000 << QByteArray("Z");
        QTest::newRow("CE answered after 11 s fails at 10 s")
            << QByteArray("CE") << QList<Chunk>{{11000, "Z"}} << true << 10000 << QByteArray();
        QTest::newRow("WE answered after 3 s fails at 2 s")
            << QByteArray("WE") << QList<Chunk>{{3000, "Z"}} << true << 2000 << QByteArray();
        // The acknowledgement must be the first byte; "YZ" fails at 2000 ms even though the
        // acknowledgement follows.
        QTest::newRow("acknowledgement must come first")
            << QByteArray("CC") << QList<Chunk>{{10, "YZ"}} << true << 2000 << QByteArray("YZ");
        QTest::newRow("TW acknowledged")
            << QByteArray("TW\x58\xDD\x84\x31", 6) << QList<Chunk>{{10, "Z"}} << false << 10
            << QByteArray("Z");
        QTest::newRow("LP takes any byte")
            << QByteArray("LP") << QList<Chunk>{{10, "?"}} << false << 10 << QByteArray("?");
        // A command the driver does not know never completes, so it runs out the default 2000 ms.
        QTest::newRow("unknown command never completes")
            << QByteArray("XX") << QList<Chunk>{{10, "Z"}} << true << 2000 << QByteArray("Z");
    }

    // SendCommand returns true on failure. Whatever the outcome, the current command is cleared,
    // the buffer holds exactly ReplyCount bytes of reply and the peer received the command as one
    // frame.
    void replyRules() {
        QFETCH(QByteArray, command);
        QFETCH(QList<Chunk>, chunks);
        QFETCH(bool, failed);
        QFETCH(int, elapsedMs);
        QFETCH(QByteArray, reply);

        AnswerWith(chunks);
        const qint64 start = clock->NowMs();
        QCOMPARE(driver->SendCommand(command), failed);
        QCOMPARE(clock->NowMs() - start, qint64(elapsedMs));
        QCOMPARE(
            QByteArray(reinterpret_cast<const char*>(state->ReplyBuffer.data()), state->ReplyCount),
            reply);
        QVERIFY(state->CurrentCommand.isEmpty());
        QCOMPARE(peer->Received(), link::Frame(command));
    }

    void framesAreByteExact_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("wire");
        // Each frame is the command's bytes followed by 0x0D; SectorEraseCommand writes the
        // address as three bytes, most significant first, so 0x1FA000 gives 1F A0 00.
        QTest::newRow("SE 0x1FA000")
            << link::SectorEraseCommand(0x1FA000) << Bytes({'S', 'E', 0x1F, 0xA0, 0x00, 0x0D});
        QTest::newRow("SE 0x07D000")
            << link::SectorEraseCommand(0x07D000) << Bytes({'S', 'E', 0x07, 0xD0, 0x00, 0x0D});
        QTest::newRow("SE 0") << link::SectorEraseCommand(0) << Bytes({'S', 'E', 0, 0, 0, 0x0D});
        QTest::newRow("TW") << QByteArray("TW\x58\xDD\x84\x31", 6)
                            << Bytes({'T', 'W', 0x58, 0xDD, 0x84, 0x31, 0x0D});
        QTest::newRow("VY 02") << QByteArray("VY\x02", 3) << Bytes({'V', 'Y', 2, 0x0D});
        QTest::newRow("RO 01") << QByteArray("RO\x01", 3) << Bytes({'R', 'O', 1, 0x0D});
    }

    void framesAreByteExact() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, wire);
        // Every command is answered with one byte at 5 ms, so each row completes and only the
        // frame on the wire is compared.
        AnswerWith({{5, "Z"}});
        QVERIFY(!driver->SendCommand(command));
        QCOMPARE(peer->Received(), wire);
    }

    void bytesBetweenCommandsAreDropped() {
        // A late acknowledgement after a failed command, and noise while idle.
        AnswerWith({{3000, "Z"}});
        // WE fails at 2000 ms; the late acknowledgement at 3000 ms and the idle noise both arrive
        // with no command waiting, so neither may be counted.
        QVERIFY(driver->SendCommand("WE"));
        // The predicate never returns true, so the clock runs the whole span and delivers the late
        // byte.
        clock->PumpUntil(clock->NowMs() + 2000, [] { return false; });
        peer->Write("noise");
        clock->PumpUntil(clock->NowMs() + 100, [] { return false; });
        QCOMPARE(state->ReplyCount, 0);

        // The next command sees only its own two bytes.
        AnswerWith({{10, "H"}, {20, Bytes({1})}});
        QVERIFY(!driver->SendCommand("VR"));
        QCOMPARE(state->ReplyCount, 2);
        QCOMPARE(state->ReplyBuffer[0], 'H');
        QCOMPARE(state->ReplyBuffer[1], 1);
    }

    void pulledScannerEndsTheWaitAndTheNextWriteFaults() {
        // The scanner vanishes 100 ms after the frame arrives; the wait must end then, well before
        // the 2000 ms limit, with the port closed.
        peer->onFrame = [this](const QByteArray&) {
            clock->CallLater(100, peer.get(), [this] { peer->Unplug(); });
        };
        const qint64 start = clock->NowMs();
        QVERIFY(driver->SendCommand("SN"));
        QVERIFY(clock->NowMs() - start < 2000);
        QVERIFY(!MSComm1->IsOpen());
        // With the port closed the next send throws SerialFault, and the current command is still
        // cleared.
        QVERIFY_THROWS_EXCEPTION(SerialFault, driver->SendCommand("VR"));
        QVERIFY(state->CurrentCommand.isEmpty());
    }

    void replyLongerThanTheBufferNeverCompletes() {
        // The handler alone: a dump that outgrows the buffer loses bytes, so even its end
        // marker cannot make it complete, and nothing is written past the buffer's end.
        state->CurrentCommand = "SC";
        // kReplyBufferSize - 3 bytes followed by six end bytes: only three fit, so the count stops
        // at the buffer size, the overflow flag is set and the marker is never whole.
        const QByteArray body(ProgramState::kReplyBufferSize - 3, '\x01');
        driver->ReceiveChunk(body);
        QVERIFY(!state->ReplyReceived);
        driver->ReceiveChunk(QByteArray(6, '\xFF'));
        QCOMPARE(state->ReplyCount, ProgramState::kReplyBufferSize);
        QVERIFY(state->ReplyOverflow);
        QVERIFY(!state->ReplyReceived);

        // The next command starts afresh.
        AnswerWith({{10, Bytes({1, 2, 3})}});
        // Sending a new command resets the overflow flag.
        QVERIFY(!driver->SendCommand("SN"));
        QVERIFY(!state->ReplyOverflow);
    }
};

ARVO_TEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
