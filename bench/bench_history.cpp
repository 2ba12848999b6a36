// The chip history at 1,000,000 rows: how long a session of 50 chips takes to keep (the wait
// before the clearing question), with and without the "Chip History" window open; how fast the
// window opens; how long the window thread stalls while a search is typed and while every row
// is exported; and how long the background integrity check takes, for the record.
#include "BenchSupport.h"
#include "history/ChipHistory.h"
#include "history/ChipHistoryWindow.h"
#include "history/CsvExport.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace arvo;
using namespace arvo::history;
using arvo::bench::RunUntil;

namespace {

int kRows = 1'000'000;
constexpr int kPerSession = 50;
constexpr int kKeeps = 21;
const QDateTime kAt(QDate(2026, 12, 7), QTime(14, 5), Qt::OffsetFromUTC, 3600);

// Answers the export's save dialog with a path; nothing else is asked here.
class ExportTo final : public Dialogs {
public:
    QString path;
    Answer MessageBox(const QString& text, const QString&, Buttons, Icon) override {
        std::printf("   (message: %s)\n", qPrintable(text));
        return Answer::Ok;
    }
    std::optional<QString> InputBox(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString SaveFileName(const QString&, const QString&, const QString&) override { return path; }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Max(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double Ms(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

// This thread's processor time, in milliseconds.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The longest the event loop went without turning while it ran: a timer that wants to fire
// every millisecond notes the longest gap between two of its turns, and the most processor
// time the window's thread spent within one gap. On a busy machine a gap can be long while
// the thread waits for a processor; the processor time is what the program itself costs.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = Ms(clock_);
            const double cpu = ThreadCpuMs();
            longest_ = std::max(longest_, now - last_);
            busiest_ = std::max(busiest_, cpu - lastCpu_);
            last_ = now;
            lastCpu_ = cpu;
        });
    }
    void Start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        busiest_ = 0;
        lastCpu_ = ThreadCpuMs();
        timer_.start();
    }
    // The longest stall, less the timer's own interval.
    double Stop() {
        timer_.stop();
        return std::max(0.0, longest_ - 1);
    }
    // The most processor time the thread spent between two turns, of the last run.
    double Busiest() const { return busiest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
    double lastCpu_ = 0;
    double busiest_ = 0;
};

void RunFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, ms - int(t.elapsed()));
}

SessionChips Session(int first) {
    SessionChips chips{kAt, QStringLiteral("65199"), QStringLiteral("H1"), {}};
    for (int i = first; i < first + kPerSession; ++i)
        chips.records.push_back(QStringLiteral("826%1").arg(i, 12, 10, QLatin1Char('0')));
    return chips;
}

