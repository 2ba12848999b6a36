// The chip list's commands as users drive them: after real sessions with emulated scanners,
// rows selected in the list, Copy by its menu entry and by Ctrl+C, Save through the file
// dialog into real files.
#include "SessionRig.h"
#include "TestMain.h"
#include "Unprivileged.h"

#include <QClipboard>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace arvo;
using arvo::test::SessionRig;

namespace {

const QStringList kSixChips{"924000000000001", "924000000000002", "E00D0C0B0A",
                            "924000000000004", "007*002*001",     "924000000000006"};

// Queues each record in the emulator script under the key "record", plugs the scanner at the given
// link, then walks the ports so the session runs to its end. A failing QVERIFY here returns only
// from this helper, but QTest still records the failure for the calling test.
void RunSession(SessionRig& rig, const QStringList& records, const QString& link) {
    emu::EmulatorScript script;
    for (const QString& r : records)
        QVERIFY(script.Set(QStringLiteral("record"), r));
    rig.Plug(script, link);
    rig.Walk();
}

// Reads the whole file as bytes. If open fails it returns the text <unreadable>, so a failed read
// never compares equal to real content, empty content included.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Adds each listed row to the selection without clearing earlier ones, so the order of rows does
// not matter and an empty list selects nothing. Each row must exist, because item(row) is used
// without a check.
void Select(QListWidget* list, const QList<int>& rows) {
    for (int row : rows)
        list->item(row)->setSelected(true);
}

} // namespace

