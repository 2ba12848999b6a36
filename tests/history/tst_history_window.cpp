// The "Chip History" window, driven as a user drives it.
#include "history/ChipHistoryWindow.h"
#include "history/CsvExport.h"

#include "ScriptedDialogs.h"
#include "TestMain.h"
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace arvo;
using namespace arvo::history;

namespace {

// Every session gets the same time and the same two middle fields, so sessions differ only in
// their records, which are taken by value and moved into the result.
SessionChips Session(std::vector<QString> records) {
    return SessionChips{QDateTime(QDate(2026, 12, 7), QTime(14, 5), Qt::OffsetFromUTC, 0),
                        QStringLiteral("64999"), QStringLiteral("H1"), std::move(records)};
}

// Reads the display text of one column for each row in turn, so comparisons see the rows in the
// order the table shows them; with no rows the list is empty.
QStringList Column(const QAbstractItemModel& model, int column = 0) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, column).data().toString();
    return texts;
}

// Waits until the table shows the answer to the last search or reload.
bool Settled(ChipHistoryWindow& window) {
    // Polls the model's Busy flag for up to 10000 ms and returns false on timeout, so each
    // caller's QVERIFY fails instead of comparing rows that are still loading.
    return QTest::qWaitFor([&] { return !window.Model().Busy(); }, 10000);
}

// A file that cannot be opened reads as an empty array, so a missing export and an empty one look
// the same to the comparisons below.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test builds its own ChipHistory in a fresh temporary directory and hands it the one
// countries member that the class holds.
class TestHistoryWindow : public QObject {
    Q_OBJECT
    ChipCountries countries;

private slots:
    // Qt runs init before every test function, so the warning check is armed again for each one.
    void init() { test::FailOnUnexpectedWarnings(); }

