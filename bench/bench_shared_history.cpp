// The shared chip history on a PostgreSQL server of the benchmark's own: ten desks, each a thread
// with its own local history, keeping 1,000 sessions of 20 chips as fast as they can; how long
// until the server holds every row, and how long a kept row takes to reach it, then the same
// delay with the desks keeping at a steadier pace. Then, with the server filled to 1,000,000
// rows, the history window's first page, searches and "seen before" as the window's model reads
// them from the server, without and with indexes for searching that the table lacks so far.
#include "BenchSupport.h"
#include "PgServer.h"
#include "history/ChipCountries.h"
#include "history/ChipHistory.h"
#include "history/ChipHistoryModel.h"
#include "history/HistoryReader.h"
#include "history/SharedHistory.h"
#include "history/SharedServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace arvo;
using namespace arvo::history;
using arvo::bench::RunUntil;

namespace {

constexpr int kDesks = 10;
int kSessions = 1000; // per desk; the command line may ask for fewer
constexpr int kChipsPerSession = 20;
constexpr int kTargetRows = 1'000'000;
constexpr int kPollMs = 20;
constexpr int kRuns = 5;
const QString kDatabase = QStringLiteral("practice");
const QString kUser = QStringLiteral("desks");

// Wall-clock milliseconds, comparable across threads and with the server's own clock.
double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double Ms(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

double Median(const std::vector<double>& v) {
    return Percentile(v, 0.5);
}

double Max(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

QString DeskName(int number) {
    return QStringLiteral("desk-%1").arg(number, 2, 10, QLatin1Char('0'));
}

// Processor time so far of the server's processes, the postmaster and its children, by pid.
std::map<qint64, double> ServerCpuMs(const test::PgServer& pg) {
    std::map<qint64, double> spent;
    QFile pidFile(pg.DataDir() + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return spent;
    const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
    spent[postmaster] = bench::ProcessCpuMs(postmaster);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // The command in parentheses may hold blanks; the parent follows the state after it.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(") ") + 2).split(' ');
        if (fields.value(1).toLongLong() == postmaster)
            spent[pid] = bench::ProcessCpuMs(pid);
    }
    return spent;
}

// What the server's processes spent between two looks; those started since count in full.
double SpentMs(const std::map<qint64, double>& before, const std::map<qint64, double>& after) {
    double total = 0;
    for (const auto& [pid, ms] : after) {
        const auto earlier = before.find(pid);
        total += ms - (earlier == before.end() ? 0 : earlier->second);
    }
    return total;
}

// A superuser connection of the benchmark's own, to watch and fill the server.
class Connection {
public:
    Connection(const test::PgServer& server, const QString& name) : name_(name) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db.setHostName(server.Host());
        db.setPort(server.Port());
        db.setDatabaseName(kDatabase);
        db.setUserName(test::PgServer::SuperUser());
        db.setPassword(server.SuperPassword());
        db.open();
    }
    ~Connection() {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QSqlDatabase Db() const { return QSqlDatabase::database(name_, false); }
    bool Exec(const QString& sql) {
        QSqlQuery q(Db());
        if (q.exec(sql))
            return true;
        std::printf("   statement failed: %s\n   %s\n", qPrintable(q.lastError().text()),
                    qPrintable(sql.left(200)));
        return false;
    }
    QVariant Value(const QString& sql) {
        QSqlQuery q(Db());
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    QStringList Lines(const QString& sql) {
        QSqlQuery q(Db());
        QStringList lines;
        if (!q.exec(sql))
            lines << q.lastError().text();
        while (q.next())
            lines << q.value(0).toString();
        return lines;
    }

private:
    QString name_;
};

// A chip number as a scanner reads it: mostly 15 digits behind a country or maker code, some
// hex and a few of three groups.
QString RandomChip(QRandomGenerator& rng) {
    static const int kCodes[] = {826, 826, 826, 250, 250, 756, 276, 985, 941, 372};
    const quint32 form = rng.bounded(100);
    if (form < 10)
        return QStringLiteral("%1")
            .arg(rng.generate64() & 0xFF'FFFF'FFFFULL, 10, 16, QLatin1Char('0'))
            .toUpper();
    if (form < 12)
        return QStringLiteral("%1*%2*%3")
            .arg(rng.bounded(1000), 3, 10, QLatin1Char('0'))
            .arg(rng.bounded(1000), 3, 10, QLatin1Char('0'))
            .arg(rng.bounded(1000000), 6, 10, QLatin1Char('0'));
    return QStringLiteral("%1%2")
        .arg(kCodes[rng.bounded(10)])
        .arg(rng.generate64() % 1'000'000'000'000ULL, 12, 10, QLatin1Char('0'));
}

// One desk: its local history, its sending to the server, and what it kept when.
struct Desk {
    int number = 0;
    QTemporaryDir folder;
    std::vector<double> keptAt;   // wall clock per session, in the order kept
    std::vector<double> keepMs;   // how long each Keep took
    std::vector<qint64> sessions; // the history's number for each
    QString error;
};

struct Gate {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> keeping{0};
    std::atomic<bool> stop{false};
};

// Runs on the desk's own thread, where its history and its sending live and die.
void RunDesk(Desk& desk, SharedServer server, Gate& gate, int count, int paceMs) {
    server.desk = DeskName(desk.number);
    ChipCountries countries;
    ChipHistory history(countries, desk.folder.path());
    SharedHistory shared(history);
    shared.Configure(server);

    // The chips are made before the clock starts: the keeps alone are timed.
    QRandomGenerator rng(static_cast<quint32>(desk.number));
    std::vector<SessionChips> sessions(static_cast<size_t>(count));
    for (SessionChips& s : sessions) {
        s.scannerSerial = QStringLiteral("65%1").arg(100 + desk.number);
        s.scannerVersion = QStringLiteral("H1");
        for (int c = 0; c < kChipsPerSession; ++c)
            s.records.push_back(RandomChip(rng));
    }
    desk.keptAt.reserve(sessions.size());
    desk.keepMs.reserve(sessions.size());

    ++gate.ready;
    while (!gate.go)
        QThread::usleep(100);
    QElapsedTimer clock;
    clock.start();
    qint64 due = 0;
    for (SessionChips& s : sessions) {
        if (paceMs > 0) {
            // The desks start apart, as their users do.
            const qint64 next = due + desk.number * paceMs / kDesks;
            while (clock.elapsed() < next) {
                QCoreApplication::processEvents();
                QThread::usleep(500);
            }
            due += paceMs;
        }
        s.listedAt = QDateTime::currentDateTime();
        QElapsedTimer t;
        t.start();
        const KeepOutcome outcome = history.Keep(s);
        desk.keptAt.push_back(NowMs());
        desk.keepMs.push_back(Ms(t));
        desk.sessions.push_back(outcome.session);
        if (!outcome.IsKept()) {
            desk.error = outcome.reason;
            break;
        }
        // The user answers the clearing question at once.
        history.MarkCleared(outcome.session, true);
        QCoreApplication::processEvents();
    }
    --gate.keeping;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (gate.stop)
            loop.quit();
    });
    look.start(10);
    loop.exec();
}

// Watches the server on a connection of its own: every kPollMs it reads the rows that came
// since, and notes when it first saw each session of each desk. Ids are handed out as rows are
// inserted, not as they are committed, so a row of a transaction still open leaves a gap that
// is read again until it fills.
struct Poller {
    qint64 expected = 0;
    qint64 after = 0;                        // ids up to here were there before
    std::vector<std::vector<double>> seenAt; // per desk, per session
    qint64 seen = 0;
    double doneAt = 0;
    qint64 polls = 0;
    qint64 gapsLeft = 0;
    QString error;

    void Run(const test::PgServer& server, const std::atomic<bool>& giveUp) {
        Connection c(server, QStringLiteral("bench-poller"));
        std::vector<bool> have; // by id - after
        qint64 low = after;     // every id up to here was seen (or never will be)
        qint64 high = after;
        while (seen < expected && !giveUp) {
            const double started = NowMs();
            QSqlQuery q(c.Db());
            q.setForwardOnly(true);
            if (!q.exec(QStringLiteral("SELECT id, desk, history_row FROM chip_history "
                                       "WHERE id > %1")
                            .arg(low))) {
                error = q.lastError().text();
                return;
            }
            ++polls;
            while (q.next()) {
                const qint64 id = q.value(0).toLongLong();
                const size_t slot = static_cast<size_t>(id - after - 1);
                if (have.size() <= slot)
                    have.resize(slot + 1, false);
                if (have[slot])
                    continue;
                have[slot] = true;
                ++seen;
                high = std::max(high, id);
                const int desk = q.value(1).toString().section(QLatin1Char('-'), 1).toInt();
                const qint64 row = q.value(2).toLongLong();
                if (desk < 1 || desk > kDesks)
                    continue;
                std::vector<double>& sessions = seenAt[static_cast<size_t>(desk - 1)];
                const size_t session = static_cast<size_t>((row - 1) / kChipsPerSession);
                if (session < sessions.size())
                    sessions[session] = std::max(sessions[session], started);
            }
            while (low < high && have[static_cast<size_t>(low - after)])
                ++low;
            if (seen >= expected) {
                doneAt = started;
                break;
            }
            const double spent = NowMs() - started;
            if (spent < kPollMs)
                QThread::usleep(static_cast<unsigned long>((kPollMs - spent) * 1000));
        }
        gapsLeft = high - low;
    }
};

struct DelayFigures {
    std::vector<double> polled;    // keep to the poller's first sight
    std::vector<double> committed; // keep to the server's commit of the session's last row
};

// Ten desks keeping at once; false when the server did not get every row.
bool TenDesks(test::PgServer& pg, const SharedServer& server, const char* label, int count,
              int paceMs) {
    Connection c(pg, QStringLiteral("bench-phase"));
    const qint64 before = c.Value(QStringLiteral("SELECT count(*) FROM chip_history")).toLongLong();
    const qint64 firstId =
        c.Value(QStringLiteral("SELECT COALESCE(max(id), 0) FROM chip_history")).toLongLong();
    const qint64 rows = qint64(kDesks) * count * kChipsPerSession;

    std::vector<std::unique_ptr<Desk>> desks;
    Gate gate;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int d = 1; d <= kDesks; ++d) {
        desks.push_back(std::make_unique<Desk>());
        Desk& desk = *desks.back();
        desk.number = d;
        threads.emplace_back(QThread::create(
            [&desk, server, &gate, count, paceMs] { RunDesk(desk, server, gate, count, paceMs); }));
        threads.back()->start();
    }
    Poller poller;
    poller.expected = rows;
    poller.after = firstId;
    poller.seenAt.assign(kDesks, std::vector<double>(static_cast<size_t>(count), 0.0));
    std::atomic<bool> giveUp{false};
    std::unique_ptr<QThread> watcher(QThread::create([&] { poller.Run(pg, giveUp); }));

    RunUntil([&] { return gate.ready == kDesks; });
    watcher->start();
    gate.keeping = kDesks;
    const double start = NowMs();
    const double cpuStart = bench::CpuMs();
    const std::map<qint64, double> serverStart = ServerCpuMs(pg);
    gate.go = true;
    RunUntil([&] { return gate.keeping == 0; }, 600'000);
    const double keptAll = NowMs();
    const bool complete = RunUntil([&] { return watcher->isFinished(); }, 120'000);
    giveUp = true;
    watcher->wait();
    const double cpu = bench::CpuMs() - cpuStart;
    const double serverCpu = SpentMs(serverStart, ServerCpuMs(pg));
    gate.stop = true;
    for (auto& thread : threads)
        thread->wait();

    const qint64 after = c.Value(QStringLiteral("SELECT count(*) FROM chip_history")).toLongLong();
    for (const auto& desk : desks) {
        if (!desk->error.isEmpty())
            std::printf("   %s could not keep: %s\n", qPrintable(DeskName(desk->number)),
                        qPrintable(desk->error));
    }
    if (!poller.error.isEmpty())
        std::printf("   the poller failed: %s\n", qPrintable(poller.error));

    std::vector<double> keepMs;
    for (const auto& desk : desks)
        keepMs.insert(keepMs.end(), desk->keepMs.begin(), desk->keepMs.end());
    const double total = (complete ? poller.doneAt : NowMs()) - start;
    const QString pace =
        paceMs > 0 ? QStringLiteral("one every %1 ms").arg(paceMs) : QStringLiteral("back to back");
    std::printf("%s %d desks each keeping %d sessions of %d chips, %s: every desk had kept after "
                "%.1f s (a keep took %.1f ms median, %.1f ms worst); the server "
                "held all %lld rows after %.1f s%s: %.0f rows/s (count(*) now %lld, %lld before); "
                "processor time meanwhile: %.1f s in this process, %.1f s in the server's, of "
                "%d processors × %.0f s\n",
                label, kDesks, count, kChipsPerSession, qPrintable(pace), (keptAll - start) / 1000,
                Median(keepMs), Max(keepMs), static_cast<long long>(rows), total / 1000,
                complete ? "" : " (NOT ALL ROWS ARRIVED)", rows / (total / 1000),
                static_cast<long long>(after), static_cast<long long>(before), cpu / 1000,
                serverCpu / 1000, QThread::idealThreadCount(), total / 1000);

    // When each session's rows were committed, as the server itself noted.
    std::vector<std::vector<double>> committedAt(
        kDesks, std::vector<double>(static_cast<size_t>(count), 0.0));
    bool haveCommitTimes = true;
    {
        QSqlQuery q(c.Db());
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT desk, max(history_row), "
                                  "extract(epoch FROM pg_xact_commit_timestamp(xmin)) * 1000 "
                                  "FROM chip_history WHERE id > %1 "
                                  "GROUP BY desk, (history_row - 1) / %2, xmin")
                       .arg(firstId)
                       .arg(kChipsPerSession))) {
            while (q.next()) {
                const int desk = q.value(0).toString().section(QLatin1Char('-'), 1).toInt();
                const size_t session =
                    static_cast<size_t>((q.value(1).toLongLong() - 1) / kChipsPerSession);
                if (desk < 1 || desk > kDesks || session >= size_t(count))
                    continue;
                double& at = committedAt[size_t(desk - 1)][session];
                at = std::max(at, q.value(2).toDouble());
            }
        } else {
            haveCommitTimes = false;
        }
    }
    DelayFigures delays;
    qint64 unmatched = 0;
    for (const auto& desk : desks) {
        const size_t d = size_t(desk->number - 1);
        for (size_t i = 0; i < desk->sessions.size(); ++i) {
            const qint64 session = desk->sessions[i];
            const size_t s = static_cast<size_t>(session - 1);
            if (session < 1 || s >= size_t(count) || poller.seenAt[d][s] == 0) {
                ++unmatched;
                continue;
            }
            delays.polled.push_back(std::max(0.0, poller.seenAt[d][s] - desk->keptAt[i]));
            if (haveCommitTimes && committedAt[d][s] > 0)
                delays.committed.push_back(std::max(0.0, committedAt[d][s] - desk->keptAt[i]));
        }
    }
    std::printf("    from a keep to its rows on the server (goal: under 1 s while the server is "
                "up), as seen by a reader polling every %d ms: median %.0f ms, p95 %.0f ms, max "
                "%.0f ms over %zu sessions%s\n",
                kPollMs, Median(delays.polled), Percentile(delays.polled, 0.95), Max(delays.polled),
                delays.polled.size(),
                unmatched > 0 ? qPrintable(QStringLiteral(" (%1 not matched)").arg(unmatched))
                              : "");
    if (haveCommitTimes)
        std::printf("    the same to the server's commit of the session's rows "
                    "(track_commit_timestamp): median %.0f ms, p95 %.0f ms, max %.0f ms\n",
                    Median(delays.committed), Percentile(delays.committed, 0.95),
                    Max(delays.committed));
    std::printf("    the poller read %lld times; %lld ids never filled (inserts that did "
                "nothing)\n",
                static_cast<long long>(poller.polls), static_cast<long long>(poller.gapsLeft));
    return complete && after == before + rows;
}

