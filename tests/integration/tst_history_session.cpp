// The chip history as sessions keep it: every record read, listed or not, on disk before the
// clearing question, and the user told before the question when it cannot be.
#include "HistoryRows.h"
#include "SessionRig.h"
#include "TestMain.h"
#include "history/ChipHistoryWindow.h"
#include "history/HistoryReader.h"
#include "link/Protocol.h"
#include "platform/Settings.h"

#include <QSqlQuery>
#include <QtTest>

using namespace arvo;
using arvo::emu::EmulatorScript;
using arvo::test::ScriptedDialogs;
using arvo::test::SessionRig;

namespace {

const QString kQuestion = QStringLiteral("Do you want to clear the scanned chips from memory?");
const QString kStillOnScanner = QStringLiteral("The chips are still on the scanner");

// Three listed kinds, a three-group code with a group above 999 and a chip number whose country
// part is above 999: the list leaves the last two out.
const QStringList kRecords{"826000123456789", "E00D0C0B0A", "007*002*001", "255*1000*001",
                           "raw:0000000000FA"};
const QStringList kTexts{"826000123456789", "E00D0C0B0A", "007*002*001", "255*1000*001",
                         "1000000000000000"};

EmulatorScript Scanner() {
    EmulatorScript script;
    for (const QString& r : kRecords) {
        QString error;
        if (!script.Set(QStringLiteral("record"), r, &error))
            qFatal("%s", qPrintable(error));
    }
    return script;
}

QList<QStringList> HistoryRows() {
    return test::HistoryRows(history::ChipHistory(history::ChipCountries()).Path());
}

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestHistorySession : public QObject {
    Q_OBJECT

    QString folder_ = history::ChipHistory::DefaultFolder();
    QString path_ = folder_ + QStringLiteral("/chip-history.sqlite");

private slots:
    void init() {
        test::FailOnUnexpectedWarnings();
        SaveSetting(QStringLiteral("comm"), QString());
    }
    void cleanup() {
        QFile::remove(folder_);
        QDir(folder_).removeRecursively();
    }

    void everyRecordIsOnDiskBeforeTheQuestion() {
        SessionRig rig;
        rig.Plug(Scanner());
        QList<QStringList> atQuestion;
        rig.dialogs.onShow = [&](const ScriptedDialogs::Shown& shown) {
            if (shown.text == kQuestion && atQuestion.isEmpty())
                atQuestion = HistoryRows();
        };
        rig.Walk();

        const QString at = history::IsoTimeWithOffset(rig.wallNow);
        QCOMPARE(atQuestion.size(), kTexts.size());
        for (int i = 0; i < kTexts.size(); ++i) {
            QCOMPARE(atQuestion[i][0], kTexts[i]);
            QCOMPARE(atQuestion[i].mid(2, 3), QStringList({at, "65199", "H1"}));
        }
        QCOMPARE(atQuestion[0][5], QStringLiteral("United Kingdom"));
        QCOMPARE(atQuestion[3][1], QStringLiteral("three-group"));
        QCOMPARE(atQuestion[4][1], QStringLiteral("other"));
        // Nothing else to say: the question is the only box, Yes its default as ever.
        QCOMPARE(rig.dialogs.ShownBoxes().size(), 1);
        QCOMPARE(rig.dialogs.ShownBoxes()[0].buttons, Dialogs::Buttons::YesNo);

        // The list, its rows and the log are as they always were; the country is a tooltip.
        QCOMPARE(rig.ChipList(),
                 QStringList({"826000123456789" + QString(10, ' '), "E00D0C0B0A" + QString(36, ' '),
                              "007*002*001" + QString(36, ' ')}));
        QListWidget* list = rig.program->Window.ChipListBox;
        QCOMPARE(list->item(0)->toolTip(), QStringLiteral("United Kingdom"));
        QCOMPARE(list->item(1)->toolTip(), QString());
        QCOMPARE(list->item(2)->toolTip(), QString());
        QCOMPARE(rig.program->State.ListedChipCount, 3);
        QCOMPARE(rig.program->State.SessionText,
                 QStringLiteral("826000123456789    07/12/26 14:05       \r\n"
                                "E00D0C0B0A            07/12/26 14:05       \r\n"
                                "007*002*001            07/12/26 14:05       \r\n"));

        // The next session of the same scanner adds to the history, newest first.
        rig.scanners[0]->Unplug();
        rig.Walk();
        QVERIFY(rig.scanners[0]->Plug());
        rig.Walk();
        const QList<QStringList> rows = HistoryRows();
        QCOMPARE(rows.size(), 2 * kTexts.size());
        QCOMPARE(rows.mid(kTexts.size()), atQuestion);

        // File, "Chip History…" shows them.
        rig.program->Window.mnuFileChipHistory->trigger();
        auto* window = rig.program->Window.findChild<history::ChipHistoryWindow*>();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QTRY_COMPARE(window->Table->model()->rowCount(), rows.size());
        QCOMPARE(window->Table->model()->index(0, 0).data().toString(), kTexts[0]);
    }

    // However the session ends once the records are read, every one of them is in the history:
    // a reset erases the scanner, and a scanner that stops answering takes them away.
    void keptBeforeAnythingCanLoseThem_data() {
        QTest::addColumn<bool>("resetPending");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("unplugAt"); // a status text, or the code of a frame and its
                                               // count ("DL#2")
        QTest::addColumn<QString>("failedStep");

        QTest::newRow("pulled during the reset wait")
            << true << QString() << "Progress: Resetting Scanner 47%" << QString();
        QTest::newRow("pulled at the routine DL after a reset")
            << true << QString() << "DL#2" << QString();
        QTest::newRow("DL without a reply, then SE without one")
            << true << "DL#2:none SE:none" << QString() << "SE";
        QTest::newRow("SE without a reply after a reset") << true << "SE:none" << QString() << "SE";
        QTest::newRow("SE without a reply") << false << "SE:none" << QString() << "SE";
    }
    void keptBeforeAnythingCanLoseThem() {
        QFETCH(bool, resetPending);
        QFETCH(QString, fault);
        QFETCH(QString, unplugAt);
        QFETCH(QString, failedStep);

        SessionRig rig;
        rig.program->State.ResetPending = resetPending;
        EmulatorScript script = Scanner();
        for (const QString& rule : fault.split(' ', Qt::SkipEmptyParts))
            QVERIFY(script.Set(QStringLiteral("fault"), rule));
        emu::ScannerEmulator& scanner = rig.Plug(script);
        if (unplugAt.startsWith("Progress:")) {
            QObject::connect(&rig.program->Window, &MainWindow::progressShown, &scanner,
                             [&scanner, unplugAt](const QString& text) {
                                 if (text == unplugAt)
                                     scanner.Unplug();
                             });
        } else if (!unplugAt.isEmpty()) {
            const QByteArray code = unplugAt.left(2).toLatin1();
            const int nth = unplugAt.mid(3).toInt();
            QObject::connect(&scanner, &emu::ScannerEmulator::frameReceived, &scanner,
                             [&scanner, code, nth, seen = 0](const QByteArray& frame) mutable {
                                 if (frame.startsWith(code) && ++seen == nth)
                                     scanner.Unplug();
                             });
        }
        rig.Walk();

        QCOMPARE(HistoryRows().size(), kTexts.size());
        for (int i = 0; i < kTexts.size(); ++i)
            QCOMPARE(HistoryRows()[i][0], kTexts[i]);
        QCOMPARE(rig.program->State.FailedStep, failedStep);
        // None of these sessions got as far as the question.
        for (const auto& shown : rig.dialogs.ShownBoxes())
            QVERIFY2(shown.text != kQuestion, qPrintable(shown.text));
        QVERIFY(!rig.program->MSComm1.IsOpen());
    }

    // Chips that cannot be kept are never erased by a reset: it waits, and the user is told why.
    void aResetWaitsForChipsThatCanBeKept() {
        QVERIFY(QDir().mkpath(QFileInfo(folder_).path()));
        QFile blocker(folder_);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        SessionRig rig;
        ProgramState& s = rig.program->State;
        s.ResetPending = true;
        emu::ScannerEmulator& scanner = rig.Plug(Scanner());
        rig.Walk();

        const auto& boxes = rig.dialogs.ShownBoxes();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0].icon, Dialogs::Icon::Warning);
        QVERIFY2(boxes[0].text.contains("could not be saved in the chip history"),
                 qPrintable(boxes[0].text));
        QVERIFY(boxes[0].text.contains("reset you asked for has not been done"));
        QVERIFY(boxes[0].text.contains(kStillOnScanner));
        QCOMPARE(boxes[1].text, kQuestion);
        QCOMPARE(boxes[1].buttons, Dialogs::Buttons::YesNoDefaultNo);
        // The rest of the session as ever: the routine command, the list, the question, sleep.
        const QList<QByteArray> expected{
            link::Frame("PA"), link::Frame("SN"), link::Frame("VR"),
            link::Frame("SC"), link::Frame("DL"), link::Frame(link::SectorEraseCommand(0)),
            link::Frame("EF"), link::Frame("LP")};
        QCOMPARE(rig.frames, expected);
        QVERIFY(s.ResetPending);
        QCOMPARE(rig.ChipList().size(), 3);
        for (const QString& text : rig.progress)
            QVERIFY(!text.startsWith("Progress: Resetting Scanner"));

