// Memory over many whole sessions, as a program that lives in the tray for months meets them: an
// emulated scanner is plugged in, the walk recognises it, the session reads its chips out, keeps
// them in the chip history (a database of this run's own), asks the clearing question (answered
// Yes and No in turn by scripted dialogs), clears the scanner or not, puts it to sleep, and the
// scanner is pulled. The session's waits (the 500 ms pause, the 2 s wait before "LP") run in
// virtual time, so 500 sessions take a few minutes of real time.
//
// Figures, per session after a warm-up:
//   - resident memory, what the system sees;
//   - heap in use, what the allocator has handed out and not had back: memory the program
//     holds. Resident growth without heap growth is the allocator's own (free pages it keeps);
//   - the scan log, the text that File -> Save writes: every chip listed since the program
//     started. It grows with every session by design, it is the user's data of this run, so
//     its share is counted apart and the figure that must stay flat is the heap besides it.
//
// WARM, SESSIONS and CHIPS (chips per session) change the run.
#include "BenchSupport.h"
#include "ScriptedDialogs.h"
#include "VirtualClock.h"
#include "emulator/ScannerEmulator.h"
#include "mainwindow/Program.h"
#include "platform/linux/LinuxPortDirectory.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>

using namespace arvo;

namespace {

const QString kSafeToRemove = QStringLiteral("Progress: Scanner connected, safe to remove");

int Setting(const char* name, int fallback) {
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

// The heap of the program's own thread: every allocation of the program and of the history is
// made there (the threads Qt starts have arenas of their own, and do not grow with sessions).
double HeapInUseKb() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

double ResidentKb() {
    return bench::StatusMb(0, "VmRSS:") * 1024;
}

struct Sample {
    double resident = 0;
    double heap = 0;
    double log = 0; // what the scan log holds allocated, its spare room included

    static Sample Take(const ProgramState& state) {
        return {ResidentKb(), HeapInUseKb(),
                double(state.ScanLog.capacity()) * double(sizeof(QChar)) / 1024.0};
    }
};

} // namespace

int main(int argc, char** argv) {
    const bench::BenchEnvironment environment;
    QApplication app(argc, argv);

    const int warmUp = Setting("WARM", 50);
    const int sessions = Setting("SESSIONS", 500);
    const int chipsPerSession = Setting("CHIPS", 10);

    QTemporaryDir folder;
    test::VirtualClock clock;
    test::ScriptedDialogs dialogs;
    LinuxPortDirectory directory(folder.path());
    Program program(clock, dialogs, directory);
    program.Window.show();

    // A scanner made anew for every session, holding chips that no session has read before, so
    // that nothing of the emulator's own grows with the sessions and every keep adds rows.
    qint64 nextChip = 0;
    int session = 0;
    int completed = 0;
    auto wholeSession = [&] {
        emu::EmulatorScript script;
        for (int i = 0; i < chipsPerSession; ++i)
            script.records.append(emu::GeneratedRecord(nextChip++));
        emu::ScannerEmulator scanner(clock, script, folder.path());
        scanner.SetLogger({});
        dialogs.QueueAnswer(session++ % 2 ? Dialogs::Answer::No : Dialogs::Answer::Yes);
        scanner.Plug();
        directory.Invalidate();
        program.Walk.ScanPorts();
        // The clearing question and nothing else: a message would mean a keep that failed.
        if (program.Window.Progress() == kSafeToRemove && dialogs.ShownBoxes().size() == 1)
            ++completed;
        dialogs.Clear();
        scanner.Unplug();
        directory.Invalidate();
        program.Walk.ScanPorts();
    };

    for (int i = 0; i < warmUp; ++i)
        wholeSession();
    completed = 0;
    const Sample before = Sample::Take(program.State);
    Sample last = before;
    for (int i = 1; i <= sessions; ++i) {
        wholeSession();
        if (i % 100 == 0 && i < sessions) {
            const Sample now = Sample::Take(program.State);
            std::printf(
                "whole sessions: %4d: resident %+6.0f KB, heap %+6.0f KB, scan log %+6.0f KB "
                "in the last %d\n",
                i, now.resident - last.resident, now.heap - last.heap, now.log - last.log, 100);
            last = now;
        }
    }
    const Sample after = Sample::Take(program.State);

    const double resident = (after.resident - before.resident) / sessions;
    const double heap = (after.heap - before.heap) / sessions;
    const double log = (after.log - before.log) / sessions;
    std::printf("whole sessions: %d of %d completed (%d chips each, cleared every other one)\n",
                completed, sessions, chipsPerSession);
    std::printf(
        "whole sessions: resident %.0f KB after %d warm-up sessions, %.0f KB after %d more: "
        "%.2f KB per session\n",
        before.resident, warmUp, after.resident, sessions, resident);
    std::printf("whole sessions: heap in use %.2f KB per session, of which the scan log (the "
                "user's data, by design) %.2f KB\n",
                heap, log);
    std::printf("whole sessions: heap besides the scan log %.2f KB per session  -- target: under "
                "1 KB\n",
                heap - log);
    return completed == sessions ? 0 : 1;
}