// The server up to kTargetRows, as desks of three years would have left it: sessions of 20 chips
// from ten desks, some animals scanned more than once.
bool Fill(Connection& c, const ChipCountries& countries) {
    const qint64 have = c.Value(QStringLiteral("SELECT count(*) FROM chip_history")).toLongLong();
    const qint64 rows = kTargetRows - have;
    if (rows <= 0)
        return true;
    const auto country = [&](int code) {
        QString name = countries.NameForCode(code);
        return QLatin1Char('\'') + name.replace(QLatin1Char('\''), QStringLiteral("''")) +
               QLatin1Char('\'');
    };
    // i: the row; s = i / 20 its session, of desk s % 10 + 1; a: the animal, of 400,000 (so a
    // chip is seen about twice); a % 20 picks the chip's form.
    const QString sql =
        QStringLiteral(
            "INSERT INTO chip_history (history_id, history_row, desk, chip, kind, listed_at, "
            "scanner_serial, scanner_version, country) "
            "SELECT ('00000000-0000-4000-8000-' || lpad(to_hex(s % 10 + 1), 12, '0'))::uuid, "
            "(s / 10) * 20 + i % 20 + 1, 'desk-' || lpad((s % 10 + 1)::text, 2, '0'), "
            "CASE WHEN f < 2 THEN upper(lpad(to_hex((a * 2654435761) % 1099511627776), 10, '0')) "
            "WHEN f = 2 THEN lpad((a % 997)::text, 3, '0') || '*' || lpad((a % 991)::text, 3, "
            "'0') || '*' || lpad((a * 7919 % 1000000)::text, 6, '0') "
            "ELSE (CASE WHEN f < 9 THEN 826 WHEN f < 12 THEN 250 WHEN f < 14 THEN 756 "
            "WHEN f < 16 THEN 276 WHEN f < 18 THEN 985 ELSE 941 END)::text || "
            "lpad(((a * 982451653 + 12345678901) % 1000000000000)::text, 12, '0') END, "
            "CASE WHEN f < 2 THEN 'hex' WHEN f = 2 THEN 'three-group' ELSE '15-digit' END, "
            "now() - interval '1100 days' + s * (interval '1095 days' / %1) "
            "+ (i % 20) * interval '1 second', "
            "'65' || (100 + s % 10 + 1), 'H1', "
            "CASE WHEN f < 3 THEN '' WHEN f < 9 THEN %2 WHEN f < 12 THEN %3 WHEN f < 14 THEN %4 "
            "WHEN f < 16 THEN %5 WHEN f < 18 THEN %6 ELSE %7 END "
            "FROM (SELECT i, i / 20 AS s, a, a % 20 AS f FROM (SELECT i, "
            "(i * 48271 + 11) % 400000 AS a FROM generate_series(0::bigint, %8) i) n) m")
            .arg(rows / kChipsPerSession + 1)
            .arg(country(826), country(250), country(756), country(276), country(985), country(941))
            .arg(rows - 1);
    return c.Exec(sql);
}

