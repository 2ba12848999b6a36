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

// The tests find the clearing question by comparing each shown box's text with this string
// exactly, so it must match the program's wording character for character.
const QString kQuestion = QStringLiteral("Do you want to clear the scanned chips from memory?");

// Three listed kinds, a three-group code with a group above 999 and a chip number whose country
// part is above 999: the list leaves the last two out.
const QStringList kRecords{"826000123456789", "E00D0C0B0A", "007*002*001", "255*1000*001",
                           "raw:0000000000FA"};
// Expected history text for the entry of kRecords at the same index: the first four come back as
// recorded and the raw entry comes back as a different text, so both lists must keep the same
// length and order.
const QStringList kTexts{"826000123456789", "E00D0C0B0A", "007*002*001", "255*1000*001",
                         "1000000000000000"};

// Sets the key "record" once per entry of kRecords, in order, and the tests expect one history row
// per call. A rejected entry ends the whole test process through qFatal rather than failing only
// the current test.
EmulatorScript Scanner() {
    EmulatorScript script;
    for (const QString& r : kRecords) {
        QString error;
        if (!script.Set(QStringLiteral("record"), r, &error))
            qFatal("%s", qPrintable(error));
    }
    return script;
}

// Opens the history at its default path on every call, so the rows show what is on disk at that
// moment. In each row, column 0 is the text, 1 the kind, 2 to 4 the time and two further values,
// and 5 the country.
QList<QStringList> HistoryRows() {
    return test::HistoryRows(history::ChipHistory(history::ChipCountries()).Path());
}

// Returns the whole file, or an empty array when it cannot be opened; the tests compare it with
// non-empty contents, so a missing file fails the comparison.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestHistorySession : public QObject {
    Q_OBJECT

    QString folder_ = history::ChipHistory::DefaultFolder();
    // The database file the tests expect inside folder_; the messages must name it.
    QString path_ = folder_ + QStringLiteral("/chip-history.sqlite");

