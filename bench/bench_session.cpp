// Whole scanner sessions as the user meets them: the program, wired as main() wires it and on the
// real monotonic clock, finds an emulated scanner, probes it and runs its session. The emulator
// runs as a process of its own, so the processor time of this process is the program's alone.
//
// Figures:
//   1. wall time of one port walk that runs a session, over the protocol's own floor (the
//      500 ms pause after the routine sector command and the 2 s wait before "LP");
//   2. processor time of the program during that walk, as a share of its wall time;
//   3. the read-out of 3,100 records: decoding, and the chip list and log lines, timed inside
//      real sessions through the clock and dialog seams the program is built on;
//   4. processor use of the idle program, timers running, with no scanner attached.
#include "BenchSupport.h"
#include "mainwindow/Program.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "platform/qt/SystemClock.h"
#include "session/ScannerSession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace arvo;

namespace {

constexpr int kSessionRuns = 7;
constexpr int kReadOutRuns = 5;
constexpr int kReadOutRecords = 3100;
constexpr int kIdleMs = 10'000;
// The emulator is scripted without delays, so its replies add nothing to the floor.
constexpr double kScriptedDelayMs = 0;
constexpr double kFloorMs = session::ScannerSession::kSectorPauseMs +
                            session::ScannerSession::kSleepDelayMs + kScriptedDelayMs;
const QString kLinkName = QStringLiteral("usb-Bench_Scanner_00001-if00-port0");
const QString kSafeToRemove = QStringLiteral("Progress: Scanner connected, safe to remove");
// Set when a session did not complete: the emulator's logs are then kept for a look.
bool keepLogs = false;

struct Instant {
    double wall = 0;
    double cpu = 0;
    static Instant Now() { return {bench::WallMs(), bench::CpuMs()}; }
};

// One figure over several runs. The worst run is named, so that a cold first run shows as such.
struct Series {
    std::vector<double> values;
    std::vector<int> runs;

    void Add(double value, int run) {
        values.push_back(value);
        runs.push_back(run);
    }
    bool Empty() const { return values.empty(); }
    double Median() const {
        if (values.empty())
            return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const size_t mid = v.size() / 2;
        return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
    }
    size_t WorstAt() const {
        return static_cast<size_t>(std::max_element(values.begin(), values.end()) - values.begin());
    }
    double Worst() const { return values[WorstAt()]; }
    int WorstRun() const { return runs[WorstAt()]; }
};

// Runs the event loop for ms without doing anything else, as the idle program would.
void Idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Answers the clearing question No, as a user who keeps the chips on the scanner, and counts
// what was asked so that a failed session is noticed. onQuestion marks the end of the listing
// stage, which the question follows at once.
class AnswerNo final : public Dialogs {
public:
    Answer MessageBox(const QString& text, const QString&, Buttons buttons, Icon) override {
        if (AsksYesNo(buttons)) {
            ++questions;
            if (onQuestion)
                onQuestion();
            return Answer::No;
        }
        ++messages;
        lastMessage = text;
        return Answer::Ok;
    }
    std::optional<QString> InputBox(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }

    int questions = 0;
    int messages = 0;
    QString lastMessage;
    std::function<void()> onQuestion;
};

// The real clock, with marks at the edges of the read-out's stages: the "SC" reply complete,
// the "DL" command written (decoding lies between), and the end of the 500 ms pause (the
// listing stage follows it directly). It only observes; every call goes to the real clock.
class StageClock final : public Clock {
public:
    struct Marks {
        std::optional<Instant> readOutStart, readOutDone, decodeDone, listStart;
    };

    qint64 NowMs() const override {
        // The link asks for the time right after writing a command, before its wait.
        if (state && !marks.readOutStart && state->CurrentCommand == "SC")
            marks.readOutStart = Instant::Now();
        if (state && marks.readOutDone && !marks.decodeDone && state->CurrentCommand == "DL")
            marks.decodeDone = Instant::Now();
        return real_.NowMs();
    }
    void Pause(int ms) override {
        real_.Pause(ms);
        if (ms == session::ScannerSession::kSectorPauseMs)
            marks.listStart = Instant::Now();
    }
    void PumpUntil(qint64 deadlineMs, const std::function<bool()>& done) override {
        real_.PumpUntil(deadlineMs, done);
        if (state && state->CurrentCommand == "SC" && state->ReplyReceived)
            marks.readOutDone = Instant::Now();
    }
    void CallLater(int ms, QObject* context, std::function<void()> fn) override {
        real_.CallLater(ms, context, std::move(fn));
    }