struct SearchFigures {
    std::vector<double> first;    // to the first rows shown
    std::vector<double> page;     // their texts read
    std::vector<double> complete; // to every row's place known
    int rows = 0;
};

// Types filter into the window's model and waits for its answer.
void Search(ChipHistoryModel& model, const QString& filter, SearchFigures* figures) {
    int changes = 0;
    const QMetaObject::Connection watching =
        QObject::connect(&model, &ChipHistoryModel::changed, [&changes] { ++changes; });
    QElapsedTimer t;
    t.start();
    model.SetFilter(filter);
    RunUntil([&] { return changes > 0; });
    figures->first.push_back(Ms(t));
    QElapsedTimer page;
    page.start();
    if (model.rowCount() > 0)
        model.data(model.index(0, 0));
    figures->page.push_back(Ms(page));
    RunUntil([&] { return !model.Busy(); });
    figures->complete.push_back(Ms(t));
    figures->rows = model.rowCount();
    QObject::disconnect(watching);
}

// The statement the model's selection runs, with its pattern written out.
QString Selection(const QString& filter) {
    const QString where = filter.isEmpty()
                              ? QString()
                              : QStringLiteral(" WHERE chip ILIKE '%%1%' ESCAPE '\\'").arg(filter);
    return QStringLiteral("SELECT id FROM chip_history") + where +
           QStringLiteral(" ORDER BY listed_at DESC, history_id, history_row");
}

