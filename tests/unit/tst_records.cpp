// Decoding of the read-out and the texts derived from the scanner's answers.
#include "session/Records.h"
#include "session/ScannerSession.h"

#include "TestMain.h"

#include <QtTest>

using namespace arvo::session;

// Each row feeds RecordText a single record, and each recordsEndAtTheEndMarker row feeds
// DecodeRecords a whole dump; both compare the result with the exact text a user would see.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void init() { arvo::test::FailOnUnexpectedWarnings(); }

    void recordText_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("text");
        // Builds a record from plain integers, each cast to char so values up to 0xFF keep their
        // bit pattern; every row lists six of them, the record size the dump rows below are cut
        // into.
        auto bytes = [](std::initializer_list<int> v) {
            QByteArray out;
            for (int b : v)
                out.append(static_cast<char>(b));
            return out;
        };
        QTest::newRow("three-group") << bytes({1, 0, 2, 0, 7, 0}) << "007*002*001";
        QTest::newRow("three-group with a four-digit group")
            << bytes({1, 0, 0xE8, 0x03, 7, 0}) << "007*1000*001";
        QTest::newRow("hex") << bytes({0x0A, 0x0B, 0x0C, 0x0D, 0xE0, 0xFF}) << "E00D0C0B0A";
        // With 0xFF last, the first five bytes come out last to first as two hex digits each, so a
        // byte of 1 gives "01" rather than "1".
        QTest::newRow("hex with small bytes") << bytes({1, 2, 3, 4, 5, 0xFF}) << "0504030201";
        QTest::newRow("chip number")
            << bytes({0x15, 0xCD, 0x5B, 0x07, 0x00, 0xE7}) << "924000123456789";
        QTest::newRow("chip number, small country")
            << bytes({1, 0, 0, 0, 0, 1}) << "004000000000001";
        QTest::newRow("largest national part")
            << bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x01}) << "004274877906943";
        QTest::newRow("country above 999 gives 16 characters")
            << bytes({0, 0, 0, 0, 0, 250}) << "1000000000000000";
    }

    void recordText() {
        QFETCH(QByteArray, record);
        QFETCH(QString, text);
        // RecordText gets only a pointer and no length, so every row must supply all six bytes
        // itself.
        QCOMPARE(RecordText(reinterpret_cast<const unsigned char*>(record.constData())), text);
    }

    void recordsEndAtTheEndMarker_data() {
        QTest::addColumn<QByteArray>("dump");
        QTest::addColumn<QStringList>("records");
        const QByteArray chip = QByteArray::fromHex("15CD5B0700E7");
        const QByteArray hex = QByteArray::fromHex("0A0B0C0DE0FF");
        // Six 0xFF bytes make the end marker; once it lies on a record boundary, decoding stops
        // there, so what follows, even a second marker, adds no records.
        const QByteArray marker(6, '\xFF');
        const QStringList both{"924000123456789", "E00D0C0B0A"};
        QTest::newRow("nothing") << QByteArray() << QStringList();
        QTest::newRow("marker only") << marker << QStringList();
        QTest::newRow("well formed") << chip + hex + marker << both;
        QTest::newRow("one stray byte after the marker") << chip + hex + marker + '\x00' << both;
        QTest::newRow("eight stray bytes after the marker")
            << chip + hex + marker + QByteArray::fromHex("1122334455660000") << both;
        // The chip fills bytes 0 to 5 and the marker bytes 6 to 11, so decoding stops before the
        // noise and the second marker.
        QTest::newRow("a second marker after noise")
            << chip + marker + QByteArray(3, '\x07') + marker << QStringList{"924000123456789"};
        // Without a marker on a record boundary: every whole record before the last six bytes.
        QTest::newRow("no marker on a boundary")
            << QByteArray(13, '\x01') << QStringList{"004004311810305", "004004311810305"};
    }

    void recordsEndAtTheEndMarker() {
        QFETCH(QByteArray, dump);
        QFETCH(QStringList, records);
        const auto decoded = DecodeRecords(reinterpret_cast<const unsigned char*>(dump.constData()),
                                           int(dump.size()));
        // The decoded container is copied into a QStringList through its iterators, so QCOMPARE
        // also checks order and count.
        QCOMPARE(QStringList(decoded.begin(), decoded.end()), records);
    }

    void resetPercentages() {
        QStringList shown;
        // mid(28) drops "Progress: Resetting Scanner ", which is 10 + 10 + 8 = 28 characters, and
        // keeps only the percentage.
        for (int step = 0; step < ScannerSession::kResetSteps; ++step)
            shown << ScannerSession::ResetProgressText(step).mid(28);
        // The 31 values pin kResetSteps to 31, steps 0 to 30; they are rounded, not cut: step 2 is
        // 2/30 = 6.67 percent, shown as "07".
        QCOMPARE(shown.join(u' '),
                 QStringLiteral("00% 03% 07% 10% 13% 17% 20% 23% 27% 30% 33% 37% 40% 43% 47% "
                                "50% 53% 57% 60% 63% 67% 70% 73% 77% 80% 83% 87% 90% 93% 97% "
                                "100%"));
        QCOMPARE(ScannerSession::ResetProgressText(2),
                 QStringLiteral("Progress: Resetting Scanner 07%"));
    }

    void displayedSerial() {
        QCOMPARE(ScannerSession::DisplayedSerial(0), QStringLiteral(" 60539"));
        // Both results carry a leading blank and equal the input plus 60539: 0xFFFFFF is 16777215,
        // and 16777215 + 60539 = 16837754.
        QCOMPARE(ScannerSession::DisplayedSerial(0xFFFFFF), QStringLiteral(" 16837754"));
    }
};

ARVO_TEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
