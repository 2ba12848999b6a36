// Resident memory over many plug and unplug cycles. Each cycle plugs an emulated scanner in,
// lets the walk recognise it (icons to connected), pulls it during its first command, and lets
// the walk see it gone (icons to offline). The program must not grow with the cycles.
#include "BenchSupport.h"
#include "emulator/ScannerEmulator.h"
#include "mainwindow/Program.h"
#include "platform/Dialogs.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "platform/qt/SystemClock.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace arvo;

namespace {} // namespace

int main(int argc, char** argv) {
    const bench::BenchEnvironment environment;
    QApplication app(argc, argv);

    QTemporaryDir folder;
    SystemClock clock;
    bench::AnswerNo dialogs;
    LinuxPortDirectory directory(folder.path());
    Program program(clock, dialogs, directory);
    program.Window.show();

    // A scanner that is pulled as its first command arrives, made anew for every cycle so that
    // nothing of the emulator's own grows with the cycles.
    emu::EmulatorScript script;
    script.unplugAtFrame = 2;
    auto cycle = [&] {
        emu::ScannerEmulator scanner(clock, script, folder.path());
        scanner.SetLogger({});
        scanner.Plug();
        directory.Invalidate();
        program.Walk.ScanPorts();
        scanner.Unplug();
        directory.Invalidate();
        program.Walk.ScanPorts();
    };
    const int kWarmUp =
        qEnvironmentVariableIntValue("WARM") ? qEnvironmentVariableIntValue("WARM") : 40;
    const int kCycles =
        qEnvironmentVariableIntValue("CYCLES") ? qEnvironmentVariableIntValue("CYCLES") : 240;
    for (int i = 0; i < kWarmUp; ++i)
        cycle();
    const double before = bench::StatusMb(0, "VmRSS:") * 1024;
    for (int i = 0; i < kCycles; ++i)
        cycle();
    const double after = bench::StatusMb(0, "VmRSS:") * 1024;
    std::printf("plug cycles: resident %.0f KB after %d warm-up cycles, %.0f KB after %d more: "
                "%.2f KB per cycle  -- target: no growth\n",
                before, kWarmUp, after, kCycles, (after - before) / kCycles);
    return 0;
}