// The server's plan for the statement the model's selection runs, and how long it took there;
// then the same statement sent as it is rather than prepared.
void Explain(Connection& c, const QString& filter) {
    const QStringList plan =
        c.Lines(QStringLiteral("EXPLAIN (ANALYZE, BUFFERS) ") + Selection(filter));
    for (const QString& line : plan) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("->")) || !line.startsWith(QLatin1Char(' ')) ||
            trimmed.startsWith(QLatin1String("Sort Method")) ||
            trimmed.startsWith(QLatin1String("Rows Removed")))
            std::printf("      %s\n", qPrintable(line.left(150)));
    }
    std::vector<double> first, all;
    size_t rows = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        QSqlQuery q(c.Db());
        q.setForwardOnly(true);
        q.exec(Selection(filter));
        rows = 0;
        double firstMs = -1;
        while (q.next()) {
            if (++rows == HistoryReader::kKeepGoingRows)
                firstMs = Ms(t);
        }
        first.push_back(firstMs < 0 ? Ms(t) : firstMs);
        all.push_back(Ms(t));
    }
    std::printf("    the same statement not prepared: its first %zu ids after %.1f ms median, "
                "all %zu after %.0f ms\n",
                std::min(rows, HistoryReader::kKeepGoingRows), Median(first), rows, Median(all));
}