    void searchAndExportTheRowsShown() {
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        test::ScriptedDialogs dialogs;
        QWidget main;
        ChipHistoryWindow* window = ShowChipHistory(history, dialogs, &main);
        QVERIFY(window->isVisible());
        QVERIFY(Settled(*window));
        QCOMPARE(window->windowTitle(), QStringLiteral("Chip History"));
        // Before the first session there is no history, and reading it makes none.
        QCOMPARE(window->Table->model()->rowCount(), 0);
        QCOMPARE(window->CountLabel->text(), QStringLiteral("0 chips"));
        // The history file is checked at the path the ChipHistory reports, inside the temporary
        // directory.
        QVERIFY(!QFileInfo::exists(history.Path()));

        // Sessions kept while the window is open show at once, the newest first.
        QVERIFY(history.Keep(Session({"826000123456789", "E00D0C0B0A"})).IsKept());
        QVERIFY(history.Keep(Session({"250269604123456", "007*002*001", "255*1000*001"})).IsKept());
        QVERIFY(Settled(*window));
        // The second Keep's three records come before the first Keep's two, and each session keeps
        // its own record order, so rows run newest session first.
        QCOMPARE(Column(*window->Table->model()),
                 QStringList({"250269604123456", "007*002*001", "255*1000*001", "826000123456789",
                              "E00D0C0B0A"}));
        // Column 5 is filled for the two fifteen-digit numbers here and left empty for the
        // star-separated and hex records.
        QCOMPARE(Column(*window->Table->model(), 5),
                 QStringList({"France", "", "", "United Kingdom", ""}));
        QCOMPARE(window->CountLabel->text(), QStringLiteral("5 chips"));

        // Filtered as the user types, in any case.
        QTest::keyClicks(window->SearchBox, "e0");
        QVERIFY(Settled(*window));
        // Lower-case "e0" still matches "E00D0C0B0A", so matching ignores case; the label then
        // shows the rows shown "of" the total.
        QCOMPARE(Column(*window->Table->model()), QStringList({"E00D0C0B0A"}));
        QCOMPARE(window->CountLabel->text(), QStringLiteral("1 of 5 chips"));
        window->SearchBox->clear();
        QTest::keyClicks(window->SearchBox, "0012");
        QVERIFY(Settled(*window));
        // "0012" sits inside "826000123456789" rather than at its start, so the filter matches
        // anywhere in the number.
        QCOMPARE(Column(*window->Table->model()), QStringList({"826000123456789"}));
        QTest::keyClick(window->SearchBox, Qt::Key_Backspace);
        QTest::keyClick(window->SearchBox, Qt::Key_Backspace);
        QVERIFY(Settled(*window));
        // Two Backspaces leave "00", which every record but "250269604123456" contains, so four
        // rows come back.
        QCOMPARE(Column(*window->Table->model()),
                 QStringList({"007*002*001", "255*1000*001", "826000123456789", "E00D0C0B0A"}));

        // Export… writes the rows shown.
        const QString csvPath = dir.filePath("shown.csv");
        // The scripted dialogs answer the next save-file request with this path instead of asking
        // anyone.
        dialogs.QueueSavePath(csvPath);
        QTest::mouseClick(window->ExportButton, Qt::LeftButton);
        // Export runs on after the click returns, so the file is read only once Exporting has
        // turned false.
        QTRY_VERIFY(!window->Exporting());
        QCOMPARE(dialogs.ShownBoxes().size(), 1);
        QCOMPARE(dialogs.ShownBoxes()[0].kind, test::ScriptedDialogs::Kind::SaveFile);
        // The save dialog's recorded text is the file name it suggested.
        QCOMPARE(dialogs.ShownBoxes()[0].text, QStringLiteral("chip-history.csv"));
        const QByteArray csv = Contents(csvPath);
        // Five line ends for four shown rows: the file has one line more than the rows it exports,
        // and every line ends in CRLF.
        QCOMPARE(csv.count("\r\n"), 5);
        // Each number is written inside a quoted ="…" with its own quotes doubled, followed by a
        // name for its kind such as three-group or hex.
        QVERIFY(csv.contains(R"("=""007*002*001""",three-group,)"));
        QVERIFY(csv.contains(R"("=""E00D0C0B0A""",hex,)"));
        // "France" belongs only to the filtered-out record, so its absence shows that hidden rows
        // are left out.
        QVERIFY(!csv.contains("France"));
        QCOMPARE(window->ExportLabel->text(), QStringLiteral("4 chips exported to ") + csvPath);

        // Cancelled: nothing written, nothing said.
        QTest::mouseClick(window->ExportButton, Qt::LeftButton);
        // No path was queued this time, so this second save dialog ends without one, and the
        // earlier file keeps every byte.
        QCOMPARE(dialogs.ShownBoxes().size(), 2);
        QCOMPARE(Contents(csvPath), csv);

        // A file that cannot be written: the user is told why.
        dialogs.QueueSavePath(dir.filePath("no/such/folder.csv"));
        QTest::mouseClick(window->ExportButton, Qt::LeftButton);
        QTRY_VERIFY(!window->Exporting());
        // Four boxes in all: the two earlier save dialogs, this one, and the message about the
        // failed write.
        QCOMPARE(dialogs.ShownBoxes().size(), 4);
        const auto& told = dialogs.ShownBoxes().last();
        QCOMPARE(told.kind, test::ScriptedDialogs::Kind::Message);
        QCOMPARE(told.icon, Dialogs::Icon::Critical);
        QVERIFY2(told.text.startsWith("The chip history could not be exported: "),
                 qPrintable(told.text));
        QVERIFY(told.text.contains(dir.filePath("no/such/folder.csv")));

        // Opened again from the menu: the same window.
        QCOMPARE(ShowChipHistory(history, dialogs, &main), window);
        // Escape in the search box closes the window, after which main no longer has it as a
        // child.
        QTest::keyClick(window->SearchBox, Qt::Key_Escape);
        QTRY_COMPARE(main.findChildren<ChipHistoryWindow*>().size(), 0);
    }

    // Ten sessions of 10,000 numbers each, where session s holds 826000000000000 + s × 10,000 + i;
    // the last session kept (s = 9) starts at 826000000090000 and so fills rows 0 to 9,999.
    void aHundredThousandRows() {
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        for (int s = 0; s < 10; ++s) {
            std::vector<QString> records;
            for (int i = 0; i < 10'000; ++i)
                records.push_back(QString::number(826000000000000LL + s * 10'000 + i));
            QVERIFY(history.Keep(Session(records)).IsKept());
        }
        test::ScriptedDialogs dialogs;
        // The window is built directly on the stack here, with no parent and without
        // ShowChipHistory.
        ChipHistoryWindow window(history, dialogs);
        window.show();
        QVERIFY(Settled(window));
        QCOMPARE(window.Table->model()->rowCount(), 100'000);
        // The count follows the locale's digit grouping, so it is compared with QLocale's
        // rendering and not with a literal.
        QCOMPARE(window.CountLabel->text(), QLocale().toString(100'000) + " chips");
        // The last row is read when the view reaches it, and every page lands where it belongs.
        window.Table->scrollToBottom();
        // Row 99,999 is the last record of the oldest session, where s = 0 and i = 9,999.
        QCOMPARE(window.Table->model()->index(99'999, 0).data().toString(),
                 QStringLiteral("826000000009999"));
        // Row 50,123 = 5 × 10,000 + 123 lies in the sixth block from the top, which is session s =
        // 9 − 5 = 4, record 123, giving 826000000040123.
        QCOMPARE(window.Table->model()->index(50'123, 0).data().toString(),
                 QStringLiteral("826000000040123"));
        QCOMPARE(window.Table->model()->index(0, 0).data().toString(),
                 QStringLiteral("826000000090000"));

        // The expected filtered row count is found by brute force over all 100,000 numbers, apart
        // from the window's own search.
        int containing77 = 0;
        for (qint64 n = 0; n < 100'000; ++n)
            containing77 += QString::number(826000000000000LL + n).contains("77");
        QTest::keyClicks(window.SearchBox, "77");
        QVERIFY(Settled(window));
        QCOMPARE(window.Table->model()->rowCount(), containing77);
        const QString csvPath = dir.filePath("shown.csv");
        dialogs.QueueSavePath(csvPath);
        window.Export();
        QTRY_VERIFY(!window.Exporting());
        // The export has one line more than the rows shown, as in the smaller case.
        QCOMPARE(Contents(csvPath).count("\r\n"), containing77 + 1);

        // Rows kept while the window is open come in on top, and the row the user stands on
        // stays selected.
        window.Table->selectRow(5);
        const QString selected = window.Table->model()->index(5, 0).data().toString();
        // Both new numbers contain "77", so they pass the active filter and arrive as rows 0 and
        // 1.
        QVERIFY(history.Keep(Session({"826000000277277", "826000000377377"})).IsKept());
        QVERIFY(Settled(window));
        QCOMPARE(window.Table->model()->rowCount(), containing77 + 2);
        QCOMPARE(window.Table->model()->index(0, 0).data().toString(),
                 QStringLiteral("826000000277277"));
        // The current row moves from 5 to 7, one step down for each row inserted above it, and
        // still holds the same record.
        QCOMPARE(window.Table->currentIndex().row(), 7);
        QCOMPARE(window.Table->currentIndex().data().toString(), selected);

        // Export of every row, cancelled: no file, and the earlier one as it was.
        window.SearchBox->clear();
        // Clearing the filter brings back all 100,002 rows, so the export below covers every one
        // of them.
        QVERIFY(Settled(window));
        dialogs.QueueSavePath(csvPath);
        const QByteArray earlier = Contents(csvPath);
        window.Export();
        // Right after Export returns, the export is still running, its button is disabled and a
        // progress dialog already exists.
        QVERIFY(window.Exporting());
        QVERIFY(!window.ExportButton->isEnabled());
        QVERIFY(window.ExportProgressDialog != nullptr);
        // The user does not wait for it to show on its own.
        window.ExportProgressDialog->show();
        // The progress dialog's first QPushButton child is taken as its cancel button, and its
        // text confirms this.
        auto* cancel = window.ExportProgressDialog->findChild<QPushButton*>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!window.Exporting());
        QCOMPARE(Contents(csvPath), earlier);
        // Only "shown.csv" matches the pattern, so the cancelled export left no partial or side
        // file named after it.
        QCOMPARE(QDir(dir.path()).entryList({"shown.csv*"}, QDir::Files), QStringList{"shown.csv"});
        QCOMPARE(window.ExportLabel->text(),
                 QStringLiteral("Export cancelled; nothing was written"));
        QVERIFY(window.ExportButton->isEnabled());
    }

    // Three sessions on successive days all hold "826000000000001", and the third also holds
    // "250000000000002". Row 0 is the newest sighting, with two before it; row 3 is the oldest,
    // with none.
    void aChipSeenBeforeSaysSoInItsTooltip() {
        QTemporaryDir dir;
        ChipHistory history(countries, dir.path());
        // Each sighting is at the same UTC hour on a given day of one month.
        const auto at = [](int day) {
            return QDateTime(QDate(2026, 3, day), QTime(9, 0), Qt::OffsetFromUTC, 0);
        };
        QVERIFY(history.Keep({at(12), "1000", "H1", {"826000000000001"}}).IsKept());
        QVERIFY(history.Keep({at(13), "2000", "H1", {"826000000000001"}}).IsKept());
        QVERIFY(
            history.Keep({at(14), "3000", "H1", {"826000000000001", "250000000000002"}}).IsKept());
        test::ScriptedDialogs dialogs;
        ChipHistoryWindow window(history, dialogs);
        window.show();
        QVERIFY(Settled(window));
        const QAbstractItemModel& model = *window.Table->model();
        // SightingsText is called directly, so the test checks the wording and that the year
        // appears without depending on the locale's date format.
        const QString seen = SightingsText({2, QDate(2026, 3, 12)});
        QVERIFY2(seen.startsWith("Seen 2 times before, first on "), qPrintable(seen));
        QVERIFY2(seen.contains("2026"), qPrintable(seen));
        // A tooltip is the cell's own text, a newline and the sightings text; column 4 follows the
        // same rule with its own text "H1".
        QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole).toString(), "826000000000001\n" + seen);
        QCOMPARE(model.index(0, 4).data(Qt::ToolTipRole).toString(), "H1\n" + seen);
        // "250000000000002" appears only in the last session, so its tooltip is just the number.
        QCOMPARE(model.index(1, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("250000000000002"));
        QCOMPARE(model.index(3, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("826000000000001"));
    }
};

ARVO_TEST_MAIN(TestHistoryWindow)
#include "tst_history_window.moc"