    const ProgramState* state = nullptr;
    mutable Marks marks;

private:
    SystemClock real_;
};

// arvo-scanner-emulator as a child process, driven through its stdin ("plug", "unplug") and
// watched through its stdout ("plugged ...", "unplugged"). Its own log goes to a file, so that
// reading it costs this process nothing.
class EmulatorProcess {
public:
    EmulatorProcess(const QString& program, const QStringList& arguments, const QString& logFile) {
        process_.setProgram(program);
        process_.setArguments(arguments + QStringList{QStringLiteral("--log"), logFile});
        process_.setStandardErrorFile(logFile + QStringLiteral(".stderr"));
        process_.start();
    }
    ~EmulatorProcess() { Stop(); }

    // Waits for a line of stdout beginning with word; false after timeoutMs.
    bool WaitFor(const QByteArray& word, int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (process_.canReadLine()) {
                if (process_.readLine().startsWith(word))
                    return true;
            }
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0 || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(static_cast<int>(left));
        }
    }
    bool Plug() { return Send("plug") && WaitFor("plugged"); }
    bool Unplug() { return Send("unplug") && WaitFor("unplugged"); }

    // SIGTERM: the emulator removes its link and ends.
    void Stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(1000);
        }
    }

private:
    bool Send(const QByteArray& line) {
        return process_.write(line + '\n') == line.size() + 1 && process_.waitForBytesWritten();
    }

    QProcess process_;
};

struct SessionRun {
    Instant start, end;
    bool complete = false;
    QString problem;
    double WallMs() const { return end.wall - start.wall; }
    double CpuMs() const { return end.cpu - start.cpu; }
};

// One tick of Timer1 that finds the freshly plugged scanner and runs its session.
SessionRun TimedWalk(Program& program, PortDirectory& directory, AnswerNo& dialogs,
                     int expectedRows) {
    dialogs.questions = dialogs.messages = 0;
    // The walk reads the device folder at most every 50 ms; the plug must be seen now.
    directory.Invalidate();
    SessionRun run;
    run.start = Instant::Now();
    program.Walk.ScanPorts();
    run.end = Instant::Now();

    const int rows = program.Window.ChipListBox->count();
    if (dialogs.messages > 0)
        run.problem = QStringLiteral("message \"%1\"").arg(dialogs.lastMessage);
    else if (dialogs.questions != 1)
        run.problem = QStringLiteral("no session ran");
    else if (program.Window.Progress() != kSafeToRemove)
        run.problem = QStringLiteral("status \"%1\"").arg(program.Window.Progress());
    else if (rows != expectedRows)
        run.problem = QStringLiteral("%1 rows listed, not %2").arg(rows).arg(expectedRows);
    run.complete = run.problem.isEmpty();
    return run;
}

// Unplugs, lets the walk see the port go (so that the next plug counts as new), plugs in
// again and runs the timed walk.
std::optional<SessionRun> Replug(Program& program, PortDirectory& directory, AnswerNo& dialogs,
                                 EmulatorProcess& emulator, int expectedRows, bool first) {
    if (!first) {
        if (!emulator.Unplug())
            return std::nullopt;
        directory.Invalidate();
        program.Walk.ScanPorts();
        if (!emulator.Plug())
            return std::nullopt;
    }
    // What the last session left to the event loop (repaints, deferred deletes) is done before
    // the clock starts.
    Idle(200);
    return TimedWalk(program, directory, dialogs, expectedRows);
}

void ReportProblems(const std::vector<SessionRun>& runs) {
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].complete) {
            std::printf("  run %zu did not complete: %s\n", i + 1, qPrintable(runs[i].problem));
            keepLogs = true;
        }
    }
}

struct ProgramSetup {
    ProgramSetup(Clock& clock, const QString& folder)
        : directory(folder), program(std::make_unique<Program>(clock, dialogs, directory)) {
        // As after start-up: the window is up and Timer2 runs. Timer1 stays off so that every
        // walk is one this benchmark starts; its ticks during a session would return at once.
        program->Window.SetProgress(QStringLiteral("Progress: No scanner detected"));
        program->Window.ShowWindow();
        program->Window.Timer2.start();
    }
    LinuxPortDirectory directory;
    AnswerNo dialogs;
    std::unique_ptr<Program> program;
};

