// The chip history through the real program, run as a child process: killed outright while
// the clearing question waits, it has kept every chip, and its command line exports them.
#include "HistoryRows.h"
#include "ProgramProcess.h"
#include "TestMain.h"
#include "emulator/ScannerEmulator.h"
#include "history/ChipHistory.h"
#include "history/HistoryReader.h"
#include "link/Protocol.h"
#include "platform/qt/SystemClock.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace arvo;

namespace {

using test::HistoryChips;
const QStringList& kRecords = test::kTestRecords;
const QStringList& kTexts = test::kTestRecordTexts;

} // namespace

class TestHistoryProcess : public QObject {
    Q_OBJECT
private slots:
    void init() { test::FailOnUnexpectedWarnings(); }

    void killedWhileTheQuestionWaitsLosesNoChip() {
        QTemporaryDir folder;
        SystemClock clock;
        emu::EmulatorScript script;
        for (const QString& r : kRecords)
            QVERIFY(script.Set(QStringLiteral("record"), r));
        emu::ScannerEmulator scanner(clock, script, folder.path());
        scanner.SetLogger({});
        QVERIFY(scanner.Plug());

        QProcess program;
        test::StartProgram(program, folder.path());
        QVERIFY(program.waitForStarted());

        // The session has kept the chips, sent its routine command and, half a second later,
        // listed them; the question now waits for the user.
        QTRY_COMPARE_WITH_TIMEOUT(HistoryChips(), kTexts, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(scanner.ReceivedFrames().last(),
                                  link::Frame(link::SectorEraseCommand(0)), 5000);
        QTest::qWait(800);
        QCOMPARE(scanner.ReceivedFrames().last(), link::Frame(link::SectorEraseCommand(0)));

        program.kill();
        QVERIFY(program.waitForFinished(5000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QVERIFY(!scanner.ReceivedFrames().contains(link::Frame("CC")));

        // Started again, the program exports every chip of that session, the two the list left
        // out among them.
        QTemporaryDir out;
        const QString csvPath = out.filePath(QStringLiteral("chips.csv"));
        QProcess exporter;
        exporter.setProcessChannelMode(QProcess::ForwardedChannels);
        exporter.start(QStringLiteral(ARVO_PROGRAM_PATH),
                       {QStringLiteral("--export-history"), csvPath});
        QVERIFY(exporter.waitForFinished(30000));
        QCOMPARE(exporter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(exporter.exitCode(), 0);
        QFile csv(csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        QCOMPARE(lines.size(), kTexts.size() + 2);
        for (int i = 0; i < kTexts.size(); ++i)
            QVERIFY2(lines[i + 1].startsWith("\"=\"\"" + kTexts[i].toLatin1() + "\"\"\","),
                     lines[i + 1]);
        QCOMPARE(HistoryChips(), kTexts);
    }
};

ARVO_TEST_GUILESS_MAIN(TestHistoryProcess)
#include "tst_history_process.moc"
