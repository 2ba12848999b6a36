// Scanner sessions end to end: the program's port walk finds an emulated scanner on a real
// pty, runs the session through its real serial code and window, and the test answers the
// message boxes. Waits and pauses run in virtual time.
#include "SessionRig.h"
#include "TestMain.h"
#include "link/Protocol.h"
#include "platform/Settings.h"

#include <QtTest>

using namespace arvo;
using arvo::emu::EmulatorScript;
using arvo::test::SessionRig;

namespace {

// Builds a command frame exactly as the emulator records it, so expected lists compare byte for
// byte with rig.frames.
QByteArray F(const QByteArray& command) {
    return link::Frame(command);
}

// An "SE" frame carries three bytes: high, middle, then a zero. For example, SE(0x1F, 0xA0) is
// "SE" 1F A0 00. Later checks pass the scan-area bank as the high byte, either 7 or 31.
QByteArray SE(int high, int middle) {
    return F(QByteArray("SE") + char(high) + char(middle) + char(0));
}

// Builds an emulator script with a fixed serial, the given version, each record in order and then
// each fault. Any setting the script rejects stops the run with its error, rather than letting a
// test go on with a partial script.
EmulatorScript Scanner(const QByteArray& version, const QStringList& records = {},
                       const QStringList& faults = {}) {
    EmulatorScript script;
    // Every "S/N 65199" text expected below depends on this value.
    script.serial = 4660; // shown as 65199
    QString error;
    if (!script.Set(QStringLiteral("scanner-version"), QString::fromLatin1(version), &error))
        qFatal("%s", qPrintable(error));
    for (const QString& r : records)
        if (!script.Set(QStringLiteral("record"), r, &error))
            qFatal("%s", qPrintable(error));
    for (const QString& f : faults)
        if (!script.Set(QStringLiteral("fault"), f, &error))
            qFatal("%s", qPrintable(error));
    return script;
}

// Three records of different shapes: fifteen digits, ten hex characters, and three groups joined
// by '*'. All three are listed and logged.
const QStringList kThreeChips{"924000123456789", "E00D0C0B0A", "007*002*001"};

} // namespace

// Each slot builds its own SessionRig, plugs emulated scanners, drives one or more walks, and then
// checks the recorded frames, progress texts, shown boxes and ProgramState.
class TestSession : public QObject {
    Q_OBJECT
private slots:
    void init() {
        test::FailOnUnexpectedWarnings();
        // Clears any port limit saved by an earlier test. Without it, a "comm" value of 4 or 1
        // left by a walk test would hide port 3 from every later test.
        SaveSetting(QStringLiteral("comm"), QString());
    }

    void typicalEventEndToEnd() {
        SessionRig rig;
        auto& scanner = rig.Plug(Scanner("H2", kThreeChips));
        // The single queued Yes answers the clearing question, which is the only box this session
        // shows.
        rig.dialogs.QueueAnswer(Dialogs::Answer::Yes);
        rig.Walk();

        // Probe, serial, version, VY 02 (not sent to H1) and the SC read-out are followed by DL
        // and the routine SE(0,0). The clearing steps follow only because the answer was Yes: CC
        // and four SEs at bank 0x1F with middles A0 to D0. Then come EF and the sleep command LP.
        const QList<QByteArray> expected{
            F("PA"),        F("SN"),        F("VR"), F("VY\x02"),    F("SC"),
            F("DL"),        SE(0, 0),       F("CC"), SE(0x1F, 0xA0), SE(0x1F, 0xB0),
            SE(0x1F, 0xC0), SE(0x1F, 0xD0), F("EF"), F("LP")};
        QCOMPARE(rig.frames, expected);
        QCOMPARE(rig.progress, QStringList({"Progress: Scanner connected",
                                            "Progress: Scanner connected S/N 65199",
                                            "Progress: Scanner connected, safe to remove"}));
        QCOMPARE(rig.program->Window.Progress(),
                 QStringLiteral("Progress: Scanner connected, safe to remove"));

        // Listed rows are padded with trailing spaces, while ListedChips holds the bare chips.
        QCOMPARE(rig.ChipList(),
                 QStringList({"924000123456789" + QString(10, ' '), "E00D0C0B0A" + QString(36, ' '),
                              "007*002*001" + QString(36, ' ')}));
        const ProgramState& s = rig.program->State;
        QCOMPARE(s.ListedChipCount, 3);
        QCOMPARE(s.ListedChips[0], QStringLiteral("924000123456789"));
        QCOMPARE(s.ListedChips[2], QStringLiteral("007*002*001"));
        // Each line is the chip, padding, and the date and time from the rig's clock. After a
        // first session, SessionText and ScanLog hold the same lines.
        const QString log = "924000123456789    07/12/26 14:05       \r\n"
                            "E00D0C0B0A            07/12/26 14:05       \r\n"
                            "007*002*001            07/12/26 14:05       \r\n";
        QCOMPARE(s.SessionText, log);
        QCOMPARE(s.ScanLog, log);
        QCOMPARE(s.ScannerSerial, 4660u);
        QCOMPARE(s.ScannerVersion, QStringLiteral("H2"));

        const auto& boxes = rig.dialogs.ShownBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text,
                 QStringLiteral("Do you want to clear the scanned chips from memory?"));
        QCOMPARE(boxes[0].title, QStringLiteral("Clearing Scanned Chips"));
        QVERIFY(boxes[0].buttons == Dialogs::Buttons::YesNo);
        QVERIFY(boxes[0].icon == Dialogs::Icon::None);