// The window over the shared history: its first page, the searches, and "seen before".
void Window(Connection& c, const HistorySource& source, const QString& label) {
    // [a] The window opening: the model made, its first rows, their texts.
    std::vector<double> first, page, complete;
    int shown = 0;
    bool shared = true;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        auto model = std::make_unique<ChipHistoryModel>(source);
        RunUntil([&] { return model->rowCount() > 0 || !model->Busy(); });
        first.push_back(Ms(t));
        QElapsedTimer p;
        p.start();
        for (int row = 0; row < std::min(model->rowCount(), ChipHistoryModel::kPageRows); ++row)
            model->data(model->index(row, 0));
        page.push_back(Ms(p));
        RunUntil([&] { return !model->Busy(); });
        complete.push_back(Ms(t));
        shown = model->rowCount();
        shared = shared && model->Shared();
        if (!model->ServerError().isEmpty())
            std::printf("   server error: %s\n", qPrintable(model->ServerError()));
    }
    std::printf("[a]%s the window's model opened over %d shared rows%s: first rows after %.0f ms "
                "median (%.0f ms worst), their first page's texts read in %.1f ms median (%.1f ms "
                "worst); together %.0f ms median, %.0f ms worst (goal: under 150 ms); every "
                "row's place known after %.0f ms\n",
                qPrintable(label), shown, shared ? "" : " (NOT FROM THE SERVER)", Median(first),
                Max(first), Median(page), Max(page), Median([&] {
                    std::vector<double> sum;
                    for (size_t i = 0; i < first.size(); ++i)
                        sum.push_back(first[i] + page[i]);
                    return sum;
                }()),
                Max([&] {
                    std::vector<double> sum;
                    for (size_t i = 0; i < first.size(); ++i)
                        sum.push_back(first[i] + page[i]);
                    return sum;
                }()),
                Median(complete));
    if (Median(first) + Median(page) > 150) {
        std::printf("    the server's plan for it:\n");
        Explain(c, QString());
    }

    // [b] Searches as a user types them: a few digits from the middle of a chip, a whole chip,
    // and a country's code.
    const QString chip =
        c.Value(QStringLiteral("SELECT chip FROM chip_history WHERE kind = '15-digit' "
                               "GROUP BY chip HAVING count(*) >= 2 ORDER BY chip LIMIT 1 "
                               "OFFSET 5000"))
            .toString();
    const QStringList searches{chip.mid(7, 6), chip, QStringLiteral("826")};
    std::vector<SearchFigures> figures(static_cast<size_t>(searches.size()));
    {
        ChipHistoryModel model(source);
        RunUntil([&] { return !model.Busy(); });
        for (int run = 0; run < kRuns; ++run) {
            for (qsizetype s = 0; s < searches.size(); ++s)
                Search(model, searches[s], &figures[static_cast<size_t>(s)]);
        }
    }
    const char* const what[] = {"6 digits from a chip's middle", "a whole chip",
                                "a country's code"};
    for (qsizetype s = 0; s < searches.size(); ++s) {
        const SearchFigures& f = figures[static_cast<size_t>(s)];
        std::printf("[b]%s searching \"%s\" (%s, %d rows): first rows after %.0f ms median "
                    "(%.0f ms worst), their texts %.1f ms; complete after %.0f ms median (%.0f "
                    "ms worst) (goal: under 150 ms)\n",
                    qPrintable(label), qPrintable(searches[s]), what[s], f.rows, Median(f.first),
                    Max(f.first), Median(f.page), Median(f.complete), Max(f.complete));
        if (Median(f.complete) > 150 || Median(f.first) > 150) {
            std::printf("    the server's plan for it:\n");
            Explain(c, searches[s]);
        }
    }

    // [c] "Seen before" of rows of that chip and of the newest rows, as the tooltip asks it.
    HistoryReader reader(source);
    reader.Open();
    std::vector<qint64> ids;
    reader.SelectIds(chip, &ids);
    std::vector<qint64> newest;
    reader.SelectIds(QString(), &newest, [](const std::vector<qint64>&) { return false; });
    ids.insert(ids.end(), newest.begin(), newest.begin() + std::min<size_t>(newest.size(), 30));
    QHash<qint64, QStringList> rows;
    reader.FetchRows(ids, &rows);
    std::vector<double> seen;
    qint64 before = 0;
    for (const QStringList& row : rows) {
        QElapsedTimer t;
        t.start();
        const Sightings sightings = reader.SeenBefore(row.first(), row.last());
        seen.push_back(Ms(t));
        before = std::max(before, sightings.count);
    }
    std::printf("[c]%s seen before, for %zu rows (up to %lld earlier scans): median %.1f ms, "
                "worst %.1f ms\n",
                qPrintable(label), seen.size(), static_cast<long long>(before), Median(seen),
                Max(seen));
}

} // namespace