// Figures 1 and 2: sessions with a handful of records. Returns the processor time per session.
Series SessionFigures(const QString& emulatorPath, const QString& folder, const QString& logDir) {
    const QStringList records{QStringLiteral("924000123456789"), QStringLiteral("E00D0C0B0A"),
                              QStringLiteral("007*002*001")};
    EmulatorProcess emulator(emulatorPath,
                             {QStringLiteral("--dir"), folder, QStringLiteral("--name"), kLinkName,
                              QStringLiteral("--record"), records.join(QLatin1Char(','))},
                             logDir + QStringLiteral("/emulator-small.log"));
    std::printf("whole sessions: the program against arvo-scanner-emulator (own process, %lld "
                "records, H1, undelayed), SystemClock, %d runs, answer No, no reset\n",
                static_cast<long long>(records.size()), kSessionRuns);
    if (!emulator.WaitFor("plugged")) {
        std::printf("  the emulator did not plug in; no session figures\n");
        return {};
    }

    SystemClock clock;
    ProgramSetup setup(clock, folder);
    std::vector<SessionRun> runs;
    for (int i = 0; i < kSessionRuns; ++i) {
        const auto run = Replug(*setup.program, setup.directory, setup.dialogs, emulator,
                                static_cast<int>(records.size()), i == 0);
        if (!run) {
            std::printf("  the emulator stopped answering plug/unplug after %d runs\n", i);
            break;
        }
        runs.push_back(*run);
    }
    emulator.Stop();
    // The walk notices the scanner gone, as it would before the next figure.
    setup.directory.Invalidate();
    setup.program->Walk.ScanPorts();
    ReportProblems(runs);

    Series overhead, share, cpu;
    for (size_t i = 0; i < runs.size(); ++i) {
        const SessionRun& r = runs[i];
        if (!r.complete)
            continue;
        const int number = static_cast<int>(i) + 1;
        std::printf("  run %d: wall %8.1f ms, processor %6.2f ms\n", number, r.WallMs(), r.CpuMs());
        overhead.Add(r.WallMs() - kFloorMs, number);
        share.Add(100.0 * r.CpuMs() / r.WallMs(), number);
        cpu.Add(r.CpuMs(), number);
    }
    if (overhead.Empty())
        return {};
    std::printf("[1] session wall time over the %.0f ms floor: median %.1f ms, worst %.1f ms "
                "(run %d)  -- target: within 50 ms\n",
                kFloorMs, overhead.Median(), overhead.Worst(), overhead.WorstRun());
    std::printf("[2] program processor time during the session: median %.2f%% (%.1f ms), worst "
                "%.2f%% (run %d)  -- target: under 2%%\n",
                share.Median(), cpu.Median(), share.Worst(), share.WorstRun());
    return cpu;
}

