// How soon a plugged scanner is noticed: the time from its link appearing in the device folder
// to the "PA" probe reaching the scanner, over 30 plugs at random moments. The program runs as
// main() wires it, Timer1 ticking, once with the one-second walk alone and once with the device
// folder watched as well. The scanner is the emulator, on a thread of its own so that it answers
// as a device would while the program's thread is busy.
//
// The link's change time (set by the file system when the link is made) and the moment the
// emulator has read the whole "PA" frame are both taken on the system's real-time clock.
#include "BenchSupport.h"
#include "emulator/ScannerEmulator.h"
#include "mainwindow/Program.h"
#include "platform/DeviceWatcher.h"
#include "platform/Dialogs.h"
#include "platform/linux/LinuxPortDirectory.h"
#include "platform/qt/SystemClock.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace arvo;

namespace {

constexpr int kPlugs = 30;
const QString kLinkName = QStringLiteral("usb-Bench_Scanner_00001-if00-port0");
const QString kSafeToRemove = QStringLiteral("Progress: Scanner connected, safe to remove");

double RealtimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs the event loop until done() holds, checking every few milliseconds; false after limitMs.
bool WaitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The emulator on its own thread. Plug and Unplug return at once; the emulator does the work
// on its thread.
class ThreadedScanner {
public:
    explicit ThreadedScanner(const QString& folder) {
        // Functions invoked on the anchor run on the emulator's thread.
        anchor_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &anchor_,
            [this, folder] {
                emu::EmulatorScript script;
                script.Set(QStringLiteral("record"), QStringLiteral("826000123456789"));
                emulator_ =
                    std::make_unique<emu::ScannerEmulator>(clock_, script, folder, kLinkName);
                emulator_->SetLogger({});
                QObject::connect(emulator_.get(), &emu::ScannerEmulator::frameReceived,
                                 [this](const QByteArray& frame) {
                                     if (frame.startsWith("PA") && probeMs_.load() == 0)
                                         probeMs_.store(RealtimeMs());
                                 });
            },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedScanner() {
        QMetaObject::invokeMethod(
            &anchor_, [this] { emulator_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    void Plug() {
        probeMs_.store(0);
        QMetaObject::invokeMethod(&anchor_, [this] { emulator_->Plug(); });
    }
    void Unplug() {
        QMetaObject::invokeMethod(&anchor_, [this] { emulator_->Unplug(); });
    }
    double ProbeMs() const { return probeMs_.load(); }

private:
    struct Anchor : QObject {};
    QThread thread_;
    Anchor anchor_;
    SystemClock clock_;
    std::unique_ptr<emu::ScannerEmulator> emulator_;
    std::atomic<double> probeMs_{0};
};

struct Figures {
    std::vector<double> latencies;
    int missed = 0;
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double rank = p / 100.0 * (v.size() - 1);
    const size_t low = static_cast<size_t>(rank);
    const size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (rank - low);
}

Figures Measure(bool watch, const QString& folder) {
    SystemClock clock;
    bench::AnswerNo dialogs;
    LinuxPortDirectory directory(folder);
    Program program(clock, dialogs, directory);
    std::unique_ptr<DeviceWatcher> watcher;
    if (watch) {
        watcher = CreateDeviceWatcher(folder);
        program.WatchDevices(*watcher);
    }
    Figures figures;
    if (!program.Start()) {
        std::printf("the program did not start: another instance holds its lock\n");
        return figures;
    }
    auto* scanner = new ThreadedScanner(folder);
    for (int i = 0; i < kPlugs; ++i) {
        // A random moment against the one-second tick.
        WaitFor([] { return false; }, QRandomGenerator::global()->bounded(1000));
        scanner->Plug();
        if (!WaitFor([&] { return scanner->ProbeMs() > 0; }, 5000)) {
            ++figures.missed;
        } else {
            struct stat st {};
            const QByteArray link = QFile::encodeName(QDir(folder).filePath(kLinkName));
            if (::lstat(link.constData(), &st) == 0) {
                const double linkMs = st.st_ctim.tv_sec * 1e3 + st.st_ctim.tv_nsec / 1e6;
                figures.latencies.push_back(scanner->ProbeMs() - linkMs);
            }
        }
        // The session runs to its end, then the scanner is pulled and the walk sees it gone.
        WaitFor([&] { return program.Window.Progress() == kSafeToRemove; }, 10000);
        scanner->Unplug();
        WaitFor([&] { return program.State.PortState[3] == 0; }, 3000);
    }
    delete scanner;
    program.Window.Timer1.stop();
    program.Window.Timer2.stop();
    return figures;
}

void Report(const char* what, const Figures& f) {
    if (f.latencies.empty()) {
        std::printf("%s: no plug was noticed (%d missed)\n", what, f.missed);
        return;
    }
    std::printf("%s: %zu plugs, link -> \"PA\" at the scanner: median %.1f ms, 95th percentile "
                "%.1f ms, best %.1f ms, worst %.1f ms%s\n",
                what, f.latencies.size(), Percentile(f.latencies, 50), Percentile(f.latencies, 95),
                *std::min_element(f.latencies.begin(), f.latencies.end()),
                *std::max_element(f.latencies.begin(), f.latencies.end()),
                f.missed ? qPrintable(QStringLiteral(" (%1 missed)").arg(f.missed)) : "");
}

} // namespace

int main(int argc, char** argv) {
    const arvo::bench::BenchEnvironment environment;
    QApplication app(argc, argv);

    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("by-id"));
    QDir().mkpath(folder);
    std::printf("detection: %d plugs at random moments (0-1000 ms apart), each followed by its "
                "session (answer No) and an unplug; Timer1 ticking throughout\n",
                kPlugs);
    Report("[1] one-second walk alone (before)", Measure(false, folder));
    Report("[2] device folder watched, and the one-second walk (after)", Measure(true, folder));
    std::printf("    target for [2]: median under 50 ms, 95th percentile under 100 ms\n");
    return 0;
}