        // The routine pause, and the wait before sleep, on the session's clock.
        QCOMPARE(rig.clock.PausedMs(), qint64(500));
        // Answering Yes erased the records from the emulator, which is why the next session lists
        // nothing.
        QVERIFY(scanner.StoredRecords().isEmpty());
        QVERIFY(!rig.program->MSComm1.IsOpen());
        // State 2 is PortScannerAttached, the same value compared by name in
        // aNewDeviceIsNeverTakenForOneThatWent.
        QCOMPARE(s.PortState[3], qint16(2));
        QVERIFY(s.TrayIcon.Connected);
        QCOMPARE(s.TrayIcon.TipText(), QStringLiteral("Arvo Scanner connected"));

        // Attached: no second session on later walks.
        rig.Walk();
        // An attached port sends no frames at all, not even a probe.
        QCOMPARE(rig.frames.size(), expected.size());

        // Pulled: the port is forgotten and the icons go offline.
        scanner.Unplug();
        rig.Walk();
        // 0 is PortNotExamined, so the next device on port 3 would be probed afresh.
        QCOMPARE(s.PortState[3], qint16(0));
        QVERIFY(!s.TrayIcon.Connected);
        QCOMPARE(s.TrayIcon.TipText(), QStringLiteral("Arvo Scanner"));
        QCOMPARE(rig.program->Window.Progress(), QStringLiteral("Progress: No scanner attached"));

