/*
 * Checks the emulator's script layer: how record texts become six wire bytes, how fault rules are
 * parsed, how settings and whole script texts are applied, and how the command line is read. Each
 * data-driven test has a _data slot that builds named rows, and a slot of the same name that
 * fetches one row per run. The tests call EncodeRecord, ParseFaultRule, EmulatorScript::Set,
 * ApplyText and FaultFor, and SetUpParser with ReadCommandLine. Failures are checked by substrings
 * of the error text, so the messages may grow as long as those phrases stay.
 */
#include "emulator/CommandLine.h"
#include "emulator/EmulatorScript.h"

#include "TestMain.h"
#include <QCommandLineParser>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QtTest>

using arvo::emu::EmulatorScript;
using arvo::emu::EncodeRecord;
using arvo::emu::ParseFaultRule;
using arvo::emu::RecordBytes;
using arvo::emu::ReplyFault;

namespace {

// Copies the first six bytes of the record's storage in memory order, b0 first, so hex comparisons
// read in the same order as the wire column.
QByteArray Wire(const RecordBytes& r) {
    return QByteArray(reinterpret_cast<const char*>(r.data()), 6);
}

} // namespace

class TestEmulatorScript : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before every test function and before each data row, so the warning check
    // is set up again for each run.
    void init() { arvo::test::FailOnUnexpectedWarnings(); }

    void encodeRecord_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("wire"); // b0 first
        // The chip rows imply this layout: national number little-endian in b0..b3 and the low 6
        // bits of b4, country mod 4 in the top two bits of b4, and country / 4 in b5. Here
        // 123456789 is 0x075BCD15 and 924 / 4 = 231 = 0xE7.
        QTest::newRow("chip") << "924000123456789" << QByteArray::fromHex("15CD5B0700E7");
        QTest::newRow("chip, country mod 4 in b4")
            << "925000000000000" << QByteArray::fromHex("0000000040E7");
        QTest::newRow("chip, lowest country")
            << "004000000000001" << QByteArray::fromHex("010000000001");
        // 999 / 4 = 249 = 0xF9, and 999 mod 4 = 3 sets the top bits of b4. 274877906943 is 2^38 −
        // 1, so b0..b4 are all FF.
        QTest::newRow("chip, largest national")
            << "999274877906943" << QByteArray::fromHex("FFFFFFFFFFF9");
        // Ten hex digits are stored with their byte order reversed, and b5 is FF.
        QTest::newRow("hex") << "E00D0C0B0A" << QByteArray::fromHex("0A0B0C0DE0FF");
        QTest::newRow("hex, lower case") << "e00d0c0b0a" << QByteArray::fromHex("0A0B0C0DE0FF");
        // Ten decimal digits are also valid hex, so the hex reading takes them rather than the
        // chip reading.
        QTest::newRow("ten decimal digits are hex")
            << "1234567890" << QByteArray::fromHex("9078563412FF");
        // Three groups: the last group is 16-bit little-endian in b0..b1, the middle one in
        // b2..b3, the first in b4, and b5 is 0. For the widest row, 1000 = 0x03E8 gives E8 03.
        QTest::newRow("three groups") << "007*002*001" << QByteArray::fromHex("010002000700");
        QTest::newRow("three groups, widest")
            << "255*65535*1000" << QByteArray::fromHex("E803FFFFFF00");
        // raw: takes the 12 hex digits as the bytes b0..b5 in the order written.
        QTest::newRow("raw") << "raw:15cd5b0700e7" << QByteArray::fromHex("15CD5B0700E7");
    }
    void encodeRecord() {
        QFETCH(QString, text);
        QFETCH(QByteArray, wire);
        QString error;
        const auto record = EncodeRecord(text, &error);
        QVERIFY2(record, qPrintable(error));
        // Compares hex text so a failure prints readable bytes rather than raw binary.
        QCOMPARE(Wire(*record).toHex(), wire.toHex());
    }

    // Texts whose bytes would read back as something else are refused, not silently mangled.
    void rejectRecord_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("14 digits") << "92400012345678"
                                   << "neither";
        // Since b5 is country / 4, a country under 4 would leave b5 at 00, the same top byte the
        // three-group rows write.
        QTest::newRow("country below 4") << "003000000000001"
                                         << "below 004";
        // 274877906944 is 2^38, one more than the largest national number in the chip row above.
        QTest::newRow("national over 38 bits") << "924274877906944"
                                               << "38 bits";
        QTest::newRow("first group over 255") << "256*1*1"
                                              << "at most 255";
        QTest::newRow("group over 65535") << "1*65536*1"
                                          << "at most 255, 65535";
        QTest::newRow("short raw") << "raw:15CD"
                                   << "12 hex digits";
        // Ten characters, but G is not a hex digit, and there are too few digits for a chip.
        QTest::newRow("not hex") << "E00D0C0B0G"
                                 << "neither";
    }
    void rejectRecord() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QString error;
        QVERIFY(!EncodeRecord(text, &error));
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    void faultRule_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("delayMs"); // -1: unset
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("append");
        QTest::addColumn<QList<int>>("chunks");
        QTest::addColumn<int>("pauseMs");
        const QByteArray none;
        // kRest marks the "rest" entry in a split list, so that entry can be compared as a number.
        const int rest = ReplyFault::kRest;
        // none sets only silent; an unset delay reads as −1 and unset bytes read as empty.
        QTest::newRow("none") << "DL:none" << QByteArray("DL") << 0 << true << -1 << none << none
                              << QList<int>{} << 0;
        QTest::newRow("delay") << "CE:delay=9000" << QByteArray("CE") << 0 << false << 9000 << none
                               << none << QList<int>{} << 0;
        QTest::newRow("extra") << "SN:extra=1" << QByteArray("SN") << 0 << false << -1 << none
                               << QByteArray(1, '\0') << QList<int>{} << 0;
        // #2 sets the occurrence; a rule without #N has occurrence 0. The part after @ is the
        // pause between chunks, 0 when missing.
        QTest::newRow("split with rest, occurrence")
            << "SC#2:split=rest+3+3@50" << QByteArray("SC") << 2 << false << -1 << none << none
            << QList<int>{rest, 3, 3} << 50;
        QTest::newRow("split without pause") << "SC:split=4" << QByteArray("SC") << 0 << false << -1
                                             << none << none << QList<int>{4} << 0;
        // Several actions are joined by commas, with spaces allowed after them. reply and append
        // take hex digits, compared here with their bytes.
        QTest::newRow("several actions")
            << "PA:reply=3F, append=4172766F, delay=10" << QByteArray("PA") << 0 << false << 10
            << QByteArray("?") << QByteArray("Arvo") << QList<int>{} << 0;
    }
    void faultRule() {
        QFETCH(QString, rule);
        QString error;
        const auto parsed = ParseFaultRule(rule, &error);
        QVERIFY2(parsed, qPrintable(error));
        QTEST(parsed->code, "code");
        QTEST(parsed->occurrence, "occurrence");
        QTEST(parsed->fault.silent, "silent");
        // value_or turns unset optionals into the column's "unset" values, so an unset reply and
        // an empty one compare alike here.
        QTEST(parsed->fault.delayMs.value_or(-1), "delayMs");
        QTEST(parsed->fault.reply.value_or(QByteArray()), "reply");
        QTEST(parsed->fault.append.value_or(QByteArray()), "append");
        QTEST(parsed->fault.chunkSizes, "chunks");
        QTEST(parsed->fault.chunkPauseMs, "pauseMs");
    }

    // A script with every word, as a person would write it; comments may follow a value, but
    // the '#' of an occurrence is not a comment.
    void scriptFile() {
        const QString text = QStringLiteral(R"(# a W scanner with three chips
serial 0x123456
scanner-version W012          # normalised to W12
record 924000123456789, E00D0C0B0A
record 007*002*001
generate-records 2
dump-bytes 2000000
fault SE#4:none               # the third sector of the clearing fails
fault SC:split=rest+3+3@50
probe-question once
unplug-at 12
replug-after 1500
wedge-chips 924000123456789,E00D0C0B0A
wedge-interval 250
)");
        EmulatorScript script;
        QString error;
        QVERIFY2(script.ApplyText(text, &error), qPrintable(error));
        QCOMPARE(script.serial, 0x123456u);
        QCOMPARE(script.version, QByteArray("W12"));
        QCOMPARE(script.ScanAreaBank(), quint8(31));
        // Two records come from the first record line, one from the second, and two from
        // generate-records.
        QCOMPARE(script.records.size(), 5);
        QCOMPARE(Wire(script.records[2]), QByteArray::fromHex("010002000700"));
        // A generated record is numbered by its index in the list, so slot 3 holds
        // GeneratedRecord(3).
        QCOMPARE(Wire(script.records[3]), Wire(arvo::emu::GeneratedRecord(3)));
        QCOMPARE(script.dumpBytes, 2000000);
        QCOMPARE(script.unplugAtFrame, 12);
        QCOMPARE(script.replugAfterMs, 1500);
        QCOMPARE(script.wedgeChips, (QList<QByteArray>{"924000123456789", "E00D0C0B0A"}));
        QCOMPARE(script.wedgeIntervalMs, 250);
        // SE#4 is kept with occurrence 4, so the '#' before 4 was read as part of the value while
        // the trailing comment was dropped.
        QCOMPARE(script.faults.size(), 3);
        QCOMPARE(script.faults[0].occurrence, 4);
        QVERIFY(script.faults[0].fault.silent);
    }

    // General rules apply to every frame of a code, rules with #N to that one; later rules win.
    void faultForOccurrence() {
        EmulatorScript script;
        for (const char* rule : {"SE:delay=100", "SE#4:none", "SE#2:extra=1", "SE:delay=200"})
            QVERIFY(script.Set(QStringLiteral("fault"), QString::fromLatin1(rule)));
        QVERIFY(script.Set(QStringLiteral("probe-question"), QStringLiteral("once")));

        // Frame 1 matches only the two general rules, and the later delay of 200 replaces 100.
        QCOMPARE(script.FaultFor("SE", 1).delayMs, 200);
        QVERIFY(!script.FaultFor("SE", 1).append);
        // Frame 2 gets the extra byte from its own rule and still the later general delay, so
        // rules merge field by field instead of replacing each other whole.
        QCOMPARE(script.FaultFor("SE", 2).append, QByteArray(1, '\0'));
        QCOMPARE(script.FaultFor("SE", 2).delayMs, 200);
        QVERIFY(script.FaultFor("SE", 4).silent);
        QVERIFY(!script.FaultFor("SE", 5).silent);
        // No rule names SC, and probe-question adds nothing for it.
        QVERIFY(script.FaultFor("SC", 1).IsDefault());
        // probe-question once adds a reply of "?" for the first PA frame only; the second is left
        // at default.
        QCOMPARE(script.FaultFor("PA", 1).reply, QByteArray("?"));
        QVERIFY(script.FaultFor("PA", 2).IsDefault());
    }

    void badSetting_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        // 16777215 is 2^24 − 1, the largest serial that fits in three bytes.
        QTest::newRow("serial too big") << "serial"
                                        << "16777216"
                                        << "0 to 16777215";
        QTest::newRow("serial hex too big") << "serial"
                                            << "0x1000000"
                                            << "0 to 16777215";
        QTest::newRow("serial not a number") << "serial"
                                             << "12a"
                                             << "0 to 16777215";
        QTest::newRow("version number over 255") << "scanner-version"
                                                 << "H256"
                                                 << "0 to 255";
        QTest::newRow("version without letter") << "scanner-version"
                                                << "12"
                                                << "like H1";
        // Each item of a record list is checked, and the error quotes the item that failed.
        QTest::newRow("record") << "record"
                                << "924000123456789,123"
                                << "\"123\" is neither";
        QTest::newRow("empty record") << "record"
                                      << ""
                                      << "no record given";
        QTest::newRow("fault without action") << "fault"
                                              << "SC"
                                              << "CODE[#N]:action";
        // Fault codes are checked against the emulator's commands, so a typo is refused.
        QTest::newRow("fault for unknown command") << "fault"
                                                   << "XX:none"
                                                   << "no command XX";
        QTest::newRow("fault occurrence 0") << "fault"
                                            << "SC#0:none"
                                            << "counts from 1";
        QTest::newRow("bad chunk size") << "fault"
                                        << "SC:split=3+x@50"
                                        << "chunk size \"x\"";
        QTest::newRow("zero chunk size") << "fault"
                                         << "SC:split=0+3"
                                         << "chunk size \"0\"";
        // A split may hold only one rest entry.
        QTest::newRow("two rests") << "fault"
                                   << "SC:split=rest+rest"
                                   << "only once";
        QTest::newRow("bad pause") << "fault"
                                   << "SC:split=3@soon"
                                   << "pause \"soon\"";
        QTest::newRow("negative delay") << "fault"
                                        << "CE:delay=-5"
                                        << "delay \"-5\"";
        QTest::newRow("odd hex") << "fault"
                                 << "SN:reply=123"
                                 << "even number of hex digits";
        QTest::newRow("unknown action") << "fault"
                                        << "SN:explode"
                                        << "unknown action";
        QTest::newRow("probe question") << "probe-question"
                                        << "twice"
                                        << "once or always";
        // A raw dump must be at least 6 bytes, the length of the end marker.
        QTest::newRow("dump shorter than marker") << "dump-bytes"
                                                  << "5"
                                                  << "from 6";
        QTest::newRow("unplug-at negative") << "unplug-at"
                                            << "-1"
                                            << "counting from 1";
        QTest::newRow("wedge chip with CR") << "wedge-chips"
                                            << "12\r3"
                                            << "without CR";
        QTest::newRow("unknown word") << "colour"
                                      << "red"
                                      << "unknown setting \"colour\"";
    }
    // Each row uses a fresh script, so the refusal comes from that one Set call alone.
    void badSetting() {
        QFETCH(QString, word);
        QFETCH(QString, value);
        QFETCH(QString, message);
        EmulatorScript script;
        QString error;
        QVERIFY(!script.Set(word, value, &error));
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    // One table makes the options, --help and the script words; README's table lists the same
    // options in the same order, each with the value name that --help shows.
    void optionsHelpAndReadmeFromOneTable() {
        QCommandLineParser parser;
        arvo::emu::SetUpParser(parser);
        const QString help = parser.helpText();
        QFile readme(QStringLiteral(ARVO_SOURCE_DIR "/emulator/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
        // Matches README rows whose first cell is `--word value`. Markdown-escaped \| is turned
        // back into | and lowercased to match the value names from the table.
        static const QRegularExpression row(QStringLiteral("^\\| `--([a-z-]+) ([^`]+)`"),
                                            QRegularExpression::MultilineOption);
        QStringList readmeRows;
        for (const auto& m : row.globalMatch(QString::fromUtf8(readme.readAll())))
            readmeRows << m.captured(1) + ' ' + m.captured(2).replace("\\|", "|").toLower();

        QStringList tableRows;
        for (const arvo::emu::SettingWord& w : arvo::emu::SettingWords()) {
            const QString option = QStringLiteral("--%1 <%2>").arg(w.word, w.valueName);
            QVERIFY2(help.contains(option), qPrintable(option));
            // simplified() joins the wrapped lines of the help text, so a help sentence split
            // across lines still matches.
            QVERIFY2(help.simplified().contains(w.help), qPrintable(w.word));
            tableRows << w.word + ' ' + w.valueName.toLower();
        }
        // The lists are compared in order, so the README must keep the table's order as well as
        // its entries.
        QCOMPARE(readmeRows, tableRows);
        QVERIFY(help.simplified().contains(
            QStringLiteral("for the words %1.").arg(EmulatorScript::Words().join(", "))));
    }

    // The script file comes first, then the options in the order given on the command line;
    // a refused value is named with its option.
    void commandLine() {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("scanner.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("serial 0x10\nrecord 924000123456789\nfault PA#1:none\n");
        file.close();
        QCommandLineParser parser;
        arvo::emu::SetUpParser(parser);
        // --generate-records 1 is given before --script, yet the expected records show the
        // script's record first, so the file is applied before any option.
        QVERIFY(parser.parse({"emu", "--generate-records", "1", "--script", file.fileName(),
                              "--record", "E00D0C0B0A", "--serial", "7", "--dir", "/x", "--fault",
                              "SC:delay=5", "--generate-records", "2"}));
        QString error;
        const auto line = arvo::emu::ReadCommandLine(parser, &error);
        QVERIFY2(line, qPrintable(error));
        // --serial 7 is applied after the script's serial 0x10 and replaces it.
        QCOMPARE(line->script.serial, 7u);
        QList<QByteArray> records;
        for (const RecordBytes& r : line->script.records)
            records << Wire(r).toHex();
        // The expected records are the script's record, the generated record at index 1, the
        // --record value, then the two records from the second --generate-records at indexes 3 and
        // 4.
        const QList<QByteArray> expected{
            "15cd5b0700e7", Wire(arvo::emu::GeneratedRecord(1)).toHex(), "0a0b0c0de0ff",
            Wire(arvo::emu::GeneratedRecord(3)).toHex(),
            Wire(arvo::emu::GeneratedRecord(4)).toHex()};
        QCOMPARE(records, expected);
        QCOMPARE(line->script.faults.size(), 2);
        QCOMPARE(line->script.faults[0].occurrence, 1);
        QCOMPARE(line->script.faults[1].fault.delayMs, 5);
        QCOMPARE(line->deviceFolder, QStringLiteral("/x"));
        QCOMPARE(line->linkName, arvo::emu::kDefaultLinkName);
        QVERIFY(line->logFile.isEmpty());

        QCommandLineParser bad;
        arvo::emu::SetUpParser(bad);
        // Parsing succeeds because values are checked only in ReadCommandLine, which refuses
        // "soon" even after a valid --serial.
        QVERIFY(bad.parse({"emu", "--serial", "5", "--wedge-interval", "soon"}));
        QVERIFY(!arvo::emu::ReadCommandLine(bad, &error));
        QVERIFY2(error.startsWith(QStringLiteral("--wedge-interval \"soon\"")), qPrintable(error));
    }

    void badLineIsNamed() {
        EmulatorScript script;
        QString error;
        QVERIFY(!script.ApplyText(QStringLiteral("serial 1\n\n# fine so far\nfault SC:oops\n"),
                                  &error));
        QVERIFY2(error.startsWith(QStringLiteral("line 4: fault \"SC:oops\"")), qPrintable(error));
    }
};

// The test class is declared in this source file, so its moc output is included after it for
// Q_OBJECT and the slots to link.
ARVO_TEST_GUILESS_MAIN(TestEmulatorScript)
#include "tst_EmulatorScript.moc"
