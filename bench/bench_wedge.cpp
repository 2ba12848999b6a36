// Keyboard-wedge latency as the user meets it: the program, wired as main() wires it and on the
// real clock, runs a session with an emulated wedge scanner that leaves it in keyboard mode; the
// scanner then sends chip numbers, and the program types them through XTEST into another
// application's focused text field (a process of its own), on a private Xvfb.
//
// Figures, for a US and a French keyboard layout, over kNumbers chip numbers each:
//   1. latency from the carriage return leaving the emulator to the release of the end key in
//      the receiving window: median and 95th percentile (a number is typed as its carriage
//      return arrives; the goal is a 95th percentile under 20 ms);
//   1a. the same to the first key press: how soon typing starts;
//   2. typing time of one number: from its first key press to the release of the end key, as
//      the receiving window sees them.
// Numbers are sent at random moments (a fixed seed), 0.1 to 1.1 s after the last was typed, so
// that they fall on every phase of the wedge's 500 ms safety tick.
#include "BenchSupport.h"
#include "ForeignForm.h"
#include "XvfbServer.h"
#include "emulator/ScannerEmulator.h"
#include "mainwindow/Program.h"
#include "platform/Dialogs.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "platform/qt/SystemClock.h"
#include "platform/x11/XTestKeyInjector.h"

#include <QApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace arvo;

namespace {

constexpr int kNumbers = 50;
constexpr int kLimitMs = 5000;

// The clearing question is answered No; nothing else is asked.
class AnswerNo final : public Dialogs {
public:
    Answer MessageBox(const QString&, const QString&, Buttons, Icon) override { return Answer::No; }
    std::optional<QString> InputBox(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
};

// Waits run the event loop asleep between events, as the program's own waits do.
SystemClock waits;

bool PumpUntil(const std::function<bool()>& done, int limitMs) {
    waits.PumpUntil(waits.NowMs() + limitMs, done);
    return done();
}

void Pump(int ms) {
    waits.PumpUntil(waits.NowMs() + ms, [] { return false; });
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double rank = p * double(values.size() - 1);
    const size_t low = size_t(rank);
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}

bool RunLayout(const QString& layout) {
    if (QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layout}) != 0) {
        std::printf("  setxkbmap -layout %s failed\n", qPrintable(layout));
        return false;
    }
    QTemporaryDir folder;
    LinuxPortDirectory directory(folder.path());
    SystemClock clock;
    AnswerNo dialogs;
    Program program(clock, dialogs, directory, &QDateTime::currentDateTime,
                    std::make_unique<XTestKeyInjector>());
    program.Window.SetWedgeMenuChecked(true);

    emu::EmulatorScript script;
    script.Set(QStringLiteral("scanner-version"), QStringLiteral("W1"));
    emu::ScannerEmulator scanner(clock, script, folder.path());
    scanner.SetLogger({});
    if (!scanner.Plug()) {
        std::printf("  the emulator could not plug in\n");
        return false;
    }
    directory.Invalidate();
    program.Walk.ScanPorts();
    if (!program.Wedge.Running() || !scanner.InKeyboardMode()) {
        std::printf("  the session did not leave the scanner in keyboard mode\n");
        return false;
    }

    test::ForeignForm form;
    if (!form.Start() || !form.Activate()) {
        std::printf("  the form did not get the focus\n");
        return false;
    }

    QRandomGenerator random(20261207);
    std::vector<double> latency;
    std::vector<double> typing;
    std::vector<double> firstKey;
    for (int i = 0; i < kNumbers; ++i) {
        Pump(int(random.bounded(100, 1100)));
        const QByteArray chip = QByteArray::number(900000000000000LL + i * 7919LL);
        if (!form.Clear()) {
            std::printf("  the form did not answer\n");
            return false;
        }
        const qint64 sentNs = test::ForeignForm::SteadyNs();
        scanner.SendChip(chip);
        const auto endReleased = [&] {
            const auto& keys = form.keys;
            return !keys.isEmpty() && !keys.last().press && keys.last().key == Qt::Key_Return;
        };
        if (!PumpUntil(endReleased, kLimitMs) || form.Text() != QString::fromLatin1(chip)) {
            std::printf("  number %d did not arrive whole (\"%s\")\n", i + 1,
                        qPrintable(form.Text()));
            return false;
        }
        latency.push_back(double(form.keys.last().steadyNs - sentNs) / 1e6);
        firstKey.push_back(double(form.keys.first().steadyNs - sentNs) / 1e6);
        typing.push_back(double(form.keys.last().steadyNs - form.keys.first().steadyNs) / 1e6);
    }
    std::printf("  [1] CR leaving the emulator to the end key's release: median %.1f ms, "
                "95th percentile %.1f ms (min %.1f, max %.1f)\n",
                Percentile(latency, 0.5), Percentile(latency, 0.95),
                *std::min_element(latency.begin(), latency.end()),
                *std::max_element(latency.begin(), latency.end()));
    std::printf("  [1a] CR leaving the emulator to the first key press: median %.1f ms, "
                "95th percentile %.1f ms\n",
                Percentile(firstKey, 0.5), Percentile(firstKey, 0.95));
    std::printf("  [2] typing one number (16 keys), first press to last release: median %.2f ms, "
                "95th percentile %.2f ms\n",
                Percentile(typing, 0.5), Percentile(typing, 0.95));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    auto& server = test::XvfbServer::ForProcess();
    if (!server.Running()) {
        std::printf("bench_wedge: skipped, no Xvfb (%s)\n", qPrintable(server.Error()));
        return 0;
    }
    // Private settings (no "comm" of the user's narrows the walk) and a private chip history.
    const bench::BenchEnvironment environment;
    QApplication app(argc, argv);
    std::printf("keyboard wedge: the program (SystemClock) types %d chip numbers from an "
                "in-process emulated W1 scanner into another process's focused line edit, XTEST on "
                "Xvfb %s\n",
                kNumbers, qPrintable(server.Display()));
    for (const char* layout : {"us", "fr"}) {
        std::printf("layout %s\n", layout);
        if (!RunLayout(QString::fromLatin1(layout)))
            std::printf("  not measured\n");
    }
    return 0;
}