private slots:
    // Empties the "comm" setting so no port choice saved by another test changes which ports the
    // session walks.
    void init() {
        test::FailOnUnexpectedWarnings();
        SaveSetting(QStringLiteral("comm"), QString());
    }
    // folder_ may be a plain file, which historyThatCannotBeWritten leaves, or a folder:
    // QFile::remove deletes the first and removeRecursively the second, and each call simply fails
    // on the other kind.
    void cleanup() {
        QFile::remove(folder_);
        QDir(folder_).removeRecursively();
    }

    void everyRecordIsOnDiskBeforeTheQuestion() {
        SessionRig rig;
        rig.Plug(Scanner());
        QList<QStringList> atQuestion;
        // Reads the history from disk the first time the question is shown; the isEmpty guard
        // keeps that first reading, so later boxes cannot overwrite it.
        rig.dialogs.onShow = [&](const ScriptedDialogs::Shown& shown) {
            if (shown.text == kQuestion && atQuestion.isEmpty())
                atQuestion = HistoryRows();
        };
        rig.Walk();

        // All five rows must carry the same time, the rig's wall time in the ISO format with
        // offset.
        const QString at = history::IsoTimeWithOffset(rig.wallNow);
        QCOMPARE(atQuestion.size(), kTexts.size());
        for (int i = 0; i < kTexts.size(); ++i) {
            QCOMPARE(atQuestion[i][0], kTexts[i]);
            QCOMPARE(atQuestion[i].mid(2, 3), QStringList({at, "65199", "H1"}));
        }
        // Only the first chip has a country. Row 3 counts as three-group although its middle group
        // is above 999, and the raw entry gets the kind "other".
        QCOMPARE(atQuestion[0][5], QStringLiteral("United Kingdom"));
        QCOMPARE(atQuestion[3][1], QStringLiteral("three-group"));
        QCOMPARE(atQuestion[4][1], QStringLiteral("other"));
        // Nothing else to say: the question is the only box.
        QCOMPARE(rig.dialogs.ShownBoxes().size(), 1);

        // The list, its rows and the log are as they always were; the country is a tooltip.
        QCOMPARE(rig.ChipList(),
                 QStringList({"826000123456789" + QString(10, ' '), "E00D0C0B0A" + QString(36, ' '),
                              "007*002*001" + QString(36, ' ')}));
        // Three list rows against five history rows: the two unlisted records are still kept in
        // the history, and only the first listed chip has a tooltip.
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
        // A second session of the same scanner, which still holds the same records.
        rig.Walk();
        QVERIFY(rig.scanners[0]->Plug());
        rig.Walk();
        // Ten rows, newest first, so the second half must equal exactly what was on disk at the
        // first question.
        const QList<QStringList> rows = HistoryRows();
        QCOMPARE(rows.size(), 2 * kTexts.size());
        QCOMPARE(rows.mid(kTexts.size()), atQuestion);

        // File, "Chip History…" shows them.
        rig.program->Window.mnuFileChipHistory->trigger();
        auto* window = rig.program->Window.findChild<history::ChipHistoryWindow*>();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        // QTRY retries while events run, so the table model may fill after the trigger returns;
        // row 0 is the newest session's first record.
        QTRY_COMPARE(window->Table->model()->rowCount(), rows.size());
        QCOMPARE(window->Table->model()->index(0, 0).data().toString(), kTexts[0]);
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
        // This time the question is answered Yes, so the scanner's memory is cleared after this
        // session.
        rig.dialogs.QueueAnswer(Dialogs::Answer::Yes);
        rig.Walk();
        QCOMPARE(rig.ChipList().size(), 3);
        QCOMPARE(list->item(0)->toolTip(), QStringLiteral("United Kingdom"));
        QCOMPARE(HistoryRows().size(), 2 * kTexts.size());
        // Cleared, then the same chip scanned again: the animal was here before.
        rig.scanners[0]->Unplug();
        rig.Walk();
        // One day later, a second scanner under a new link name delivers the same records again as
        // new scans.
        rig.wallNow = rig.wallNow.addDays(1);
        rig.Plug(Scanner(), QStringLiteral("usb-Scanner_B-port0"));
        rig.Walk();
        QCOMPARE(rig.ChipList().size(), 3);
        // The expected tooltip is built by the same SightingsText function from one earlier
        // sighting on the previous day; the second chip has no country, so its tooltip holds only
        // that text.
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
        // Answers are used in the order the boxes appear: Ok for the warning, then Yes for the
        // clearing question.
        rig.dialogs.QueueAnswer(Dialogs::Answer::Ok);
        rig.dialogs.QueueAnswer(Dialogs::Answer::Yes);
        rig.Walk();

        const auto& boxes = rig.dialogs.ShownBoxes();
        // Exactly two boxes, the warning first and the question second.
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0].title, QStringLiteral("Chip History"));
        QCOMPARE(boxes[0].icon, Dialogs::Icon::Warning);
        QCOMPARE(boxes[0].buttons, Dialogs::Buttons::Ok);
        QVERIFY2(boxes[0].text.contains("could not be saved in the chip history"),
                 qPrintable(boxes[0].text));
        QVERIFY(boxes[0].text.contains(path_));
        QVERIFY(boxes[0].text.contains(folder_ + " cannot be created"));
        QCOMPARE(boxes[1].text, kQuestion);
        // The session goes on as the user answers.
        QVERIFY(rig.frames.contains(link::Frame("CC")));
        QCOMPARE(rig.frames.last(), link::Frame("LP"));
        QCOMPARE(rig.program->Window.Progress(),
                 QStringLiteral("Progress: Scanner connected, safe to remove"));
        QCOMPARE(Contents(folder_), QByteArray("not a folder"));
    }

    void damagedHistoryIsSetAsideAndTheUserTold() {
        QVERIFY(QDir().mkpath(folder_));
        // Fills the history file with 8192 copies of one byte, which the program must treat as
        // damaged.
        const QByteArray damaged(8192, '\x07');
        {
            // The scope closes the file before the session opens the history.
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
        // Information rather than Warning: a new history is made and the session goes on.
        QCOMPARE(boxes[0].icon, Dialogs::Icon::Information);
        const QString setAside = folder_ + "/chip-history-damaged-20261207-140500.sqlite";
        QVERIFY2(boxes[0].text.contains(setAside), qPrintable(boxes[0].text));
        QVERIFY(boxes[0].text.contains(path_));
        QCOMPARE(boxes[1].text, kQuestion);
        // The damaged bytes are moved aside unchanged, and the new history holds only this
        // session's five rows.
        QCOMPARE(Contents(setAside), damaged);
        QCOMPARE(HistoryRows().size(), kTexts.size());
        QCOMPARE(rig.frames.last(), link::Frame("LP"));
    }
};

ARVO_TEST_MAIN(TestHistorySession)
#include "tst_history_session.moc"