// Figure 3: sessions with 3,100 records, the read-out's stages marked inside the session.
void ReadOutFigure(const QString& emulatorPath, const QString& folder, const QString& logDir,
                   const Series& smallSessionCpu) {
    EmulatorProcess emulator(emulatorPath,
                             {QStringLiteral("--dir"), folder, QStringLiteral("--name"), kLinkName,
                              QStringLiteral("--generate-records"),
                              QString::number(kReadOutRecords)},
                             logDir + QStringLiteral("/emulator-large.log"));
    std::printf("read-out: whole sessions against the emulator holding %d records, %d runs; "
                "stages timed between marks set by the clock and dialog seams\n",
                kReadOutRecords, kReadOutRuns);
    if (!emulator.WaitFor("plugged")) {
        std::printf("  the emulator did not plug in; no read-out figure\n");
        return;
    }

    StageClock clock;
    ProgramSetup setup(clock, folder);
    clock.state = &setup.program->State;
    std::optional<Instant> listEnd;
    setup.dialogs.onQuestion = [&] {
        listEnd = Instant::Now();
    };

    Series receiveCpu, receiveWall, decode, list, total, sessionCpu;
    for (int i = 0; i < kReadOutRuns; ++i) {
        clock.marks = {};
        listEnd.reset();
        const auto run = Replug(*setup.program, setup.directory, setup.dialogs, emulator,
                                kReadOutRecords, i == 0);
        if (!run) {
            std::printf("  the emulator stopped answering plug/unplug after %d runs\n", i);
            break;
        }
        const StageClock::Marks& m = clock.marks;
        if (!run->complete || !m.readOutStart || !m.readOutDone || !m.decodeDone || !m.listStart ||
            !listEnd) {
            std::printf("  run %d did not complete: %s\n", i + 1,
                        run->complete ? "a stage mark was missed" : qPrintable(run->problem));
            keepLogs = true;
            continue;
        }
        const int number = i + 1;
        const double decodeMs = m.decodeDone->wall - m.readOutDone->wall;
        const double listMs = listEnd->wall - m.listStart->wall;
        receiveWall.Add(m.readOutDone->wall - m.readOutStart->wall, number);
        receiveCpu.Add(m.readOutDone->cpu - m.readOutStart->cpu, number);
        decode.Add(decodeMs, number);
        list.Add(listMs, number);
        total.Add(decodeMs + listMs, number);
        sessionCpu.Add(run->CpuMs(), number);
        std::printf("  run %d: decode %6.2f ms, list and log %6.2f ms; whole session processor "
                    "%6.1f ms\n",
                    number, decodeMs, listMs, run->CpuMs());
    }
    emulator.Stop();
    setup.directory.Invalidate();
    setup.program->Walk.ScanPorts();
    if (total.Empty())
        return;

    std::printf("  receiving the %d-byte dump: processor %.2f ms (median) over %.1f ms of "
                "transfer from the emulator\n",
                kReadOutRecords * 6 + 6, receiveCpu.Median(), receiveWall.Median());
    std::printf("  decode = \"SC\" reply complete -> \"DL\" written (DecodeRecords, ScanRecords, "
                "one 3-byte write); list and log = end of the 500 ms pause -> clearing question "
                "(chip list cleared and filled, log lines)\n");
    if (!smallSessionCpu.Empty()) {
        std::printf("  whole-session processor time, %d records minus 3 records: %.1f ms (also "
                    "holds receiving, list layout and painting)\n",
                    kReadOutRecords, sessionCpu.Median() - smallSessionCpu.Median());
    }
    std::printf("[3] read-out of %d records (decode + list + log): median %.1f ms (decode %.1f, "
                "list and log %.1f), worst %.1f ms (run %d)  -- target: under 50 ms\n",
                kReadOutRecords, total.Median(), decode.Median(), list.Median(), total.Worst(),
                total.WorstRun());
}

// Figure 4: the started program with nothing attached.
void IdleFigure(const QString& folder, const QString& description) {
    SystemClock clock;
    LinuxPortDirectory directory(folder);
    AnswerNo dialogs;
    Program program(clock, dialogs, directory);
    program.Start();
    // The first tick and the window's first paint are start-up, not idling.
    Idle(1500);
    const Instant start = Instant::Now();
    Idle(kIdleMs);
    const Instant end = Instant::Now();
    program.Window.Timer1.stop();
    program.Window.Timer2.stop();
    const double cpu = end.cpu - start.cpu;
    const double wall = end.wall - start.wall;
    std::printf("[4] idle program, no scanner, %s: %.1f ms of processor in %.1f s = %.3f%%  "
                "-- target: none set (walk over ports 3..255 every second)\n",
                qPrintable(description), cpu, wall / 1000, 100.0 * cpu / wall);
}

} // namespace

int main(int argc, char** argv) {
    const bench::BenchEnvironment environment;
    QApplication app(argc, argv);

    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("by-id"));
    QDir().mkpath(folder);
    const QString emulatorPath = QDir(QCoreApplication::applicationDirPath())
                                     .filePath(QStringLiteral("../emulator/arvo-scanner-emulator"));

    if (QFileInfo(emulatorPath).isExecutable()) {
        const Series smallCpu = SessionFigures(emulatorPath, folder, work.path());
        ReadOutFigure(emulatorPath, folder, work.path(), smallCpu);
    } else {
        std::printf("no emulator at %s: no session or read-out figures\n",
                    qPrintable(emulatorPath));
    }

    IdleFigure(folder, QStringLiteral("empty device folder"));
    IdleFigure(work.filePath(QStringLiteral("missing")),
               QStringLiteral("no device folder (the /dev/ttyUSB*, ttyACM* fallback)"));
    if (keepLogs) {
        work.setAutoRemove(false);
        std::printf("emulator logs kept in %s\n", qPrintable(work.path()));
    }
    return 0;
}