        // Once the history can be written, the next session keeps the chips, then resets.
        QVERIFY(QFile::remove(folder_));
        scanner.Unplug();
        rig.Walk();
        rig.dialogs.Clear();
        rig.frames.clear();
        QVERIFY(scanner.Plug());
        rig.Walk();
        QCOMPARE(HistoryRows().size(), kTexts.size());
        QVERIFY(rig.frames.contains(link::Frame("TW\x58\xDD\x84\x31")));
        QVERIFY(!s.ResetPending);
        QCOMPARE(rig.dialogs.ShownBoxes().size(), 1);
        QCOMPARE(rig.dialogs.ShownBoxes()[0].buttons, Dialogs::Buttons::YesNo);
    }

    void aChipSeenBeforeSaysSoInTheList() {
        SessionRig rig;
        rig.Plug(Scanner());
        rig.Walk();
        QListWidget* list = rig.program->Window.ChipListBox;
        QCOMPARE(list->item(0)->toolTip(), QStringLiteral("United Kingdom"));
        // Answered No: plugged in again, the scanner reads the same memory, the same scans.
        rig.scanners[0]->Unplug();
        rig.Walk();
        QVERIFY(rig.scanners[0]->Plug());
        rig.dialogs.QueueAnswer(Dialogs::Answer::Yes);
        rig.Walk();
        QCOMPARE(rig.ChipList().size(), 3);
        QCOMPARE(list->item(0)->toolTip(), QStringLiteral("United Kingdom"));
        QCOMPARE(HistoryRows().size(), 2 * kTexts.size());
        // Cleared, then the same chip scanned again: the animal was here before.
        rig.scanners[0]->Unplug();
        rig.Walk();
        rig.wallNow = rig.wallNow.addDays(1);
        rig.Plug(Scanner(), QStringLiteral("usb-Scanner_B-port0"));
        rig.Walk();
        QCOMPARE(rig.ChipList().size(), 3);
        QCOMPARE(list->item(0)->toolTip(),
                 "United Kingdom\n" + history::SightingsText({1, rig.wallNow.date().addDays(-1)}));
        QCOMPARE(list->item(1)->toolTip(),
                 history::SightingsText({1, rig.wallNow.date().addDays(-1)}));
    }

    void historyThatCannotBeWritten() {
        // Something that is not a folder stands where the history should be.
        QVERIFY(QDir().mkpath(QFileInfo(folder_).path()));
        QFile blocker(folder_);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
        blocker.close();

        SessionRig rig;
        rig.Plug(Scanner());
        rig.dialogs.QueueAnswer(Dialogs::Answer::Ok);
        rig.dialogs.QueueAnswer(Dialogs::Answer::Yes);
        rig.Walk();

        const auto& boxes = rig.dialogs.ShownBoxes();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0].title, QStringLiteral("Chip History"));
        QCOMPARE(boxes[0].icon, Dialogs::Icon::Warning);
        QCOMPARE(boxes[0].buttons, Dialogs::Buttons::Ok);
        QVERIFY2(boxes[0].text.contains("could not be saved in the chip history"),
                 qPrintable(boxes[0].text));
        QVERIFY(boxes[0].text.contains(path_));
        QVERIFY(boxes[0].text.contains(folder_ + " cannot be created"));
        QVERIFY(boxes[0].text.contains(kStillOnScanner));
        QVERIFY(!boxes[0].text.contains("reset"));
        QCOMPARE(boxes[1].text, kQuestion);
        // Two presses of Enter, one for the warning and one out of habit, clear nothing.
        QCOMPARE(boxes[1].buttons, Dialogs::Buttons::YesNoDefaultNo);
        // The session goes on as the user answers.
        QVERIFY(rig.frames.contains(link::Frame("CC")));
        QCOMPARE(rig.frames.last(), link::Frame("LP"));
        QCOMPARE(rig.program->Window.Progress(),
                 QStringLiteral("Progress: Scanner connected, safe to remove"));
        QCOMPARE(Contents(folder_), QByteArray("not a folder"));
    }

    void damagedHistoryIsSetAsideAndTheUserTold() {
        QVERIFY(QDir().mkpath(folder_));
        const QByteArray damaged(8192, '\x07');
        {
            QFile file(path_);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        SessionRig rig;
        rig.Plug(Scanner());
        rig.Walk();

        const auto& boxes = rig.dialogs.ShownBoxes();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0].title, QStringLiteral("Chip History"));
        QCOMPARE(boxes[0].icon, Dialogs::Icon::Information);
        const QString setAside = folder_ + "/chip-history-damaged-20261207-140500.sqlite";
        QVERIFY2(boxes[0].text.contains(setAside), qPrintable(boxes[0].text));
        QVERIFY(boxes[0].text.contains(path_));
        QCOMPARE(boxes[1].text, kQuestion);
        QCOMPARE(Contents(setAside), damaged);
        QCOMPARE(HistoryRows().size(), kTexts.size());
        QCOMPARE(rig.frames.last(), link::Frame("LP"));
    }
};

ARVO_TEST_MAIN(TestHistorySession)
#include "tst_history_session.moc"
