// The chip history at 100,000 rows: how long a session's chips take to keep (the wait the
// user does not see before the clearing question), how fast the "Chip History" window opens,
// filters as the user types and reaches its last row, and how long the CSV export takes.
#include "BenchSupport.h"
#include "history/ChipHistory.h"
#include "history/ChipHistoryWindow.h"
#include "history/CsvExport.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace arvo;
using namespace arvo::history;

namespace {

constexpr int kSessions = 100;
constexpr int kPerSession = 1000;
const QDateTime kAt(QDate(2026, 12, 7), QTime(14, 5), Qt::OffsetFromUTC, 3600);

class NoDialogs final : public Dialogs {
public:
    Answer MessageBox(const QString&, const QString&, Buttons, Icon) override { return Answer::Ok; }
    std::optional<QString> InputBox(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

// Everything the window has to do before the user sees the change: events, layout, paint.
void Settle(QWidget& window) {
    QApplication::processEvents();
    window.repaint();
    QApplication::processEvents();
}

SessionChips Session(int first, int count) {
    SessionChips chips{kAt, QStringLiteral("65199"), QStringLiteral("H1"), {}};
    // Mostly chip numbers of a few countries, some hexadecimal and three-group codes.
    static const char* const countries[] = {"826", "250", "756", "985", "276"};
    for (int i = first; i < first + count; ++i) {
        if (i % 10 == 7)
            chips.records.push_back(QStringLiteral("%1").arg(0xE000000000LL + i, 10, 16).toUpper());
        else if (i % 10 == 9)
            chips.records.push_back(QStringLiteral("%1*%2*%3")
                                        .arg(i % 256, 3, 10, QLatin1Char('0'))
                                        .arg(i % 1000, 3, 10, QLatin1Char('0'))
                                        .arg(i % 997, 3, 10, QLatin1Char('0')));
        else
            chips.records.push_back(QLatin1String(countries[i % 5]) +
                                    QStringLiteral("%1").arg(i, 12, 10, QLatin1Char('0')));
    }
    return chips;
}

} // namespace

int main(int argc, char** argv) {
    const arvo::bench::BenchEnvironment environment;
    QApplication app(argc, argv);

    QTemporaryDir dir;
    ChipCountries countries;
    ChipHistory history(countries, dir.path());

    // [1] Keeping a session, as every session does before its question, into a history
    // that grows to 100,000 rows.
    std::vector<double> keepBig, keepSmall;
    for (int s = 0; s < kSessions; ++s) {
        QElapsedTimer t;
        t.start();
        history.Keep(Session(s * kPerSession, kPerSession));
        keepBig.push_back(Ms(t));
    }
    for (int s = 0; s < 10; ++s) {
        QElapsedTimer t;
        t.start();
        history.Keep(Session(10'000'000 + s * 3, 3));
        keepSmall.push_back(Ms(t));
    }
    std::printf("[1] keeping a session on disk (one transaction, synchronous FULL), history "
                "growing to %d rows: 3 records median %.1f ms (worst %.1f); %d records median "
                "%.1f ms (worst %.1f)\n",
                kSessions * kPerSession + 30, Median(keepSmall),
                *std::max_element(keepSmall.begin(), keepSmall.end()), kPerSession, Median(keepBig),
                *std::max_element(keepBig.begin(), keepBig.end()));

    NoDialogs dialogs;
    // [2] Opening the window: built, shown and painted.
    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        auto* window = new ChipHistoryWindow(history, dialogs);
        window->show();
        Settle(*window);
        opens.push_back(Ms(t));
        delete window;
    }
    std::printf("[2] opening \"Chip History\" over %lld rows (built, shown, painted): median "
                "%.1f ms, first %.1f ms\n",
                static_cast<long long>(kSessions * kPerSession + 30), Median(opens), opens[0]);

    ChipHistoryWindow window(history, dialogs);
    window.show();
    Settle(window);

    // [3] Typing a chip number into the search box, one character at a time.
    const QString typed = QStringLiteral("826000000012345");
    std::vector<double> keys;
    for (int n = 1; n <= typed.size(); ++n) {
        QElapsedTimer t;
        t.start();
        window.SearchBox->setText(typed.left(n));
        Settle(window);
        keys.push_back(Ms(t));
    }
    const int shown = window.Model().rowCount();
    QElapsedTimer clear;
    clear.start();
    window.SearchBox->clear();
    Settle(window);
    const double clearMs = Ms(clear);
    std::printf("[3] filtering as \"%s\" is typed (each key: rows selected, table repainted): "
                "median %.1f ms, worst %.1f ms, %d row(s) at the end; clearing the search back "
                "to every row: %.1f ms\n",
                qPrintable(typed), Median(keys), *std::max_element(keys.begin(), keys.end()), shown,
                clearMs);

    // [4] Jumping to the last row.
    QElapsedTimer bottom;
    bottom.start();
    window.Table->scrollToBottom();
    Settle(window);
    std::printf("[4] scrolling to the last row: %.1f ms\n", Ms(bottom));

    // [5] Exporting everything.
    QElapsedTimer exportTimer;
    exportTimer.start();
    const ExportResult result = ExportCsv(history.Path(), dir.filePath(QStringLiteral("all.csv")));
    std::printf("[5] CSV export of %lld rows: %.1f ms%s\n", static_cast<long long>(result.rows),
                Ms(exportTimer), result.ok ? "" : " (failed)");
    return 0;
}