        // Plugged in again: a new session, which now finds nothing to list.
        QVERIFY(scanner.Plug());
        rig.Walk();
        // The SN count rises to 2 because a fresh session ran. The list comes back empty because
        // the first session cleared the records, yet ScanLog still keeps the first session's
        // lines.
        QCOMPARE(rig.frames.count(F("SN")), 2);
        QVERIFY(rig.ChipList().isEmpty());
        QCOMPARE(s.ScanLog, log);
    }

    // H1 reads bank 7 and gets no VY; every other version reads bank 31. Keyboard mode needs both
    // a W version and the wedge menu checked.
    void versionsAndKeyboardMode_data() {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("wedgeChecked");
        QTest::addColumn<int>("bank");
        QTest::addColumn<bool>("keyboardMode");
        QTest::newRow("H1: bank 7, no VY") << QByteArray("H1") << true << 7 << false;
        QTest::newRow("H2: bank 31") << QByteArray("H2") << true << 31 << false;
        QTest::newRow("W1 with wedge on") << QByteArray("W1") << true << 31 << true;
        QTest::newRow("W12 with wedge off") << QByteArray("W12") << false << 31 << false;
    }

    void versionsAndKeyboardMode() {
        QFETCH(QByteArray, version);
        QFETCH(bool, wedgeChecked);
        QFETCH(int, bank);
        QFETCH(bool, keyboardMode);

        SessionRig rig;
        MainWindow& window = rig.program->Window;
        // The window is shown first so that minimising it in keyboard mode can be observed.
        window.ShowWindow();
        window.SetWedgeMenuChecked(wedgeChecked);
        auto& scanner = rig.Plug(Scanner(version, {"924000123456789"}));
        rig.dialogs.QueueAnswer(Dialogs::Answer::Yes);
        rig.Walk();

        const ProgramState& s = rig.program->State;
        QCOMPARE(s.ScanAreaBank, bank);
        // VY 02 goes to every version except H1.
        QCOMPARE(rig.frames.contains(F("VY\x02")), version != "H1");
        // The first and last clearing SEs carry the bank as their high byte, for example SE(7,
        // 0xA0) for H1.
        QVERIFY(rig.frames.contains(SE(bank, 0xA0)));
        QVERIFY(rig.frames.contains(SE(bank, 0xD0)));
        // The wedge menu is enabled only for versions starting with 'W'. For the others, the
        // user's check is cleared as well.
        QCOMPARE(window.mnuAdvancedKeyboardWedgeOn->isEnabled(), version.startsWith('W'));
        // Only a wedge-capable scanner keeps the user's choice.
        QCOMPARE(window.WedgeMenuChecked(), version.startsWith('W') && wedgeChecked);
        QCOMPARE(s.KeyboardMode, keyboardMode);
        // The RO 01 frame is sent only in keyboard mode, and always before the final LP.
        QCOMPARE(rig.frames.contains(F("RO\x01")), keyboardMode);
        QCOMPARE(rig.frames.last(), F("LP"));
        QCOMPARE(scanner.InKeyboardMode(), keyboardMode);
        QCOMPARE(rig.progress.contains("Progress: Scanner connected, Keyboard mode"), keyboardMode);
        QCOMPARE(rig.program->Wedge.Running(), keyboardMode);
        // Keyboard mode puts the window out of the way: minimised, where no notification icon
        // could bring a hidden one back.
        QCOMPARE(window.isMinimized(), keyboardMode);
        // Keyboard mode hands over to the wedge's own port, MSComm3, while the session port
        // MSComm1 is closed as usual.
        QCOMPARE(rig.program->Wedge.MSComm3().IsOpen(), keyboardMode);
        QVERIFY(!rig.program->MSComm1.IsOpen());
        QCOMPARE(window.Progress(), keyboardMode
                                        ? QStringLiteral("Progress: Keyboard Wedge Mode")
                                        : QStringLiteral("Progress: Scanner connected, safe to "
                                                         "remove"));
        if (keyboardMode) {
            // The wedge port goes with its scanner.
            scanner.Unplug();
            rig.Walk();
            QVERIFY(!rig.program->Wedge.MSComm3().IsOpen());
            QVERIFY(!rig.program->Wedge.Running());
            QCOMPARE(window.Progress(), QStringLiteral("Progress: No scanner attached"));
        }
    }

    // Fault lines name a command and its behaviour: "none" means no reply, "#n" picks the nth
    // occurrence of that command, and "delay=11000" replies after 11 s. CE counts that delay as a
    // failure. SE occurrences count the routine SE(0,0) too, so SE#2 is the first clearing SE,
    // reported as "SE1".
    void failures_data() {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("resetPending");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<QString>("failedStep");
        QTest::addColumn<bool>("listed"); // this session's chips replaced the list
        QTest::addColumn<bool>("resetPendingAfter");

        // Failures before the read-out leave both the list and ResetPending untouched.
        QTest::newRow("SN") << QByteArray("H1") << "SN:none" << false << false << "SN" << false
                            << false;
        QTest::newRow("VR") << QByteArray("H1") << "VR:none" << false << false << "VR" << false
                            << false;
        QTest::newRow("VY") << QByteArray("H2") << "VY:none" << false << false << "VY" << false
                            << false;
        // A failed read-out or reset step leaves the reset pending. Once the reset has finished, a
        // later failure, as in the "routine SE" row, no longer brings it back.
        QTest::newRow("SC") << QByteArray("H1") << "SC:none" << true << false << "SC" << false
                            << true;
        QTest::newRow("reset WE") << QByteArray("H1") << "WE:none" << true << false << "WE" << false
                                  << true;
        QTest::newRow("reset CE after 11 s")
            << QByteArray("H1") << "CE:delay=11000" << true << false << "CE" << false << true;
        QTest::newRow("reset CC") << QByteArray("H1") << "CC:none" << true << false << "CC" << false
                                  << true;
        QTest::newRow("reset TW") << QByteArray("H1") << "TW:none" << true << false << "TW" << false
                                  << true;
        QTest::newRow("routine SE after the reset")
            << QByteArray("H1") << "SE:none" << true << false << "SE" << false << false;
        QTest::newRow("clearing CC")
            << QByteArray("H1") << "CC:none" << false << true << "CC" << true << false;
        QTest::newRow("clearing SE1")
            << QByteArray("H1") << "SE#2:none" << false << true << "SE1" << true << false;
        QTest::newRow("clearing SE3")
            << QByteArray("H1") << "SE#4:none" << false << true << "SE3" << true << false;
        // In keyboard mode the failing command is RO, but the step is reported as "KW".
        QTest::newRow("keyboard mode")
            << QByteArray("W1") << "RO:none" << false << false << "KW" << true << false;
    }

    void failures() {
        QFETCH(QByteArray, version);
        QFETCH(QString, fault);
        QFETCH(bool, resetPending);
        QFETCH(bool, clear);
        QFETCH(QString, failedStep);
        QFETCH(bool, listed);
        QFETCH(bool, resetPendingAfter);

        SessionRig rig;
        ProgramState& s = rig.program->State;
        // This row stands for an earlier session's list. The first row starts with the chip only
        // if this session's read-out replaced the list.
        rig.program->Window.InsertChip(0, QStringLiteral("from the last session"));
        s.ResetPending = resetPending;
        // The menu is checked so that the W1 row really enters keyboard mode.
        rig.program->Window.SetWedgeMenuChecked(true);
        rig.Plug(Scanner(version, {"924000123456789"}, {fault}));
        // Yes is queued only for the clearing rows. Elsewhere a No answers the question if it is
        // reached.
        rig.dialogs.QueueAnswer(clear ? Dialogs::Answer::Yes : Dialogs::Answer::No);
        rig.Walk();

        QCOMPARE(s.FailedStep, failedStep);
        const auto& boxes = rig.dialogs.ShownBoxes();
        QVERIFY(!boxes.isEmpty());
        // Every failure ends with this one box, which names the step.
        QCOMPARE(boxes.last().text, "Device Unplugged during write: " + failedStep);
        QCOMPARE(boxes.last().title, QStringLiteral("USB Fail"));
        QVERIFY(boxes.last().icon == Dialogs::Icon::Critical);
        QVERIFY(!rig.program->MSComm1.IsOpen());
        QCOMPARE(s.ResetPending, resetPendingAfter);
        QCOMPARE(rig.ChipList().first().startsWith("924000123456789"), listed);
        // ScanLog gains lines only when the read-out succeeded, so an empty log and an unreplaced
        // list go together.
        QCOMPARE(s.ScanLog.isEmpty(), !listed);
        // Nothing is sent after the command that failed; the scanner is not put to sleep.
        const QByteArray lastCode = failedStep == "KW" ? "RO" : failedStep.left(2).toLatin1();
        QCOMPARE(rig.frames.last().left(2), lastCode);
        QVERIFY(!rig.frames.contains(F("LP")));
        QVERIFY(!rig.progress.last().startsWith("Progress: Scanner connected,"));
        // Even after a failure, the port is still marked as attached.
        QCOMPARE(s.PortState[3], qint16(2));
    }

    // When SC gets no reply, the status line keeps the serial shown by the step before.
    void failedReadOutKeepsTheSerialOnTheStatusLine() {
        SessionRig rig;
        rig.Plug(Scanner("H1", {}, {"SC:none"}));
        rig.Walk();
        QCOMPARE(rig.program->Window.Progress(),
                 QStringLiteral("Progress: Scanner connected S/N 65199"));
    }

    void pulledDuringACommandEndsWithoutAHang() {
        SessionRig rig;
        EmulatorScript script = Scanner("H1", kThreeChips);
        // The emulator disconnects on its fourth received frame, while SC is waiting for its
        // reply.
        script.unplugAtFrame = 4; // PA, SN, VR, then SC
        rig.Plug(script);
        const qint64 start = rig.clock.NowMs();
        rig.Walk();
        // Less than 2000 virtual ms pass, so the vanished device ends the wait instead of letting
        // it run to its limit.
        QVERIFY(rig.clock.NowMs() - start < 2000);
        QVERIFY(!rig.program->MSComm1.IsOpen());
        QCOMPARE(rig.program->State.FailedStep, QStringLiteral("SC"));
        rig.Walk();
        // The next walk sees port 3 gone and resets it to not examined.
        QCOMPARE(rig.program->State.PortState[3], qint16(0));
    }

    // No answer is queued here, and the clearing CC and bank SEs are absent from the expected
    // frames.
    void resetRunsAfterTheReadOut() {
        SessionRig rig;
        rig.program->State.ResetPending = true;
        rig.Plug(Scanner("H1", kThreeChips));
        rig.Walk();

        // The read-out (SC, DL) comes first, then the reset WE, CE, CC and TW with four bytes,
        // then a second DL. After that the routine SE(0,0), EF and LP close the session.
        const QList<QByteArray> expected{F("PA"), F("SN"),  F("VR"),
                                         F("SC"), F("DL"),  F("WE"),
                                         F("CE"), F("CC"),  F("TW\x58\xDD\x84\x31"),
                                         F("DL"), SE(0, 0), F("EF"),
                                         F("LP")};
        QCOMPARE(rig.frames, expected);
        QVERIFY(!rig.program->State.ResetPending);
        QStringList resetTexts;
        for (const QString& t : rig.progress)
            if (t.startsWith("Progress: Resetting Scanner "))
                resetTexts << t.mid(28);
        QCOMPARE(resetTexts.size(), 31);
        QCOMPARE(resetTexts.first(), QStringLiteral("00%"));
        QCOMPARE(resetTexts.last(), QStringLiteral("100%"));
        // The pauses add up to 31500 ms: 31 one-second pauses, as many as the reset texts, plus
        // the routine 500 ms pause.
        QCOMPARE(rig.clock.PausedMs(), qint64(31 * 1000 + 500));
        // The read-out came before the reset, so all three chips are still listed.
        QCOMPARE(rig.ChipList().size(), 3);
    }

    void testModeTexts() {
        SessionRig rig;
        // Both test-mode flags add texts: extra progress steps, and the serial in the window
        // caption.
        rig.program->State.ShowExtraProgress = true;
        rig.program->State.ShowSerialInCaption = true;
        rig.Plug(Scanner("H1", kThreeChips));
        rig.Walk();
        QCOMPARE(rig.progress,
                 QStringList({"Progress: Scanner connected", "Progress: Got Serial number",
                              "Progress: Scanner connected S/N 65199", "Got scanned chips",
                              "Progress: Putting to sleep",
                              "Progress: Scanner connected, safe to remove"}));
        QCOMPARE(rig.program->Window.windowTitle(),
                 QStringLiteral("Tallisk, connected to serial number 65199"));
    }

    void recordsListedAndLogged() {
        SessionRig rig;
        // A three-group code with a group above 999 is kept but neither listed nor logged.
        rig.Plug(Scanner("H1", {"007*1000*001", "E00D0C0B0A", "924000123456789"}));
        rig.Walk();
        // ScanRecords is indexed from 1 here, so the skipped record is still held as the first
        // one. ListedChips starts at 0 with the next record.
        QCOMPARE(rig.program->State.ScanRecords[1], QStringLiteral("007*1000*001"));
        QCOMPARE(rig.program->State.ListedChipCount, 2);
        QCOMPARE(rig.program->State.ListedChips[0], QStringLiteral("E00D0C0B0A"));
        QCOMPARE(rig.program->State.SessionText.count("\r\n"), 2);
        QVERIFY(!rig.program->State.SessionText.contains("1000"));
    }

    void emptyReadOutClearsTheList() {
        SessionRig rig;
        rig.program->Window.InsertChip(0, QStringLiteral("from the last session"));
        rig.Plug(Scanner("H1"));
        rig.Walk();
        QVERIFY(rig.ChipList().isEmpty());
        // An empty read-out replaces the old list with nothing, and there is no log text for this
        // session.
        QVERIFY(rig.program->State.SessionText.isEmpty());
        QCOMPARE(rig.program->State.ListedChipCount, 0);
    }

    void everyRecordOfALargeReadOutIsKept() {
        SessionRig rig;
        EmulatorScript script = Scanner("H1");
        // The emulator holds 5200 generated records.
        QVERIFY(script.Set("generate-records", "5200"));
        rig.Plug(script);
        rig.Walk();
        const ProgramState& s = rig.program->State;
        QCOMPARE(s.ListedChipCount, 5200);
        QCOMPARE(rig.ChipList().size(), 5200);
        QCOMPARE(s.SessionText.count("\r\n"), 5200);
        // Row k holds the chip of row k, also past the old limits of 3100 and 5000 rows.
        for (int row : {0, 3100, 4999, 5199}) {
            QCOMPARE(s.ListedChips[size_t(row)], rig.ChipList()[row].trimmed());
            // Row k holds "9" followed by k+1 padded with zeros to 14 digits: row 0 is
            // 900000000000001, and row 5199 is 900000000005200.
            QCOMPARE(s.ListedChips[size_t(row)],
                     QStringLiteral("9%1").arg(row + 1, 14, 10, QLatin1Char('0')));
        }
    }

    void listingAcrossMidnight() {
        SessionRig rig;
        // Midnight passes once the first row is listed.
        bool listed = false;
        // The program is rebuilt with a time source that switches from 23:59:59 to midnight as
        // soon as the first row lands in the chip list.
        rig.program = std::make_unique<Program>(rig.clock, rig.dialogs, rig.directory, [&listed] {
            return listed ? QDateTime(QDate(2027, 1, 1), QTime(0, 0))
                          : QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59));
        });
        QObject::connect(rig.program->Window.ChipListBox->model(),
                         &QAbstractItemModel::rowsInserted, [&listed] { listed = true; });
        rig.Plug(Scanner("H1", {"924000123456789", "E00D0C0B0A"}));
        rig.Walk();
        const QStringList lines = rig.program->State.SessionText.split("\r\n");
        // The two lines carry different dates, so each row takes its time stamp when it is listed,
        // not once per session.
        QVERIFY(lines[0].endsWith("31/12/26 23:59       "));
        QVERIFY(lines[1].endsWith("01/01/27 00:00       "));
    }

    void bytesAfterTheEndMarkerMakeNoChips_data() {
        QTest::addColumn<QString>("fault");
        // The fault appends bytes after SC's reply, past its end marker.
        QTest::newRow("one stray byte") << "SC:append=00";
        QTest::newRow("eight stray bytes") << "SC:append=1122334455660000";
    }

    void bytesAfterTheEndMarkerMakeNoChips() {
        QFETCH(QString, fault);
        SessionRig rig;
        rig.Plug(Scanner("H1", kThreeChips, {fault}));
        rig.Walk();
        QCOMPARE(rig.program->State.ListedChipCount, 3);
        // There is no fourth record: with ScanRecords indexed from 1, slot 4 stays empty.
        QCOMPARE(rig.program->State.ScanRecords[4], QString());
        QVERIFY(!rig.program->State.ScanLog.contains("FFFFFFFFFF"));
    }

    void aByteDuringAPauseIsNotCountedIntoTheNextReply() {
        // The 500 ms pause reads nothing; a byte sent then must not make "CC" fail.
        SessionRig rig;
        auto& scanner = rig.Plug(Scanner("H1", kThreeChips));
        QObject::connect(&scanner, &emu::ScannerEmulator::frameReceived,
                         [&rig, &scanner](const QByteArray& frame) {
                             // SE(0,0) is followed by the 500 ms pause. The stray byte arrives 100
                             // ms into it on the rig's clock, before CC is sent.
                             if (frame == SE(0, 0))
                                 rig.clock.CallLater(100, &scanner,
                                                     [&scanner] { QVERIFY(scanner.SendRaw("x")); });
                         });
        rig.dialogs.QueueAnswer(Dialogs::Answer::Yes);
        rig.Walk();
        // Only the clearing question was shown, with no USB Fail box, so CC and the following
        // commands succeeded.
        QCOMPARE(rig.dialogs.ShownBoxes().size(), 1);
        QVERIFY(scanner.StoredRecords().isEmpty());
        QCOMPARE(rig.frames.last(), F("LP"));
    }

    void aProbeAnswerTricklingInIsNotReadAsTheSerialNumber() {
        SessionRig rig;
        // The probe reply arrives in twelve one-byte pieces. The serial must still be read from
        // SN's own reply.
        rig.Plug(Scanner("H1", kThreeChips, {"PA:split=1+1+1+1+1+1+1+1+1+1+1+1@20"}));
        rig.Walk();
        QVERIFY(rig.progress.contains("Progress: Scanner connected S/N 65199"));
        QVERIFY(rig.program->State.FailedStep.isEmpty());
        QCOMPARE(rig.ChipList().size(), 3);
    }

    // A port number means one device: whoever comes while another goes is examined, and the
    // one that went is seen gone first.
    void aNewDeviceIsNeverTakenForOneThatWent_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("another plugged in between two walks") << "between";
        QTest::newRow("the same scanner plugged back between two walks") << "replug";
        QTest::newRow("another plugged in during the clearing question") << "question";
        QTest::newRow("another plugged in during the USB Fail message") << "failure";
    }

    void aNewDeviceIsNeverTakenForOneThatWent() {
        QFETCH(QString, when);
        SessionRig rig;
        // Only the "failure" row makes SC fail, so that a USB Fail box appears to trigger the
        // swap.
        const QStringList faults = when == "failure" ? QStringList{"SC:none"} : QStringList{};
        auto& first = rig.Plug(Scanner("H1", {"924000123456789"}, faults));
        EmulatorScript other = Scanner("H1", {"E00D0C0B0A"});
        other.serial = 1; // shown as 60540
        bool swapped = false;
        // The first scanner always goes. Either it returns itself, or a second scanner with
        // another name and serial appears.
        auto swap = [&] {
            swapped = true;
            first.Unplug();
            if (when == "replug")
                QVERIFY(first.Plug());
            else
                rig.Plug(other, QStringLiteral("usb-Scanner_B-port0"));
        };
        // For the question and failure rows, the swap happens while the first box is up, in the
        // middle of the session.
        rig.dialogs.onShow = [&](const test::ScriptedDialogs::Shown&) {
            if (!swapped && when != "between" && when != "replug")
                swap();
        };
        rig.Walk();
        // Cleared so that boxes in the second walk do not swap again.
        rig.dialogs.onShow = nullptr;
        if (!swapped)
            swap();
        QCOMPARE(rig.frames.count(F("SN")), 1);

        rig.Walk();
        const ProgramState& s = rig.program->State;
        QCOMPARE(rig.frames.count(F("SN")), 2);
        // Port 3 is forgotten and the newcomer is numbered 4 and given its own session. This holds
        // even for the same scanner plugged back in, whose S/N 65199 then appears a second time.
        QCOMPARE(s.PortState[3], qint16(PortNotExamined));
        QCOMPARE(s.PortState[4], qint16(PortScannerAttached));
        QCOMPARE(rig.program->Window.Progress(),
                 QStringLiteral("Progress: Scanner connected, safe to remove"));
        QVERIFY(rig.progress.contains(
            when == "replug" ? QStringLiteral("Progress: Scanner connected S/N 65199")
                             : QStringLiteral("Progress: Scanner connected S/N 60540")));
        QVERIFY(s.TrayIcon.Connected);
    }

    void closingTheWindowEndsTheProgramAtOnce() {
        // Also in the middle of a session: every port is closed and nothing more is sent.
        SessionRig rig;
        int ended = 0;
        // Counts calls, so the test can check that closing ends the program exactly once.
        rig.program->EndProgram = [&ended] {
            ++ended;
        };
        rig.Plug(Scanner("H1", kThreeChips));
        rig.program->Window.show();
        // The window is closed while the first box is showing, which is the clearing question
        // after SE(0,0).
        rig.dialogs.onShow = [&rig](const test::ScriptedDialogs::Shown&) {
            rig.program->Window.close();
        };
        rig.Walk();
        QCOMPARE(ended, 1);
        QVERIFY(!rig.program->MSComm1.IsOpen());
        QVERIFY(!rig.program->Window.Timer1.isActive());
        // SE(0,0) is the last frame, so CC and the rest of the clearing never went out.
        QCOMPARE(rig.frames.last(), SE(0, 0));
    }

    void portBeyondTheTableSendsNothing() {
        SessionRig rig;
        // Port 255 lies outside the port table: no port is opened and no box is shown.
        rig.program->Session.RunScannerSession(255);
        QVERIFY(!rig.program->MSComm1.IsOpen());
        QVERIFY(rig.dialogs.ShownBoxes().isEmpty());
    }

    // --- the walk ---

    void probeAnswers_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("recognised");
        QTest::addColumn<int>("probes");
        // A question reply, per the row names, earns exactly one more probe. Arvo on that second
        // try is recognised, while a second question is not.
        QTest::newRow("question once, then Arvo") << "PA#1:reply=3F" << true << 2;
        QTest::newRow("question twice") << "PA:reply=3F" << false << 2;
        // Any other reply, or none, is rejected after a single probe.
        QTest::newRow("an answer without Arvo") << "PA:reply=48656C6C6F" << false << 1;
        QTest::newRow("no answer") << "PA:none" << false << 1;
    }

    void probeAnswers() {
        QFETCH(QString, fault);
        QFETCH(bool, recognised);
        QFETCH(int, probes);
        SessionRig rig;
        rig.Plug(Scanner("H1", {}, {fault}));
        rig.Walk();
        QCOMPARE(rig.frames.count(F("PA")), probes);
        QCOMPARE(rig.frames.contains(F("SN")), recognised);
        QCOMPARE(rig.program->State.PortState[3], qint16(recognised ? 2 : 0));
        if (!recognised) {
            // Asked again on every walk while it stays unrecognised.
            rig.Walk();
            // An unrecognised port stays not examined and is probed again on each walk, so the PA
            // count doubles.
            QCOMPARE(rig.frames.count(F("PA")), 2 * probes);
            QCOMPARE(rig.program->Window.Progress(),
                     QStringLiteral("Progress: No scanner attached"));
        }
    }

    void twoScannersRunInPortOrder() {
        SessionRig rig;
        EmulatorScript second = Scanner("H1");
        second.serial = 1;
        // B is plugged first and has serial 1, which is shown as 60540.
        rig.Plug(second, "usb-Scanner_B-port0"); // first seen, but named second...
        rig.Plug(Scanner("H1"), "usb-Scanner_A-port0");
        rig.Walk(); // ...so both are numbered in one look, by name: A is 3, B is 4
        QStringList serials;
        for (const QString& t : rig.progress)
            if (t.startsWith("Progress: Scanner connected S/N"))
                serials << t;
        // Sessions run in port order: A (65199) on port 3 comes before B (60540) on port 4.
        QCOMPARE(serials, QStringList({"Progress: Scanner connected S/N 65199",
                                       "Progress: Scanner connected S/N 60540"}));
        QCOMPARE(rig.program->State.PortState[3], qint16(2));
        QCOMPARE(rig.program->State.PortState[4], qint16(2));
    }

    void commSettingLimitsTheWalk() {
        SessionRig rig;
        rig.Plug(Scanner("H1"), "usb-Scanner_A-port0"); // port 3
        // A saved "comm" of 4 limits the walk to port 4, so the scanner on port 3 is never probed.
        SaveSetting(QStringLiteral("comm"), QStringLiteral("4"));
        rig.Walk();
        QVERIFY(rig.frames.isEmpty());
        rig.Plug(Scanner("H1"), "usb-Scanner_B-port0"); // port 4
        rig.Walk();
        QCOMPARE(rig.frames.count(F("SN")), 1);
        QCOMPARE(rig.program->State.PortState[4], qint16(2));
        // Port 3 stays not examined while the limit holds.
        QCOMPARE(rig.program->State.PortState[3], qint16(0));
    }

    void builtInPortIsNeverProbed() {
        SessionRig rig;
        if (rig.directory.PortStatus(1) == PortDirectory::Absent)
            QSKIP("this machine has no /dev/ttyS0");
        SaveSetting(QStringLiteral("comm"), QStringLiteral("1"));
        rig.Walk();
        // The built-in port is marked with state 1 without any probe, and no scanner is reported.
        QCOMPARE(rig.program->State.PortState[1], qint16(1));
        QCOMPARE(rig.program->Window.Progress(), QStringLiteral("Progress: No scanner attached"));
    }

    void startAndShowRequest() {
        SessionRig rig;
        rig.program->Start();
        // Start leaves the no-scanner text and starts the walk timer.
        QCOMPARE(rig.program->Window.Progress(), QStringLiteral("Progress: No scanner detected"));
        QVERIFY(rig.program->Window.Timer1.isActive());
        rig.program->Window.hide();
        // With no "True" request stored, the tick leaves the window hidden.
        rig.program->Timer2_Timer();
        QVERIFY(rig.program->Window.isHidden());
        // A second start of the program asks to see the window.
        SaveSetting(QStringLiteral("Show"), QStringLiteral("True"));
        rig.program->Timer2_Timer();
        QVERIFY(rig.program->Window.isVisible());
        // The tick shows the window and writes the request back as False, so it acts once.
        QCOMPARE(GetSetting(QStringLiteral("Show")), QStringLiteral("False"));
    }

    void aTickDuringASessionStartsNoSecondWalk() {
        SessionRig rig;
        rig.Plug(Scanner("H1"), "usb-Scanner_A-port0");
        // While the first session's box is up, a second scanner appears and a walk is requested.
        rig.dialogs.onShow = [&rig](const test::ScriptedDialogs::Shown&) {
            rig.Plug(Scanner("H1"), "usb-Scanner_B-port0");
            rig.Walk();
        };
        rig.Walk();
        rig.dialogs.onShow = nullptr;
        // The nested request started no walk, so only one SN was sent.
        QCOMPARE(rig.frames.count(F("SN")), 1);
        rig.Walk();
        // The next walk after the session picks up the scanner that arrived during it.
        QCOMPARE(rig.frames.count(F("SN")), 2);
    }
};

ARVO_TEST_MAIN(TestSession)
#include "tst_session.moc"