// A million rows (or as many as the command line asks for) as sessions of 50 would leave them,
// written in one statement: keeping them one session at a time would take as long as the rest of
// the benchmark.
bool Fill(const QString& path) {
    const QString name = QStringLiteral("bench-fill");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        const QStringList statements{
            QStringLiteral("BEGIN"),
            // Spelt out rather than through QString::arg, which would read printf's "%03d" as
            // one of its own.
            QStringLiteral("INSERT INTO chips (session, position, chip, kind, listed_at, "
                           "scanner_serial, scanner_version, country) "
                           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < ") +
                QString::number(kRows - 2) +
                QStringLiteral(") SELECT 2 + i / 50, 1 + i % 50, "
                               "CASE WHEN i % 10 = 7 THEN printf('%010X', 0xE000000000 + i) "
                               "ELSE printf('%03d%012d', CASE i % 5 WHEN 0 THEN 826 WHEN 1 "
                               "THEN 250 WHEN 2 THEN 756 WHEN 3 THEN 985 ELSE 276 END, i) END, "
                               "CASE WHEN i % 10 = 7 THEN 'hex' ELSE '15-digit' END, "
                               "'2026-12-07T14:05:00+01:00', '65199', 'H1', '' FROM n"),
            QStringLiteral("INSERT INTO readouts (session, scanner_serial, cleared) "
                           "SELECT DISTINCT session, '65199', 1 FROM chips WHERE session > 1"),
            QStringLiteral("COMMIT"),
        };
        for (const QString& statement : statements) {
            if (ok && !q.exec(statement)) {
                std::printf("filling the history failed: %s\n", qPrintable(q.lastError().text()));
                ok = false;
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const arvo::bench::BenchEnvironment environment;
    QApplication app(argc, argv);
    if (argc > 1)
        kRows = QString::fromLocal8Bit(argv[1]).toInt();

    QTemporaryDir dir;
    ChipCountries countries;
    ChipHistory history(countries, dir.path());
    // The first keep makes the file and its tables.
    history.Keep(Session(0));
    QElapsedTimer fill;
    fill.start();
    if (!Fill(history.Path()))
        return 1;
    std::printf("[0] %d rows written in %.1f s; the file holds %.0f MB\n", kRows, Ms(fill) / 1000,
                QFileInfo(history.Path()).size() / 1e6);

    // [1] The background check, once per run: off the window thread, for the record.
    {
        ChipHistory fresh(countries, dir.path());
        StallMeter stalls;
        QElapsedTimer t;
        t.start();
        stalls.Start();
        fresh.CheckIntegrity();
        bool damaged = true;
        QObject::connect(&fresh, &ChipHistory::integrityChecked,
                         [&damaged](bool d) { damaged = d; });
        RunUntil([&] { return !fresh.Check().Running(); });
        fresh.Check().Wait();
        const double stall = stalls.Stop();
        std::printf("[1] integrity check in the background: %.0f ms (%s); longest stall of the "
                    "window thread meanwhile %.1f ms (busy %.1f ms of it)\n",
                    Ms(t), damaged ? "damaged" : "sound", stall, stalls.Busiest());
    }

    int next = kRows;
    // [2] Keeping a session of 50 chips, as every session does before its question.
    std::vector<double> keeps, keepsCpu;
    for (int s = 0; s < kKeeps; ++s) {
        QElapsedTimer t;
        t.start();
        const double cpu = bench::CpuMs();
        const KeepOutcome outcome = history.Keep(Session(next));
        keeps.push_back(Ms(t));
        keepsCpu.push_back(bench::CpuMs() - cpu);
        next += kPerSession;
        if (!outcome.IsKept()) {
            std::printf("keep failed: %s\n", qPrintable(outcome.reason));
            return 1;
        }
    }
    std::printf("[2] keeping %d chips into %d rows (one transaction, synchronous FULL): median "
                "%.1f ms, worst %.1f ms (target: median under 30 ms), of which processor "
                "time %.1f ms (median); the rest waits for the disk\n",
                kPerSession, next, Median(keeps), Max(keeps), Median(keepsCpu));

    ExportTo dialogs;
    // [3] Opening the window: built, shown, its first rows painted.
    std::vector<double> firstRows, allRows;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        auto* window = new ChipHistoryWindow(history, dialogs);
        window->show();
        RunUntil([&] { return window->Model().rowCount() > 0; });
        window->repaint();
        firstRows.push_back(Ms(t));
        RunUntil([&] { return !window->Model().Busy(); });
        allRows.push_back(Ms(t));
        delete window;
    }
    std::printf("[3] opening \"Chip History\" over %d rows, to its first rows painted: median "
                "%.1f ms, worst %.1f ms (target: under 150 ms); every row's place known after "
                "%.0f ms\n",
                next, Median(firstRows), Max(firstRows), Median(allRows));

    ChipHistoryWindow window(history, dialogs);
    window.show();
    RunUntil([&] { return !window.Model().Busy(); });

    // [4] Keeping with the window open: the keep itself, and the window taking the new rows
    // in on top afterwards.
    StallMeter stalls;
    std::vector<double> keepsOpen, mergeStalls, mergeBusy;
    for (int s = 0; s < kKeeps; ++s) {
        QElapsedTimer t;
        t.start();
        history.Keep(Session(next));
        keepsOpen.push_back(Ms(t));
        next += kPerSession;
        stalls.Start();
        RunUntil([&] { return !window.Model().Busy(); });
        RunFor(20);
        mergeStalls.push_back(stalls.Stop());
        mergeBusy.push_back(stalls.Busiest());
    }
    std::printf("[4] keeping %d chips with the window open: median %.1f ms, worst %.1f ms "
                "(target: median under 30 ms); the window taking the rows in afterwards stalls "
                "its thread %.1f ms at most (median %.1f ms; busy %.1f ms at most); %d rows "
                "shown\n",
                kPerSession, Median(keepsOpen), Max(keepsOpen), Max(mergeStalls),
                Median(mergeStalls), Max(mergeBusy), window.Model().rowCount());

    // [5] Typing a chip number into the search box, a key every 120 ms, and waiting for the
    // answer: the longest the window's thread does not turn.
    const QString typed = QStringLiteral("826000000012345");
    stalls.Start();
    QElapsedTimer typing;
    typing.start();
    for (int n = 1; n <= typed.size(); ++n) {
        window.SearchBox->setText(typed.left(n));
        RunFor(120);
    }
    const double typedAt = Ms(typing);
    RunUntil([&] { return !window.Model().Busy(); });
    const double answeredAfter = Ms(typing) - typedAt;
    window.repaint();
    const double typingStall = stalls.Stop();
    std::printf("[5] typing \"%s\" into the search (a key every 120 ms): longest stall of the "
                "window thread %.1f ms (target: under 100 ms; busy %.1f ms of it); %d row(s) shown "
                "%.0f ms after the last key\n",
                qPrintable(typed), typingStall, stalls.Busiest(), window.Model().rowCount(),
                answeredAfter);
    stalls.Start();
    window.SearchBox->clear();
    RunUntil([&] { return !window.Model().Busy(); });
    const double clearStall = stalls.Stop();
    std::printf("    clearing the search back to every row: longest stall %.1f ms (busy %.1f ms "
                "of it)\n",
                clearStall, stalls.Busiest());

    // [6] Exporting every row with its time, from the window.
    dialogs.path = dir.filePath(QStringLiteral("all.csv"));
    stalls.Start();
    QElapsedTimer exportTimer;
    exportTimer.start();
    window.Export();
    RunUntil([&] { return !window.Exporting(); }, 600'000);
    const double exportMs = Ms(exportTimer);
    const double exportStall = stalls.Stop();
    std::printf("[6] exporting all %d rows from the window: %.0f ms, %.0f MB of CSV; longest "
                "stall of the window thread %.1f ms (target: under 100 ms; busy %.1f ms of it); "
                "%s\n",
                next, exportMs, QFileInfo(dialogs.path).size() / 1e6, exportStall, stalls.Busiest(),
                qPrintable(window.ExportLabel->text()));
    return 0;
}