int main(int argc, char** argv) {
    const bench::BenchEnvironment environment;
    QCoreApplication app(argc, argv);
    if (argc > 1)
        kSessions = std::max(1, QString::fromLocal8Bit(argv[1]).toInt());

    test::PgServer pg;
    if (!pg.IsAvailable()) {
        std::printf("no figures: %s\n", qPrintable(pg.UnavailableReason()));
        return 0;
    }
    // The test server's small buffers are raised to PostgreSQL's own default; commit times are
    // noted so that a row's arrival can be read from the server itself.
    if (!pg.Start() || !pg.Exec(QStringLiteral("ALTER SYSTEM SET shared_buffers = '128MB'")) ||
        !pg.Exec(QStringLiteral("ALTER SYSTEM SET track_commit_timestamp = on")) || !pg.Restart()) {
        std::printf("the server did not start: %s\n", qPrintable(pg.Error()));
        return 1;
    }
    const QString password = QStringLiteral("bench-desks");
    if (!pg.CreateRole(kUser, password) || !pg.CreateDatabase(kDatabase, kUser)) {
        std::printf("the server could not be set up: %s\n", qPrintable(pg.Error()));
        return 1;
    }
    SharedServer server;
    server.host = pg.Host();
    server.port = pg.Port();
    server.database = kDatabase;
    server.user = kUser;
    server.password = password;
    // The table made once, as the first desk to connect would.
    const QString problem = TestSharedServer(server);
    if (!problem.isEmpty()) {
        std::printf("the shared table could not be made: %s\n", qPrintable(problem));
        return 1;
    }

    TenDesks(pg, server, "[1]", kSessions, 0);
    // A desk at work keeps a session every minute or so; ten at a tenth of a second each still
    // send far more than a practice, but leave the server and the processors room.
    TenDesks(pg, server, "[2]", std::max(1, kSessions / 10), 100);

    Connection c(pg, QStringLiteral("bench-main"));
    ChipCountries countries;
    QElapsedTimer fill;
    fill.start();
    if (!Fill(c, countries) || !c.Exec(QStringLiteral("VACUUM ANALYZE chip_history")))
        return 1;
    std::printf(
        "[3] the server filled to %lld rows (and vacuumed, analysed) in %.1f s; the table "
        "and its indexes take %.0f MB\n",
        c.Value(QStringLiteral("SELECT count(*) FROM chip_history")).toLongLong(), Ms(fill) / 1000,
        c.Value(QStringLiteral("SELECT pg_total_relation_size('chip_history')")).toDouble() / 1e6);

    const QTemporaryDir reading;
    HistorySource source(reading.filePath(ChipHistory::kFileName), server);
    Window(c, source, QString());

    return 0;
}