class TestChipList : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and data row, so each case starts with the same check on
    // warnings.
    void init() { test::FailOnUnexpectedWarnings(); }

    // Each row gives the rows to select, whether Copy is driven by Ctrl+C or by the Edit menu, and
    // the exact clipboard text expected.
    void copy_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<QString>("text");
        // The rows are selected in the order 5, 0, 2, yet they are copied in list order. Copy
        // follows the rows' positions, not the order of selection, and ends every line with CR LF.
        QTest::newRow("rows 0, 2 and 5 by the menu")
            << QList<int>{5, 0, 2} << false
            << "924000000000001\r\nE00D0C0B0A\r\n924000000000006\r\n";
        QTest::newRow("rows 0, 2 and 5 by Ctrl+C")
            << QList<int>{0, 2, 5} << true
            << "924000000000001\r\nE00D0C0B0A\r\n924000000000006\r\n";
        QTest::newRow("a three-group code") << QList<int>{4} << true << "007*002*001\r\n";
        // With nothing selected the expected clipboard is empty, so the text set beforehand in
        // copy() must be replaced, not kept.
        QTest::newRow("nothing selected") << QList<int>{} << false << "";
        QTest::newRow("nothing selected, by Ctrl+C") << QList<int>{} << true << "";
    }

    void copy() {
        QFETCH(QList<int>, rows);
        QFETCH(bool, byKey);
        QFETCH(QString, text);
        SessionRig rig;
        RunSession(rig, kSixChips, QStringLiteral("usb-Scanner_A-port0"));
        MainWindow& w = rig.program->Window;
        QCOMPARE(w.ChipListBox->count(), 6);
        // Ctrl+C reaches the list only in an active window with focus, so the test waits for
        // activation before the key click.
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.ChipListBox->setFocus();
        // Row 1 becomes current without being selected, and no row's selection includes it. This
        // shows that Copy takes the selected rows, not the current one.
        w.ChipListBox->setCurrentRow(1, QItemSelectionModel::NoUpdate);
        Select(w.ChipListBox, rows);
        // Puts known text on the clipboard first, so the empty expected results prove that Copy
        // overwrote the clipboard rather than leaving it alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("what was there"));

        if (byKey)
            QTest::keyClick(w.ChipListBox, Qt::Key_C, Qt::ControlModifier);
        else
            w.mnuEditCopy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }

    void selectAllAndNone() {
        SessionRig rig;
        MainWindow& w = rig.program->Window;
        // An empty list: nothing to do, nothing goes wrong.
        w.mnuEditSelectAll->trigger();
        w.mnuEditSelectNone->trigger();
        QVERIFY(w.SelectedRows().isEmpty());

        RunSession(rig, kSixChips, QStringLiteral("usb-Scanner_A-port0"));
        // After the session Select All gives rows 0 to 5 in order. Copy then joins all six chips
        // with CR LF and adds one trailing CR LF.
        w.mnuEditSelectAll->trigger();
        QCOMPARE(w.SelectedRows(), QList<int>({0, 1, 2, 3, 4, 5}));
        w.mnuEditCopy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), kSixChips.join("\r\n") + "\r\n");
        // Select None clears only the selection. The listed rows and the state's ListedChipCount
        // stay at six.
        w.mnuEditSelectNone->trigger();
        QVERIFY(w.SelectedRows().isEmpty());
        // The list and the log stay as they were.
        QCOMPARE(w.ChipListBox->count(), 6);
        QCOMPARE(rig.program->State.ListedChipCount, 6);
    }

    // sessions is how many emulated sessions run before Save. fileExisted first puts 4000 bytes at
    // the target, longer than any log here, so the test sees whether Save truncates the old file.
    void save_data() {
        QTest::addColumn<int>("sessions");
        QTest::addColumn<bool>("fileExisted");
        QTest::newRow("before any session") << 0 << false;
        QTest::newRow("after two sessions") << 2 << false;
        QTest::newRow("over a longer file") << 2 << true;
    }

    void save() {
        QFETCH(int, sessions);
        QFETCH(bool, fileExisted);
        SessionRig rig;
        if (sessions > 0) {
            // The first session records rows 0 to 2 and the second, on another link, rows 3 and 4.
            // The list then holds only the second session's two chips, while the saved log below
            // still holds all five.
            RunSession(rig, kSixChips.mid(0, 3), QStringLiteral("usb-Scanner_A-port0"));
            RunSession(rig, kSixChips.mid(3, 2), QStringLiteral("usb-Scanner_B-port0"));
            QCOMPARE(rig.program->Window.ChipListBox->count(), 2);
        }
        // QTemporaryDir deletes the folder and everything in it when it goes out of scope.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("chips.txt"));
        if (fileExisted) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(4000, 'x'));
        }
        // The scripted dialogs answer the next Save As with this path.
        rig.dialogs.QueueSavePath(path);
        rig.program->Window.mnuFileSave->trigger();

        const auto& boxes = rig.dialogs.ShownBoxes();
        QCOMPARE(boxes.size(), sessions + 1); // the clearing questions, then the file dialog
        QVERIFY(boxes.last().kind == test::ScriptedDialogs::Kind::SaveFile);
        // Besides the path, the file dialog's suggested name, title and filter are checked
        // exactly.
        QCOMPARE(boxes.last().text, QStringLiteral("07_12_26_14_05_Chip_Numbers"));
        QCOMPARE(boxes.last().title, QStringLiteral("Save As"));
        QCOMPARE(boxes.last().filter, QStringLiteral("All Files (*.txt)"));

        const QByteArray saved = Contents(path);
        // With no session the log is empty, so the file holds only the trailing CR LF.
        if (sessions == 0) {
            QCOMPARE(saved, QByteArray("\r\n"));
        } else {
            // Every session's lines, not only the chips in the list, then one empty line.
            const QList<QByteArray> lines = saved.split('\n');
            // Five record lines, the blank CR LF line, and the empty piece after the last '\n'
            // make seven parts. Splitting on '\n' leaves each line's '\r' in place.
            QCOMPARE(lines.size(), 7);
            QCOMPARE(lines[0], QByteArray("924000000000001    07/12/26 14:05       \r"));
            QCOMPARE(lines[2], QByteArray("E00D0C0B0A            07/12/26 14:05       \r"));
            QCOMPARE(lines[4], QByteArray("007*002*001            07/12/26 14:05       \r"));
            QCOMPARE(lines[5], QByteArray("\r"));
            QCOMPARE(lines[6], QByteArray());
            QCOMPARE(saved, rig.program->State.ScanLog.toLatin1() + "\r\n");
        }
        // Save keeps the log: a second save writes it again.
        rig.dialogs.QueueSavePath(path);
        rig.program->Window.mnuFileSave->trigger();
        // A second save to the same path writes the same bytes. Afterwards the folder holds only
        // chips.txt, so no side file is left behind.
        QCOMPARE(Contents(path), saved);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"chips.txt"});
    }

    void saveCancelled() {
        SessionRig rig;
        RunSession(rig, kSixChips, QStringLiteral("usb-Scanner_A-port0"));
        // Clear drops the boxes shown during the session, so ShownBoxes counts only what Save
        // shows. No path is queued for this save.
        rig.dialogs.Clear();
        QTemporaryDir folder;
        // Makes the empty folder the working directory, so a file written to a relative path would
        // appear there and fail isEmpty.
        QDir::setCurrent(folder.path());
        rig.program->Window.mnuFileSave->trigger();
        QCOMPARE(rig.dialogs.ShownBoxes().size(), 1); // the dialog, and no message
        QVERIFY(QDir(folder.path()).isEmpty());
    }

    void saveOverAFileInAClosedFolder() {
        // An administrator's setup: the file may be written, its folder may not.
        ARVO_RUN_UNPRIVILEGED();
        SessionRig rig;
        RunSession(rig, kSixChips, QStringLiteral("usb-Scanner_A-port0"));
        rig.dialogs.Clear();
        QTemporaryDir folder;
        const QString path = folder.filePath("chips.txt");
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(4000, 'x'));
        }
        // The folder becomes read-and-enter only, so creating or renaming a file in it fails while
        // chips.txt itself stays writable. The save must therefore write the existing file in
        // place and cut its 4000 bytes down to the log.
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));
        rig.dialogs.QueueSavePath(path);
        rig.program->Window.mnuFileSave->trigger();
        const QByteArray saved = Contents(path);
        // Write permission comes back before any QCOMPARE can return early, so QTemporaryDir can
        // always delete the folder.
        QFile::setPermissions(folder.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(rig.dialogs.ShownBoxes().size(), 1); // the file dialog, and no message
        QCOMPARE(saved, rig.program->State.ScanLog.toLatin1() + "\r\n");
    }

    void saveThatCannotBeWritten_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("a folder that is not there") << "missing";
        QTest::newRow("a folder that is a file") << "file";
        QTest::newRow("a folder the user may not write") << "readonly";
        QTest::newRow("a disk that fills up") << "full";
        QTest::newRow("a disk that fills up, in a folder the user may not write") << "closed";
    }

    void saveThatCannotBeWritten() {
        QFETCH(QString, where);
        if (where == "readonly" || where == "closed")
            ARVO_RUN_UNPRIVILEGED();
        SessionRig rig;
        RunSession(rig, kSixChips, QStringLiteral("usb-Scanner_A-port0"));
        rig.dialogs.Clear();
        QTemporaryDir folder;
        QString path;
        if (where == "missing") {
            path = folder.filePath("not-there/chips.txt");
        } else if (where == "file") {
            // An empty file named plain puts a file where plain/chips.txt needs a folder.
            QFile plain(folder.filePath("plain"));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            path = folder.filePath("plain/chips.txt");
        } else if (where == "readonly") {
            QVERIFY(QDir().mkdir(folder.filePath("locked")));
            // locked can be entered and listed but not written, so no file can be created inside
            // it.
            QFile::setPermissions(folder.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
            path = folder.filePath("locked/chips.txt");
        } else {
            // Both "full" and "closed" save over an existing file that is shorter than the log.
            path = folder.filePath("chips.txt");
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the chips saved yesterday\r\n");
        }
        if (where == "closed")
            QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));
        // A file may grow to 64 bytes only: the log does not fit.
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of the
        // signal's default action, which ends the process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (where == "full" || where == "closed") {
            rlimit small = saved;
            // Only the soft limit is lowered, to 64 bytes. The "closed" check below expects
            // exactly the log's first 64 bytes, so the log is longer than that.
            small.rlim_cur = 64;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        rig.dialogs.QueueSavePath(path);
        rig.program->Window.mnuFileSave->trigger();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        const auto& boxes = rig.dialogs.ShownBoxes();
        // Two boxes: the file dialog, then one critical message that starts with the fixed text
        // and names the path.
        QCOMPARE(boxes.size(), 2);
        QVERIFY(boxes[1].kind == test::ScriptedDialogs::Kind::Message);
        QVERIFY2(boxes[1].text.contains(path), qPrintable(boxes[1].text));
        QVERIFY(boxes[1].text.startsWith("The chip numbers could not be saved"));
        QVERIFY(boxes[1].icon == Dialogs::Icon::Critical);
        // Whole or not at all: what was there stays, and nothing half-written is left.
        if (where == "closed") {
            // Written over in place, the file is cut short, but it is still there.
            QFile::setPermissions(folder.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // In "closed" the folder forbids new files, so chips.txt was overwritten in place and
            // holds the log's first 64 bytes.
            QCOMPARE(Contents(path), rig.program->State.ScanLog.toLatin1().left(64));
        } else if (where == "full") {
            // In "full" the folder is writable, so the old content stays byte for byte and no
            // partly written sibling file is left.
            QCOMPARE(Contents(path), QByteArray("the chips saved yesterday\r\n"));
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"chips.txt"});
        } else {
            // The three remaining paths could never be created, so nothing exists there.
            QVERIFY(!QFile::exists(path));
        }
    }
};

ARVO_TEST_MAIN(TestChipList)
#include "tst_chiplist.moc"
